/*
 * Turns the text of a session's peak table and transcript into numbers and compares them with the
 * known lines of a synthetic pattern. ReadPeakTableRows and ReadRegionCounts produce the inputs of
 * ScorePattern, which first has MatchLines pair rows with true lines, then walks the true lines
 * and sorts each matched one by its neighbours to fill the diagnostic tallies. An unreadable
 * position, intensity or esd travels as NaN and fails the later distance and agreement tests, so
 * it needs no error path. No state is kept between calls; totals over many patterns come from
 * Score::Add.
 */
#include "bench/auto_scoring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace bench {
namespace {

constexpr int kPeakTableHeaderRecords = 8;

// Columns of a peak-table row (1-based first column, width): 3F10.5,2X,F10.8,2F12.4,3X,F8.6.
struct Field {
  std::size_t firstColumn;
  std::size_t width;
};
constexpr Field kPositionField{1, 10};
constexpr Field kPositionEsdField{11, 10};
// Three fields of 10, 2 blanks and another field of 10 fill columns 1 to 42, so the intensity
// starts at 43; the offsets must follow any change of the row format.
constexpr Field kIntensityField{43, 12};
constexpr Field kIntensityEsdField{55, 12};
constexpr Field kFwhmField{70, 8};

double ReadField(std::string_view row, Field field) {
  const double notANumber = std::numeric_limits<double>::quiet_NaN();
  // Keeps the start within the row, since substr throws when it lies past the end; a row that ends
  // inside the field is read from what is left.
  if (row.size() < field.firstColumn) return notANumber;
  std::string_view text = row.substr(field.firstColumn - 1, field.width);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double value = notANumber;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole trimmed field: from_chars stops at the first character it
  // cannot use, so "12.5**" would otherwise pass as 12.5.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return notANumber;
  return value;
}

// The views point into the caller's text, which must outlive them. Empty lines are kept, so that
// header records can be counted, but a final newline adds no extra line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \r\t") == std::string_view::npos; }

// N of a record "Region N..." (after blanks), or 0.
int RegionNumber(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  constexpr std::string_view kRegion = "Region ";
  if (!line.starts_with(kRegion)) return 0;
  line.remove_prefix(kRegion.size());
  int number = 0;
  // Parsing stops at the first non-digit, so "Region 12: ..." gives 12; when no number follows or
  // it overflows int, from_chars leaves the 0 in place.
  std::from_chars(line.data(), line.data() + line.size(), number);
  return number;
}

// The limit itself does not agree, nor does a value whose esd is zero, negative or NaN. With an
// esd of 0.006 the limit is 0.012, so a fit 0.010 off agrees.
bool Within(double fitted, double truth, double esd) {
  return std::isfinite(fitted) && std::isfinite(esd) && esd > 0.0 &&
         std::fabs(fitted - truth) < kAgreementEsds * esd;
}

// How the true line k stands among the others: a neighbour it is not resolved from, else a
// neighbour that nothing matched near enough to pull its fit, else neither.
enum class Neighbourhood { Unresolved, HiddenNeighbour, Clear };

// Distances are in units of line k's own fwhm, so two lines of different width may class each
// other differently. With a fwhm of 0.1, a neighbour 0.05 away (0.5 fwhm) makes k Unresolved; one
// 0.15 away (1.5 fwhm) makes it HiddenNeighbour if unmatched and Clear if matched.
Neighbourhood NeighbourhoodOf(const std::vector<TrueLine>& truth, const std::vector<int>& matchOfLine,
                              std::size_t k) {
  bool hidden = false;
  for (std::size_t other = 0; other < truth.size(); ++other) {
    if (other == k) continue;
    const double apartFwhm = std::fabs(truth[other].positionDeg - truth[k].positionDeg) / truth[k].fwhmDeg;
    if (apartFwhm < kUnresolvedFwhm) return Neighbourhood::Unresolved;
    // Only remembered, not returned, because a later line may still prove unresolved, which takes
    // precedence.
    hidden = hidden || (apartFwhm < kHiddenNeighbourFwhm && matchOfLine[other] < 0);
  }
  return hidden ? Neighbourhood::HiddenNeighbour : Neighbourhood::Clear;
}

// The true lines chained to line k by separations under kBlendGroupFwhm of its fwhm (lines are in
// rising two-theta): the first and one past the last.
struct LineGroup {
  std::size_t first = 0;
  std::size_t end = 0;
};

// Each link is measured between adjacent lines, so a group can be wider than the reach. With a
// fwhm of 0.1 the reach is 0.04, and lines at 30.00, 30.03 and 30.06 form one group though its
// ends are 0.06 apart.
LineGroup BlendGroupOf(const std::vector<TrueLine>& truth, std::size_t k) {
  const double reachDeg = kBlendGroupFwhm * truth[k].fwhmDeg;
  LineGroup group{k, k + 1};
  while (group.first > 0 && truth[group.first].positionDeg - truth[group.first - 1].positionDeg < reachDeg) {
    --group.first;
  }
  while (group.end < truth.size() &&
         truth[group.end].positionDeg - truth[group.end - 1].positionDeg < reachDeg) {
    ++group.end;
  }
  return group;
}

double IntensityCentroidDeg(const std::vector<TrueLine>& truth, LineGroup group) {
  double weighted = 0.0, intensity = 0.0;
  for (std::size_t m = group.first; m < group.end; ++m) {
    weighted += truth[m].intensity * truth[m].positionDeg;
    intensity += truth[m].intensity;
  }
  // Intensities 200 at 30.00 and 100 at 30.03 give 30.01; a group without intensity falls back to
  // its first line instead of dividing by zero.
  return intensity > 0.0 ? weighted / intensity : truth[group.first].positionDeg;
}

// Tallies line k's position against its blend group's centroid when the group holds more than
// one true line and no other of them is matched: one reported line stands for them all.
void TallyBlendGroup(const std::vector<TrueLine>& truth, const std::vector<int>& matchOfLine, std::size_t k,
                     const ReportedLine& row, int positionWithin, Score& score) {
  const LineGroup group = BlendGroupOf(truth, k);
  // An unresolved line can still be alone here, as kUnresolvedFwhm reaches further than
  // kBlendGroupFwhm: a neighbour 0.5 fwhm away is unresolved but not in the group.
  if (group.end - group.first < 2) return;
  for (std::size_t m = group.first; m < group.end; ++m) {
    if (m != k && matchOfLine[m] >= 0) return;
  }
  ++score.blendGroupLines;
  score.blendGroupOwnWithinEsds += positionWithin;
  score.blendGroupWithinEsds +=
      Within(row.positionDeg, IntensityCentroidDeg(truth, group), row.positionEsdDeg) ? 1 : 0;
}

}  // namespace

