// The lines a sequential series starts a pattern from: the accepted lines of the pattern before it.
// They take the place of the peaks the search finds near them, so that each region is planned and
// started from the previous pattern's positions, intensities and widths; a peak the search finds away
// from every starting line is kept as a new line.
//
// Pure computation over caller-owned, fixed-capacity records; indexes are 1-based pattern points.
#pragma once

#include <array>

#include "autofit/peak_search.h"
#include "input/pattern_store.h"

namespace autofit {

struct StartingLine {
  float positionDeg = 0.0f;  // refined, with the zero point: where the line stands in the pattern
  float intensity = 0.0f;    // integrated
  float fwhmDeg = 0.0f;
};

struct StartingLines {
  int count = 0;
  std::array<StartingLine, kMaxFoundPeaks + 1> lines{};  // from 1, in rising two-theta
};

// A peak the search found within this many of a starting line's fwhm is that line.
inline constexpr float kSameLineFwhm = 1.0f;

// Puts the starting lines that stand inside the searched stretch (at least the filter's half-width
// from its ends) in the place of the found peaks they are, and keeps the other found peaks; the
// result stays in rising two-theta. A starting line that no found peak is, and whose counts do not
// stand out of the background beside it, has vanished: it is not taken, and no region is planned
// for it.
void TakeStartingLines(const input::PatternStore& pattern, const SearchStretch& stretch,
                       const StartingLines& starting, PeakSearchResult& found);

}  // namespace autofit
