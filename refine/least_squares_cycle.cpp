#include "refine/least_squares_cycle.h"

#include <cmath>
#include <limits>

#include "profile/evaluate_profile.h"

namespace refine {
namespace {

using profile::Wide;

constexpr float kDampingStep = 0.2f;
constexpr float kMaxDamping = 0.8f;

// An esd beyond the largest 32-bit real would be stored as infinity.
bool EsdFitsReal(Wide variance) {
  return !(variance > 0.0) || std::sqrt(variance) <= std::numeric_limits<float>::max();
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
  const JobHeader& header = engine.job.header;
  for (int m = 1; m <= n; ++m) {
    engine.rightHandSide[m] = 0.0;
    for (int k = 1; k <= n; ++k) MatrixElement(engine.normalMatrix, k, m) = 0.0;
  }
  float q = 0.0f;
  std::array<Wide, profile::kMaxParameters + 1> d{};  // derivatives of the refined parameters, by index
  for (int i = 1; i <= header.fitPointCount; ++i) {
    const float t = PointTwoTheta(header.firstTwoThetaDeg, header.twoThetaStepDeg, i);
    const float calculated = profile::EvaluateProfile(engine.job.parameters, t, engine.derivatives,
                                                      engine.settings, engine.asymmetryRules);
    engine.calculated[i] = calculated;
    const float esd = engine.job.esd[i];
    const float w = 1.0f / (esd * esd);
    const float r = engine.job.observed[i] - calculated;
    q = q + r * r * w;

    for (int m = 1; m <= n; ++m) d[m] = engine.derivatives[engine.slotOfIndex[m]];
    for (int m = 1; m <= n; ++m) {
      engine.rightHandSide[m] += d[m] * r * w;
      Wide* column = &MatrixElement(engine.normalMatrix, 1, m);
      for (int k = m; k <= n; ++k) column[k - 1] += d[k] * d[m] * w;
    }
  }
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
