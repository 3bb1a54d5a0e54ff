// Calculated intensity of the model (straight-line background plus pseudo-Voigt peaks sharing one
// fwhm and eta, optionally with axial-divergence asymmetry) at one two-theta, with the derivative
// with respect to every parameter. Slots 1 .. parameterCount of the derivatives are written (at most
// kMaxParameters); slots above are left alone. Nothing is allocated.
//
// A fwhm that is not positive gives the peaks no defined shape: the value is then the background
// alone and every peak derivative (fwhm, eta, intensities, positions, sample size) is 0, so a
// refinement sees columns it cannot determine rather than numbers divided by zero.
// With the asymmetry flag 1, a point where some peak's asymmetric shape is negative or has no value
// is evaluated with symmetric peaks and a sample-size derivative of 0.
// With K-alpha-2 companions in the settings, every peak adds its companion (profile/ka2_companion.h)
// with the same fwhm, eta and asymmetry and the intensity ratio times its intensity; the companion
// has no slots of its own and adds to its line's intensity and position slots and to the shared
// ones. A line whose companion would pass 90 degrees theta has none.
#pragma once

#include "profile/asymmetry_rules.h"
#include "profile/profile_types.h"

namespace profile {

Real EvaluateProfile(const ParameterVector& parameters, Real twoThetaDeg, DerivativeVector& derivatives,
                     const ProfileSettings& settings, AsymmetryRules& rules);

}  // namespace profile
