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

// Work area of the normal equations. Every element is summed point by point in point order, as a
// loop over the points would sum it; the work is shared out over the matrix elements instead: a
// vector of kRowGroup consecutive rows k of one column m takes the terms d_k (d_m w) of one point
// at once. The points are taken kPointsPerStep at a time (kBlocksPerStep blocks of four, as the
// profile evaluates them), so that each group of sums is loaded and stored once per step and
// receives the step's terms in point order in between. Rows are held in groups from row 1 on, so a
// column's sums start at the group of its diagonal element; the rows of that group above the
// diagonal and the rows past the refined count are scratch, never copied out. Set up at the start
// of every pass as far as the refined count needs, so it has no initialisers.
inline constexpr int kRowGroup = 4;
typedef profile::Wide WideRows __attribute__((vector_size(kRowGroup * sizeof(profile::Wide))));
inline constexpr int kRowGroups = profile::kMaxParameters / kRowGroup;  // per column
static_assert(kRowGroups * kRowGroup == profile::kMaxParameters, "the columns hold whole groups");
inline constexpr int kBlocksPerStep = 2;
inline constexpr int kPointsPerStep = kBlocksPerStep * profile::kBlockPoints;
using GroupedIndexWides = std::array<WideRows, kRowGroups>;  // by index - 1; 0 past the refined count
struct NormalEquationSums {
  std::array<GroupedIndexWides, profile::kMaxParameters> matrix;  // column by column, by column - 1
  GroupedIndexWides rightHandSide;
  // Of each point of the step, by index: d and d w; 0 for a point past the last.
  std::array<GroupedIndexWides, kPointsPerStep> derivatives;
  std::array<GroupedIndexWides, kPointsPerStep> weightedDerivatives;
  std::array<profile::Wide, kPointsPerStep> residuals;  // r of each point of the step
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
  profile::ProfileOctet
      pointOctet;  // eight points of a symmetric job, each half stored into the step as it is

  RefinementFlags flags{};  // after renumbering: index in the normal equations, 0 for a held slot
  int refinedCount = 0;
  IndexSlots slotOfIndex{};  // slot of each refined parameter

  IndexWides rightHandSide{};
  NormalMatrix normalMatrix{};  // sums of w d d; after the inversion, the inverse in place
  NormalEquationSums sums;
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
