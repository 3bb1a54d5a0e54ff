#include "autofit/starting_lines.h"

#include <algorithm>
#include <cmath>

#include "autofit/region_fitter.h"

namespace autofit {
namespace {

// A starting line that the search did not find still stands out of the background when the counts
// within kTopHalfWidthFwhm of its fwhm from it exceed the background by this many esds of their
// sum; the background is taken between kBackgroundNearFwhm and kBackgroundFarFwhm away on either
// side, where a line has fallen to a few percent of its height.
constexpr float kStandingOutEsds = 3.0f;
constexpr float kTopHalfWidthFwhm = 1.0f;
constexpr float kBackgroundNearFwhm = 2.5f;
constexpr float kBackgroundFarFwhm = 4.5f;

// The line's height in counts at its top, at the eta that the session turns a found peak's height
// into a starting intensity with: the line starts at its previous intensity (scaled by the region's
// starting fwhm over its own, when its region's lines differ in width).
float StartingHeight(const input::PatternStore& pattern, const StartingLine& line, int topPoint) {
  const int top = std::min(topPoint, pattern.pointCount - 1);
  const float stepDeg = pattern.twoThetaDeg[top + 1] - pattern.twoThetaDeg[top];
  return line.intensity * stepDeg * TopShape(kDefaultEta) / line.fwhmDeg;
}

int NearestPoint(const input::PatternStore& pattern, int first, int last, float positionDeg) {
  const auto begin = pattern.twoThetaDeg.begin() + first;
  const auto end = pattern.twoThetaDeg.begin() + last + 1;
  const int above = static_cast<int>(std::lower_bound(begin, end, positionDeg) - pattern.twoThetaDeg.begin());
  if (above > last) return last;
  if (above > first &&
      positionDeg - pattern.twoThetaDeg[above - 1] < pattern.twoThetaDeg[above] - positionDeg)
    return above - 1;
  return above;
}

bool IsStartingLine(const StartingLines& starting, const FoundPeak& peak) {
  for (int j = 1; j <= starting.count; ++j) {
    const StartingLine& line = starting.lines[j];
    if (std::abs(peak.positionDeg - line.positionDeg) <= kSameLineFwhm * line.fwhmDeg) return true;
  }
  return false;
}

bool IsFoundPeak(const PeakSearchResult& found, const StartingLine& line) {
  for (int k = 1; k <= found.count; ++k)
    if (std::abs(found.peaks[k].positionDeg - line.positionDeg) <= kSameLineFwhm * line.fwhmDeg) return true;
  return false;
}

float PointVariance(const input::PatternStore& pattern, int i) {
  if (pattern.esdsPresent == 1) return pattern.esd[i] * pattern.esd[i];
  return std::max(pattern.intensity[i], 1.0f);
}

// The counts and variance summed over the measured points of the stretch whose signed distance
// from the line, in its fwhm, lies in [lowFwhm, highFwhm).
struct CountSum {
  int points = 0;
  double counts = 0.0;
  double variance = 0.0;
  double MeanCounts() const { return counts / points; }
};

CountSum SumBetween(const input::PatternStore& pattern, const SearchStretch& stretch,
                    const StartingLine& line, float lowFwhm, float highFwhm) {
  CountSum sum;
  for (int i = stretch.firstPoint; i <= stretch.lastPoint; ++i) {
    const float distanceFwhm = (pattern.twoThetaDeg[i] - line.positionDeg) / line.fwhmDeg;
    if (distanceFwhm < lowFwhm || distanceFwhm >= highFwhm || IsGap(pattern, i)) continue;
    ++sum.points;
    sum.counts += pattern.intensity[i];
    sum.variance += PointVariance(pattern, i);
  }
  return sum;
}

// True when the counts near the line exceed the background beside it by kStandingOutEsds esds of
// their sum. The background is the lower mean of the two sides, so that a neighbour on one side
// does not hide the line; true where there is no background to compare with.
bool StandsOut(const input::PatternStore& pattern, const SearchStretch& stretch, const StartingLine& line) {
  const CountSum below = SumBetween(pattern, stretch, line, -kBackgroundFarFwhm, -kBackgroundNearFwhm);
  const CountSum above = SumBetween(pattern, stretch, line, kBackgroundNearFwhm, kBackgroundFarFwhm);
  const CountSum top = SumBetween(pattern, stretch, line, -kTopHalfWidthFwhm, kTopHalfWidthFwhm);
  if (below.points == 0 || above.points == 0 || top.points == 0) return true;
  const double backgroundCounts = std::min(below.MeanCounts(), above.MeanCounts());
  const double excessCounts = top.counts - top.points * backgroundCounts;
  return excessCounts >= kStandingOutEsds * std::sqrt(top.variance);
}

void AddPeak(PeakSearchResult& result, const FoundPeak& peak) {
  if (result.count >= kMaxFoundPeaks) {
    result.full = true;
    return;
  }
  result.peaks[++result.count] = peak;
}

}  // namespace

void TakeStartingLines(const input::PatternStore& pattern, const SearchStretch& stretch,
                       const StartingLines& starting, PeakSearchResult& found) {
  const int firstTop =
      stretch.firstIsDataEnd ? stretch.firstPoint : stretch.firstPoint + found.filterHalfWidth + 1;
  const int lastTop =
      stretch.lastIsDataEnd ? stretch.lastPoint : stretch.lastPoint - found.filterHalfWidth - 1;
  if (firstTop > lastTop) return;
  PeakSearchResult merged = found;
  merged.count = 0;
  for (int k = 1; k <= found.count; ++k)
    if (!IsStartingLine(starting, found.peaks[k])) AddPeak(merged, found.peaks[k]);
  for (int j = 1; j <= starting.count; ++j) {
    const StartingLine& line = starting.lines[j];
    if (!(line.fwhmDeg > 0.0f) || line.positionDeg < pattern.twoThetaDeg[firstTop] ||
        line.positionDeg > pattern.twoThetaDeg[lastTop])
      continue;
    if (!IsFoundPeak(found, line) && !StandsOut(pattern, stretch, line)) continue;  // it has vanished
    FoundPeak peak;
    peak.topPoint = NearestPoint(pattern, firstTop, lastTop, line.positionDeg);
    peak.positionDeg = line.positionDeg;
    peak.heightCounts = StartingHeight(pattern, line, peak.topPoint);
    peak.widthDeg = line.fwhmDeg;
    peak.widthInFull = true;  // refined in the pattern before
    peak.filterFwhmDeg = found.fwhmDeg > 0.0f ? found.fwhmDeg : line.fwhmDeg;
    AddPeak(merged, peak);
  }
  std::sort(merged.peaks.begin() + 1, merged.peaks.begin() + merged.count + 1,
            [](const FoundPeak& a, const FoundPeak& b) { return a.positionDeg < b.positionDeg; });
  found = merged;
}

}  // namespace autofit
