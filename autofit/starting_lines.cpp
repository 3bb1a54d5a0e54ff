#include "autofit/starting_lines.h"

#include <algorithm>
#include <cmath>

#include "autofit/region_fitter.h"

namespace autofit {
namespace {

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
    FoundPeak peak;
    peak.topPoint = NearestPoint(pattern, firstTop, lastTop, line.positionDeg);
    peak.positionDeg = line.positionDeg;
    peak.heightCounts = StartingHeight(pattern, line, peak.topPoint);
    peak.widthDeg = line.fwhmDeg;
    peak.filterFwhmDeg = found.fwhmDeg > 0.0f ? found.fwhmDeg : line.fwhmDeg;
    AddPeak(merged, peak);
  }
  std::sort(merged.peaks.begin() + 1, merged.peaks.begin() + merged.count + 1,
            [](const FoundPeak& a, const FoundPeak& b) { return a.positionDeg < b.positionDeg; });
  found = merged;
}

}  // namespace autofit
