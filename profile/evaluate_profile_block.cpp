#include "profile/evaluate_profile_block.h"

#include <algorithm>

#include "profile/degree_math.h"
#include "profile/profile_constants.h"

namespace profile {

namespace {

constexpr Real kSymmetricCutoffFwhm = 2.0f;  // the Gaussian part is dropped beyond 2 fwhm from the peak

constexpr int IntensitySlot(int peak) { return 2 * peak + 3; }
constexpr int PositionSlot(int peak) { return 2 * peak + 4; }

// Lane masks of a comparison: all bits set where true.
typedef int LaneMask __attribute__((vector_size(kBlockPoints * sizeof(int))));

void SetSlot(ProfileBlock& block, int parameterCount, int slot, RealQuad value) {
  if (slot >= 1 && slot <= parameterCount) block.derivatives[slot] = value;
}

// exp(-(s^2)) lane by lane, as the scalar form computes it, where inside; 0 elsewhere.
RealQuad GaussianFactor(RealQuad scaled, LaneMask inside) {
  const RealQuad argument = -(scaled * scaled);
  RealQuad g = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int lane = 0; lane < kBlockPoints; ++lane) {
    if (inside[lane]) g[lane] = ExpReal(argument[lane]);
  }
  return g;
}

RealQuad Select(LaneMask mask, RealQuad value) {
  const RealQuad zero = {0.0f, 0.0f, 0.0f, 0.0f};
  return mask ? value : zero;
}

}  // namespace

void EvaluateSymmetricBlock(const ParameterVector& parameters, const ProfileSettings& settings,
                            ProfileBlock& block) {
  const int parameterCount = std::min(settings.parameterCount, kMaxParameters);
  const int peakCount = std::max((parameterCount - 4) / 2, 0);
  const RealQuad zero = {0.0f, 0.0f, 0.0f, 0.0f};

  const RealQuad offsetDeg = block.twoThetaDeg - settings.firstTwoThetaDeg;
  const RealQuad background = parameters[1] + (parameters[2] - parameters[1]) * offsetDeg;
  SetSlot(block, parameterCount, 1, 1.0f - offsetDeg);
  SetSlot(block, parameterCount, 2, offsetDeg);
  SetSlot(block, parameterCount, 3, zero);
  SetSlot(block, parameterCount, 4, zero);
  SetSlot(block, parameterCount, parameterCount, zero);
  block.value = background;
  if (peakCount <= 0) return;

  const Real f = parameters[3];
  if (!(f > 0.0f)) {
    for (int j = 1; j <= peakCount; ++j) {
      block.derivatives[IntensitySlot(j)] = zero;
      block.derivatives[PositionSlot(j)] = zero;
    }
    return;
  }

  const Real eta = parameters[4];
  const Real step = settings.twoThetaStepDeg;
  RealQuad sum = background;
  for (int j = 1; j <= peakCount; ++j) {
    const Real intensity = parameters[IntensitySlot(j)];
    const RealQuad u = block.twoThetaDeg - parameters[PositionSlot(j)];
    const RealQuad x = u / f;
    const LaneMask inside = (x <= kSymmetricCutoffFwhm) & (x >= -kSymmetricCutoffFwhm);
    const RealQuad scaled = kGaussianScale * x;
    const RealQuad g = GaussianFactor(scaled, inside);
    const RealQuad scaledU = kGaussianScale * u;
    const RealQuad gauss = Select(inside, (1.0f - eta) * kGaussianHeight * g);
    const RealQuad gaussEta = Select(inside, -kGaussianHeight * g);
    const RealQuad gaussFwhm = Select(inside, 2.0f * (scaledU * scaledU) * gauss / (f * f * f));
    const RealQuad gaussPosition =
        Select(inside, 2.0f * kGaussianScale * kGaussianScale * u * gauss / (f * f));

    const RealQuad q = 1.0f + (2.0f * x) * (2.0f * x);
    const RealQuad lorentz = eta * kLorentzianHeight / q;
    const RealQuad lorentzEta = kLorentzianHeight / q;
    const RealQuad r = 4.0f * (u * u) + f * f;
    const RealQuad lorentzFwhm = 8.0f * kLorentzianHeight * eta * f * (u * u) / (r * r);
    const RealQuad lorentzPosition = 8.0f * kLorentzianHeight * eta * (f * f) * u / (r * r);

    const RealQuad v = gauss + lorentz;
    const Real scale = step / f;
    sum += intensity * scale * v;
    block.derivatives[IntensitySlot(j)] = scale * v;
    block.derivatives[PositionSlot(j)] = intensity * scale * (gaussPosition + lorentzPosition);
    block.derivatives[3] += intensity * step * (f * (gaussFwhm + lorentzFwhm) - v) / (f * f);
    block.derivatives[4] += intensity * scale * (gaussEta + lorentzEta);
  }
  block.value = sum;
}

}  // namespace profile
