#include "refine/least_squares_cycle.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace refine {
namespace {

using profile::Wide;

constexpr float kDampingStep = 0.2f;
constexpr float kMaxDamping = 0.8f;

// The update rule: parameter + applied shift, or half the parameter where that is negative
// (negative zero is not negative; a shift of minus infinity thus halves); eta capped at 1.3.
float UpdatedValue(int slot, float value, float applied) {
  float updated = value + applied;
  if (updated < 0.0f) updated = value * 0.5f;
  if (slot == kEtaSlot && updated > kMaxEta) updated = kMaxEta;
  return updated;
}

// sqrt(variance) in 32 bits: 0 for a negative variance (a near-singular matrix), infinity beyond
// the largest 32-bit real, NaN for a NaN variance.
float EsdOf(Wide variance) {
  if (std::isnan(variance)) return std::numeric_limits<float>::quiet_NaN();
  if (!(variance > 0.0)) return 0.0f;
  const Wide esd = std::sqrt(variance);
  return esd <= std::numeric_limits<float>::max() ? static_cast<float>(esd)
                                                  : std::numeric_limits<float>::infinity();
}

// |applied shift / esd| at most the convergence ratio. An esd of 0 (an exact fit, or a parameter
// without effect) counts as settled only when the applied shift is 0 as well.
bool HasSettled(float applied, float esd) {
  return esd > 0.0f ? !(std::fabs(applied / esd) > kConvergenceRatio) : applied == 0.0f;
}

void ClearLanes(NormalEquationLanes& lanes, int n) {
  const LaneSums zero{};
  for (int pair = 0; pair < n * (n + 1) / 2; ++pair) lanes.matrix[pair] = zero;
  for (int m = 1; m <= n; ++m) lanes.rightHandSide[m] = zero;
}

// Four float lanes widened to 64 bits, built whole in registers (storing lanes one by one and then
// reading them as a pair would stall the store forwarding).
LaneSums Widen(profile::RealQuad values) {
  return {WidePair{values[0], values[1]}, WidePair{values[2], values[3]}};
}

// The weights and residuals of a block's points, lane by lane; 0 in lanes past the last point.
struct BlockResiduals {
  profile::RealQuad weights = {0.0f, 0.0f, 0.0f, 0.0f};
  profile::RealQuad residuals = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Keeps point i's calculated intensity, puts its weight and residual into the lane and adds its
// r r w to q.
void TakePoint(RefinementEngine& engine, int i, int lane, float calculated, BlockResiduals& block, float& q) {
  engine.calculated[i] = calculated;
  const float esd = engine.job.esd[i];
  const float w = 1.0f / (esd * esd);
  const float r = engine.job.observed[i] - calculated;
  q = q + r * r * w;
  block.weights[lane] = w;
  block.residuals[lane] = r;
}

void StoreResiduals(const BlockResiduals& residuals, int block, NormalEquationLanes& lanes) {
  lanes.weights[block] = Widen(residuals.weights);
  lanes.residuals[block] = Widen(residuals.residuals);
}

// A block of the step past the last point adds nothing.
void ClearBlock(NormalEquationLanes& lanes, int n, int block) {
  const LaneSums zero{};
  lanes.weights[block] = zero;
  lanes.residuals[block] = zero;
  for (int m = 1; m <= n; ++m) lanes.derivatives[m][block] = zero;
}

// Evaluates the block's points together (symmetric or asymmetric peaks) and fills the lanes: weight,
// residual and the derivatives of the refined parameters of each point, widened to 64 bits. Lanes
// from count on get zero weight, residual and derivatives. block: the block's place in the step.
void EvaluateBlockIntoLanes(RefinementEngine& engine, int first, int count, int block, float& q) {
  const JobHeader& header = engine.job.header;
  profile::ProfileBlock& points = engine.pointBlock;
  for (int lane = 0; lane < profile::kBlockPoints; ++lane) {
    points.twoThetaDeg[lane] = PointTwoTheta(header.firstTwoThetaDeg, header.twoThetaStepDeg, first + lane);
  }
  if (profile::HasSymmetricPeaks(engine.settings)) {
    profile::EvaluateSymmetricBlock(engine.job.parameters, engine.settings, points);
  } else {
    profile::EvaluateAsymmetricBlock(engine.job.parameters, engine.settings, engine.asymmetryRules, points);
  }
  BlockResiduals residuals;
  for (int lane = 0; lane < count; ++lane) {
    TakePoint(engine, first + lane, lane, points.value[lane], residuals, q);
  }
  NormalEquationLanes& lanes = engine.lanes;
  StoreResiduals(residuals, block, lanes);
  for (int m = 1; m <= engine.refinedCount; ++m) {
    profile::RealQuad derivatives = points.derivatives[engine.slotOfIndex[m]];
    for (int lane = count; lane < profile::kBlockPoints; ++lane) derivatives[lane] = 0.0f;
    lanes.derivatives[m][block] = Widen(derivatives);
  }
}

// Adds the step's points to the lane sums, block after block: rhs_m += d_m r w and
// matrix(k, m) += d_k d_m w, k >= m. The weights and d_m are copied, so that they stay in registers
// across the stores to the sums.
void AddStepToLanes(NormalEquationLanes& lanes, int n) {
  const StepLanes w = lanes.weights;
  const StepLanes r = lanes.residuals;
  int pair = 0;
  for (int m = 1; m <= n; ++m) {
    const StepLanes dm = lanes.derivatives[m];
    LaneSums rhs = lanes.rightHandSide[m];
    for (int b = 0; b < kBlocksPerStep; ++b) {
      for (int v = 0; v < kLanePairs; ++v) rhs[v] += dm[b][v] * r[b][v] * w[b][v];
    }
    lanes.rightHandSide[m] = rhs;
    for (int k = m; k <= n; ++k, ++pair) {
      const StepLanes& dk = lanes.derivatives[k];
      LaneSums sum = lanes.matrix[pair];
      for (int b = 0; b < kBlocksPerStep; ++b) {
        for (int v = 0; v < kLanePairs; ++v) sum[v] += dk[b][v] * dm[b][v] * w[b][v];
      }
      lanes.matrix[pair] = sum;
    }
  }
}

// The lanes added in lane order.
Wide LaneTotal(const LaneSums& sums) {
  Wide total = sums[0][0];
  for (int lane = 1; lane < kSumLanes; ++lane) total += sums[lane / 2][lane % 2];
  return total;
}

void FoldLanes(const NormalEquationLanes& lanes, int n, NormalMatrix& matrix, IndexWides& rightHandSide) {
  int pair = 0;
  for (int m = 1; m <= n; ++m) {
    rightHandSide[m] = LaneTotal(lanes.rightHandSide[m]);
    for (int k = m; k <= n; ++k, ++pair) MatrixElement(matrix, k, m) = LaneTotal(lanes.matrix[pair]);
  }
}

}  // namespace

float DampingFactor(int cycle) {
  const float damping = kDampingStep * static_cast<float>(cycle);
  return damping > kMaxDamping ? kMaxDamping : damping;
}

void RenumberRefinedSlots(RefinementEngine& engine) {
  int refined = 0;
  for (int slot = 1; slot <= engine.job.header.parameterCount; ++slot) {
    if (engine.flags[slot] != 0) {
      ++refined;
      engine.flags[slot] = refined;
      engine.slotOfIndex[refined] = slot;
    }
  }
  engine.refinedCount = refined;
}

void AccumulateNormalEquations(RefinementEngine& engine) {
  const int n = engine.refinedCount;
  const int fitPointCount = engine.job.header.fitPointCount;
  ClearLanes(engine.lanes, n);  // FoldLanes then sets the right-hand side and the lower triangle whole
  float q = 0.0f;
  for (int first = 1; first <= fitPointCount; first += kPointsPerStep) {
    for (int block = 0; block < kBlocksPerStep; ++block) {
      const int blockFirst = first + block * kSumLanes;
      const int count = std::min(kSumLanes, fitPointCount - blockFirst + 1);
      if (count > 0) {
        EvaluateBlockIntoLanes(engine, blockFirst, count, block, q);
      } else {
        ClearBlock(engine.lanes, n, block);
      }
    }
    AddStepToLanes(engine.lanes, n);
  }
  FoldLanes(engine.lanes, n, engine.normalMatrix, engine.rightHandSide);
  engine.weightedSumOfSquares = q;
}

float GoodnessOfFit(float weightedSumOfSquares, int fitPointCount, int refinedCount,
                    bool& noDegreesOfFreedom) {
  const int degreesOfFreedom = fitPointCount - refinedCount;
  noDegreesOfFreedom = degreesOfFreedom <= 0;
  return weightedSumOfSquares / static_cast<float>(noDegreesOfFreedom ? 1 : degreesOfFreedom);
}

void ScaleToUnitDiagonal(RefinementEngine& engine) {
  const int n = engine.refinedCount;
  NormalMatrix& a = engine.normalMatrix;
  for (int m = 1; m <= n; ++m) {
    const Wide diagonal = MatrixElement(a, m, m);
    engine.scale[m] = diagonal > 0.0 ? 1.0 / std::sqrt(diagonal) : 0.0;
  }
  for (int j = 1; j <= n; ++j) {
    for (int i = j; i <= n; ++i) {
      const Wide scaled = MatrixElement(a, i, j) * engine.scale[i] * engine.scale[j];
      MatrixElement(a, i, j) = scaled;
      MatrixElement(a, j, i) = scaled;
    }
  }
}

void UnscaleInverse(RefinementEngine& engine) {
  const int n = engine.refinedCount;
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i)
      MatrixElement(engine.normalMatrix, i, j) *= engine.scale[j] * engine.scale[i];
  }
}

