// Working storage of the refinement engine. It is filled again from the job file by every run;
// only the quadrature rules of the asymmetric peak shape are kept from run to run. The struct is
// large (the 40 x 40 normal matrix and the point arrays): allocate it once, before the first run,
//   auto engine = std::make_unique<refine::RefinementEngine>();
// Arrays are indexed from 1; slot arrays follow the parameter numbering, index arrays the order
// of the refined parameters in the normal equations.
#pragma once

#include <array>

#include "profile/asymmetry_rules.h"
#include "profile/evaluate_profile_block.h"
#include "profile/profile_types.h"
#include "refine/invert_symmetric_matrix.h"
#include "refine/job_file.h"
#include "refine/parameter_file.h"

namespace refine {

inline constexpr int kMaxCycles = 7;

using IndexWides = std::array<profile::Wide, profile::kMaxParameters + 1>;
using IndexReals = std::array<float, profile::kMaxParameters + 1>;
using IndexSlots = std::array<int, profile::kMaxParameters + 1>;

// The normal equations are summed in kSumLanes interleaved 64-bit partial sums, point i going to
// lane (i - 1) mod kSumLanes, and the lanes are added in lane order at the end of the pass. The
// points of a lane are summed in their order; each term is formed as in a point-by-point sum.
// Lanes are held in pairs of 64-bit reals, one vector register each; + and * on a pair act on each
// lane alone, exactly as on two scalars.
typedef profile::Wide WidePair __attribute__((vector_size(2 * sizeof(profile::Wide))));
inline constexpr int kSumLanes = 4;
static_assert(kSumLanes == profile::kBlockPoints, "a block of points fills the lanes once");
inline constexpr int kLanePairs = kSumLanes / 2;
inline constexpr int kMaxMatrixPairs = profile::kMaxParameters * (profile::kMaxParameters + 1) / 2;
using LaneSums = std::array<WidePair, kLanePairs>;

// Work area of one pass over the points. The points are taken kBlocksPerStep blocks of four at a
// time, so that each lane sum is loaded and stored once for kBlocksPerStep of its points; they are
// still added to it in point order. Cleared as far as the refined count needs at the start of every
// pass, so it has no initialisers.
inline constexpr int kBlocksPerStep = 2;
inline constexpr int kPointsPerStep = kBlocksPerStep * kSumLanes;
using StepLanes = std::array<LaneSums, kBlocksPerStep>;  // one LaneSums per block of the step
struct NormalEquationLanes {
  std::array<LaneSums, kMaxMatrixPairs> matrix;  // lower triangle, column by column: (m, m), (m + 1, m), ..
  std::array<LaneSums, profile::kMaxParameters + 1> rightHandSide;  // by index
  std::array<StepLanes, profile::kMaxParameters + 1> derivatives;   // of the step's points, by index
  StepLanes weights;                                                // of the step's points; 0 past the end
  StepLanes residuals;
};

struct RefinementEngine {
  // User-provided, so that make_unique<RefinementEngine>() does not zero-fill the whole struct: the
  // members below start as their initialisers say, and the large arrays of the asymmetry rules are
  // left untouched until a job needs them.
  RefinementEngine() {}

  EngineJob job;
  profile::ProfileSettings settings;
  PointReals calculated{};           // from the latest cycle, with the parameters from before its shifts
  profile::ProfileBlock pointBlock;  // four points: their values and derivatives; written before it is read

  RefinementFlags flags{};  // after renumbering: index in the normal equations, 0 for a held slot
  int refinedCount = 0;
  IndexSlots slotOfIndex{};  // slot of each refined parameter

  IndexWides rightHandSide{};
  NormalMatrix normalMatrix{};  // sums of w d d; after the inversion, the inverse in place
  NormalEquationLanes lanes;
  IndexWides scale{};  // 1 / sqrt of each diagonal element; 0 for a parameter without effect
  IndexReals shift{};  // undamped shift of each refined parameter

  SlotReals appliedShift{};  // damped shift of each slot, 0 for a held one
  SlotReals parameterEsd{};  // esd of each slot, 0 for a held one

  int cycle = 0;
  float damping = 0.0f;
  float weightedSumOfSquares = 0.0f;
  float gof = 0.0f;
  bool converged = false;
  int nonFiniteSlotCount = 0;  // slots of the last cycle whose applied shift, new value or esd was not finite
  int keptValueCount = 0;      // of those, the slots whose new value was not finite and which kept the old

  profile::AsymmetryRules asymmetryRules;
};

// Two-theta of point j (from 1), computed in 32 bits as the engine and the listing place it.
inline float PointTwoTheta(float firstTwoThetaDeg, float twoThetaStepDeg, int j) {
  return firstTwoThetaDeg + static_cast<float>(j - 1) * twoThetaStepDeg;
}

}  // namespace refine
