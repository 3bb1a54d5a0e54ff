// The automatic session (stepfit --auto). After the start-up dialogue and the asymmetry questions
// it goes through the pattern window by window (the whole pattern, or the stepping option's
// windows): it finds the peaks, plans their regions, fits each region run after run and accepts
// every region that converges into the peak table. One console line names each region chosen; a
// region that does not converge, or whose run is refused, is reported and left out.
//
// The fitting itself is reached through RegionFitter (autofit/region_fitter.h): the program's
// driver does it with its own set-up, job, run and listing steps, so that an automatic session
// writes the same files and records as one at the cursor.
#pragma once

#include "autofit/peak_search.h"
#include "autofit/region_fitter.h"
#include "autofit/region_plan.h"
#include "driver/records/console.h"
#include "input/pattern_store.h"
#include "input/run_options.h"

namespace autofit {

// A region's series ends after this many runs when it has not converged before.
inline constexpr int kMaxAutoRuns = 10;
// Converged: every |DELTA/SIGMA| below this, and the GOF no longer falls.
inline constexpr float kConvergedShiftOverEsd = 0.1f;
// A GOF that falls by less than this fraction of its value no longer counts as falling.
inline constexpr float kGofFallFraction = 1.0e-3f;

struct AutoSessionSettings {
  float thresholdEsds = kDefaultPeakSignificance;
  int windowSize = 0;  // points from a window's first point to its last
  int maxPeaks = kMaxPeaksSymmetric;
  // Draw each fitted region in a screen pass: only when a screen device was named, since a pass
  // to /null shows nothing and costs a device opening.
  bool drawFits = false;
};

enum class SeriesEnd { Converged, NotConverged, RunRefused };

struct SeriesOutcome {
  SeriesEnd end = SeriesEnd::NotConverged;
  int runs = 0;
};

// True when the run has converged: every |DELTA/SIGMA| below the limit and the GOF not below the
// previous run's by more than kGofFallFraction.
bool HasConverged(const FitRun& run, float previousGof);

// Runs the set-up region until it converges, a run is refused, or kMaxAutoRuns runs.
SeriesOutcome RunRegionSeries(RegionFitter& fitter);

// Everything the session finds and plans, allocated once before the first run.
struct AutoSessionWork {
  PeakSearchWork search;
  PeakSearchResult found;
  RegionPlan plan;
};

// Returns after the last window.
void RunAutoSession(records::Console& console, const input::PatternStore& pattern,
                    const input::RunOptions& options, const AutoSessionSettings& settings,
                    RegionFitter& fitter, AutoSessionWork& work);

}  // namespace autofit
