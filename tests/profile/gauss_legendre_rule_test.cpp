/*
 * Holds GaussLegendreRule to known results: closed forms for small counts, polynomial integrals,
 * node order and weight sums for 1000 points, reversed limits, and calls that must write nothing.
 * Rules are built through MakeRule, which fills both arrays with kSentinel before the call, so a
 * slot still holding that value afterwards was left untouched. The points occupy elements 1 to n,
 * which is why the loops count from 1.
 */
#include "profile/gauss_legendre_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace profile {
namespace {

constexpr Real kSentinel = -12345.0f;

struct Rule {
  std::vector<Real> nodes;
  std::vector<Real> weights;
};

// Allocates n + 1 elements because slot 0 stays unused: n = 6 gives 7. For n of 0 or below there
// are still 8 elements, so a stray write would land in the arrays and be seen.
Rule MakeRule(Real lower, Real upper, int n) {
  const std::size_t size = n > 0 ? static_cast<std::size_t>(n) + 1 : 8;
  Rule rule{std::vector<Real>(size, kSentinel), std::vector<Real>(size, kSentinel)};
  GaussLegendreRule(lower, upper, rule.nodes, rule.weights, n);
  return rule;
}

// Nearest float to the exact value: what a rule computed in 64 bits and stored in 32 must give.
void ExpectStoredAs(Real actual, double exact) { EXPECT_EQ(actual, static_cast<Real>(exact)) << exact; }

struct SmallRuleCase {
  Real lower;
  Real upper;
  std::vector<double> nodes;
  std::vector<double> weights;
};

TEST(GaussLegendreRule, SmallRulesMatchTheirClosedForms) {
  const double a = 1.0 / std::sqrt(3.0);
  const double b = std::sqrt(3.0 / 5.0);
  const std::vector<SmallRuleCase> cases = {
      {0.0f, 2.0f, {1.0}, {2.0}},
      {-1.0f, 1.0f, {-a, a}, {1.0, 1.0}},
      {-1.0f, 1.0f, {-b, 0.0, b}, {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0}},
      // Published six-point table, nodes in increasing order.
      {-1.0f,
       1.0f,
       {-0.9324695142031521, -0.6612093864662645, -0.2386191860831969, 0.2386191860831969, 0.6612093864662645,
        0.9324695142031521},
       {0.1713244923791704, 0.3607615730481386, 0.4679139345726910, 0.4679139345726910, 0.3607615730481386,
        0.1713244923791704}},
  };
  for (const SmallRuleCase& c : cases) {
    // The expected lists set the point count; their index 0 corresponds to element 1 of the rule.
    const int n = static_cast<int>(c.nodes.size());
    SCOPED_TRACE(n);
    const Rule rule = MakeRule(c.lower, c.upper, n);
    EXPECT_EQ(rule.nodes[0], kSentinel);  // element 0 is not part of the rule
    EXPECT_EQ(rule.weights[0], kSentinel);
    for (int i = 1; i <= n; ++i) {
      // The middle node of an odd rule is 0 only up to the rounding of the Newton step.
      if (c.nodes[i - 1] == 0.0) {
        EXPECT_NEAR(rule.nodes[i], 0.0f, 1e-15f);
      } else {
        ExpectStoredAs(rule.nodes[i], c.nodes[i - 1]);
      }
      // The relative tolerance is about one 32-bit rounding step (2^-23 is 1.19e-7), looser than
      // the exact equality asked of the nonzero nodes.
      EXPECT_NEAR(rule.weights[i], c.weights[i - 1], 1.2e-7 * c.weights[i - 1]);
    }
  }
}

TEST(GaussLegendreRule, IntegratesPolynomialsUpToDegreeTwoNMinusOne) {
  for (int n : {4, 6, 9, 24, 100, 1000}) {
    SCOPED_TRACE(n);
    const Rule rule = MakeRule(-1.0f, 1.0f, n);
    // An even power integrates to 2 / (degree + 1) over [-1, 1]. The last degree is 2n - 2 for
    // small rules, so n = 4 tries 6 and n = 6 tries 10; from n = 8 on it stays at 14.
    for (int degree : {0, 2, 2 * std::min(n, 8) - 2}) {
      double sum = 0.0;
      for (int i = 1; i <= n; ++i)
        sum += rule.weights[i] * std::pow(static_cast<double>(rule.nodes[i]), degree);
      EXPECT_NEAR(sum, 2.0 / (degree + 1), 2e-6) << "degree " << degree;
    }
  }
}

TEST(GaussLegendreRule, ThousandPointsReachTheEndsAndSumToTheLength) {
  const int n = 1000;
  const Rule rule = MakeRule(-1.0f, 1.0f, n);
  EXPECT_GT(rule.nodes[1], -1.0f);
  // The outermost of 1000 nodes lies about 2.9e-6 inside the end of the interval, so this bound is
  // tight.
  EXPECT_LT(rule.nodes[1], -1.0f + 3e-6f);
  EXPECT_EQ(rule.nodes[n], -rule.nodes[1]);
  double weightSum = 0.0;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) {
      EXPECT_GT(rule.nodes[i], rule.nodes[i - 1]) << i;
    }
    EXPECT_GT(rule.weights[i], 0.0f) << i;
    weightSum += rule.weights[i];
  }
  EXPECT_NEAR(weightSum, 2.0, 1e-6);
}

TEST(GaussLegendreRule, ReversedLimitsGiveDecreasingNodesAndNegativeWeights) {
  const int n = 7;
  const Rule forward = MakeRule(0.5f, 3.0f, n);
  const Rule reversed = MakeRule(3.0f, 0.5f, n);
  double weightSum = 0.0;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) {
      EXPECT_LT(reversed.nodes[i], reversed.nodes[i - 1]) << i;
    }
    EXPECT_LT(reversed.weights[i], 0.0f) << i;
    // Swapping the limits mirrors the order exactly: with n = 7, reversed node 1 equals forward
    // node 7.
    EXPECT_EQ(reversed.nodes[i], forward.nodes[n + 1 - i]);
    weightSum += reversed.weights[i];
  }
  EXPECT_NEAR(weightSum, 0.5 - 3.0, 1e-6);
}

TEST(GaussLegendreRule, WritesNothingForNoPointsOrTooSmallArrays) {
  for (int n : {0, -1, -1000}) {
    const Rule rule = MakeRule(-1.0f, 1.0f, n);
    for (Real value : rule.nodes) EXPECT_EQ(value, kSentinel);
    for (Real value : rule.weights) EXPECT_EQ(value, kSentinel);
  }
  // Six elements for six points are one short, and then even the slots that do exist must stay
  // untouched.
  std::array<Real, 6> nodes;
  std::array<Real, 6> weights;
  nodes.fill(kSentinel);
  weights.fill(kSentinel);
  GaussLegendreRule(-1.0f, 1.0f, nodes, weights, 6);  // needs 7 elements: slot 0 is unused
  for (Real value : nodes) EXPECT_EQ(value, kSentinel);
  for (Real value : weights) EXPECT_EQ(value, kSentinel);
}

}  // namespace
}  // namespace profile