void ComputeShifts(RefinementEngine& engine) {
  const int n = engine.refinedCount;
  for (int m = 1; m <= n; ++m) {
    Wide sum = 0.0;
    for (int k = 1; k <= n; ++k) sum += MatrixElement(engine.normalMatrix, m, k) * engine.rightHandSide[k];
    engine.shift[m] = static_cast<float>(sum);
  }
}

bool UpdateParameters(RefinementEngine& engine) {
  bool converged = true;
  engine.nonFiniteSlotCount = 0;
  engine.keptValueCount = 0;
  profile::ParameterVector& parameters = engine.job.parameters;
  for (int slot = 1; slot <= engine.job.header.parameterCount; ++slot) {
    const int m = engine.flags[slot];
    if (m == 0) {
      engine.appliedShift[slot] = 0.0f;
      engine.parameterEsd[slot] = 0.0f;
      continue;
    }
    const float applied = engine.shift[m] * engine.damping;
    const float updated = UpdatedValue(slot, parameters[slot], applied);
    const float esd = EsdOf(MatrixElement(engine.normalMatrix, m, m) * static_cast<Wide>(engine.gof));
    engine.appliedShift[slot] = applied;
    engine.parameterEsd[slot] = esd;
    if (std::isfinite(applied) && std::isfinite(updated) && std::isfinite(esd)) {
      if (!HasSettled(applied, esd)) converged = false;
    } else {
      // A diverging or degenerate solution: the run cannot be taken as a result.
      ++engine.nonFiniteSlotCount;
      converged = false;
    }
    if (std::isfinite(updated)) {
      parameters[slot] = updated;
    } else {
      ++engine.keptValueCount;  // no file holds a NaN or an infinite value
    }
  }
  return converged;
}

}  // namespace refine
