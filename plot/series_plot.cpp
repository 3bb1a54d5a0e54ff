#include "plot/series_plot.h"

#include <algorithm>
#include <cmath>

#include "plot/pgplot_library.h"
#include "records/fatal_input_error.h"

namespace plot {
namespace {

constexpr int kPanelsAcross = 1;
constexpr int kPanelsDown = 2;
constexpr int kFilledCircle = 17;
constexpr int kPointColour = 4;  // blue
constexpr int kForeground = 1;
constexpr float kPointHeight = 2.0f;  // the points' size, in character heights
constexpr float kNormalHeight = 1.0f;
// Room around the points, as a fraction of their range (or of their value, when all are equal).
constexpr float kMarginFraction = 0.05f;

struct AxisRange {
  float low = 0.0f;
  float high = 1.0f;
};

AxisRange RangeWithMargin(float low, float high) {
  float span = high - low;
  if (!(span > 0.0f)) span = std::max(1.0f, std::abs(high));
  return {low - kMarginFraction * span, high + kMarginFraction * span};
}

// The values of one column of the points: their two-theta or their intensity.
using LineValue = float SeriesLinePoint::*;

AxisRange RangeOf(const std::vector<SeriesLinePoint>& lines, LineValue value) {
  if (lines.empty()) return {0.0f, 1.0f};
  float low = lines.front().*value;
  float high = low;
  for (const SeriesLinePoint& line : lines) {
    low = std::min(low, line.*value);
    high = std::max(high, line.*value);
  }
  return RangeWithMargin(low, high);
}

// One panel: the points (place, value) on their own axes.
void DrawPanel(int patternCount, const std::vector<SeriesLinePoint>& lines, LineValue value,
               const char* yLabel, const char* title) {
  const AxisRange y = RangeOf(lines, value);
  pgplot::cpgsci(kForeground);
  pgplot::cpgenv(0.5f, static_cast<float>(patternCount) + 0.5f, y.low, y.high, 0, 0);
  pgplot::cpglab("Pattern in the series", yLabel, title);
  std::vector<float> places;
  std::vector<float> values;
  for (const SeriesLinePoint& line : lines) {
    places.push_back(static_cast<float>(line.place));
    values.push_back(line.*value);
  }
  pgplot::cpgsci(kPointColour);
  if (!lines.empty())
    pgplot::cpgpt(static_cast<int>(lines.size()), places.data(), values.data(), kFilledCircle);
}

}  // namespace

void DrawSeriesPicture(const std::string& device, int patternCount,
                       const std::vector<SeriesLinePoint>& lines) {
  if (pgplot::cpgbeg(0, device.c_str(), kPanelsAcross, kPanelsDown) <= 0) {
    throw records::FatalInputError(records::InputFault::DeviceUnavailable, device,
                                   "the plotting library cannot open it for the picture");
  }
  pgplot::cpgask(0);
  DrawPanel(patternCount, lines, &SeriesLinePoint::twoThetaDeg, "2\\gh (degrees)", "Lines of the series");
  DrawPanel(patternCount, lines, &SeriesLinePoint::intensity, "Integrated intensity", "");
  pgplot::cpgend();
}

}  // namespace plot
