#include "refine/least_squares_cycle.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace refine {
namespace {

using profile::Wide;

constexpr float kDampingStep = 0.2f;
constexpr float kMaxDamping = 0.8f;

// An esd beyond the largest 32-bit real would be stored as infinity.
bool EsdFitsReal(Wide variance) {
  return !(variance > 0.0) || std::sqrt(variance) <= std::numeric_limits<float>::max();
}

int GroupsOf(int refinedCount) { return (refinedCount + kRowGroup - 1) / kRowGroup; }

Wide& AtIndex(GroupedIndexWides& values, int index) {
  return values[(index - 1) / kRowGroup][(index - 1) % kRowGroup];
}
Wide AtIndex(const GroupedIndexWides& values, int index) {
  return values[(index - 1) / kRowGroup][(index - 1) % kRowGroup];
}

// Zero sums for the columns and rows in use, and zero derivatives of every point of the step past
// the refined count, where the row groups read them.
void ClearSums(NormalEquationSums& sums, int n) {
  const WideRows zero{};
  const int groups = GroupsOf(n);
  for (int m = 1; m <= n; ++m) {
    for (int g = 0; g < groups; ++g) sums.matrix[m - 1][g] = zero;
  }
  for (int g = 0; g < groups; ++g) sums.rightHandSide[g] = zero;
  for (int p = 0; p < kPointsPerStep; ++p) {
    for (int k = n + 1; k <= groups * kRowGroup; ++k) {
      AtIndex(sums.derivatives[p], k) = 0.0;
      AtIndex(sums.weightedDerivatives[p], k) = 0.0;
    }
  }
}

// Keeps point i's calculated intensity, gives back its weight and residual, and adds its r r w to q.
void TakePoint(RefinementEngine& engine, int i, float calculated, float& w, float& r, float& q) {
  engine.calculated[i] = calculated;
  const float esd = engine.job.esd[i];
  w = 1.0f / (esd * esd);
  r = engine.job.observed[i] - calculated;
  q = q + r * r * w;
}

// Point p of the step, from a lane of the block: its residual, and d_m and d_m w of the refined
// parameters, widened to 64 bits.
void StorePoint(RefinementEngine& engine, int lane, float w, float r, int p) {
  NormalEquationSums& sums = engine.sums;
  sums.residuals[p] = r;
  for (int m = 1; m <= engine.refinedCount; ++m) {
    const Wide d = engine.pointBlock.derivatives[engine.slotOfIndex[m]][lane];
    AtIndex(sums.derivatives[p], m) = d;
    AtIndex(sums.weightedDerivatives[p], m) = d * static_cast<Wide>(w);
  }
}

// A point of the step past the last one adds nothing: zero residual and derivatives, so its terms
// are +0, and a sum that starts at +0 is never -0, so adding +0 leaves it as it is.
void ClearPoint(NormalEquationSums& sums, int n, int p) {
  sums.residuals[p] = 0.0;
  for (int m = 1; m <= n; ++m) {
    AtIndex(sums.derivatives[p], m) = 0.0;
    AtIndex(sums.weightedDerivatives[p], m) = 0.0;
  }
}

// Evaluates the block's points together (symmetric or asymmetric peaks), takes the first count of
// them in point order and puts them into the step from point block * 4 on; the others are cleared.
void EvaluateBlockIntoStep(RefinementEngine& engine, int first, int count, int block, float& q) {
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
  for (int lane = 0; lane < profile::kBlockPoints; ++lane) {
    const int p = block * profile::kBlockPoints + lane;
    if (lane >= count) {
      ClearPoint(engine.sums, engine.refinedCount, p);
      continue;
    }
    float w = 0.0f;
    float r = 0.0f;
    TakePoint(engine, first + lane, points.value[lane], w, r, q);
    StorePoint(engine, lane, w, r, p);
  }
}

// Adds the step's points to the sums: matrix(k, m) += d_k (d_m w) for k >= m, rhs_m += (d_m w) r.
// Each group of sums is held in a register while it takes the step's terms in point order.
// The terms are those of the point-by-point sum, d_k d_m w and d_m r w, bit for bit: d, r and w are
// 32-bit reals, so a product of two of them is exact in 64 bits (24 + 24 significant bits, and no
// overflow or underflow from 32-bit magnitudes), and either grouping of the three rounds the same
// exact product once; infinities and NaNs come out the same way in both (a NaN's sign bit aside,
// which no result shows). The build keeps every product and sum apart (no fused multiply-add).
__attribute__((target_clones("avx2", "default"))) void AddStepToSums(NormalEquationSums& sums, int n) {
  const int groups = GroupsOf(n);
  for (int m = 1; m <= n; ++m) {
    std::array<Wide, kPointsPerStep> dmw;
    for (int p = 0; p < kPointsPerStep; ++p) dmw[p] = AtIndex(sums.weightedDerivatives[p], m);
    GroupedIndexWides& column = sums.matrix[m - 1];
    for (int g = (m - 1) / kRowGroup; g < groups; ++g) {
      WideRows sum = column[g];
      for (int p = 0; p < kPointsPerStep; ++p) sum += sums.derivatives[p][g] * dmw[p];
      column[g] = sum;
    }
  }
  for (int g = 0; g < groups; ++g) {
    WideRows sum = sums.rightHandSide[g];
    for (int p = 0; p < kPointsPerStep; ++p) sum += sums.weightedDerivatives[p][g] * sums.residuals[p];
    sums.rightHandSide[g] = sum;
  }
}

// The right-hand side and the lower triangle of the matrix, from the sums.
void CopySums(const NormalEquationSums& sums, int n, NormalMatrix& matrix, IndexWides& rightHandSide) {
  for (int m = 1; m <= n; ++m) {
    rightHandSide[m] = AtIndex(sums.rightHandSide, m);
    for (int k = m; k <= n; ++k) MatrixElement(matrix, k, m) = AtIndex(sums.matrix[m - 1], k);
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
  ClearSums(engine.sums, n);  // CopySums then sets the right-hand side and the lower triangle whole
  float q = 0.0f;
  for (int first = 1; first <= fitPointCount; first += kPointsPerStep) {
    for (int block = 0; block < kBlocksPerStep; ++block) {
      const int blockFirst = first + block * profile::kBlockPoints;
      const int count = std::min(profile::kBlockPoints, fitPointCount - blockFirst + 1);
      if (count > 0) {
        EvaluateBlockIntoStep(engine, blockFirst, count, block, q);
      } else {
        for (int lane = 0; lane < profile::kBlockPoints; ++lane) {
          ClearPoint(engine.sums, n, block * profile::kBlockPoints + lane);
        }
      }
    }
    AddStepToSums(engine.sums, n);
  }
  CopySums(engine.sums, n, engine.normalMatrix, engine.rightHandSide);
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
  engine.unusableShiftCount = 0;
  profile::ParameterVector& parameters = engine.job.parameters;
  for (int slot = 1; slot <= engine.job.header.parameterCount; ++slot) {
    const int m = engine.flags[slot];
    if (m == 0) {
      engine.appliedShift[slot] = 0.0f;
      engine.parameterEsd[slot] = 0.0f;
      continue;
    }
    const float applied = engine.shift[m] * engine.damping;
    float updated = parameters[slot] + applied;
    if (updated < 0.0f) updated = parameters[slot] * 0.5f;

    const Wide variance = MatrixElement(engine.normalMatrix, m, m) * static_cast<Wide>(engine.gof);
    // The applied shift is recorded, so it is checked itself: the halving rule turns the new value
    // of a shift of minus infinity back into a finite one.
    if (!std::isfinite(applied) || !std::isfinite(updated) || !std::isfinite(variance) ||
        !EsdFitsReal(variance)) {
      // A diverging or degenerate solution: keep the value rather than store what no file can hold.
      engine.appliedShift[slot] = 0.0f;
      engine.parameterEsd[slot] = 0.0f;
      ++engine.unusableShiftCount;
      converged = false;
      continue;
    }
    engine.appliedShift[slot] = applied;
    const float esd = variance > 0.0 ? static_cast<float>(std::sqrt(variance)) : 0.0f;
    engine.parameterEsd[slot] = esd;
    const bool settled = esd > 0.0f ? !(std::fabs(applied / esd) > kConvergenceRatio) : applied == 0.0f;
    if (!settled) converged = false;

    if (slot == kEtaSlot && updated > kMaxEta) updated = kMaxEta;
    parameters[slot] = updated;
  }
  return converged;
}

}  // namespace refine
