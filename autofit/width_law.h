// The smooth law of line widths across a pattern, fwhm^2 = U tan^2(theta) + V tan(theta) + W
// (theta half the two-theta angle), fitted by least squares to the widths measured for the lines
// found. Lines whose width lies far from the first fit (a blend, a second phase, noise) are left
// out of a second fit. With too few lines, or lines spanning too little of the pattern for three
// terms, fewer terms are fitted: V and W, or W alone.
//
// Pure computation over caller-owned arrays.
#pragma once

namespace autofit {

// Fewest lines a law is fitted to.
inline constexpr int kMinWidthLawLines = 3;

struct WidthLaw {
  double u = 0.0;
  double v = 0.0;
  double w = 0.0;
  bool fitted = false;
  // The law's fwhm at a two-theta; 0 where it gives no positive width or is not fitted.
  float FwhmDegAt(float twoThetaDeg) const;
};

// Fits the law to count lines (positions and measured widths in degrees, indexed from 0). False,
// and the law not fitted, when fewer than kMinWidthLawLines lines have a width.
bool FitWidthLaw(const float* twoThetaDeg, const float* fwhmDeg, int count, WidthLaw& law);

}  // namespace autofit
