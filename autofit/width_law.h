// The smooth law of line widths across a pattern, fwhm^2 = U tan^2(theta) + V tan(theta) + W
// (theta half the two-theta angle), fitted by least squares in relative misfits to the widths of
// the lines found. Lines whose width lies far from the law (a blend, a second phase, noise) are
// trimmed: the law starts from a fit of every line or from the median width, whichever more lines
// lie near, and is fitted again to the lines near it until these no longer change. Widths given
// with esds (the fwhm refined in regions) weigh by them, and one wider than the law beyond a
// blend's limit is trimmed, since a blend in a crowded region widens a width, never narrows it.
// With too few lines, or lines spanning too little of the pattern, fewer terms are fitted (V and
// W, or W alone), and a term more is taken only when the data ask for it.
//
// Pure computation over caller-owned arrays.
#pragma once

#include <array>

namespace autofit {

// Fewest lines a law is fitted to.
inline constexpr int kMinWidthLawLines = 3;
// A width weighs as if measured to at least this fraction of itself.
inline constexpr float kMinRelativeWidthEsd = 0.03f;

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

// The same with each width's esd (esdDeg, indexed as the widths): a width weighs in the law by the
// inverse square of its relative esd, at least kMinRelativeWidthEsd.
bool FitWeightedWidthLaw(const float* twoThetaDeg, const float* fwhmDeg, const float* esdDeg, int count,
                         WidthLaw& law);

// The fwhm refined in the regions accepted so far, each with its esd, where the region's lines lie.
// The widths measured at half height, which the law is fitted to, come out too wide wherever a
// blend of lines is measured as one; the refined widths of the regions tell the law's true scale.
inline constexpr int kMaxRefinedWidths = 1000;
struct RefinedWidths {
  int count = 0;
  std::array<float, kMaxRefinedWidths> twoThetaDeg{};
  std::array<float, kMaxRefinedWidths> fwhmDeg{};
  std::array<float, kMaxRefinedWidths> esdDeg{};
};

// Adds a region's refined fwhm and its esd; one without an esd above 0 (a held fwhm) tells
// nothing and is not added, nor one beyond the capacity.
void AddRefinedWidth(RefinedWidths& widths, float twoThetaDeg, float fwhmDeg, float esdDeg);

// How closely count widths (indexed from 0) follow a law: the median of |width / law - 1| over
// those the law gives a width at; 0 with none.
float RelativeWidthSpread(const WidthLaw& law, const float* twoThetaDeg, const float* fwhmDeg, int count);
// The same for the refined widths.
float RelativeWidthSpread(const WidthLaw& law, const RefinedWidths& widths);

// The factor that takes the law's fwhm at a two-theta to the refined ones: the median of refined /
// law over the kScaleNeighbours regions nearest to it, each weighted by the inverse square of its
// relative esd (at least kMinRelativeWidthEsd, so that no one strong region decides it alone). A
// median, so that a region that still blends two lines (too wide) does not pull it; the nearest
// regions, so that a law whose shape the blends bent is mended where it is used. 1 with no
// refined width or no law.
inline constexpr int kScaleNeighbours = 5;
float RefinedWidthScale(const WidthLaw& law, const RefinedWidths& widths, float twoThetaDeg);

}  // namespace autofit
