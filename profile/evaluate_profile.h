// Calculated intensity of the model (straight-line background plus pseudo-Voigt peaks sharing one
// fwhm and eta, optionally with axial-divergence asymmetry) at one two-theta, with the derivative
// with respect to every parameter. Slots 1 .. parameterCount of the derivatives are written.
#pragma once

#include "profile/asymmetry_rules.h"
#include "profile/profile_types.h"

namespace profile {

Real EvaluateProfile(const ParameterVector& parameters, Real twoThetaDeg, DerivativeVector& derivatives,
                     const ProfileSettings& settings, AsymmetryRules& rules);

}  // namespace profile
