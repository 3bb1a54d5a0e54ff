// What EvaluateProfile and its four-point block form share: the slots in use, the peak slots, the
// cut-offs, and, written once for one point (T = Real) or four points, one per lane (T = RealQuad),
// the Lorentzian part of the symmetric peak and the addition of a peak's terms to the sum and the
// derivative slots. The same float operations act on either type, so each lane is bit for bit the
// single-point result.
#pragma once

#include <algorithm>

#include "profile/profile_constants.h"
#include "profile/profile_types.h"

namespace profile {

inline constexpr Real kSymmetricCutoffFwhm =
    2.0f;                                          // the Gaussian part is dropped beyond 2 fwhm from the peak
inline constexpr Real kSampleSizeStepMm = 0.01f;   // step of the sample-size difference quotient
inline constexpr Real kDifferenceFactor = 100.0f;  // 1 / kSampleSizeStepMm

struct SlotRange {
  int parameterCount = 0;  // slots in use, held to the vector's capacity
  int peakCount = 0;
};

inline SlotRange SlotsInUse(const ProfileSettings& settings) {
  SlotRange range;
  range.parameterCount = std::min(settings.parameterCount, kMaxParameters);
  range.peakCount = std::max((range.parameterCount - 4) / 2, 0);
  return range;
}

// A peak's shape value (as scaled for the profile) and its slopes.
template <typename T>
struct PeakTerms {
  T value;
  T eta;
  T fwhm;
  T position;
};

// The Lorentzian part of the symmetric peak at u = two-theta - position, x = u / f.
template <typename T>
[[gnu::always_inline]] inline PeakTerms<T> LorentzianTerms(T u, T x, Real f, Real eta) {
  PeakTerms<T> terms;
  const T q = 1.0f + (2.0f * x) * (2.0f * x);
  terms.value = eta * kLorentzianHeight / q;
  terms.eta = kLorentzianHeight / q;
  const T r = 4.0f * (u * u) + f * f;
  terms.fwhm = 8.0f * kLorentzianHeight * eta * f * (u * u) / (r * r);
  terms.position = 8.0f * kLorentzianHeight * eta * (f * f) * u / (r * r);
  return terms;
}

// Adds peak j of integrated intensity `intensity` and shape y to sum, and its terms to the fwhm, eta,
// intensity and position slots. Slots: DerivativeVector for T = Real, an array of lanes (RealQuad,
// RealOctet) for four or eight points.
template <typename T, typename Slots>
[[gnu::always_inline]] inline void AddPeakTerms(int j, Real intensity, Real f, Real step, T y, T fwhmSlope,
                                                T etaSlope, T positionSlope, T& sum, Slots& derivatives) {
  const Real scale = step / f;
  sum += intensity * scale * y;
  derivatives[3] += intensity * step * (f * fwhmSlope - y) / (f * f);
  derivatives[4] += intensity * scale * etaSlope;
  derivatives[IntensitySlot(j)] = scale * y;
  derivatives[PositionSlot(j)] = intensity * scale * positionSlope;
}

// Adds the sample-size difference quotient of a shape of integrated intensity `intensity`: its value
// y at S and steppedY at S + step.
template <typename T>
void AddSampleSizeTerm(Real intensity, Real f, Real step, T y, T steppedY, T& sampleSlot) {
  sampleSlot += intensity * (step / f) * (steppedY - y) * kDifferenceFactor;
}

// Adds the K-alpha-2 companion of peak j (intensity ratio times the line's, shape terms at the
// companion's position) to sum and to the slots that AddPeakTerms has just written for the line.
// The companion has no parameters of its own: its position follows the line's at the rate
// companionSlope = d(2 theta2) / d(2 theta1).
template <typename T, typename Slots>
[[gnu::always_inline]] inline void AddCompanionTerms(int j, Real intensity, Real intensityRatio,
                                                     Real companionSlope, Real f, Real step,
                                                     const PeakTerms<T>& terms, T& sum, Slots& derivatives) {
  const Real scale = step / f;
  const Real companionIntensity = intensityRatio * intensity;
  sum += companionIntensity * scale * terms.value;
  derivatives[3] += companionIntensity * step * (f * terms.fwhm - terms.value) / (f * f);
  derivatives[4] += companionIntensity * scale * terms.eta;
  derivatives[IntensitySlot(j)] += intensityRatio * scale * terms.value;
  derivatives[PositionSlot(j)] += companionIntensity * scale * (companionSlope * terms.position);
}

}  // namespace profile
