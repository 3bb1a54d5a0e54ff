// The observed pattern, filled once by the start-up dialogue and read by every later step.
// Arrays are indexed from 1 (element 0 is unused); points 1 .. pointCount are valid.
#pragma once

#include <array>

namespace input {

inline constexpr int kMaxPatternPoints = 15000;
// Each array holds two elements more than the point limit, as the readers' layouts expect.
inline constexpr int kPatternArraySize = 15002;
inline constexpr int kTextLength = 80;

using Text80 = std::array<char, kTextLength>;

struct PatternStore {
  int esdsPresent = 0;  // 1 when esd holds a standard deviation for every point
  Text80 title{};       // blank-padded title record of the input file
  Text80 fileName{};    // blank-padded reply to the last file-name question whose file was tried
  int pointCount = 0;   // 0 .. kMaxPatternPoints
  // The pattern's own step between successive points, degrees, in 64 bits: the header's step for
  // types 1 and 2, the mean step of the whole frame for type 4. 0 when the pattern has no one step
  // (type 3 joins files whose steps may differ): a region then takes its own mean step.
  double stepDeg = 0.0;
  // Points at the end that lie past the header's end angle and were not measured: a type-1 file's
  // last record is filled up to ten values. Points 1 .. pointCount - paddingPointCount are measured.
  int paddingPointCount = 0;
  std::array<float, kPatternArraySize + 1> twoThetaDeg{};
  std::array<float, kPatternArraySize + 1> intensity{};
  std::array<float, kPatternArraySize + 1> esd{};
};

// Mean step of points firstPoint .. lastPoint (lastPoint > firstPoint): the last minus the first
// two-theta over the point count less one, in 64 bits.
inline double MeanStepDeg(const PatternStore& pattern, int firstPoint, int lastPoint) {
  const double spanDeg = static_cast<double>(pattern.twoThetaDeg[lastPoint]) -
                         static_cast<double>(pattern.twoThetaDeg[firstPoint]);
  return spanDeg / static_cast<double>(lastPoint - firstPoint);
}

// Number of measured points: those before the padding.
inline int MeasuredPointCount(const PatternStore& pattern) {
  return pattern.pointCount - pattern.paddingPointCount;
}

}  // namespace input