// Every field of Score needs its line here, or the totals silently lose it.
void Score::Add(const Score& other) {
  patterns += other.patterns;
  failedRuns += other.failedRuns;
  trueLines += other.trueLines;
  visibleLines += other.visibleLines;
  foundLines += other.foundLines;
  foundVisibleLines += other.foundVisibleLines;
  reportedLines += other.reportedLines;
  asteriskRows += other.asteriskRows;
  regionsLeftOut += other.regionsLeftOut;
  regionsPlanned += other.regionsPlanned;
  positionsWithinEsds += other.positionsWithinEsds;
  intensitiesWithinEsds += other.intensitiesWithinEsds;
  unresolvedLines += other.unresolvedLines;
  unresolvedWithinEsds += other.unresolvedWithinEsds;
  hiddenNeighbourLines += other.hiddenNeighbourLines;
  hiddenNeighbourWithinEsds += other.hiddenNeighbourWithinEsds;
  blendGroupLines += other.blendGroupLines;
  blendGroupOwnWithinEsds += other.blendGroupOwnWithinEsds;
  blendGroupWithinEsds += other.blendGroupWithinEsds;
  seconds += other.seconds;
  // The only field that is not a sum: it keeps the longest time seen.
  slowestSeconds = std::max(slowestSeconds, other.slowestSeconds);
}

std::vector<ReportedLine> ReadPeakTableRows(std::string_view peakTable) {
  std::vector<ReportedLine> rows;
  const std::vector<std::string_view> lines = Lines(peakTable);
  // Records are counted before blank ones are skipped, so a blank header record still counts; a
  // table of eight lines or fewer gives no rows.
  for (std::size_t k = kPeakTableHeaderRecords; k < lines.size(); ++k) {
    if (IsBlank(lines[k])) continue;
    ReportedLine row;
    row.positionDeg = ReadField(lines[k], kPositionField);
    row.positionEsdDeg = ReadField(lines[k], kPositionEsdField);
    row.intensity = ReadField(lines[k], kIntensityField);
    row.intensityEsd = ReadField(lines[k], kIntensityEsdField);
    row.fwhmDeg = ReadField(lines[k], kFwhmField);
    row.hasAsterisks = lines[k].find('*') != std::string_view::npos;
    rows.push_back(row);
  }
  return rows;
}

