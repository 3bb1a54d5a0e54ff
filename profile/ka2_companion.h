// Where the K-alpha-2 companion of a line lies: the second wavelength diffracts from the same d at
// 2 theta2 = 2 asin((lambda2 / lambda1) sin theta1), so it moves with the line at the rate
// d(2 theta2) / d(2 theta1) = (lambda2 / lambda1) cos theta1 / cos theta2. Angles in degrees.
#pragma once

#include "profile/profile_types.h"

namespace profile {

// Copper K-alpha wavelengths (angstrom) and the usual intensity ratio of the doublet.
inline constexpr Wide kCopperKa1WavelengthA = 1.540593;
inline constexpr Wide kCopperKa2WavelengthA = 1.544414;
inline constexpr Real kDefaultKa2IntensityRatio = 0.5f;

struct CompanionLine {
  // False where (lambda2 / lambda1) sin theta1 reaches 1 or more: the second wavelength does not
  // diffract from that d below 180 degrees, and the line has no companion.
  bool present = false;
  Real positionDeg = 0.0f;    // 2 theta2
  Real positionSlope = 0.0f;  // d(2 theta2) / d(2 theta1)
};

// The companion of a line at positionDeg (2 theta1), computed in 64 bits and rounded once.
CompanionLine CompanionOf(Real positionDeg, Wide wavelengthRatio);

}  // namespace profile
