// The peak search of the automatic session: finds the peaks of a stretch of the pattern that stand
// out of the noise, and estimates each one's position, height and width.
//
// A peak shows as a maximum of the negative second derivative of the counts. The second derivative
// is smoothed by a quadratic Savitzky-Golay filter whose width follows the peaks' fwhm, and each
// point's value is divided by its own esd (propagated from the esds of the pattern, or from
// sqrt(counts) when the pattern has none), so that the result reads as a significance in esds. A
// peak is a maximum of that significance at or above the threshold which also rises by the
// threshold above the dip that separates it from every higher neighbour: noise on the flank of a
// strong peak is not a peak of its own.
//
// The second derivative parts close neighbours, but it sees a weak line poorly (a line 5 esds
// high stands about 5 esds out of it). A filter matched to the line's shape at the local width,
// a straight background taken out, sees it about one and a half times better; it searches
// again, judged against its own noise in the same way, and a line it finds away from every line
// found already joins the result. A line's significance is the higher of the two at its top.
//
// Pure computation over caller-owned, fixed-capacity records; indexes are 1-based pattern points.
#pragma once

#include <array>

#include "autofit/width_law.h"
#include "input/pattern_store.h"

namespace autofit {

// Significance, in esds of the smoothed second derivative, of a peak found when none is asked for.
// Pure noise crosses 5 esds on a few thousand points only rarely, and real peaks of a pattern that
// is worth fitting stand far above it.
inline constexpr float kDefaultPeakSignificance = 5.0f;
inline constexpr int kMaxFoundPeaks = 1000;

struct FoundPeak {
  int topPoint = 0;           // the pattern point nearest to the position
  float positionDeg = 0.0f;   // maximum of the significance, interpolated between points
  float heightCounts = 0.0f;  // counts at the top above the local background
  float widthDeg = 0.0f;      // full width at half height; 0 when no half height was reached
  float significance = 0.0f;  // in esds, the higher of the two filters' at the top
  // Its expected width: the fwhm of the filter that found it, or the width law's at its place.
  float filterFwhmDeg = 0.0f;
  // True when widthDeg was measured in full: both halves reached, over a background whose reach
  // the ends of the data do not cut. Beside an end the background is read on the line itself, or
  // one half is doubled, and the width comes out too narrow.
  bool widthInFull = false;
};

struct PeakSearchResult {
  int count = 0;
  std::array<FoundPeak, kMaxFoundPeaks + 1> peaks{};
  float fwhmDeg = 0.0f;     // the fwhm the filter was matched to; 0 when none was measured
  int filterHalfWidth = 0;  // points on each side of the last filter used: no top lies nearer the ends
  bool full = false;        // more peaks stood out than the result holds; the rest are left out
};

using SignificanceArray = std::array<float, input::kPatternArraySize + 1>;

// Work records of the search: the significance of every pattern point (of the second-derivative
// filter, and of the matched one), and the lines a wider or the matched filter finds.
struct PeakSearchWork {
  SignificanceArray significance{};
  SignificanceArray matchedSignificance{};
  PeakSearchResult wider;
  PeakSearchResult matched;
};

// The points searched, and which of their ends are ends of the data. At an end of the data the
// filter is cut to the points there are (a one-sided filter), so that a line next to it is found;
// at another end (that of a window) a top lies at least the filter's half-width inside.
struct SearchStretch {
  int firstPoint = 0;
  int lastPoint = 0;
  bool firstIsDataEnd = false;
  bool lastIsDataEnd = false;
};

// Searches the stretch. fwhmHintDeg > 0 sets the filter's width; 0 lets the search measure the
// fwhm from the lines that a narrow filter finds first at a significance of its own (not the
// threshold). Filters 3 and 9 times wider then search again, each judged against its own noise:
// a line they find away from every line found so far is a broader one (a second phase, a hump)
// and joins the result, and one found where a line was already found, but much wider than the
// fwhm, replaces it. Peaks come out in rising two-theta.
void FindPeaks(const input::PatternStore& pattern, const SearchStretch& stretch, float thresholdEsds,
               float fwhmHintDeg, PeakSearchWork& work, PeakSearchResult& result);

// True for a point that cannot be weighed: the pattern has esds and this one's is not above 0. No
// filter window and no region takes it in.
inline bool IsGap(const input::PatternStore& pattern, int i) {
  return pattern.esdsPresent == 1 && !(pattern.esd[i] > 0.0f);
}

// Searches the stretch again with the filter matched, point by point, to the width law's fwhm
// there (fwhmDeg, the first search's, where the law gives none), and then with the wider filters
// as FindPeaks does, a line counting as broader when it is much wider than the law's. Every
// line's expected width is the law's at its place, or a broader line's own.
void FindPeaksWithLaw(const input::PatternStore& pattern, const SearchStretch& stretch, float thresholdEsds,
                      float fwhmDeg, const WidthLaw& law, PeakSearchWork& work, PeakSearchResult& result);

// Median of the widths measured for peaks firstPeak .. lastPeak of the result; 0 when none was.
float MedianMeasuredWidthDeg(const PeakSearchResult& result, int firstPeak, int lastPeak);

// Keeps of the candidates (found at a lower threshold) only the lines that are none of found's:
// farther from each of its lines than one fwhm, the larger of the two lines' expected ones.
void KeepLinesNotIn(const PeakSearchResult& found, PeakSearchResult& candidates);

// Half-width, in points, of the smoothing filter matched to a fwhm of fwhmPoints points.
int FilterHalfWidth(float fwhmPoints);

}  // namespace autofit
