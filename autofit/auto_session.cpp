#include "autofit/auto_session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace autofit {
namespace {

void ReportRegion(records::Console& console, const input::PatternStore& pattern, const PlannedRegion& region,
                  int regionNumber) {
  std::array<char, 128> text{};
  std::snprintf(text.data(), text.size(), "Region %d: %.3f to %.3f degrees, %d peak%s", regionNumber,
                static_cast<double>(pattern.twoThetaDeg[region.firstPoint]),
                static_cast<double>(pattern.twoThetaDeg[region.lastPoint]), region.peakCount,
                region.peakCount == 1 ? "" : "s");
  console.Message(text.data());
}

void ReportOutcome(records::Console& console, int regionNumber, const SeriesOutcome& outcome) {
  std::array<char, 160> text{};
  switch (outcome.end) {
    case SeriesEnd::Converged:
      std::snprintf(text.data(), text.size(), "Region %d converged in %d runs: accepted.", regionNumber,
                    outcome.runs);
      break;
    case SeriesEnd::NotConverged:
      std::snprintf(text.data(), text.size(),
                    "Region %d has not converged in %d runs: left out of the peak table.", regionNumber,
                    outcome.runs);
      break;
    case SeriesEnd::RunRefused:
      std::snprintf(
          text.data(), text.size(),
          "Region %d: run %d was refused or its results were not taken: left out of the peak table.",
          regionNumber, outcome.runs);
      break;
  }
  console.Message(text.data());
}

plot::PeakList PeaksOfRegion(const PeakSearchResult& found, const PlannedRegion& region) {
  plot::PeakList peaks;
  peaks.count = region.peakCount;
  for (int k = 1; k <= region.peakCount; ++k) {
    const FoundPeak& peak = found.peaks[region.firstPeak + k - 1];
    peaks.positionDeg[k] = peak.positionDeg;
    peaks.height[k] = peak.heightCounts;
  }
  return peaks;
}

// Sets up, fits and, when it converges, accepts one region. True when accepted.
bool FitRegion(records::Console& console, const input::PatternStore& pattern,
               const input::RunOptions& options, bool drawFit, const PeakSearchResult& found,
               const PlannedRegion& region, int regionNumber, RegionFitter& fitter) {
  ReportRegion(console, pattern, region, regionNumber);
  // The starting fwhm of the start-up dialogue, unless it is the default (0).
  const float startingFwhmDeg =
      options.startingFwhmDeg != 0.0f ? options.startingFwhmDeg : region.fwhmEstimateDeg;
  RegionStart start;
  start.fwhmDeg = startingFwhmDeg;
  if (!fitter.SetUp(region.firstPoint, region.lastPoint, PeaksOfRegion(found, region), start)) {
    std::array<char, 96> text{};
    std::snprintf(text.data(), text.size(), "Region %d is left out of the peak table.", regionNumber);
    console.Message(text.data());
    return false;
  }
  const SeriesOutcome outcome = RunRegionSeries(fitter);
  if (drawFit && outcome.end != SeriesEnd::RunRefused) fitter.Show();
  ReportOutcome(console, regionNumber, outcome);
  if (outcome.end != SeriesEnd::Converged) return false;
  fitter.Accept();
  return true;
}

// A region that a peak beyond what this window can see might join (one within the region's edge
// margin beyond its last point), and that is not the first of the window, waits for the next
// window, where such peaks are found with it.
bool WaitsForNextWindow(const PlannedRegion& region, const PeakSearchResult& found, int windowStart,
                        int windowEnd, int pointCount) {
  if (windowEnd >= pointCount) return false;
  const int lastTop = found.peaks[region.firstPeak + region.peakCount - 1].topPoint;
  const int lastVisibleTop = windowEnd - found.filterHalfWidth - 1;
  const int marginPoints = region.lastPoint - lastTop;
  if (region.lastPoint + marginPoints < lastVisibleTop) return false;
  return found.peaks[region.firstPeak].topPoint - found.filterHalfWidth - 1 > windowStart;
}

struct SessionTally {
  int regions = 0;
  int accepted = 0;
};

struct WindowContext {
  records::Console& console;
  const input::PatternStore& pattern;
  const input::RunOptions& options;
  const AutoSessionSettings& settings;
  const AutoSessionWork& work;
  int start = 0;
  int end = 0;
};

// Fits the planned regions of one window; returns where the next window starts. Tops are searched
// from filterHalfWidth + 1 points inside the window's ends, so the next window goes on from the
// first top this one could not see, or from the first region that waits for it.
int FitWindow(const WindowContext& window, RegionFitter& fitter, SessionTally& tally) {
  const PeakSearchResult& found = window.work.found;
  const int pointCount = window.pattern.pointCount;
  for (int r = 1; r <= window.work.plan.count; ++r) {
    const PlannedRegion& region = window.work.plan.regions[r];
    if (WaitsForNextWindow(region, found, window.start, window.end, pointCount)) {
      return found.peaks[region.firstPeak].topPoint - found.filterHalfWidth - 1;
    }
    ++tally.regions;
    if (FitRegion(window.console, window.pattern, window.options, window.settings.drawFits, found, region,
                  tally.regions, fitter)) {
      ++tally.accepted;
    }
  }
  return window.end - 2 * found.filterHalfWidth - 1;
}

}  // namespace

