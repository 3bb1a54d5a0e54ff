/*
 * Solves Bragg's law for the second wavelength at the line's own lattice spacing, halving
 * two-theta on the way in and doubling it on the way out.
 */
#include "profile/ka2_companion.h"

#include <cmath>

#include "profile/degree_math.h"

namespace profile {

CompanionLine CompanionOf(Real positionDeg, Wide wavelengthRatio) {
  CompanionLine companion;
  const Wide braggAngleDeg = 0.5 * static_cast<Wide>(positionDeg);
  const Wide sineOfCompanion = wavelengthRatio * SinDegWide(braggAngleDeg);
  // Negated so that a NaN sine also returns the default, absent companion.
  if (!(std::fabs(sineOfCompanion) < 1.0)) return companion;
  const Wide companionAngleDeg = std::asin(sineOfCompanion) * kDegreesPerRadian;
  companion.present = true;
  companion.positionDeg = static_cast<Real>(2.0 * companionAngleDeg);
  companion.positionSlope =
      static_cast<Real>(wavelengthRatio * CosDegWide(braggAngleDeg) / CosDegWide(companionAngleDeg));
  return companion;
}

}  // namespace profile
