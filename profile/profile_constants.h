// Constants of the pseudo-Voigt shape shared by the symmetric and the asymmetric peak.
#pragma once

#include "profile/profile_types.h"

namespace profile {

inline constexpr Real kGaussianScale = 1.6651093f;    // 2 sqrt(ln 2): Gaussian is exp(-(kGaussianScale x)^2)
inline constexpr Real kGaussianHeight = 0.93943727f;  // 2 sqrt(ln 2 / pi): unit-area Gaussian of unit fwhm
inline constexpr Real kLorentzianHeight = 0.63661975f;  // 2 / pi: unit-area Lorentzian of unit fwhm

}  // namespace profile
