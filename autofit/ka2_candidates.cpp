#include "autofit/ka2_candidates.h"

#include <array>
#include <cmath>

#include "profile/ka2_companion.h"

namespace autofit {
namespace {

float ExpectedFwhmDeg(const PeakSearchResult& found, const FoundPeak& peak) {
  if (peak.filterFwhmDeg > 0.0f) return peak.filterFwhmDeg;
  return peak.widthDeg > 0.0f ? peak.widthDeg : found.fwhmDeg;
}

// True when peak m lies where peak k's companion lies and is weak enough to be it.
bool IsCompanionOf(const profile::Ka2Doublet& ka2, const PeakSearchResult& found, int k, int m) {
  const FoundPeak& line = found.peaks[k];
  const FoundPeak& candidate = found.peaks[m];
  const profile::CompanionLine companion = profile::CompanionOf(line.positionDeg, ka2.wavelengthRatio);
  if (!companion.present) return false;
  const float reachDeg = kCompanionMatchFwhm * ExpectedFwhmDeg(found, line);
  if (!(std::fabs(candidate.positionDeg - companion.positionDeg) <= reachDeg)) return false;
  return candidate.heightCounts <= (ka2.intensityRatio + kCompanionHeightSlack) * line.heightCounts;
}

}  // namespace

int DropKa2Companions(const profile::Ka2Doublet& ka2, PeakSearchResult& found) {
  if (!profile::HasKa2Companions(ka2)) return 0;
  std::array<bool, kMaxFoundPeaks + 1> companion{};
  // A companion lies above its line; a peak already taken for one is no line with a companion.
  for (int k = 1; k <= found.count; ++k) {
    if (companion[k]) continue;
    for (int m = k + 1; m <= found.count; ++m) {
      if (!companion[m] && IsCompanionOf(ka2, found, k, m)) companion[m] = true;
    }
  }
  int kept = 0;
  for (int k = 1; k <= found.count; ++k) {
    if (!companion[k]) found.peaks[++kept] = found.peaks[k];
  }
  const int removed = found.count - kept;
  found.count = kept;
  return removed;
}

}  // namespace autofit