RegionCounts ReadRegionCounts(std::string_view transcript) {
  RegionCounts counts;
  for (const std::string_view line : Lines(transcript)) {
    if (line.find("left out") != std::string_view::npos) ++counts.leftOut;
    // Taking the greatest number rather than counting records means a region named twice is not
    // counted twice: 1, 2, 2, 3 gives 3.
    counts.planned = std::max(counts.planned, RegionNumber(line));
  }
  return counts;
}

std::vector<int> MatchLines(const std::vector<TrueLine>& truth, const std::vector<ReportedLine>& rows) {
  struct Candidate {
    double distanceDeg;
    int line;
    int row;
  };
  std::vector<Candidate> candidates;
  for (std::size_t line = 0; line < truth.size(); ++line) {
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const double distanceDeg = std::fabs(rows[row].positionDeg - truth[line].positionDeg);
      if (distanceDeg <= kMatchFwhm * truth[line].fwhmDeg) {  // false for a NaN position
        candidates.push_back({distanceDeg, static_cast<int>(line), static_cast<int>(row)});
      }
    }
  }
  // Stability settles equal distances by the order of insertion, the lower line and then the lower
  // row, so the result is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distanceDeg < b.distanceDeg; });
  std::vector<int> matchOfLine(truth.size(), -1);
  std::vector<bool> rowTaken(rows.size(), false);
  for (const Candidate& candidate : candidates) {
    if (matchOfLine[candidate.line] >= 0 || rowTaken[candidate.row]) continue;
    matchOfLine[candidate.line] = candidate.row;
    rowTaken[candidate.row] = true;
  }
  return matchOfLine;
}

Score ScorePattern(const SyntheticPattern& pattern, const std::vector<ReportedLine>& rows,
                   RegionCounts regions) {
  Score score;
  score.patterns = 1;
  score.trueLines = static_cast<int>(pattern.lines.size());
  score.reportedLines = static_cast<int>(rows.size());
  score.regionsLeftOut = regions.leftOut;
  score.regionsPlanned = regions.planned;
  for (const ReportedLine& row : rows) score.asteriskRows += row.hasAsterisks ? 1 : 0;
  // All matches must be known before the loop, because the neighbour and blend tests look at the
  // matches of lines on both sides of k.
  const std::vector<int> matchOfLine = MatchLines(pattern.lines, rows);
  for (std::size_t k = 0; k < pattern.lines.size(); ++k) {
    const TrueLine& line = pattern.lines[k];
    const bool found = matchOfLine[k] >= 0;
    // Counted before unmatched lines are skipped, so that missed visible lines stay in the
    // denominator of the recall.
    score.visibleLines += line.IsVisible() ? 1 : 0;
    if (!found) continue;
    const ReportedLine& row = rows[static_cast<std::size_t>(matchOfLine[k])];
    ++score.foundLines;
    score.foundVisibleLines += line.IsVisible() ? 1 : 0;
    const int positionWithin = Within(row.positionDeg, line.positionDeg, row.positionEsdDeg) ? 1 : 0;
    score.positionsWithinEsds += positionWithin;
    switch (NeighbourhoodOf(pattern.lines, matchOfLine, k)) {
      case Neighbourhood::Unresolved:
        ++score.unresolvedLines;
        score.unresolvedWithinEsds += positionWithin;
        // No blend group is missed by tallying only here: a group of two or more puts a neighbour
        // within 0.4 fwhm of line k, which already makes it Unresolved.
        TallyBlendGroup(pattern.lines, matchOfLine, k, row, positionWithin, score);
        break;
      case Neighbourhood::HiddenNeighbour:
        ++score.hiddenNeighbourLines;
        score.hiddenNeighbourWithinEsds += positionWithin;
        break;
      case Neighbourhood::Clear:
        break;
    }
    score.intensitiesWithinEsds += Within(row.intensity, line.intensity, row.intensityEsd) ? 1 : 0;
  }
  return score;
}

}  // namespace bench
