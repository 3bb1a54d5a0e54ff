/*
 * Packs the positive halves of even Gauss-Legendre rules end to end in two shared arrays; a
 * request is checked, mapped to its place, computed through scratch space if its flag is unset,
 * and answered with views.
 */
#include "profile/asymmetry_rules.h"

#include <cstddef>

#include "profile/gauss_legendre_rule.h"

namespace profile {

namespace {

bool IsKeptRuleCount(int points) {
  return points >= kLeastVariableRulePoints && points <= kGreatestVariableRulePoints && points % 2 == 0;
}

// Where the positive half of the rule with 2 m points starts: after the halves with 3 .. m - 1 nodes.
std::size_t KeptRuleOffset(int halfCount) {
  // For m = 5: 4 * 5 / 2 - 3 = 7, past the 3 + 4 nodes of the 6- and 8-point rules.
  return static_cast<std::size_t>((halfCount - 1) * halfCount / 2 - 3);
}

}  // namespace

PositiveHalfRule KeptRule(AsymmetryRules& rules, int points) {
  // Must precede the offset, which for 2 points would be -3 and wrap as unsigned.
  if (!IsKeptRuleCount(points)) return {};
  const int halfCount = points / 2;
  const std::size_t offset = KeptRuleOffset(halfCount);
  const std::size_t ruleIndex = static_cast<std::size_t>(halfCount - kLeastVariableRulePoints / 2);
  if (!rules.ruleMade[ruleIndex]) {
    GaussLegendreRule(-1.0f, 1.0f, rules.scratchNodes, rules.scratchWeights, points);
    ++rules.rulesComputed;
    for (int m = 1; m <= halfCount; ++m) {
      // Scratch counts from 1, so 6 points copy entries 4 .. 6.
      rules.keptNodes[offset + m - 1] = rules.scratchNodes[halfCount + m];
      rules.keptWeights[offset + m - 1] = rules.scratchWeights[halfCount + m];
    }
    rules.ruleMade[ruleIndex] = true;
  }
  const auto count = static_cast<std::size_t>(halfCount);
  // The spans point into rules and must not outlive it; making other rules leaves their ranges
  // untouched.
  return {std::span<const Real>(rules.keptNodes).subspan(offset, count),
          std::span<const Real>(rules.keptWeights).subspan(offset, count)};
}

}  // namespace profile