bool HasConverged(const FitRun& run, float previousGof) {
  for (int i = 1; i <= run.parameterCount; ++i) {
    if (!(std::fabs(run.shiftOverEsd[i]) < kConvergedShiftOverEsd)) return false;
  }
  return run.gof >= previousGof * (1.0f - kGofFallFraction);
}

SeriesOutcome RunRegionSeries(RegionFitter& fitter) {
  SeriesOutcome outcome;
  float previousGof = std::numeric_limits<float>::infinity();
  while (outcome.runs < kMaxAutoRuns) {
    ++outcome.runs;
    if (!fitter.RunOnce()) {
      outcome.end = SeriesEnd::RunRefused;
      return outcome;
    }
    if (HasConverged(fitter.LastRun(), previousGof)) {
      outcome.end = SeriesEnd::Converged;
      return outcome;
    }
    previousGof = fitter.LastRun().gof;
  }
  outcome.end = SeriesEnd::NotConverged;
  return outcome;
}

void RunAutoSession(records::Console& console, const input::PatternStore& pattern,
                    const input::RunOptions& options, const AutoSessionSettings& settings,
                    RegionFitter& fitter, AutoSessionWork& work) {
  const int pointCount = pattern.pointCount;
  const RegionLimits limits{1, pointCount, settings.maxPeaks, kMaxRegionPoints};
  // Every window searches with the fwhm that the first window measured (or the one given), so that
  // windows overlap by the same filter width throughout.
  float fwhmHintDeg = options.startingFwhmDeg > 0.0f ? options.startingFwhmDeg : 0.0f;
  SessionTally tally;
  int windowStart = 1;
  for (;;) {
    const int windowEnd = std::min(pointCount, windowStart + settings.windowSize);
    FindPeaks(pattern, windowStart, windowEnd, settings.thresholdEsds, fwhmHintDeg, work.search, work.found);
    if (work.found.fwhmDeg > 0.0f) fwhmHintDeg = work.found.fwhmDeg;
    PlanRegions(pattern, work.found, limits, work.plan);
    const WindowContext window{console, pattern, options, settings, work, windowStart, windowEnd};
    const int nextStart = FitWindow(window, fitter, tally);
    if (windowEnd >= pointCount) break;
    windowStart = std::max(windowStart + 1, nextStart);
  }
  std::array<char, 96> text{};
  std::snprintf(text.data(), text.size(), "Automatic fit done: %d of %d regions accepted.", tally.accepted,
                tally.regions);
  console.Message(text.data());
}

}  // namespace autofit
