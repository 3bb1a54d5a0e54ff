#include "profile/evaluate_profile.h"

#include <cmath>

#include "profile/asymmetric_peak_shape.h"
#include "profile/degree_math.h"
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

Real AddSymmetricPeaks(const ParameterVector& parameters, Real twoThetaDeg, DerivativeVector& derivatives,
                       const ProfileSettings& settings, const SlotRange& range, Real sum) {
  const Real f = parameters[3];
  const Real eta = parameters[4];
  const Real step = settings.twoThetaStepDeg;
  for (int j = 1; j <= range.peakCount; ++j) {
    const Real intensity = parameters[IntensitySlot(j)];
    const Real u = twoThetaDeg - parameters[PositionSlot(j)];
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
    AddPeakTerms(j, intensity, f, step, gauss + lorentz.value, gaussFwhm + lorentz.fwhm,
                 gaussEta + lorentz.eta, gaussPosition + lorentz.position, sum, derivatives);
  }
  return sum;
}

bool IsUsableShape(Real y) { return !(y < 0.0f) && !std::isnan(y); }

// Adds the asymmetric peaks to sum. False when some peak's shape is negative or has no value; the
// caller then evaluates the point symmetrically.
bool AddAsymmetricPeaks(const ParameterVector& parameters, Real twoThetaDeg, DerivativeVector& derivatives,
                        const ProfileSettings& settings, const SlotRange& range, AsymmetryRules& rules,
                        Real& sum) {
  const Real f = parameters[3];
  const Real eta = parameters[4];
  const Real step = settings.twoThetaStepDeg;
  const Real detectorMm = settings.detectorHalfSizeMm;
  const Real distanceMm = settings.sampleDetectorDistanceMm;
  const int sampleSlot = range.parameterCount;
  const Real sampleMm = parameters[sampleSlot];
  const Real steppedSampleMm = sampleMm + kSampleSizeStepMm;
  for (int j = 1; j <= range.peakCount; ++j) {
    const Real intensity = parameters[IntensitySlot(j)];
    const Real positionDeg = parameters[PositionSlot(j)];
    const int atSample = 2 * j - 2;
    const int atSteppedSample = 2 * j - 1;

    const ShapeNodes* nodes = ShapeNodesAt(rules.peakShapes[atSample], rules.peakNodes[atSample], twoThetaDeg,
                                           positionDeg, f, detectorMm, sampleMm, distanceMm, rules);
    if (nodes == nullptr) return false;
    ShapeSlopes slopes;
    const Real y = ShapeValueAndSlopes(*nodes, twoThetaDeg, eta, f, slopes);
    if (!IsUsableShape(y)) return false;
    // A sample-size quotient with no value would spoil the whole refinement: treat it as above.
    const ShapeNodes* steppedNodes =
        ShapeNodesAt(rules.peakShapes[atSteppedSample], rules.peakNodes[atSteppedSample], twoThetaDeg,
                     positionDeg, f, detectorMm, steppedSampleMm, distanceMm, rules);
    if (steppedNodes == nullptr) return false;
    const Real steppedY = ShapeValue(*steppedNodes, twoThetaDeg, eta, f);
    if (std::isnan(steppedY)) return false;

    AddPeakTerms(j, intensity, f, step, y, slopes.fwhm, slopes.eta, slopes.position, sum, derivatives);
    derivatives[sampleSlot] += intensity * (step / f) * (steppedY - y) * kDifferenceFactor;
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
  return AddSymmetricPeaks(parameters, twoThetaDeg, derivatives, settings, range, background);
}

}  // namespace profile
