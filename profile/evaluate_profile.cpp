#include "profile/evaluate_profile.h"

#include <cmath>

#include "profile/asymmetric_peak_shape.h"
#include "profile/degree_math.h"
#include "profile/ka2_companion.h"
#include "profile/peak_terms.h"
#include "profile/profile_constants.h"

namespace profile {

namespace {

void SetSlot(DerivativeVector& derivatives, const SlotRange& range, int slot, Real value) {
  if (slot >= 1 && slot <= range.parameterCount) derivatives[slot] = value;
}

// The background and its two slots; the fwhm, eta and last slots start at 0.
Real StartWithBackground(const ParameterVector& parameters, Real twoThetaDeg, DerivativeVector& derivatives,
                         const ProfileSettings& settings, const SlotRange& range) {
  const Real offsetDeg = twoThetaDeg - settings.firstTwoThetaDeg;
  const Real background = parameters[1] + (parameters[2] - parameters[1]) * offsetDeg;
  SetSlot(derivatives, range, 1, 1.0f - offsetDeg);
  SetSlot(derivatives, range, 2, offsetDeg);
  SetSlot(derivatives, range, 3, 0.0f);
  SetSlot(derivatives, range, 4, 0.0f);
  SetSlot(derivatives, range, range.parameterCount, 0.0f);
  return background;
}

// The symmetric shape at u = two-theta - position: Gaussian part (dropped beyond 2 fwhm) plus
// Lorentzian part, with the slopes against fwhm, eta and position. Inlined at both of its calls, so
// that the line's terms stay in registers.
[[gnu::always_inline]] inline PeakTerms<Real> SymmetricTerms(Real u, Real f, Real eta) {
  const Real x = u / f;
  Real gauss = 0.0f, gaussEta = 0.0f, gaussFwhm = 0.0f, gaussPosition = 0.0f;
  if (std::fabs(x) <= kSymmetricCutoffFwhm) {
    const Real scaled = kGaussianScale * x;
    const Real g = ExpReal(-(scaled * scaled));
    const Real scaledU = kGaussianScale * u;
    gauss = (1.0f - eta) * kGaussianHeight * g;
    gaussEta = -kGaussianHeight * g;
    gaussFwhm = 2.0f * (scaledU * scaledU) * gauss / (f * f * f);
    gaussPosition = 2.0f * kGaussianScale * kGaussianScale * u * gauss / (f * f);
  }
  const PeakTerms<Real> lorentz = LorentzianTerms(u, x, f, eta);
  return {gauss + lorentz.value, gaussEta + lorentz.eta, gaussFwhm + lorentz.fwhm,
          gaussPosition + lorentz.position};
}

// Adds the line of peak j, of fwhm f, to sum and to its slots.
[[gnu::always_inline]] inline void AddSymmetricLine(int j, const ParameterVector& parameters,
                                                    Real twoThetaDeg, Real f, Real eta, Real step,
                                                    DerivativeVector& derivatives, Real& sum) {
  const PeakTerms<Real> line = SymmetricTerms(twoThetaDeg - parameters[PositionSlot(j)], f, eta);
  AddPeakTerms(j, parameters[IntensitySlot(j)], f, step, line.value, line.fwhm, line.eta, line.position, sum,
               derivatives);
}

// Adds the K-alpha-2 companion of peak j, after its line.
void AddSymmetricCompanion(int j, const ParameterVector& parameters, Real twoThetaDeg, Real f, Real eta,
                           const ProfileSettings& settings, DerivativeVector& derivatives, Real& sum) {
  const CompanionLine companion = CompanionOf(parameters[PositionSlot(j)], settings.ka2.wavelengthRatio);
  if (!companion.present) return;
  const PeakTerms<Real> terms = SymmetricTerms(twoThetaDeg - companion.positionDeg, f, eta);
  AddCompanionTerms(j, parameters[IntensitySlot(j)], settings.ka2.intensityRatio, companion.positionSlope, f,
                    settings.twoThetaStepDeg, terms, sum, derivatives);
}

Real AddSymmetricPeaks(const ParameterVector& parameters, Real twoThetaDeg, DerivativeVector& derivatives,
                       const ProfileSettings& settings, const SlotRange& range, Real sum) {
  const Real f = parameters[3];
  const Real eta = parameters[4];
  const Real step = settings.twoThetaStepDeg;
  for (int j = 1; j <= range.peakCount; ++j) {
    AddSymmetricLine(j, parameters, twoThetaDeg, f, eta, step, derivatives, sum);
  }
  return sum;
}

// AddSymmetricPeaks with each line's K-alpha-2 companion after it. Kept out of line, so that the
// loop of the lines alone is built as if there were no companions.
[[gnu::noinline]] Real AddSymmetricDoublets(const ParameterVector& parameters, Real twoThetaDeg,
                                            DerivativeVector& derivatives, const ProfileSettings& settings,
                                            int peakCount, Real sum) {
  const Real f = parameters[3];
  const Real eta = parameters[4];
  const Real step = settings.twoThetaStepDeg;
  for (int j = 1; j <= peakCount; ++j) {
    AddSymmetricLine(j, parameters, twoThetaDeg, f, eta, step, derivatives, sum);
    AddSymmetricCompanion(j, parameters, twoThetaDeg, f, eta, settings, derivatives, sum);
  }
  return sum;
}

bool IsUsableShape(Real y) { return !(y < 0.0f) && !std::isnan(y); }

// The asymmetric shape at one position from the given cache slots: value and slopes at S, value at
// S + step. False when either has no value or the value is negative. Inlined at both of its calls,
// so that its terms stay in registers.
struct AsymmetricTerms {
  PeakTerms<Real> terms;
  Real steppedValue;
};
[[gnu::always_inline]] inline bool AsymmetricShapeAt(Real twoThetaDeg, Real positionDeg, int slot,
                                                     int steppedSlot, Real f, Real eta,
                                                     const ProfileSettings& settings, Real sampleMm,
                                                     AsymmetryRules& rules, AsymmetricTerms& shape) {
  const Real detectorMm = settings.detectorHalfSizeMm;
  const Real distanceMm = settings.sampleDetectorDistanceMm;
  const ShapeNodes* nodes = ShapeNodesAt(rules.peakShapes[slot], rules.peakNodes[slot], twoThetaDeg,
                                         positionDeg, f, detectorMm, sampleMm, distanceMm, rules);
  if (nodes == nullptr) return false;
  ShapeSlopes slopes;
  const Real y = ShapeValueAndSlopes(*nodes, twoThetaDeg, eta, f, slopes);
  if (!IsUsableShape(y)) return false;
  // A sample-size quotient with no value would spoil the whole refinement: treat it as above.
  const ShapeNodes* steppedNodes =
      ShapeNodesAt(rules.peakShapes[steppedSlot], rules.peakNodes[steppedSlot], twoThetaDeg, positionDeg, f,
                   detectorMm, sampleMm + kSampleSizeStepMm, distanceMm, rules);
  if (steppedNodes == nullptr) return false;
  shape.steppedValue = ShapeValue(*steppedNodes, twoThetaDeg, eta, f);
  if (std::isnan(shape.steppedValue)) return false;
  shape.terms = {y, slopes.eta, slopes.fwhm, slopes.position};
  return true;
}

// Adds the K-alpha-2 companion of peak j with the asymmetric shape; false as AsymmetricShapeAt.
bool AddAsymmetricCompanion(int j, const ParameterVector& parameters, Real twoThetaDeg,
                            DerivativeVector& derivatives, const ProfileSettings& settings, int sampleSlot,
                            AsymmetryRules& rules, Real& sum) {
  const Real f = parameters[3];
  const Real intensity = parameters[IntensitySlot(j)];
  const CompanionLine companion = CompanionOf(parameters[PositionSlot(j)], settings.ka2.wavelengthRatio);
  if (!companion.present) return true;
  AsymmetricTerms shape;
  if (!AsymmetricShapeAt(twoThetaDeg, companion.positionDeg, CompanionShapeSlot(j),
                         SteppedCompanionShapeSlot(j), f, parameters[4], settings, parameters[sampleSlot],
                         rules, shape)) {
    return false;
  }
  const Real ratio = settings.ka2.intensityRatio;
  AddCompanionTerms(j, intensity, ratio, companion.positionSlope, f, settings.twoThetaStepDeg, shape.terms,
                    sum, derivatives);
  AddSampleSizeTerm(ratio * intensity, f, settings.twoThetaStepDeg, shape.terms.value, shape.steppedValue,
                    derivatives[sampleSlot]);
  return true;
}

// Adds the asymmetric peaks to sum. False when some peak's shape is negative or has no value; the
// caller then evaluates the point symmetrically.
bool AddAsymmetricPeaks(const ParameterVector& parameters, Real twoThetaDeg, DerivativeVector& derivatives,
                        const ProfileSettings& settings, const SlotRange& range, AsymmetryRules& rules,
                        Real& sum) {
  const Real f = parameters[3];
  const Real eta = parameters[4];
  const Real step = settings.twoThetaStepDeg;
  const int sampleSlot = range.parameterCount;
  const Real sampleMm = parameters[sampleSlot];
  const bool withCompanions = HasKa2Companions(settings);
  for (int j = 1; j <= range.peakCount; ++j) {
    const Real intensity = parameters[IntensitySlot(j)];
    AsymmetricTerms line;
    if (!AsymmetricShapeAt(twoThetaDeg, parameters[PositionSlot(j)], LineShapeSlot(j),
                           SteppedLineShapeSlot(j), f, eta, settings, sampleMm, rules, line)) {
      return false;
    }
    const PeakTerms<Real>& t = line.terms;
    AddPeakTerms(j, intensity, f, step, t.value, t.fwhm, t.eta, t.position, sum, derivatives);
    AddSampleSizeTerm(intensity, f, step, t.value, line.steppedValue, derivatives[sampleSlot]);
    if (withCompanions &&
        !AddAsymmetricCompanion(j, parameters, twoThetaDeg, derivatives, settings, sampleSlot, rules, sum)) {
      return false;
    }
  }
  return true;
}

// Peaks without a defined shape contribute nothing and have no derivatives.
void ClearPeakSlots(DerivativeVector& derivatives, const SlotRange& range) {
  for (int j = 1; j <= range.peakCount; ++j) {
    derivatives[IntensitySlot(j)] = 0.0f;
    derivatives[PositionSlot(j)] = 0.0f;
  }
}

}  // namespace

Real EvaluateProfile(const ParameterVector& parameters, Real twoThetaDeg, DerivativeVector& derivatives,
                     const ProfileSettings& settings, AsymmetryRules& rules) {
  const SlotRange range = SlotsInUse(settings);
  const Real background = StartWithBackground(parameters, twoThetaDeg, derivatives, settings, range);
  if (range.peakCount <= 0) return background;
  if (!(parameters[3] > 0.0f)) {
    ClearPeakSlots(derivatives, range);
    return background;
  }
  if (!HasSymmetricPeaks(settings)) {
    Real sum = background;
    if (AddAsymmetricPeaks(parameters, twoThetaDeg, derivatives, settings, range, rules, sum)) return sum;
    StartWithBackground(parameters, twoThetaDeg, derivatives, settings, range);
  }
  if (HasKa2Companions(settings)) {
    return AddSymmetricDoublets(parameters, twoThetaDeg, derivatives, settings, range.peakCount, background);
  }
  return AddSymmetricPeaks(parameters, twoThetaDeg, derivatives, settings, range, background);
}

}  // namespace profile
