// Helpers shared by the profile tests: parameter vectors for a few peaks and central differences.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "profile/profile_types.h"

namespace profile::testing {

struct TestPeak {
  Real intensity;
  Real positionDeg;
};

struct TestModel {
  Real lowBackground = 20.0f;
  Real highBackground = 26.0f;
  Real fwhmDeg = 0.05f;
  Real eta = 0.6f;
  std::vector<TestPeak> peaks;
  bool withSampleSize = false;
  Real sampleHalfSizeMm = 2.0f;
};

inline int ParameterCount(const TestModel& model) {
  return 4 + 2 * static_cast<int>(model.peaks.size()) + (model.withSampleSize ? 1 : 0);
}

inline ParameterVector MakeParameters(const TestModel& model) {
  ParameterVector p{};
  p[1] = model.lowBackground;
  p[2] = model.highBackground;
  p[3] = model.fwhmDeg;
  p[4] = model.eta;
  for (std::size_t j = 1; j <= model.peaks.size(); ++j) {
    p[2 * j + 3] = model.peaks[j - 1].intensity;
    p[2 * j + 4] = model.peaks[j - 1].positionDeg;
  }
  if (model.withSampleSize) p[ParameterCount(model)] = model.sampleHalfSizeMm;
  return p;
}

inline ProfileSettings MakeSettings(const TestModel& model, int asymmetryFlag, Real detectorHalfSizeMm = 2.0f,
                                    Real distanceMm = 200.0f) {
  ProfileSettings settings;
  settings.firstTwoThetaDeg = 9.0f;
  settings.twoThetaStepDeg = 0.01f;
  settings.asymmetryFlag = asymmetryFlag;
  settings.sampleDetectorDistanceMm = distanceMm;
  settings.detectorHalfSizeMm = detectorHalfSizeMm;
  settings.parameterCount = ParameterCount(model);
  return settings;
}

struct Difference {
  double quotient;  // central difference quotient
  double noise;     // what the rounding of two 32-bit values can make of it
};

// Central difference of value(a) at a with relative step, the step taken between the two rounded
// arguments actually used.
inline Difference CentralDifference(const std::function<Real(Real)>& value, Real a, double step) {
  const Real above = static_cast<Real>(a + step);
  const Real below = static_cast<Real>(a - step);
  const double valueAbove = value(above);
  const double valueBelow = value(below);
  const double width = static_cast<double>(above) - static_cast<double>(below);
  const double scale = std::fmax(std::fabs(valueAbove), std::fabs(valueBelow));
  return {(valueAbove - valueBelow) / width, 16.0 * scale * 0x1p-24 / width};
}

inline bool SameBits(Real a, Real b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace profile::testing
