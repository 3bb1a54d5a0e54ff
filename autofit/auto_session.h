// The automatic session (stepfit --auto). After the start-up dialogue and the asymmetry questions
// it goes through the pattern window by window (the whole pattern, or the stepping option's
// windows): it finds the peaks, plans their regions, fits each region run after run and judges it
// (autofit/region_verdict.h) before it goes into the peak table. Only measured points are used:
// none past the pattern's padding, none with an esd of 0. One console line names each region
// chosen. A region whose runs diverge is fitted once more from safer starting values; a region
// that fails its verdict loses its weakest failing line and is fitted again; only a region that
// still fails is reported, with its reason, and left out. The width law and the regions come from
// a search at a fixed significance (kLawSignificance); at a threshold below it, the lines only
// that threshold finds are tried in the regions they fall in once these pass, or in regions of
// their own, so that every line found at the fixed significance is found again; above it, the same
// regions are fitted with only the lines that stand the threshold out. A region whose lines fail
// together, every remedy of the start tried, is fitted without its lines standing least out, level
// by level, and the lines set aside are tried in the first fit that passes: a lower threshold
// fits a region as a higher one does whenever the higher one's lines pass alone.
//
// The fitting itself is reached through RegionFitter (autofit/region_fitter.h): the program's
// driver does it with its own set-up, job, run and listing steps, so that an automatic session
// writes the same files and records as one at the cursor.
#pragma once

#include <array>

#include "autofit/line_score.h"
#include "autofit/peak_search.h"
#include "autofit/region_fitter.h"
#include "autofit/region_plan.h"
#include "autofit/starting_lines.h"
#include "autofit/width_law.h"
#include "input/pattern_store.h"
#include "input/run_options.h"
#include "profile/profile_types.h"
#include "records/console.h"

namespace autofit {

// A region's series ends after this many runs when it has not converged before.
inline constexpr int kMaxAutoRuns = 10;
// Converged: every |DELTA/SIGMA| of a parameter that can still move below this, and the GOF steady.
inline constexpr float kConvergedShiftOverEsd = 0.1f;
// A GOF that changes by less than this fraction of its value is steady.
inline constexpr float kGofSteadyFraction = 1.0e-3f;
// The fall of the GOF that is steady in a run in which the halving rule kept a parameter that the
// data push below 0 from going negative. Such a parameter approaches 0 by halves, run after run,
// and the GOF falls with it by steps that shrink about as fast: what it has still to fall is about
// its last fall again, so a fall below this fraction leaves the fit within it of where it ends.
inline constexpr float kGofSteadyWhileHalvedFraction = 1.0e-2f;
// The engine's cap of eta.
inline constexpr float kEtaCap = 1.3f;
// Widths at the two ends of a window that differ by more than this factor are searched with the
// filter matched to the width law point by point.
inline constexpr float kWidthLawSearchRatio = 1.5f;
// The width law is fitted to the lines that a search at this significance finds, whatever the
// threshold: the widths it expects, and with them the regions' edges, grouping and judgement, do
// not move with the threshold, so a lower one adds candidates to what a higher one finds.
inline constexpr float kLawSignificance = kDefaultPeakSignificance;
// Below it, a threshold plans the regions of its weaker lines from those standing out at least
// this much, as a threshold at it does, and tries its fainter lines in them.
inline constexpr float kWeakerPlanSignificance = 3.0f;
// A starting fwhm narrower than this many steps cannot be fitted: the measured width is used.
inline constexpr float kMinStartingFwhmSteps = 2.0f;

struct AutoSessionSettings {
  float thresholdEsds = kDefaultPeakSignificance;
  int windowSize = 0;  // points from a window's first point to its last
  int maxPeaks = kMaxPeaksSymmetric;
  // Draw each fitted region in a screen pass: only when a screen device was named, since a pass
  // to /null shows nothing and costs a device opening.
  bool drawFits = false;
  // The K-alpha-2 companions that every job of the run carries (off without them): a found peak
  // that is the companion of another is no line of its own.
  profile::Ka2Doublet ka2{};
  // A sequential series: the previous pattern's accepted lines, which the regions are planned and
  // started from; nullptr: a fresh search.
  const StartingLines* startingLines = nullptr;
};

enum class SeriesEnd { Converged, NotConverged, RunRefused, LineFaded };

// A line of a region with more than one whose intensity falls below this many of its esds before
// the region converges has faded: the series ends there, before the line's vanishing makes the
// fit diverge, and the region is fitted again without it.
inline constexpr float kFadedLineEsds = 1.0f;

struct SeriesOutcome {
  SeriesEnd end = SeriesEnd::NotConverged;
  int fadedLine = 0;  // the line that faded, when end is LineFaded
  int runs = 0;
  int takenRuns = 0;
  float previousGof = 0.0f;  // of the run before the last taken one; infinite when there was none
};

// True when the slot's reported DELTA/SIGMA was not applied, so that it cannot move further: a
// held parameter, eta at its cap pushed beyond it, or a value that the halving rule keeps from
// going negative (eta or a background at 0).
bool IsSettled(const FitRun& run, int slot);

// True when the run has converged: every |DELTA/SIGMA| of a slot that is not settled below the
// limit, and the GOF within kGofSteadyFraction of the previous run's (or fallen by no more than
// kGofSteadyWhileHalvedFraction, when a slot was halved towards 0 in the run).
bool HasConverged(const FitRun& run, float previousGof);

// Runs the set-up region until it converges, a run is refused, a line fades, or kMaxAutoRuns runs.
// A first run with the shape held (firstRunHeld) is not judged for fading: lines split from one
// share its intensity between them until the fwhm is refined.
SeriesOutcome RunRegionSeries(RegionFitter& fitter, bool firstRunHeld = false);

// Everything the session finds and plans, allocated once before the first run.
struct AutoSessionWork {
  PeakSearchWork search;
  PeakSearchResult found;
  RegionPlan plan;
  // At a threshold below the law's significance, the lines only it finds: those inside a planned
  // region or a region of the weaker lines (tried in it), those standing out at least
  // kWeakerPlanSignificance with their own regions, and the fainter ones away from every region with
  // theirs.
  PeakSearchResult additions;
  PeakSearchResult weaker;
  RegionPlan weakerPlan;
  PeakSearchResult faint;
  RegionPlan faintPlan;
  WidthLaw widthLaw;                 // of the current window's lines
  float measuredWidthSpread = 0.0f;  // how far their measured widths lie from it, as a fraction
  int measuredWidthCount = 0;        // how many widths it was fitted to
  RefinedWidths refinedWidths;       // of the session's accepted regions, which scale the law
  std::array<float, kMaxFoundPeaks> lawPositionsDeg{};
  std::array<float, kMaxFoundPeaks> lawWidthsDeg{};
  LineScoreWork lineScore;  // where the residual of a region asks for a line
};

// Returns after the last window.
void RunAutoSession(records::Console& console, const input::PatternStore& pattern,
                    const input::RunOptions& options, const AutoSessionSettings& settings,
                    RegionFitter& fitter, AutoSessionWork& work);

}  // namespace autofit
