// Kept state of the axial-divergence shape, alive for the whole program: every Gauss-Legendre rule
// made so far (each even point count from 6 to 1000 is computed at most once, on first need) and the
// node values of the peaks last evaluated. About 2.2 MB: allocate one and pass it to every call.
// Construction is cheap: it sets the flags and slot states (a few kB) and leaves the rule and node
// arrays untouched, so that a job that needs no rule faults none of their pages in. Nothing is
// computed until a rule or a peak is first needed.
#pragma once

#include <array>
#include <span>

#include "profile/profile_types.h"
#include "profile/shape_nodes.h"

namespace profile {

inline constexpr int kFixedRulePoints = 6;
inline constexpr int kLeastVariableRulePoints = 6;
inline constexpr int kGreatestVariableRulePoints = kGreatestRulePoints;
// Peak slots of a full parameter vector; each has a cache entry at S and one at S + step, and so
// has its K-alpha-2 companion when the job carries the doublet.
inline constexpr int kMaxProfilePeaks = kMaxPeaksSymmetric;
inline constexpr int kShapeCacheSlots = 4 * kMaxProfilePeaks;
// Cache entries of peak j (from 1): the line at S, the line at S + step, the companion at S and at
// S + step.
constexpr int LineShapeSlot(int peak) { return 2 * peak - 2; }
constexpr int SteppedLineShapeSlot(int peak) { return 2 * peak - 1; }
constexpr int CompanionShapeSlot(int peak) { return 2 * kMaxProfilePeaks + 2 * peak - 2; }
constexpr int SteppedCompanionShapeSlot(int peak) { return 2 * kMaxProfilePeaks + 2 * peak - 1; }
// Kept even rules 6, 8, .. 1000, and the positive nodes of all of them: sum of N/2 for N/2 = 3 .. 500.
inline constexpr int kKeptRuleCount = (kGreatestVariableRulePoints - kLeastVariableRulePoints) / 2 + 1;
inline constexpr int kKeptPositiveNodeTotal = (kMaxPositiveNodes * (kMaxPositiveNodes + 1)) / 2 - 3;

// The positive half of an even rule on [-1, 1]: its nodes N/2 + 1 .. N (increasing) and their
// weights, stored from index 0.
struct PositiveHalfRule {
  std::span<const Real> nodes;
  std::span<const Real> weights;
};

struct AsymmetryRules {
  // User-provided, so that value-initialisation (make_unique<AsymmetryRules>()) does not zero-fill
  // the arrays either.
  AsymmetryRules() {}

  bool fixedRuleMade = false;  // set on the first shape evaluation, when the 6-point rule is made
  int rulesComputed = 0;       // calls of GaussLegendreRule so far
  std::array<bool, kKeptRuleCount> ruleMade{};
  std::array<PeakShapeCache, kShapeCacheSlots> peakShapes;  // EvaluateProfile: see LineShapeSlot ..
  PeakShapeCache lastShape;                                 // direct AsymmetricPeakShape calls
  // Written and read only by the builders, after the flags above say what they hold.
  std::array<Real, kKeptPositiveNodeTotal> keptNodes;
  std::array<Real, kKeptPositiveNodeTotal> keptWeights;
  std::array<Real, kGreatestVariableRulePoints + 1> scratchNodes;  // a full rule, indexed from 1
  std::array<Real, kGreatestVariableRulePoints + 1> scratchWeights;
  std::array<PeakShapeNodes, kShapeCacheSlots> peakNodes;  // the node sets of peakShapes
  PeakShapeNodes lastShapeNodes;                           // the node sets of lastShape
};

// The positive half of the even rule of `points` nodes (6 .. 1000), computed on its first request.
// Any other count gives empty spans.
PositiveHalfRule KeptRule(AsymmetryRules& rules, int points);

}  // namespace profile
