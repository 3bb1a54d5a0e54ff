// The pattern of the window test: 41 points from 10 to 20 degrees in steps of 0.25, one peak at
// 13 degrees on a flat background. Shared by the probe program and the test that drives it.
#pragma once

#include "input/pattern_store.h"

namespace plot::testing {

inline constexpr int kProbePoints = 41;
inline constexpr float kProbeStartDeg = 10.0f;
inline constexpr float kProbeStepDeg = 0.25f;

inline float ProbeIntensity(float twoThetaDeg) {
  const float offset = (twoThetaDeg - 13.0f) / 0.5f;
  return 50.0f + 300.0f / (1.0f + offset * offset);
}

inline void FillProbePattern(input::PatternStore& pattern) {
  pattern.pointCount = kProbePoints;
  for (int i = 1; i <= kProbePoints; ++i) {
    pattern.twoThetaDeg[i] = kProbeStartDeg + kProbeStepDeg * static_cast<float>(i - 1);
    pattern.intensity[i] = ProbeIntensity(pattern.twoThetaDeg[i]);
  }
}

}  // namespace plot::testing
