/*
 * Carries line identities from one pattern's table to the next. Table rows become lines with
 * identity 0, candidate pairs are sorted by distance, and a greedy pass hands each earlier
 * identity on at most once. The caller keeps nextIdentity between calls so that numbers are not
 * reused.
 */
#include "driver/line_identity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "autofit/starting_lines.h"
#include "driver/peak_csv.h"

namespace driver {
namespace {

struct Pairing {
  float distanceDeg = 0.0f;
  std::size_t previousIndex = 0;
  std::size_t currentIndex = 0;
};

std::vector<Pairing> PairingsWithinReach(const std::vector<TrackedLine>& previous,
                                         const std::vector<TrackedLine>& current) {
  std::vector<Pairing> pairings;
  for (std::size_t p = 0; p < previous.size(); ++p) {
    for (std::size_t c = 0; c < current.size(); ++c) {
      const float distanceDeg = std::abs(current[c].twoThetaDeg - previous[p].twoThetaDeg);
      // The reach scales with the width of the earlier line, not the current one.
      if (distanceDeg <= autofit::kSameLineFwhm * previous[p].fwhmDeg)
        pairings.push_back({distanceDeg, p, c});
    }
  }
  std::sort(pairings.begin(), pairings.end(),
            [](const Pairing& a, const Pairing& b) { return a.distanceDeg < b.distanceDeg; });
  return pairings;
}

}  // namespace

std::vector<TrackedLine> LinesOfTable(const std::string& csvFile) {
  std::vector<TrackedLine> lines;
  for (const std::string& row : CsvRows(csvFile)) {
    const std::vector<std::string> fields = CsvFields(row);
    // A row too short to hold the fwhm column is skipped.
    if (fields.size() <= kFwhmColumn) continue;
    lines.push_back({std::strtof(fields[kTwoThetaColumn].c_str(), nullptr),
                     std::strtof(fields[kFwhmColumn].c_str(), nullptr), 0});
  }
  return lines;
}

std::vector<int> FollowLines(const std::vector<TrackedLine>& previous, std::vector<TrackedLine>& current,
                             int& nextIdentity) {
  std::vector<bool> previousTaken(previous.size(), false);
  for (const Pairing& pairing : PairingsWithinReach(previous, current)) {
    // Lines of current must arrive with identity 0, or they count as matched. With lines at 30.00
    // and 30.10 before, and 30.08 and 30.20 now, 30.10 takes 30.08 first; 30.00 then cannot have
    // it and vanishes, and 30.20 is new if nothing else is within reach.
    if (previousTaken[pairing.previousIndex] || current[pairing.currentIndex].identity != 0) continue;
    previousTaken[pairing.previousIndex] = true;
    current[pairing.currentIndex].identity = previous[pairing.previousIndex].identity;
  }
  for (TrackedLine& line : current)
    if (line.identity == 0) line.identity = nextIdentity++;
  std::vector<int> vanished;
  for (std::size_t p = 0; p < previous.size(); ++p)
    if (!previousTaken[p]) vanished.push_back(previous[p].identity);
  return vanished;
}

}  // namespace driver
