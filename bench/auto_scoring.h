// Scoring one automatic session against the truth of its synthetic pattern: the rows of the peak
// table "VORN.pks", the regions the transcript reports as left out, and how the reported lines
// match the true ones.
//
// Matching: a true line is found when a reported line lies within kMatchFwhm of its (true) fwhm
// of it. Pairs are taken nearest first, and each reported line matches at most one true line.
// Every true line counts, K-alpha-2 lines and lines too weak to see included; the visible ones
// (TrueLine::IsVisible, a peak height of at least 5 esds of the local noise) are also counted
// apart, so a reader sees the recall of both.
#pragma once

#include <string_view>
#include <vector>

#include "bench/synthetic_patterns.h"

namespace bench {

inline constexpr double kMatchFwhm = 0.5;
// A matched line's position (or intensity) agrees with the truth when it lies within this many of
// its reported esds.
inline constexpr double kAgreementEsds = 2.0;
// A true line within this many of a matched line's fwhm is not resolved from it: the position of
// one line is then not what the data define. Counted apart as a diagnostic; the score keeps them.
inline constexpr double kUnresolvedFwhm = 0.7;
// A true line that no reported line matches, within this many fwhm, pulls a fit that lacks it.
inline constexpr double kHiddenNeighbourFwhm = 2.0;
// True lines chained closer than this many fwhm are one line to any fit (the automatic fit never
// reports two lines closer): the position it measures is their blend's, the intensity-weighted
// centroid of the group. A diagnostic, the score keeps each line's own truth.
inline constexpr double kBlendGroupFwhm = 0.4;

// One row of the peak table; a field that does not read as a number (asterisks) is NaN.
struct ReportedLine {
  double positionDeg = 0.0;  // the 2-theta column (corrected by a zero point of 0)
  double positionEsdDeg = 0.0;
  double intensity = 0.0;
  double intensityEsd = 0.0;
  double fwhmDeg = 0.0;
  bool hasAsterisks = false;
};

// The rows that follow the eight header records of a peak table.
std::vector<ReportedLine> ReadPeakTableRows(std::string_view peakTable);

// Lines of the transcript that report a region left out, and the number of regions planned (the
// greatest N of the records "Region N: ..."; 0 when none).
struct RegionCounts {
  int leftOut = 0;
  int planned = 0;
};
RegionCounts ReadRegionCounts(std::string_view transcript);

// Tallies of one pattern, or (added up) of many.
struct Score {
  int patterns = 0;
  int failedRuns = 0;  // sessions that did not end with status 0, or whose files could not be read
  int trueLines = 0;
  int visibleLines = 0;
  int foundLines = 0;
  int foundVisibleLines = 0;
  int reportedLines = 0;  // found lines are the matched reported ones too: a match pairs one of each
  int asteriskRows = 0;
  int regionsLeftOut = 0;
  int regionsPlanned = 0;
  int positionsWithinEsds = 0;    // matched lines with |fit - true position| / esd below kAgreementEsds
  int intensitiesWithinEsds = 0;  // the same of the intensity
  // Diagnostics of the positions: matched lines with a true neighbour within kUnresolvedFwhm; the
  // others with an unmatched true neighbour within kHiddenNeighbourFwhm; and of each, how many
  // agree within kAgreementEsds.
  int unresolvedLines = 0;
  int unresolvedWithinEsds = 0;
  int hiddenNeighbourLines = 0;
  int hiddenNeighbourWithinEsds = 0;
  // Of the unresolved: the lines whose group of true lines closer than kBlendGroupFwhm has no other
  // match, how many of them agree within kAgreementEsds with their own true position, and how many
  // with the group's centroid.
  int blendGroupLines = 0;
  int blendGroupOwnWithinEsds = 0;
  int blendGroupWithinEsds = 0;
  double seconds = 0.0;  // wall clock of the sessions
  double slowestSeconds = 0.0;

  void Add(const Score& other);
};

// The score of one pattern's rows and transcript counts (patterns = 1; the caller adds the time).
Score ScorePattern(const SyntheticPattern& pattern, const std::vector<ReportedLine>& rows,
                   RegionCounts regions);

// Index of the reported line matched to each true line, -1 where none is.
std::vector<int> MatchLines(const std::vector<TrueLine>& truth, const std::vector<ReportedLine>& rows);

}  // namespace bench
