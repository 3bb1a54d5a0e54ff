#include "profile/evaluate_profile_block.h"

#include <bit>
#include <cstdint>

#include "profile/asymmetric_peak_shape.h"
#include "profile/degree_math.h"
#include "profile/evaluate_profile.h"
#include "profile/ka2_companion.h"
#include "profile/peak_terms.h"
#include "profile/profile_constants.h"

namespace profile {

namespace {

// The helpers below serve the four-point block and the eight-point octet alike: Block is
// ProfileBlock or ProfileOctet, Lanes its vector of points.
template <typename Block, typename Lanes>
[[gnu::always_inline]] inline void SetSlot(Block& block, int parameterCount, int slot, Lanes value) {
  if (slot >= 1 && slot <= parameterCount) block.derivatives[slot] = value;
}

template <typename Mask, typename Lanes>
[[gnu::always_inline]] inline Lanes Select(Mask mask, Lanes value) {
  return mask ? value : Lanes{};
}

// The background and its slots, the fwhm, eta and last slots at 0, as EvaluateProfile starts.
template <typename Block>
[[gnu::always_inline]] inline void StartWithBackground(const ParameterVector& parameters,
                                                       const ProfileSettings& settings, int parameterCount,
                                                       Block& block) {
  using Lanes = decltype(block.value);
  const Lanes offsetDeg = block.twoThetaDeg - settings.firstTwoThetaDeg;
  block.value = parameters[1] + (parameters[2] - parameters[1]) * offsetDeg;
  SetSlot(block, parameterCount, 1, 1.0f - offsetDeg);
  SetSlot(block, parameterCount, 2, offsetDeg);
  SetSlot(block, parameterCount, 3, Lanes{});
  SetSlot(block, parameterCount, 4, Lanes{});
  SetSlot(block, parameterCount, parameterCount, Lanes{});
}

// Peaks without a defined shape (a fwhm that is not positive) contribute nothing and have no
// derivatives. True when that is the case, or when there are no peaks: the background is all.
template <typename Block>
[[gnu::always_inline]] inline bool BackgroundOnly(const ParameterVector& parameters, int peakCount,
                                                  Block& block) {
  using Lanes = decltype(block.value);
  if (peakCount <= 0) return true;
  if (parameters[3] > 0.0f) return false;
  for (int j = 1; j <= peakCount; ++j) {
    block.derivatives[IntensitySlot(j)] = Lanes{};
    block.derivatives[PositionSlot(j)] = Lanes{};
  }
  return true;
}

bool SameNodes(const QuadNodes& nodes) {
  return nodes[0] != nullptr && nodes[1] == nodes[0] && nodes[2] == nodes[0] && nodes[3] == nodes[0];
}

// The node set of each lane's point for one cache slot; nullptr where the shape has no value.
QuadNodes NodesOfLanes(PeakShapeCache& cache, PeakShapeNodes& nodeSets, RealQuad twoThetaDeg,
                       Real positionDeg, Real f, const ProfileSettings& settings, Real sampleMm,
                       AsymmetryRules& rules) {
  return ShapeNodesAtFour(cache, nodeSets, twoThetaDeg, positionDeg, f, settings.detectorHalfSizeMm, sampleMm,
                          settings.sampleDetectorDistanceMm, rules);
}

constexpr Real kNoValue = __builtin_nanf("");

RealQuad ShapeAndSlopesOfLanes(const QuadNodes& nodes, RealQuad twoThetaDeg, Real eta, Real f,
                               QuadSlopes& slopes) {
  if (SameNodes(nodes)) return ShapeValueAndSlopesAtFour(*nodes[0], twoThetaDeg, eta, f, slopes);
  RealQuad y;
  for (int lane = 0; lane < kBlockPoints; ++lane) {
    ShapeSlopes laneSlopes{kNoValue, kNoValue, kNoValue};
    y[lane] = nodes[lane] != nullptr
                  ? ShapeValueAndSlopes(*nodes[lane], twoThetaDeg[lane], eta, f, laneSlopes)
                  : kNoValue;
    slopes.fwhm[lane] = laneSlopes.fwhm;
    slopes.eta[lane] = laneSlopes.eta;
    slopes.position[lane] = laneSlopes.position;
  }
  return y;
}

RealQuad ShapeOfLanes(const QuadNodes& nodes, RealQuad twoThetaDeg, Real eta, Real f) {
  if (SameNodes(nodes)) return ShapeValueAtFour(*nodes[0], twoThetaDeg, eta, f);
  RealQuad y;
  for (int lane = 0; lane < kBlockPoints; ++lane) {
    y[lane] = nodes[lane] != nullptr ? ShapeValue(*nodes[lane], twoThetaDeg[lane], eta, f) : kNoValue;
  }
  return y;
}

bool SameBits(Real a, Real b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool SameBits(Wide a, Wide b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// CompanionOf for peak j, from the block's memo when its position and ratio are unchanged.
template <typename Block>
[[gnu::always_inline]] inline const CompanionLine& CompanionOfPeak(Block& block, int j, Real positionDeg,
                                                                   Wide wavelengthRatio) {
  CompanionMemo& memo = block.companions[j];
  if (!memo.valid || !SameBits(memo.positionDeg, positionDeg) ||
      !SameBits(memo.wavelengthRatio, wavelengthRatio)) {
    memo.companion = CompanionOf(positionDeg, wavelengthRatio);
    memo.positionDeg = positionDeg;
    memo.wavelengthRatio = wavelengthRatio;
    memo.valid = true;
  }
  return memo.companion;
}

// The symmetric shape at u = two-theta - position, lane by lane as SymmetricTerms of EvaluateProfile.
template <typename Lanes>
[[gnu::always_inline]] inline PeakTerms<Lanes> SymmetricTermsOfLanes(Lanes u, Real f, Real eta) {
  const Lanes x = u / f;
  const auto inside = (x <= kSymmetricCutoffFwhm) & (x >= -kSymmetricCutoffFwhm);
  const Lanes scaled = kGaussianScale * x;
  const Lanes g = GaussianFactorOfLanes(scaled, inside);
  const Lanes scaledU = kGaussianScale * u;
  const Lanes gauss = Select(inside, (1.0f - eta) * kGaussianHeight * g);
  const Lanes gaussEta = Select(inside, -kGaussianHeight * g);
  const Lanes gaussFwhm = Select(inside, 2.0f * (scaledU * scaledU) * gauss / (f * f * f));
  const Lanes gaussPosition = Select(inside, 2.0f * kGaussianScale * kGaussianScale * u * gauss / (f * f));
  const PeakTerms<Lanes> lorentz = LorentzianTerms(u, x, f, eta);
  return {gauss + lorentz.value, gaussEta + lorentz.eta, gaussFwhm + lorentz.fwhm,
          gaussPosition + lorentz.position};
}

// Adds the line of peak j, of fwhm f, at the block's points to sum and to its slots.
template <typename Block, typename Lanes>
[[gnu::always_inline]] inline void AddSymmetricLineOfLanes(int j, const ParameterVector& parameters, Real f,
                                                           Real eta, Real step, Block& block, Lanes& sum) {
  const PeakTerms<Lanes> line =
      SymmetricTermsOfLanes(block.twoThetaDeg - parameters[PositionSlot(j)], f, eta);
  AddPeakTerms(j, parameters[IntensitySlot(j)], f, step, line.value, line.fwhm, line.eta, line.position, sum,
               block.derivatives);
}

// Adds the K-alpha-2 companion of peak j at the block's points, after its line.
template <typename Block, typename Lanes>
[[gnu::always_inline]] inline void AddSymmetricCompanionOfLanes(int j, const ParameterVector& parameters,
                                                                const ProfileSettings& settings, Real f,
                                                                Real eta, Block& block, Lanes& sum) {
  const CompanionLine& companion =
      CompanionOfPeak(block, j, parameters[PositionSlot(j)], settings.ka2.wavelengthRatio);
  if (!companion.present) return;
  const PeakTerms<Lanes> terms = SymmetricTermsOfLanes(block.twoThetaDeg - companion.positionDeg, f, eta);
  AddCompanionTerms(j, parameters[IntensitySlot(j)], settings.ka2.intensityRatio, companion.positionSlope, f,
                    settings.twoThetaStepDeg, terms, sum, block.derivatives);
}

// The symmetric model at the block's points: EvaluateSymmetricBlock for four, and for eight.
template <typename Block>
[[gnu::always_inline]] inline void EvaluateSymmetricLanes(const ParameterVector& parameters,
                                                          const ProfileSettings& settings, Block& block) {
  using Lanes = decltype(block.value);
  const auto [parameterCount, peakCount] = SlotsInUse(settings);
  StartWithBackground(parameters, settings, parameterCount, block);
  if (BackgroundOnly(parameters, peakCount, block)) return;

  const Real f = parameters[3];
  const Real eta = parameters[4];
  const Real step = settings.twoThetaStepDeg;
  Lanes sum = block.value;
  // Without companions the loop holds the lines alone: none of the companions' work weighs on it.
  if (!HasKa2Companions(settings)) {
    for (int j = 1; j <= peakCount; ++j) AddSymmetricLineOfLanes(j, parameters, f, eta, step, block, sum);
  } else {
    for (int j = 1; j <= peakCount; ++j) {
      AddSymmetricLineOfLanes(j, parameters, f, eta, step, block, sum);
      AddSymmetricCompanionOfLanes(j, parameters, settings, f, eta, block, sum);
    }
  }
  block.value = sum;
}

// The asymmetric shape of the four points at one position from the given cache slots: values and
// slopes at S, values at S + step. Lanes where either has no value or the value is negative are
// cleared from usable.
struct AsymmetricQuadTerms {
  PeakTerms<RealQuad> terms;
  RealQuad steppedValue;
};
AsymmetricQuadTerms AsymmetricShapeAtFour(const ProfileBlock& block, Real positionDeg, int slot,
                                          int steppedSlot, Real f, Real eta, const ProfileSettings& settings,
                                          Real sampleMm, AsymmetryRules& rules, LaneMask& usable) {
  QuadSlopes slopes;
  const RealQuad y =
      ShapeAndSlopesOfLanes(NodesOfLanes(rules.peakShapes[slot], rules.peakNodes[slot], block.twoThetaDeg,
                                         positionDeg, f, settings, sampleMm, rules),
                            block.twoThetaDeg, eta, f, slopes);
  usable &= y >= 0.0f;  // neither negative nor not a number
  const RealQuad steppedY = ShapeOfLanes(
      NodesOfLanes(rules.peakShapes[steppedSlot], rules.peakNodes[steppedSlot], block.twoThetaDeg,
                   positionDeg, f, settings, sampleMm + kSampleSizeStepMm, rules),
      block.twoThetaDeg, eta, f);
  usable &= steppedY == steppedY;  // not a number
  return {{y, slopes.eta, slopes.fwhm, slopes.position}, steppedY};
}

// Adds the K-alpha-2 companion of peak j with the asymmetric shape to the four points.
void AddAsymmetricCompanionAtFour(int j, const ParameterVector& parameters, const ProfileSettings& settings,
                                  int sampleSlot, AsymmetryRules& rules, ProfileBlock& block, RealQuad& sum,
                                  LaneMask& usable) {
  const Real f = parameters[3];
  const Real intensity = parameters[IntensitySlot(j)];
  const CompanionLine& companion =
      CompanionOfPeak(block, j, parameters[PositionSlot(j)], settings.ka2.wavelengthRatio);
  if (!companion.present) return;
  const AsymmetricQuadTerms shape =
      AsymmetricShapeAtFour(block, companion.positionDeg, CompanionShapeSlot(j), SteppedCompanionShapeSlot(j),
                            f, parameters[4], settings, parameters[sampleSlot], rules, usable);
  const Real ratio = settings.ka2.intensityRatio;
  AddCompanionTerms(j, intensity, ratio, companion.positionSlope, f, settings.twoThetaStepDeg, shape.terms,
                    sum, block.derivatives);
  AddSampleSizeTerm(ratio * intensity, f, settings.twoThetaStepDeg, shape.terms.value, shape.steppedValue,
                    block.derivatives[sampleSlot]);
}

// Lanes whose point cannot take the asymmetric shape are evaluated alone.
void EvaluateLanesAlone(const ParameterVector& parameters, const ProfileSettings& settings,
                        AsymmetryRules& rules, int parameterCount, LaneMask usable, ProfileBlock& block) {
  for (int lane = 0; lane < kBlockPoints; ++lane) {
    if (usable[lane]) continue;
    DerivativeVector derivatives;
    block.value[lane] = EvaluateProfile(parameters, block.twoThetaDeg[lane], derivatives, settings, rules);
    for (int slot = 1; slot <= parameterCount; ++slot) block.derivatives[slot][lane] = derivatives[slot];
  }
}

}  // namespace

void EvaluateSymmetricBlock(const ParameterVector& parameters, const ProfileSettings& settings,
                            ProfileBlock& block) {
  EvaluateSymmetricLanes(parameters, settings, block);
}

// The eight lanes fill one 256-bit register where the machine has them.
__attribute__((target_clones("avx2", "default"))) void EvaluateSymmetricOctet(
    const ParameterVector& parameters, const ProfileSettings& settings, ProfileOctet& octet) {
  EvaluateSymmetricLanes(parameters, settings, octet);
}

void EvaluateAsymmetricBlock(const ParameterVector& parameters, const ProfileSettings& settings,
                             AsymmetryRules& rules, ProfileBlock& block) {
  const auto [parameterCount, peakCount] = SlotsInUse(settings);
  StartWithBackground(parameters, settings, parameterCount, block);
  if (BackgroundOnly(parameters, peakCount, block)) return;

  const Real f = parameters[3];
  const Real eta = parameters[4];
  const Real step = settings.twoThetaStepDeg;
  const int sampleSlot = parameterCount;
  const Real sampleMm = parameters[sampleSlot];
  const bool withCompanions = HasKa2Companions(settings);  // asked once: the slot stores could alias it
  LaneMask usable = {-1, -1, -1, -1};
  RealQuad sum = block.value;
  for (int j = 1; j <= peakCount; ++j) {
    const Real intensity = parameters[IntensitySlot(j)];
    const AsymmetricQuadTerms line =
        AsymmetricShapeAtFour(block, parameters[PositionSlot(j)], LineShapeSlot(j), SteppedLineShapeSlot(j),
                              f, eta, settings, sampleMm, rules, usable);
    const PeakTerms<RealQuad>& t = line.terms;
    AddPeakTerms(j, intensity, f, step, t.value, t.fwhm, t.eta, t.position, sum, block.derivatives);
    AddSampleSizeTerm(intensity, f, step, t.value, line.steppedValue, block.derivatives[sampleSlot]);
    if (withCompanions) {
      AddAsymmetricCompanionAtFour(j, parameters, settings, sampleSlot, rules, block, sum, usable);
    }
  }
  block.value = sum;
  EvaluateLanesAlone(parameters, settings, rules, parameterCount, usable, block);
}

}  // namespace profile
