// The profile model written the plain way, one formula after another, with a single held variable
// rule that is rebuilt whenever a call needs another point count. The fast forms in profile/ must
// agree with it bit for bit; the benchmarks time it beside them.
#pragma once

#include <array>

#include "profile/profile_types.h"

namespace profile::reference {

struct PlainRules {
  int firstCallDone = 0;
  std::array<Real, 1001> fixedNodes{};
  std::array<Real, 1001> fixedWeights{};
  int variableCount = 0;
  std::array<Real, 1001> variableNodes{};
  std::array<Real, 1001> variableWeights{};
  int rulesComputed = 0;
};

// Fills slopes[0..2] with the derivatives by fwhm, eta and position.
Real PlainAsymmetricPeakShape(Real t, Real p, Real eta, Real f, Real h, Real s, Real l,
                              std::array<Real, 3>& slopes, PlainRules& rules);

Real PlainEvaluateProfile(const ParameterVector& parameters, Real t, DerivativeVector& derivatives,
                          const ProfileSettings& settings, PlainRules& rules);

}  // namespace profile::reference
