#include "refine/least_squares_cycle.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "profile/peak_terms.h"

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

int GroupsOf(int refinedCount) { return (refinedCount + kRowGroup - 1) / kRowGroup; }

Wide AtIndex(const GroupedIndexWides& values, int index) {
  return values[(index - 1) / kRowGroup][(index - 1) % kRowGroup];
}

// Zero sums for the columns and rows in use.
void ClearSums(NormalEquationSums& sums, int n) {
  const WideRows zero{};
  const int groups = GroupsOf(n);
  for (int m = 1; m <= n; ++m) {
    for (int g = 0; g < groups; ++g) sums.matrix[m - 1][g] = zero;
  }
  for (int g = 0; g < groups; ++g) sums.rightHandSide[g] = zero;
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

// The derivatives of the refined parameters 4g + 1 to 4g + 4 of four points, one vector per slot
// holding the four points; 0 past the refined count. slotPoints(slot) gives a slot's four points.
struct GroupOfBlock {
  profile::RealQuad first, second, third, fourth;
};
template <typename SlotPoints>
[[gnu::always_inline]] inline GroupOfBlock GroupDerivatives(const RefinementEngine& engine, int g,
                                                            SlotPoints slotPoints) {
  const auto ofIndex = [&engine, &slotPoints](int m) {
    return m <= engine.refinedCount ? slotPoints(engine.slotOfIndex[m])
                                    : profile::RealQuad{0.0f, 0.0f, 0.0f, 0.0f};
  };
  const int m = g * kRowGroup + 1;
  return {ofIndex(m), ofIndex(m + 1), ofIndex(m + 2), ofIndex(m + 3)};
}

// Point lane's d and d w of the group, widened to 64 bits, into point p of the step.
[[gnu::always_inline]] inline void StoreGroupOfPoint(NormalEquationSums& sums, profile::RealQuad ofPoint,
                                                     float w, int p, int g) {
  const WideRows d = __builtin_convertvector(ofPoint, WideRows);
  sums.derivatives[p][g] = d;
  sums.weightedDerivatives[p][g] = d * static_cast<Wide>(w);
}

// Puts four evaluated points into the step from point block * 4 on: each point's residual, and d_m
// and d_m w of the refined parameters, widened to 64 bits. The points come as a vector of the four
// for each slot; a 4 x 4 transpose of four slots gives a vector of four slots for each point.
template <typename SlotPoints>
[[gnu::always_inline]] inline void StoreFourPointsInStep(RefinementEngine& engine,
                                                         const BlockResiduals& residuals, int block,
                                                         SlotPoints slotPoints) {
  NormalEquationSums& sums = engine.sums;
  const int p = block * profile::kBlockPoints;
  for (int lane = 0; lane < profile::kBlockPoints; ++lane)
    sums.residuals[p + lane] = residuals.residuals[lane];
  const profile::RealQuad w = residuals.weights;
  for (int g = 0; g < GroupsOf(engine.refinedCount); ++g) {
    const GroupOfBlock slots = GroupDerivatives(engine, g, slotPoints);
    const profile::RealQuad low01 = __builtin_shufflevector(slots.first, slots.second, 0, 4, 1, 5);
    const profile::RealQuad high01 = __builtin_shufflevector(slots.first, slots.second, 2, 6, 3, 7);
    const profile::RealQuad low23 = __builtin_shufflevector(slots.third, slots.fourth, 0, 4, 1, 5);
    const profile::RealQuad high23 = __builtin_shufflevector(slots.third, slots.fourth, 2, 6, 3, 7);
    StoreGroupOfPoint(sums, __builtin_shufflevector(low01, low23, 0, 1, 4, 5), w[0], p, g);
    StoreGroupOfPoint(sums, __builtin_shufflevector(low01, low23, 2, 3, 6, 7), w[1], p + 1, g);
    StoreGroupOfPoint(sums, __builtin_shufflevector(high01, high23, 0, 1, 4, 5), w[2], p + 2, g);
    StoreGroupOfPoint(sums, __builtin_shufflevector(high01, high23, 2, 3, 6, 7), w[3], p + 3, g);
  }
}

// The four points of the evaluated block.
__attribute__((target_clones("avx2", "default"))) void StoreBlockInStep(RefinementEngine& engine,
                                                                        const BlockResiduals& residuals,
                                                                        int block) {
  const profile::ProfileBlock& points = engine.pointBlock;
  StoreFourPointsInStep(engine, residuals, block, [&points](int slot) { return points.derivatives[slot]; });
}

profile::RealQuad LowHalf(profile::RealOctet points) {
  return __builtin_shufflevector(points, points, 0, 1, 2, 3);
}
profile::RealQuad HighHalf(profile::RealOctet points) {
  return __builtin_shufflevector(points, points, 4, 5, 6, 7);
}
profile::RealQuad HalfOf(profile::RealOctet points, int half) {
  return half == 0 ? LowHalf(points) : HighHalf(points);
}
// The points of one half of the evaluated octet, the half of the step's block, read from the
// octet's slots as they are.
__attribute__((target_clones("avx2", "default"))) void StoreOctetHalfInStep(RefinementEngine& engine,
                                                                            const BlockResiduals& residuals,
                                                                            int half) {
  const profile::ProfileOctet& octet = engine.pointOctet;
  if (half == 0) {
    StoreFourPointsInStep(engine, residuals, half,
                          [&octet](int slot) { return LowHalf(octet.derivatives[slot]); });
  } else {
    StoreFourPointsInStep(engine, residuals, half,
                          [&octet](int slot) { return HighHalf(octet.derivatives[slot]); });
  }
}

// A point of the step past the last one adds nothing: zero residual and derivatives, so its terms
// are +0, and a sum that starts at +0 is never -0, so adding +0 leaves it as it is.
void ClearPoint(NormalEquationSums& sums, int n, int p) {
  const WideRows zero{};
  sums.residuals[p] = 0.0;
  for (int g = 0; g < GroupsOf(n); ++g) {
    sums.derivatives[p][g] = zero;
    sums.weightedDerivatives[p][g] = zero;
  }
}

void PlaceBlockPoints(const JobHeader& header, int first, profile::RealQuad& twoThetaDeg) {
  for (int lane = 0; lane < profile::kBlockPoints; ++lane) {
    twoThetaDeg[lane] = PointTwoTheta(header.firstTwoThetaDeg, header.twoThetaStepDeg, first + lane);
  }
}

// Takes the first count of four evaluated points, of calculated intensities `values`, in point
// order: their weights and residuals, 0 in the other lanes.
BlockResiduals TakeBlockPoints(RefinementEngine& engine, int first, int count, profile::RealQuad values,
                               float& q) {
  BlockResiduals residuals;
  for (int lane = 0; lane < count; ++lane) TakePoint(engine, first + lane, lane, values[lane], residuals, q);
  return residuals;
}

// The points of the step's block from lane count on are past the last fit point: cleared.
void ClearBlockFrom(RefinementEngine& engine, int count, int block) {
  for (int lane = count; lane < profile::kBlockPoints; ++lane) {
    ClearPoint(engine.sums, engine.refinedCount, block * profile::kBlockPoints + lane);
  }
}

// How many points of the step's block, from point first + block * 4 on, are fit points (0 to 4).
// A block past the last point adds nothing: its points are cleared.
int FitPointsOfBlock(RefinementEngine& engine, int first, int fitPointCount, int block) {
  const int count =
      std::min(profile::kBlockPoints, fitPointCount - (first + block * profile::kBlockPoints) + 1);
  if (count <= 0) ClearBlockFrom(engine, 0, block);
  return count;
}

// Evaluates the asymmetric model at the four points of each block of the step and takes them.
void EvaluateAsymmetricStep(RefinementEngine& engine, int first, int fitPointCount, float& q) {
  for (int block = 0; block < kBlocksPerStep; ++block) {
    const int count = FitPointsOfBlock(engine, first, fitPointCount, block);
    if (count <= 0) continue;
    const int blockFirst = first + block * profile::kBlockPoints;
    PlaceBlockPoints(engine.job.header, blockFirst, engine.pointBlock.twoThetaDeg);
    profile::EvaluateAsymmetricBlock(engine.job.parameters, engine.settings, engine.asymmetryRules,
                                     engine.pointBlock);
    const BlockResiduals residuals = TakeBlockPoints(engine, blockFirst, count, engine.pointBlock.value, q);
    StoreBlockInStep(engine, residuals, block);
    ClearBlockFrom(engine, count, block);
  }
}

// Evaluates the symmetric model at the step's eight points at once and takes them block by block,
// each half of the octet straight into the step's block of its points.
void EvaluateSymmetricStep(RefinementEngine& engine, int first, int fitPointCount, float& q) {
  static_assert(profile::kOctetPoints == kPointsPerStep, "one octet fills the step");
  static_assert(kBlocksPerStep == 2, "the octet's halves are the step's blocks");
  profile::ProfileOctet& octet = engine.pointOctet;
  for (int lane = 0; lane < profile::kOctetPoints; ++lane) {
    octet.twoThetaDeg[lane] =
        PointTwoTheta(engine.job.header.firstTwoThetaDeg, engine.job.header.twoThetaStepDeg, first + lane);
  }
  profile::EvaluateSymmetricOctet(engine.job.parameters, engine.settings, octet);
  for (int block = 0; block < kBlocksPerStep; ++block) {
    const int count = FitPointsOfBlock(engine, first, fitPointCount, block);
    if (count <= 0) continue;
    const int blockFirst = first + block * profile::kBlockPoints;
    const BlockResiduals residuals =
        TakeBlockPoints(engine, blockFirst, count, HalfOf(octet.value, block), q);
    StoreOctetHalfInStep(engine, residuals, block);
    ClearBlockFrom(engine, count, block);
  }
}

// d_m w of point p of the step.
[[gnu::always_inline]] inline Wide FactorOf(const NormalEquationSums& sums, int p, int m) {
  return AtIndex(sums.weightedDerivatives[p], m);
}

// Adds the step's terms of column m to its sums of group g: sum += d_k of point p times d_m w of
// point p, for p in point order; the sum is held in a register meanwhile.
[[gnu::always_inline]] inline void AddStepToColumn(NormalEquationSums& sums, int g, int m) {
  WideRows sum = sums.matrix[m - 1][g];
#pragma GCC unroll 8
  for (int p = 0; p < kPointsPerStep; ++p) sum += sums.derivatives[p][g] * FactorOf(sums, p, m);
  sums.matrix[m - 1][g] = sum;
}

// The same for the four columns m to m + 3 at once, which share the step's d_k of the group: the
// additions to one sum wait for each other, those of the four sums overlap.
[[gnu::always_inline]] inline void AddStepToFourColumns(NormalEquationSums& sums, int g, int m) {
  WideRows sum0 = sums.matrix[m - 1][g];
  WideRows sum1 = sums.matrix[m][g];
  WideRows sum2 = sums.matrix[m + 1][g];
  WideRows sum3 = sums.matrix[m + 2][g];
#pragma GCC unroll 8
  for (int p = 0; p < kPointsPerStep; ++p) {
    const WideRows dk = sums.derivatives[p][g];
    sum0 += dk * FactorOf(sums, p, m);
    sum1 += dk * FactorOf(sums, p, m + 1);
    sum2 += dk * FactorOf(sums, p, m + 2);
    sum3 += dk * FactorOf(sums, p, m + 3);
  }
  sums.matrix[m - 1][g] = sum0;
  sums.matrix[m][g] = sum1;
  sums.matrix[m + 1][g] = sum2;
  sums.matrix[m + 2][g] = sum3;
}
constexpr int kColumnsTogether = 4;

// The same for groups g and g + 1 at once: eight sums, so that the additions of enough of them
// overlap to keep both adders busy while each sum still takes its terms in point order.
[[gnu::always_inline]] inline void AddStepToFourColumnsOfTwoGroups(NormalEquationSums& sums, int g, int m) {
  WideRows low0 = sums.matrix[m - 1][g], high0 = sums.matrix[m - 1][g + 1];
  WideRows low1 = sums.matrix[m][g], high1 = sums.matrix[m][g + 1];
  WideRows low2 = sums.matrix[m + 1][g], high2 = sums.matrix[m + 1][g + 1];
  WideRows low3 = sums.matrix[m + 2][g], high3 = sums.matrix[m + 2][g + 1];
#pragma GCC unroll 8
  for (int p = 0; p < kPointsPerStep; ++p) {
    const WideRows dLow = sums.derivatives[p][g];
    const WideRows dHigh = sums.derivatives[p][g + 1];
    const Wide factor0 = FactorOf(sums, p, m);
    const Wide factor1 = FactorOf(sums, p, m + 1);
    const Wide factor2 = FactorOf(sums, p, m + 2);
    const Wide factor3 = FactorOf(sums, p, m + 3);
    low0 += dLow * factor0;
    high0 += dHigh * factor0;
    low1 += dLow * factor1;
    high1 += dHigh * factor1;
    low2 += dLow * factor2;
    high2 += dHigh * factor2;
    low3 += dLow * factor3;
    high3 += dHigh * factor3;
  }
  sums.matrix[m - 1][g] = low0, sums.matrix[m - 1][g + 1] = high0;
  sums.matrix[m][g] = low1, sums.matrix[m][g + 1] = high1;
  sums.matrix[m + 1][g] = low2, sums.matrix[m + 1][g + 1] = high2;
  sums.matrix[m + 2][g] = low3, sums.matrix[m + 2][g + 1] = high3;
}

// Columns m to lastColumn of group g.
[[gnu::always_inline]] inline void AddStepToColumnsOfGroup(NormalEquationSums& sums, int g, int m,
                                                           int lastColumn) {
  for (; m + kColumnsTogether - 1 <= lastColumn; m += kColumnsTogether) AddStepToFourColumns(sums, g, m);
  for (; m <= lastColumn; ++m) AddStepToColumn(sums, g, m);
}

// Columns 1 to lastColumn of groups g and g + 1.
[[gnu::always_inline]] inline void AddStepToColumnsOfTwoGroups(NormalEquationSums& sums, int g,
                                                               int lastColumn) {
  int m = 1;
  for (; m + kColumnsTogether - 1 <= lastColumn; m += kColumnsTogether) {
    AddStepToFourColumnsOfTwoGroups(sums, g, m);
  }
  for (; m <= lastColumn; ++m) {
    AddStepToColumn(sums, g, m);
    AddStepToColumn(sums, g + 1, m);
  }
}

// Adds the step's points to the sums: matrix(k, m) += d_k (d_m w) for k >= m, rhs_m += (d_m w) r.
// Each group of sums is held in a register while it takes the step's terms in point order.
// The terms are those of the point-by-point sum, d_k d_m w and d_m r w, bit for bit: d, r and w are
// 32-bit reals, so a product of two of them is exact in 64 bits (24 + 24 significant bits), and
// either grouping of the three rounds the same exact product once (a product of three finite
// 32-bit magnitudes lies between 2^-447 and 2^384, so that rounding neither overflows nor
// underflows); infinities and NaNs come out the same way in both (a NaN's sign bit aside, which no
// result shows). The build keeps every product and sum apart (no fused multiply-add).
__attribute__((target_clones("avx2", "default"))) void AddStepToSums(NormalEquationSums& sums, int n) {
  const int groups = GroupsOf(n);
  // Columns 1 to 4g + 4 reach row group g (rows 4g + 1 to 4g + 4): groups g and g + 1 share the
  // first 4g + 4 of them, and group g + 1 alone takes the next four.
  int g = 0;
  for (; g + 1 < groups; g += 2) {
    const int sharedColumns = std::min(n, (g + 1) * kRowGroup);
    AddStepToColumnsOfTwoGroups(sums, g, sharedColumns);
    AddStepToColumnsOfGroup(sums, g + 1, sharedColumns + 1, std::min(n, (g + 2) * kRowGroup));
  }
  if (g < groups) AddStepToColumnsOfGroup(sums, g, 1, std::min(n, (g + 1) * kRowGroup));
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
  const bool symmetric = profile::HasSymmetricPeaks(engine.settings);
  for (int first = 1; first <= fitPointCount; first += kPointsPerStep) {
    if (symmetric) {
      EvaluateSymmetricStep(engine, first, fitPointCount, q);
    } else {
      EvaluateAsymmetricStep(engine, first, fitPointCount, q);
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
