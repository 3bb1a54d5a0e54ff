// Elementary functions of the profile model. Angles are degrees. The 32-bit form evaluates in 64 bits
// and rounds the result once, so every 32-bit value is the nearest float to the true function value
// (within the 64-bit library's accuracy) and does not depend on the float library of the machine.
#pragma once

#include <cmath>

#include "profile/profile_types.h"

namespace profile {

inline constexpr Wide kRadiansPerDegree = 3.14159265358979323846 / 180.0;
inline constexpr Wide kDegreesPerRadian = 180.0 / 3.14159265358979323846;

inline Wide SinDegWide(Wide angleDeg) { return std::sin(angleDeg * kRadiansPerDegree); }
inline Wide CosDegWide(Wide angleDeg) { return std::cos(angleDeg * kRadiansPerDegree); }
// Arc cosine in degrees; the argument must lie in [-1, 1].
inline Wide ArcCosDegWide(Wide cosine) { return std::acos(cosine) * kDegreesPerRadian; }

inline Real ExpReal(Real x) { return static_cast<Real>(std::exp(static_cast<Wide>(x))); }

// The Gaussian factor exp(-(s^2)) lane by lane, each lane as for a single point, where inside; 0
// elsewhere. Lanes: a vector of Real (RealQuad, RealOctet) and its comparison mask.
template <typename Lanes, typename Mask>
[[gnu::always_inline]] inline Lanes GaussianFactorOfLanes(Lanes scaled, Mask inside) {
  const Lanes argument = -(scaled * scaled);
  Lanes g{};
  for (int lane = 0; lane < static_cast<int>(sizeof(Lanes) / sizeof(Real)); ++lane) {
    if (inside[lane]) g[lane] = ExpReal(argument[lane]);
  }
  return g;
}

inline RealQuad GaussianFactorAtFour(RealQuad scaled, LaneMask inside) {
  return GaussianFactorOfLanes(scaled, inside);
}

}  // namespace profile
