#include "autofit/auto_session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "autofit/ka2_candidates.h"
#include "autofit/region_verdict.h"
#include "autofit/residual_search.h"
#include "profile/profile_constants.h"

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

void ReportLine(records::Console& console, const char* format, int regionNumber, const char* what) {
  std::array<char, 192> text{};
  std::snprintf(text.data(), text.size(), format, regionNumber, what);
  console.Message(text.data());
}

const char* SeriesFailure(SeriesEnd end) {
  switch (end) {
    case SeriesEnd::RunRefused:
      return "a run was refused or its results were not taken";
    case SeriesEnd::LineFaded:
      return "a line faded below 1 esd";
    default:
      return "its runs did not converge";
  }
}

// The set-up takes a line's height over the starting fwhm as its starting intensity (the cursor's
// convention). A line of height h counts, fwhm w and shape eta holds h w / (step x top shape)
// counts summed over the steps, so the height handed over for it is h w^2 / (step x top shape).
float SetUpHeight(const input::PatternStore& pattern, const FoundPeak& peak, float startingFwhmDeg,
                  float eta) {
  const int top = std::min(peak.topPoint, pattern.pointCount - 1);
  const float stepDeg = pattern.twoThetaDeg[top + 1] - pattern.twoThetaDeg[top];
  const float topShape = TopShape(eta);
  if (!(stepDeg > 0.0f) || !(startingFwhmDeg > 0.0f)) return peak.heightCounts;
  return peak.heightCounts * startingFwhmDeg * startingFwhmDeg / (stepDeg * topShape);
}

plot::PeakList PeaksOfRegion(const input::PatternStore& pattern, const PeakSearchResult& found,
                             const PlannedRegion& region, const RegionStart& start) {
  plot::PeakList peaks;
  peaks.count = region.peakCount;
  for (int k = 1; k <= region.peakCount; ++k) {
    const FoundPeak& peak = found.peaks[region.firstPeak + k - 1];
    peaks.positionDeg[k] = peak.positionDeg;
    peaks.height[k] = SetUpHeight(pattern, peak, start.fwhmDeg, start.eta);
  }
  return peaks;
}

// What one set-up and series of a region gave: why it fails (nullptr when it is accepted), whether
// its series itself failed, and the line to take out (0 when no run was taken to name one).
struct Attempt {
  SeriesOutcome outcome;
  Flaw flaw = Flaw::None;  // of a converged series' verdict
  const char* failure = nullptr;
  bool seriesFailed = false;
  int lineToDrop = 0;
};

Attempt FitOnce(const RegionSpan& span, const input::RunOptions& options, const RegionStart& start,
                RegionFitter& fitter) {
  Attempt attempt;
  attempt.outcome = RunRegionSeries(fitter, start.holdEtaFirstRun && !start.holdShape);
  if (attempt.outcome.end == SeriesEnd::LineFaded) {
    attempt.failure = SeriesFailure(attempt.outcome.end);
    attempt.lineToDrop = attempt.outcome.fadedLine;
    return attempt;
  }
  if (attempt.outcome.end != SeriesEnd::Converged) {
    attempt.seriesFailed = true;
    attempt.failure = SeriesFailure(attempt.outcome.end);
    attempt.lineToDrop = attempt.outcome.takenRuns > 0 ? WeakestLine(fitter.LastRun()) : 0;
    return attempt;
  }
  const Verdict verdict = JudgeRun(fitter.LastRun(), attempt.outcome.previousGof, span, options);
  attempt.flaw = verdict.flaw;
  if (verdict.flaw != Flaw::None) attempt.failure = FlawText(verdict.flaw);
  attempt.lineToDrop = verdict.lineToDrop;
  return attempt;
}

struct RegionTask {
  const input::PatternStore& pattern;
  const input::RunOptions& options;
  bool drawFit = false;
  int regionNumber = 0;
  int maxLines = 0;
  const PlannedRegion& region;
  const PeakSearchResult& found;         // the lines the region's peaks are
  float expectedFwhmDeg = 0.0f;          // the width a line of this region is expected to have
  float expectedFwhmSpread = 0.0f;       // how far, as a fraction, refined widths lie from it
  float expectedFwhmEsdFraction = 0.0f;  // the esd of the expected width, as a fraction of it
  RegionSpan span;
  float typicalEta = 0.5f;  // of the regions accepted so far
  // The fwhm a region whose runs diverged starts again from: the width law's where there is one.
  float saferFwhmDeg = 0.0f;
  // True when the fwhm refined in the region joins the widths the law is fitted to.
  bool widthTellsLaw = false;
  // The lines that only the user's lower threshold finds, each tried in the region once it passes;
  // nullptr for none.
  const PeakSearchResult* weakerLines = nullptr;
  // The width law's fwhm at a region expected to hold a broad line (0 at any other), with its
  // spread and esd as fractions: the residual is read against it when the fit shows no broad line.
  float lawFwhmDeg = 0.0f;
  float lawFwhmSpread = 0.0f;
  float lawFwhmEsdFraction = 0.0f;
  LineScoreWork& lineScore;  // the line score's working arrays
  // A region that fails as planned is fitted first without its lines standing less than this out
  // of the noise, level by level (SetAsideBelowEsds); 0 in a sequential series, whose starting
  // lines have no significance.
  float setAsideBelowEsds = 0.0f;
};

// The planned lines a region was first fitted without, to be tried in it once it passes.
struct SetAsideLines {
  int count = 0;
  std::array<float, plot::kPeakListCapacity + 1> positionDeg{};
  std::array<float, plot::kPeakListCapacity + 1> heightCounts{};
};

// What a region is fitted with, and how its last fit went.
struct RegionFitState {
  plot::PeakList peaks;
  RegionStart start;
  Attempt last;
  // A region of many lines whose runs diverge is split in two, each part fitted on its own.
  bool split = false;
  PlannedRegion leftPart;
  PlannedRegion rightPart;
  SetAsideLines setAside;
};

// A region whose expected width is this many times the sharp lines' holds a broader line (the
// search gives a broad line a width of its own of at least twice theirs).
constexpr float kBroadRegionOfSharpFwhm = 1.5f;

// A weaker line nearer than this many expected fwhm to a fitted line is that line.
constexpr float kWeakerLineApartFwhm = 0.5f;

// A region of at least this many lines whose runs still diverge from safer starting values is
// split in two rather than losing its lines one by one.
constexpr int kMinLinesToSplitRegion = 4;

Attempt SetUpAndFit(const RegionTask& task, const plot::PeakList& peaks, const RegionStart& start,
                    RegionFitter& fitter) {
  Attempt attempt;
  if (!fitter.SetUp(task.region.firstPoint, task.region.lastPoint, peaks, start)) {
    attempt.failure = "it cannot be set up";
    return attempt;
  }
  return FitOnce(task.span, task.options, start, fitter);
}

// A new starting fwhm for the region's next set-up. The lines keep their heights in counts (those
// of the data), so the heights handed over scale with the square of the fwhm (SetUpHeight).
void ChangeStartingFwhm(RegionFitState& state, float fwhmDeg) {
  const float oldDeg = state.start.fwhmDeg;
  const float scale = oldDeg > 0.0f ? (fwhmDeg / oldDeg) * (fwhmDeg / oldDeg) : 1.0f;
  for (int k = 1; k <= state.peaks.count; ++k) state.peaks.height[k] *= scale;
  state.start.fwhmDeg = fwhmDeg;
}

// True when every found line that the region is fitted with stood at least the default
// significance out of the noise, whatever the threshold: such a line is there, and a fit with the
// expected shape may measure it; a candidate nearer the noise is not held up by one.
bool LinesStandOut(const RegionTask& task, const RegionFitState& state) {
  for (int m = 1; m <= state.peaks.count; ++m) {
    for (int k = task.region.firstPeak; k < task.region.firstPeak + task.region.peakCount; ++k) {
      const FoundPeak& peak = task.found.peaks[k];
      if (peak.positionDeg == state.peaks.positionDeg[m] && peak.significance < kLawSignificance)
        return false;
    }
  }
  return true;
}

// The region's next set-up holds its fwhm at the expected one and its eta at the typical one.
void HoldExpectedShape(const RegionTask& task, RegionFitState& state) {
  state.start.holdShape = true;
  ChangeStartingFwhm(state, task.expectedFwhmDeg);
  state.start.eta = task.typicalEta;
}

// The region's planned lines that stand at least levelEsds out of the noise, as peaks to set up
// with the start; the others are set aside.
void PeaksStandingOut(const RegionTask& task, const RegionStart& start, float levelEsds,
                      plot::PeakList& peaks, SetAsideLines& setAside) {
  peaks.count = 0;
  setAside.count = 0;
  for (int k = task.region.firstPeak; k < task.region.firstPeak + task.region.peakCount; ++k) {
    const FoundPeak& peak = task.found.peaks[k];
    if (peak.significance >= levelEsds) {
      peaks.positionDeg[++peaks.count] = peak.positionDeg;
      peaks.height[peaks.count] = SetUpHeight(task.pattern, peak, start.fwhmDeg, start.eta);
    } else {
      setAside.positionDeg[++setAside.count] = peak.positionDeg;
      setAside.heightCounts[setAside.count] = peak.heightCounts;
    }
  }
}

// A planned line standing this many times the threshold (or the law's significance, when higher)
// out of the noise is never set aside: a fit that fails with it names the line to take out better
// than its significance does. A threshold up to this many times another fits the lines of the
// higher one as the higher one does whenever they pass alone.
constexpr float kSetAsideBelowThresholds = 2.0f;

float SetAsideBelowEsds(const AutoSessionSettings& settings) {
  if (settings.startingLines != nullptr) return 0.0f;
  return kSetAsideBelowThresholds * std::max(settings.thresholdEsds, kLawSignificance);
}

// The lowest significance of the region's planned lines above aboveEsds; 0 when none is.
float NextSignificanceLevel(const RegionTask& task, float aboveEsds) {
  float level = 0.0f;
  for (int k = task.region.firstPeak; k < task.region.firstPeak + task.region.peakCount; ++k) {
    const float significance = task.found.peaks[k].significance;
    if (significance > aboveEsds && (level == 0.0f || significance < level)) level = significance;
  }
  return level;
}

// The significance the region's lines are set aside below, level by level, on the way to the
// next: the lowest above aboveEsds, or the task's setAsideBelowEsds when that is lower; 0 when
// the last level was that or no line stands out more.
float NextSetAsideLevel(const RegionTask& task, float aboveEsds) {
  if (aboveEsds >= task.setAsideBelowEsds) return 0.0f;
  const float next = NextSignificanceLevel(task, aboveEsds);
  return next > 0.0f ? std::min(next, task.setAsideBelowEsds) : 0.0f;
}

// Fits the region's lines until a fit passes or only taking a line out or splitting the region is
// left: once more from safer starting values when its runs diverged (the width law's fwhm, eta held
// at 0.5 through the first run, heights from the data), and with the expected fwhm and eta held
// when a line is too weak for its shape to be refined with it, or when its runs diverge from safer
// starting values too (weak lines, whose fwhm and eta the data hardly tell, wander off with them).
// Each remedy is reported on the console when one is given. True when a fit passes.
bool FitWithStartRemedies(records::Console* console, const RegionTask& task, RegionFitState& state,
                          RegionFitter& fitter, bool& saferStartTried) {
  for (;;) {
    state.last = SetUpAndFit(task, state.peaks, state.start, fitter);
    const Attempt& attempt = state.last;
    if (attempt.failure == nullptr) return true;
    const bool shapeCanBeHeld =
        !state.start.holdShape && task.expectedFwhmDeg > 0.0f && LinesStandOut(task, state);
    if (shapeCanBeHeld && (attempt.flaw == Flaw::LineWeak || (attempt.seriesFailed && saferStartTried))) {
      HoldExpectedShape(task, state);
      if (console != nullptr)
        ReportLine(*console, "Region %d: %s; fitted again with the expected fwhm and eta held.",
                   task.regionNumber, attempt.failure);
      continue;
    }
    if (!attempt.seriesFailed || saferStartTried) return false;
    saferStartTried = true;
    state.start.holdEtaFirstRun = true;
    if (task.saferFwhmDeg > 0.0f) ChangeStartingFwhm(state, task.saferFwhmDeg);
    if (console != nullptr)
      ReportLine(*console, "Region %d: %s; fitted again from safer starting values.", task.regionNumber,
                 attempt.failure);
  }
}

void ReportStrongestFit(records::Console& console, const RegionTask& task, const RegionFitState& fit,
                        const char* failure) {
  std::array<char, 224> text{};
  const int setAside = fit.setAside.count;
  std::snprintf(text.data(), text.size(),
                "Region %d: %s; fitted without its %d line%s standing least out, %s.", task.regionNumber,
                failure, setAside, setAside == 1 ? "" : "s",
                setAside == 1 ? "which is tried after it" : "which are tried after it");
  console.Message(text.data());
}

// A region whose planned lines fail together, every remedy of the start tried, is fitted from its
// first start without the line standing least out of the noise, then without the two, and so on up
// to its strongest line. The first fit that passes is kept, the lines left out of it set aside to
// be tried in it as weaker lines are. A region holding the lines of a higher threshold and weaker
// ones of a lower is thus fitted at the lower threshold as at the higher whenever the higher one's
// lines pass so. False, the state untouched, when none passes.
bool FitStrongestThatPass(records::Console& console, const RegionTask& task, const RegionStart& firstStart,
                          RegionFitState& state, RegionFitter& fitter) {
  if (!(task.setAsideBelowEsds > 0.0f)) return false;
  RegionFitState trial = state;
  for (float level = NextSetAsideLevel(task, NextSignificanceLevel(task, 0.0f)); level > 0.0f;
       level = NextSetAsideLevel(task, level)) {
    trial.start = firstStart;
    PeaksStandingOut(task, firstStart, level, trial.peaks, trial.setAside);
    bool saferStartTried = false;
    if (!FitWithStartRemedies(nullptr, task, trial, fitter, saferStartTried)) continue;
    ReportStrongestFit(console, task, trial, state.last.failure);
    state = trial;
    return true;
  }
  return false;
}

// Fits the region until a fit passes its verdict: every remedy of the start, then without its
// lines standing least out of the noise, then without its weakest failing line, again and again
// (a region of many lines whose runs diverge is split in two instead). False when even its last
// line fails, or when it is split.
bool FitUntilPassed(records::Console& console, const RegionTask& task, RegionFitState& state,
                    RegionFitter& fitter) {
  const int number = task.regionNumber;
  const RegionStart firstStart = state.start;
  bool saferStartTried = false;
  bool strongestTried = false;
  for (;;) {
    if (FitWithStartRemedies(&console, task, state, fitter, saferStartTried)) return true;
    if (!strongestTried && state.peaks.count == task.region.peakCount) {
      strongestTried = true;
      if (FitStrongestThatPass(console, task, firstStart, state, fitter)) return true;
    }
    const Attempt& attempt = state.last;
    if (attempt.seriesFailed && state.peaks.count >= kMinLinesToSplitRegion &&
        state.peaks.count == task.region.peakCount &&
        SplitRegion(task.pattern, task.found, task.region, state.leftPart, state.rightPart)) {
      state.split = true;
      std::array<char, 192> text{};
      std::snprintf(text.data(), text.size(), "Region %d: %s; split in two at %.3f degrees.", number,
                    attempt.failure, static_cast<double>(task.pattern.twoThetaDeg[state.leftPart.lastPoint]));
      console.Message(text.data());
      return false;
    }
    const int line = attempt.lineToDrop != 0 ? attempt.lineToDrop : state.peaks.count;
    if (state.peaks.count <= 1) {
      ReportLine(console, "Region %d is left out of the peak table: %s.", number, attempt.failure);
      return false;
    }
    std::array<char, 192> text{};
    std::snprintf(text.data(), text.size(), "Region %d: %s; the line at %.3f degrees is taken out.", number,
                  attempt.failure, static_cast<double>(state.peaks.positionDeg[line]));
    console.Message(text.data());
    RemoveLine(state.peaks, line);
  }
}

void ReportResidualLine(records::Console& console, int regionNumber, const char* what, float positionDeg,
                        bool kept) {
  std::array<char, 192> text{};
  std::snprintf(text.data(), text.size(), "Region %d: %s at %.3f degrees %s.", regionNumber, what,
                static_cast<double>(positionDeg),
                kept ? "improves the fit beyond chance: kept" : "is not kept");
  console.Message(text.data());
}

// The position of the first line of proposal that the fit has no line at.
float NewLinePositionDeg(const plot::PeakList& proposal, const FitRun& fit) {
  for (int k = 1; k <= proposal.count; ++k) {
    bool known = false;
    for (int m = 1; m <= fit.peakCount; ++m)
      known = known || proposal.positionDeg[k] == fit.values[PositionSlot(m)];
    if (!known) return proposal.positionDeg[k];
  }
  return proposal.positionDeg[proposal.count];
}

// A line split because the region is wider than expected, one split because the residual reads
// it wider than the region's other lines, a line added.
enum class Proposal { Split, SplitBlend, Add };

// splitLine is the line a split of this round proposed already (0 for none): it is not proposed
// for a blend again.
bool Propose(Proposal kind, const RegionResidual& residual, const FitRun& kept, int maxLines, int splitLine,
             LineScoreWork& lineScore, LineProposal& proposal) {
  switch (kind) {
    case Proposal::Split:
      return ProposeSplitLine(residual, kept, maxLines, proposal);
    case Proposal::SplitBlend:
      return ProposeBlendSplit(residual, kept, maxLines, splitLine, proposal);
    default:
      return ProposeAddedLine(residual, kept, maxLines, lineScore, proposal);
  }
}

const char* ProposalText(Proposal kind) {
  return kind == Proposal::Add ? "a line added" : "a line split in two";
}

// The region's residual read against the width its lines are expected to have.
RegionResidual ExpectedResidual(const RegionTask& task) {
  return {task.pattern, task.region.firstPoint, task.expectedFwhmDeg, task.expectedFwhmSpread,
          task.expectedFwhmEsdFraction};
}

// The width the residual of a passed fit is read against: the region's expected one, or the width
// law's where a broad line was expected but the fit's fwhm is no broader than a sharp line's. A
// blend of sharp lines that a wider filter found as one broad line is fitted as sharp lines; read
// against the broad width, a line that still blends two would never be seen as too wide.
RegionResidual ResidualToRead(const RegionTask& task, const FitRun& passed) {
  const bool broadLineSeen = passed.values[kFwhmSlot] > kBroadRegionOfSharpFwhm * task.lawFwhmDeg;
  if (task.lawFwhmDeg > 0.0f && !broadLineSeen) {
    return {task.pattern, task.region.firstPoint, task.lawFwhmDeg, task.lawFwhmSpread,
            task.lawFwhmEsdFraction};
  }
  return ExpectedResidual(task);
}

// True when the fit with a proposal passes, its lines stay resolved and it improves on the kept
// fit beyond chance; heldInMore as ImprovesBeyondChance takes it.
bool Improves(const Attempt& attempt, const FitRun& kept, const FitRun& last, int heldInMore) {
  return attempt.failure == nullptr && LinesResolved(last) && ImprovesBeyondChance(kept, last, heldInMore);
}

// True when a split fitted with its shape refined failed for that shape: its runs diverged, or a
// line faded or came out weaker than 3 esds. Two lines closer than about a fwhm share a shape that
// their overlap hardly tells: the fwhm and eta trade with the two intensities and the separation,
// so that the intensities' esds grow as large as the lines and the runs wander off. Held at the
// split's starting fwhm and eta, the pair is measured where the data tell it from one line.
bool SplitLostToItsShape(const Attempt& attempt, const RegionStart& start) {
  if (start.holdShape || attempt.failure == nullptr) return false;
  return attempt.seriesFailed || attempt.outcome.end == SeriesEnd::LineFaded ||
         attempt.flaw == Flaw::LineWeak;
}

// The fwhm and eta slots that the run refined.
int ShapeSlotsRefined(const FitRun& run) {
  return (run.esds[kFwhmSlot] > 0.0f ? 1 : 0) + (run.esds[kEtaSlot] > 0.0f ? 1 : 0);
}

// Reads the residual of the region's passed fit: a line is split, or one added, where it asks for
// it, and kept when the fit with it passes and improves beyond chance; then the next. After
// proposals that are not kept the region is fitted again as it was (the same start gives the same
// fit). False when that fit no longer passes.
bool ReadResidual(records::Console& console, const RegionTask& task, RegionFitState& state,
                  RegionFitter& fitter) {
  const RegionResidual residual = ResidualToRead(task, fitter.LastRun());
  for (bool improved = true; improved;) {
    improved = false;
    const FitRun kept = fitter.LastRun();
    bool tried = false;
    int splitLine = 0;
    for (const Proposal kind : {Proposal::Split, Proposal::SplitBlend, Proposal::Add}) {
      LineProposal proposal;
      if (!Propose(kind, residual, kept, task.maxLines, splitLine, task.lineScore, proposal)) continue;
      tried = true;
      splitLine = proposal.splitLine;
      RegionStart start = state.start;
      start.fwhmDeg = proposal.startingFwhmDeg;
      if (proposal.startingEta >= 0.0f) start.eta = proposal.startingEta;
      start.holdEtaFirstRun = true;
      Attempt attempt = SetUpAndFit(task, proposal.peaks, start, fitter);
      improved = Improves(attempt, kept, fitter.LastRun(), 0);
      if (!improved && kind != Proposal::Add && SplitLostToItsShape(attempt, start)) {
        ReportLine(console, "Region %d: %s; the split fitted again with its fwhm and eta held.",
                   task.regionNumber, attempt.failure);
        start.holdShape = true;
        attempt = SetUpAndFit(task, proposal.peaks, start, fitter);
        improved = Improves(attempt, kept, fitter.LastRun(), ShapeSlotsRefined(kept));
      }
      ReportResidualLine(console, task.regionNumber, ProposalText(kind),
                         NewLinePositionDeg(proposal.peaks, kept), improved);
      if (!improved) continue;
      state.peaks = proposal.peaks;
      state.start = start;
      state.last = attempt;
      break;
    }
    if (improved || !tried) continue;
    state.last = SetUpAndFit(task, state.peaks, state.start, fitter);
    if (state.last.failure == nullptr) return true;
    ReportLine(console, "Region %d is left out of the peak table: %s.", task.regionNumber,
               state.last.failure);
    return false;
  }
  return true;
}

// True when the line lies inside the region, short of its edges.
bool InsideSpan(const RegionSpan& span, float positionDeg) {
  return positionDeg > span.firstDeg && positionDeg < span.lastDeg;
}

// The lines of the proposal that the run has none at, which the proposal added to it.
bool IsAddedLine(const LineProposal& proposal, const FitRun& run, int line) {
  for (int m = 1; m <= run.peakCount; ++m) {
    if (proposal.peaks.positionDeg[line] == run.values[PositionSlot(m)]) return false;
  }
  return true;
}

// The added line of the proposal to take out after a fit with it failed: the weakest of the last
// run, when one was taken; else the last added.
int AddedLineToDrop(const LineProposal& proposal, const FitRun& kept, const Attempt& attempt,
                    const FitRun& last) {
  int drop = 0;
  for (int k = 1; k <= proposal.peaks.count; ++k) {
    if (!IsAddedLine(proposal, kept, k)) continue;
    const bool weaker = attempt.outcome.takenRuns > 0 && drop != 0 &&
                        last.values[IntensitySlot(k)] * last.esds[IntensitySlot(drop)] <
                            last.values[IntensitySlot(drop)] * last.esds[IntensitySlot(k)];
    if (drop == 0 || weaker || attempt.outcome.takenRuns == 0) drop = k;
  }
  return drop;
}

// A weaker line is tried only inside the region and apart from its fitted lines: one that the
// residual added there already is not added twice.
void AddWeakerLine(const RegionTask& task, const RegionResidual& residual, const FitRun& kept,
                   float positionDeg, float heightCounts, LineProposal& proposal) {
  if (!InsideSpan(task.span, positionDeg)) return;
  const float apartDeg = kWeakerLineApartFwhm * task.expectedFwhmDeg;
  for (int m = 1; m <= kept.peakCount; ++m) {
    if (std::fabs(kept.values[PositionSlot(m)] - positionDeg) < apartDeg) return;
  }
  AddLineToProposal(residual, kept, positionDeg, heightCounts, proposal);
}

// True when a line at positionDeg stands out of what the passed fit leaves, as an added line of
// the residual must: the search found it against a flat background, but the fit's background,
// its lines' tails and the nearest line's misfit of width may take up what it saw, most of all
// at the region's edges, where only half its shape lies inside. The caller has prepared the work
// record for the fit (PrepareLineScore).
bool StandsOutOfFit(const RegionTask& task, const FitRun& kept, float positionDeg) {
  if (!InsideSpan(task.span, positionDeg)) return false;
  const float score =
      LineScoreBeyondWidening(task.pattern, task.region.firstPoint, kept, positionDeg, task.lineScore);
  return score >= kMinScoreBeyondWidening;
}

void ReportWeakerLines(records::Console& console, int regionNumber, int added, bool kept, float droppedDeg) {
  std::array<char, 192> text{};
  if (kept) {
    std::snprintf(text.data(), text.size(),
                  "Region %d: %d weaker line%s added improve%s the fit beyond chance: kept.", regionNumber,
                  added, added == 1 ? "" : "s", added == 1 ? "s" : "");
  } else {
    std::snprintf(text.data(), text.size(),
                  "Region %d: %d weaker line%s added %s not kept; the one at %.3f degrees is taken out.",
                  regionNumber, added, added == 1 ? "" : "s", added == 1 ? "is" : "are",
                  static_cast<double>(droppedDeg));
  }
  console.Message(text.data());
}

// Adds the lines that only the lower threshold finds and that lie inside the passed region to its
// fit, all at once, and keeps them as an added line of the residual is kept: when the fit with
// them passes, its lines stay resolved and it improves beyond chance. A fit that does not loses
// the weakest of the added lines and is tried again; the region's own lines, those a higher
// threshold finds, are never taken out. When none is kept, the region is fitted again as it was.
// False when that fit no longer passes.
bool AddWeakerLines(records::Console& console, const RegionTask& task, RegionFitState& state,
                    RegionFitter& fitter) {
  if (task.weakerLines == nullptr && state.setAside.count == 0) return true;
  const RegionResidual residual = ExpectedResidual(task);
  const FitRun kept = fitter.LastRun();
  LineProposal proposal;
  ProposeRefinedLines(kept, proposal);
  const SetAsideLines& setAside = state.setAside;
  for (int k = 1; k <= setAside.count && proposal.peaks.count < task.maxLines; ++k)
    AddWeakerLine(task, residual, kept, setAside.positionDeg[k], setAside.heightCounts[k], proposal);
  const int weakerCount = task.weakerLines != nullptr ? task.weakerLines->count : 0;
  const bool scored =
      weakerCount > 0 && PrepareLineScore(task.pattern, task.region.firstPoint, kept, task.lineScore);
  for (int k = 1; k <= weakerCount && proposal.peaks.count < task.maxLines; ++k) {
    const FoundPeak& line = task.weakerLines->peaks[k];
    if (scored && !StandsOutOfFit(task, kept, line.positionDeg)) continue;
    AddWeakerLine(task, residual, kept, line.positionDeg, line.heightCounts, proposal);
  }
  bool tried = false;
  while (proposal.peaks.count > kept.peakCount) {
    tried = true;
    RegionStart start = state.start;
    start.fwhmDeg = proposal.startingFwhmDeg;
    start.holdEtaFirstRun = true;
    const Attempt attempt = SetUpAndFit(task, proposal.peaks, start, fitter);
    const bool improved = Improves(attempt, kept, fitter.LastRun(), 0);
    const int added = proposal.peaks.count - kept.peakCount;
    if (improved) {
      ReportWeakerLines(console, task.regionNumber, added, true, 0.0f);
      state.peaks = proposal.peaks;
      state.start = start;
      state.last = attempt;
      return true;
    }
    const int drop = AddedLineToDrop(proposal, kept, attempt, fitter.LastRun());
    ReportWeakerLines(console, task.regionNumber, added, false, proposal.peaks.positionDeg[drop]);
    RemoveLine(proposal.peaks, drop);
  }
  if (!tried) return true;
  state.last = SetUpAndFit(task, state.peaks, state.start, fitter);
  if (state.last.failure == nullptr) return true;
  ReportLine(console, "Region %d is left out of the peak table: %s.", task.regionNumber, state.last.failure);
  return false;
}

struct SessionTally {
  RefinedWidths& refinedWidths;
  int regions = 0;
  int accepted = 0;
  int etaCount = 0;  // accepted regions whose eta was refined
  double etaSum = 0.0;
  float TypicalEta() const { return etaCount > 0 ? static_cast<float>(etaSum / etaCount) : kDefaultEta; }
};

enum class RegionEnd { Accepted, LeftOut, Split };

float MeanLinePositionDeg(const FitRun& run) {
  double sum = 0.0;
  for (int k = 1; k <= run.peakCount; ++k) sum += run.values[PositionSlot(k)];
  return run.peakCount > 0 ? static_cast<float>(sum / run.peakCount) : 0.0f;
}

// True when every line the region was planned with stands out at the width law's significance.
bool PlannedLinesStandOut(const RegionTask& task) {
  for (int k = task.region.firstPeak; k < task.region.firstPeak + task.region.peakCount; ++k) {
    if (task.found.peaks[k].significance < kLawSignificance) return false;
  }
  return true;
}

// Sets up, fits and judges one region, and reads its residual. The eta of an accepted region that
// refined it from its start joins the tally. A split region gives its two parts.
RegionEnd FitRegion(records::Console& console, const RegionTask& task, const RegionStart& start,
                    RegionFitter& fitter, SessionTally& tally, RegionFitState& state) {
  state.peaks = PeaksOfRegion(task.pattern, task.found, task.region, start);
  state.start = start;
  fitter.BeginRegion(task.regionNumber, task.region.firstPoint, task.region.lastPoint);
  state.setAside.count = 0;
  bool accepted = FitUntilPassed(console, task, state, fitter);
  if (state.split) return RegionEnd::Split;
  if (accepted) accepted = ReadResidual(console, task, state, fitter);
  // What the region tells the regions after it is read before the weaker lines join it, so that
  // they expect what they would at a higher threshold.
  FitRun told;
  if (accepted) {
    told = fitter.LastRun();
    accepted = AddWeakerLines(console, task, state, fitter);
  }
  if (task.drawFit && state.last.outcome.takenRuns > 0) fitter.Show();
  if (!accepted) {
    fitter.LeaveOut();
    return RegionEnd::LeftOut;
  }
  std::array<char, 96> text{};
  std::snprintf(text.data(), text.size(), "Region %d converged in %d runs: accepted.", task.regionNumber,
                state.last.outcome.runs);
  console.Message(text.data());
  fitter.Accept();
  // Only a region of lines that stand out at the law's significance tells the regions after it
  // their typical eta and width: one planned with a candidate that only a lower threshold finds
  // (its edges and lines moved by it) would make them expect otherwise than a higher threshold.
  if (!PlannedLinesStandOut(task)) return RegionEnd::Accepted;
  const FitRun& run = told;
  if (!state.start.holdShape && !state.start.holdEtaFirstRun) {
    tally.etaSum += std::clamp(run.values[kEtaSlot], 0.0f, 1.0f);
    ++tally.etaCount;
  }
  if (task.widthTellsLaw && !state.start.holdShape) {
    AddRefinedWidth(tally.refinedWidths, MeanLinePositionDeg(run), run.values[kFwhmSlot],
                    run.esds[kFwhmSlot]);
  }
  return RegionEnd::Accepted;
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

struct WindowContext {
  records::Console& console;
  const input::PatternStore& pattern;
  const input::RunOptions& options;
  const AutoSessionSettings& settings;
  AutoSessionWork& work;
  const PeakSearchResult& found;       // the lines the regions fitted now are planned from
  const RefinedWidths& refinedWidths;  // of the regions accepted so far
  float givenFwhmDeg = 0.0f;           // the usable starting fwhm of the start-up dialogue; 0 for none
  int pointCount = 0;                  // the measured points
  int start = 0;
  int end = 0;
};

// The two-theta nearest to twoThetaDeg within the span of the refined widths.
float WithinRefinedSpanDeg(const RefinedWidths& refined, float twoThetaDeg) {
  float lowestDeg = refined.twoThetaDeg[0];
  float highestDeg = refined.twoThetaDeg[0];
  for (int k = 1; k < refined.count; ++k) {
    lowestDeg = std::min(lowestDeg, refined.twoThetaDeg[k]);
    highestDeg = std::max(highestDeg, refined.twoThetaDeg[k]);
  }
  return std::clamp(twoThetaDeg, lowestDeg, highestDeg);
}

// The width law's fwhm at a region, and how far the refined widths spread about it.
struct LawWidth {
  float fwhmDeg = 0.0f;  // 0 where there is no law
  float spread = 0.0f;
  float esdFraction = 0.0f;  // the esd of fwhmDeg, as a fraction of it
  bool refined = false;      // a law of the refined widths
};

// A law of the measured widths, scaled to fewer than three refined ones, is not known to hold to
// better than this fraction; closer where the measured widths lie closer about it.
constexpr float kUnscaledLawSpread = 0.15f;
// How far widths measured at half height may lie from the fwhm refined for the same lines (eta and
// the steps bend them apart), as a fraction: the law of measured widths is uncertain by that much
// until a refined width scales it.
constexpr float kMeasuredWidthBias = 0.06f;

float RegionMiddleDeg(const input::PatternStore& pattern, const PlannedRegion& region) {
  return 0.5f * (pattern.twoThetaDeg[region.firstPoint] + pattern.twoThetaDeg[region.lastPoint]);
}

// How far the measured widths lie from their law, as a fraction: their median deviation, widened
// for the law's terms fitted to them (a law of three terms fitted to six widths lies closer to
// them than to the widths' true law); kUnscaledLawSpread where the terms leave no freedom.
float MeasuredWidthSpread(const AutoSessionWork& work) {
  const WidthLaw& law = work.widthLaw;
  const int terms = 1 + (law.v != 0.0 ? 1 : 0) + (law.u != 0.0 ? 1 : 0);
  const int freedom = work.measuredWidthCount - terms;
  if (!law.fitted || freedom < 1) return kUnscaledLawSpread;
  return work.measuredWidthSpread * std::sqrt(static_cast<float>(work.measuredWidthCount) / freedom);
}

// The law of the measured widths at middleDeg, scaled to the few widths refined so far. The
// measured widths' spread about it tells how closely the law holds (no closer than
// kUnscaledLawSpread), a single width's spread since the scale stands
// on one or two refined widths; with none, the measured widths' bias from refined ones adds to it.
LawWidth UnscaledLawWidth(const WindowContext& window, float middleDeg) {
  const WidthLaw& law = window.work.widthLaw;
  const RefinedWidths& refined = window.refinedWidths;
  const float spread = std::min(MeasuredWidthSpread(window.work), kUnscaledLawSpread);
  const float esdFraction = refined.count > 0 ? spread : std::hypot(spread, kMeasuredWidthBias);
  return {law.FwhmDegAt(middleDeg) * RefinedWidthScale(law, refined, middleDeg), spread, esdFraction, false};
}

// The fwhm expected at the region's middle: the law fitted to the widths refined so far, where
// enough regions were accepted, else the law of the measured widths scaled to the refined ones.
LawWidth LawWidthAtRegion(const WindowContext& window, const PlannedRegion& region) {
  const float middleDeg = RegionMiddleDeg(window.pattern, region);
  const RefinedWidths& refined = window.refinedWidths;
  WidthLaw refinedLaw;
  if (!FitWeightedWidthLaw(refined.twoThetaDeg.data(), refined.fwhmDeg.data(), refined.esdDeg.data(),
                           refined.count, refinedLaw)) {
    return UnscaledLawWidth(window, middleDeg);
  }
  // Past the refined widths the law is not taken narrower than at their end: a width expected
  // too narrow would split single lines. There nothing holds the law to better than a single
  // width's spread about it; within them it stands on all of them.
  const float edgeDeg = WithinRefinedSpanDeg(refined, middleDeg);
  const float fwhmDeg = std::max(refinedLaw.FwhmDegAt(middleDeg), refinedLaw.FwhmDegAt(edgeDeg));
  const float spread = RelativeWidthSpread(refinedLaw, refined);
  const bool pastRefined = edgeDeg != middleDeg;
  const float esdFraction = pastRefined ? spread : spread / std::sqrt(static_cast<float>(refined.count));
  return {fwhmDeg, spread, esdFraction, true};
}

// True when the region holds a broader line, found by a wider filter with a width of its own: its
// expected width is above the filter's fwhm, and, once the law is fitted to refined widths, also
// well above that law's (the measured law may not reach where a line was taken for a broad one).
bool HoldsBroadLine(const WindowContext& window, const PlannedRegion& region, const LawWidth& law) {
  const bool aboveFilter = region.expectedFwhmDeg > window.found.fwhmDeg;
  if (!law.refined) return aboveFilter;
  return aboveFilter && region.expectedFwhmDeg > kBroadRegionOfSharpFwhm * law.fwhmDeg;
}

// True when the region's refined fwhm tells the width law's: its lines are expected about as wide
// as the filter's fwhm or the measured law's at the region, not as a broad line of a second phase.
bool TellsTheLaw(const WindowContext& window, const PlannedRegion& region) {
  const float middleDeg = RegionMiddleDeg(window.pattern, region);
  const float sharpDeg = std::max(window.found.fwhmDeg, window.work.widthLaw.FwhmDegAt(middleDeg));
  return window.givenFwhmDeg == 0.0f && region.expectedFwhmDeg <= kBroadRegionOfSharpFwhm * sharpDeg;
}

// What a region is expected to be: the width its lines are expected to have (the one given at
// start-up, else the width law's at the region's middle, unless a broader line in it sets a width
// of its own) and the fwhm a region whose runs diverged starts again from (the one given at
// start-up, else the width law's, a broad line's region too, since a blend taken for a broad line
// diverges from its width; else the expected one).
struct RegionExpectation {
  float fwhmDeg = 0.0f;
  float spread = 0.0f;
  float esdFraction = 0.0f;
  float saferFwhmDeg = 0.0f;
  bool fromLaw = false;
  bool tellsLaw = false;    // the refined fwhm joins the refined widths
  LawWidth broadRegionLaw;  // the law's width where a broad line is expected instead
};

RegionExpectation ExpectRegion(const WindowContext& window, const PlannedRegion& region) {
  if (window.givenFwhmDeg > 0.0f)
    return {window.givenFwhmDeg, 0.0f, 0.0f, window.givenFwhmDeg, false, false, LawWidth{}};
  const LawWidth law = LawWidthAtRegion(window, region);
  RegionExpectation expected;
  expected.fromLaw = law.fwhmDeg > 0.0f && !HoldsBroadLine(window, region, law);
  expected.fwhmDeg = expected.fromLaw ? law.fwhmDeg : region.expectedFwhmDeg;
  expected.spread = expected.fromLaw ? law.spread : 0.0f;
  expected.esdFraction = expected.fromLaw ? law.esdFraction : 0.0f;
  expected.saferFwhmDeg = law.fwhmDeg > 0.0f ? law.fwhmDeg : region.expectedFwhmDeg;
  expected.tellsLaw = TellsTheLaw(window, region);
  if (!expected.fromLaw) expected.broadRegionLaw = law;
  return expected;
}

// True when the window's regions are those of the lines that only a lower threshold finds.
bool PlannedFromWeakerLines(const WindowContext& window) {
  return &window.found == &window.work.weaker || &window.found == &window.work.faint;
}

// The fwhm a region is first set up with: the one given at start-up, else, for a region of the
// lines that only a lower threshold finds, the width the search expects of its lines (the filter's,
// or a broad line's own), else the median of its lines' measured widths. A half-height width
// measured on a line that weak is mostly noise, and whether the search measures one at all depends
// on the filter that found the line, which moves with the threshold (the first filter measures the
// width of what it finds, the matched filter leaves it unmeasured): the region would start
// otherwise at each threshold, and converge at one and not at another.
float StartingFwhmDeg(const WindowContext& window, const PlannedRegion& region) {
  if (window.givenFwhmDeg > 0.0f) return window.givenFwhmDeg;
  return PlannedFromWeakerLines(window) ? region.expectedFwhmDeg : region.fwhmEstimateDeg;
}

// Numbers, reports and fits one planned region; the parts of a region that is split are fitted
// in turn as regions of their own.
void FitPlannedRegion(const WindowContext& window, const PlannedRegion& region, RegionFitter& fitter,
                      SessionTally& tally) {
  ++tally.regions;
  ReportRegion(window.console, window.pattern, region, tally.regions);
  const RegionSpan span{window.pattern.twoThetaDeg[region.firstPoint],
                        window.pattern.twoThetaDeg[region.lastPoint]};
  const RegionExpectation expected = ExpectRegion(window, region);
  const RegionTask task{window.pattern,
                        window.options,
                        window.settings.drawFits,
                        tally.regions,
                        window.settings.maxPeaks,
                        region,
                        window.found,
                        expected.fwhmDeg,
                        expected.spread,
                        expected.esdFraction,
                        span,
                        tally.TypicalEta(),
                        expected.saferFwhmDeg,
                        expected.tellsLaw,
                        &window.found != &window.work.faint && window.work.additions.count > 0
                            ? &window.work.additions
                            : nullptr,
                        expected.broadRegionLaw.fwhmDeg,
                        expected.broadRegionLaw.spread,
                        expected.broadRegionLaw.esdFraction,
                        window.work.lineScore,
                        SetAsideBelowEsds(window.settings)};
  RegionStart start;
  start.fwhmDeg = StartingFwhmDeg(window, region);
  RegionFitState state;
  const RegionEnd end = FitRegion(window.console, task, start, fitter, tally, state);
  if (end == RegionEnd::Accepted) ++tally.accepted;
  if (end != RegionEnd::Split) return;
  const PlannedRegion left = state.leftPart;
  const PlannedRegion right = state.rightPart;
  FitPlannedRegion(window, left, fitter, tally);
  FitPlannedRegion(window, right, fitter, tally);
}

// Fits the planned regions of one window; returns where the next window starts. Tops are searched
// from filterHalfWidth + 1 points inside the window's ends, so the next window goes on from the
// first top this one could not see, or from the first region that waits for it.
int FitFoundRegions(const WindowContext& window, RegionFitter& fitter, SessionTally& tally) {
  const PeakSearchResult& found = window.work.found;
  const int pointCount = window.pointCount;
  for (int r = 1; r <= window.work.plan.count; ++r) {
    const PlannedRegion& region = window.work.plan.regions[r];
    if (WaitsForNextWindow(region, found, window.start, window.end, pointCount)) {
      return found.peaks[region.firstPeak].topPoint - found.filterHalfWidth - 1;
    }
    FitPlannedRegion(window, region, fitter, tally);
  }
  return window.end - 2 * found.filterHalfWidth - 1;
}

// True when the region's first top is seen by the window, which the next one starts at nextStart:
// its region is fitted in it, not in the next (every region of the last window is).
bool FittedInWindow(const WindowContext& window, const PeakSearchResult& lines, const PlannedRegion& region,
                    int nextStart) {
  if (region.peakCount == 0) return false;
  const int lastUnseenTop = nextStart + window.work.found.filterHalfWidth;
  return window.end >= window.pointCount || lines.peaks[region.firstPeak].topPoint <= lastUnseenTop;
}

WindowContext WindowOfLines(const WindowContext& window, const PeakSearchResult& lines) {
  return {window.console,       window.pattern,      window.options,    window.settings, window.work, lines,
          window.refinedWidths, window.givenFwhmDeg, window.pointCount, window.start,    window.end};
}

// Inserts the line into `lines`, kept in the order of position; left out when they are full.
void InsertByPosition(const FoundPeak& line, PeakSearchResult& lines) {
  if (lines.count >= kMaxFoundPeaks) return;
  int k = lines.count;
  for (; k >= 1 && lines.peaks[k].positionDeg > line.positionDeg; --k) lines.peaks[k + 1] = lines.peaks[k];
  lines.peaks[k + 1] = line;
  ++lines.count;
}

// True when the threshold finds lines fainter than those the regions of weaker lines are planned
// from.
bool FindsFainterLines(const AutoSessionSettings& settings) {
  return settings.thresholdEsds < kWeakerPlanSignificance && settings.startingLines == nullptr;
}

// Moves the lines of a region of weaker lines that was left out to work.faint, with the lines of
// work.additions whose tops lie in it: they are planned again with the fainter lines.
void ReturnLinesOfRegion(const PlannedRegion& region, AutoSessionWork& work) {
  for (int k = region.firstPeak; k < region.firstPeak + region.peakCount; ++k)
    InsertByPosition(work.weaker.peaks[k], work.faint);
  int kept = 0;
  for (int k = 1; k <= work.additions.count; ++k) {
    const FoundPeak& line = work.additions.peaks[k];
    if (line.topPoint >= region.firstPoint && line.topPoint <= region.lastPoint) {
      InsertByPosition(line, work.faint);
    } else {
      work.additions.peaks[++kept] = line;
    }
  }
  work.additions.count = kept;
}

// Plans the fainter lines into regions of their own that keep off the planned regions and those of
// the weaker lines.
void PlanFaintRegions(const input::PatternStore& pattern, const RegionLimits& limits, AutoSessionWork& work) {
  PlanRegions(pattern, work.faint, limits, work.faintPlan);
  KeepOffRegions(work.plan, work.faint, work.faintPlan);
  KeepOffRegions(work.weakerPlan, work.faint, work.faintPlan);
}

// Fits the regions of the weaker lines, then those of the fainter lines away from them. A region of
// weaker lines that is left out takes no line with it: its lines and the fainter ones inside it are
// planned again with the fainter lines, as if it had not been planned.
void FitWeakerRegions(const WindowContext& window, int nextStart, RegionFitter& fitter, SessionTally& tally) {
  AutoSessionWork& work = window.work;
  const WindowContext weakerWindow = WindowOfLines(window, work.weaker);
  bool leftOut = false;
  for (int r = 1; r <= work.weakerPlan.count; ++r) {
    PlannedRegion& region = work.weakerPlan.regions[r];
    if (!FittedInWindow(window, work.weaker, region, nextStart)) continue;
    const int acceptedBefore = tally.accepted;
    FitPlannedRegion(weakerWindow, region, fitter, tally);
    if (tally.accepted > acceptedBefore || !FindsFainterLines(window.settings)) continue;
    ReturnLinesOfRegion(region, work);
    region.peakCount = 0;
    leftOut = true;
  }
  const RegionLimits limits{1, window.pointCount, window.settings.maxPeaks, kMaxRegionPoints};
  if (leftOut) PlanFaintRegions(window.pattern, limits, work);
  const WindowContext faintWindow = WindowOfLines(window, work.faint);
  for (int r = 1; r <= work.faintPlan.count; ++r) {
    const PlannedRegion& region = work.faintPlan.regions[r];
    if (FittedInWindow(window, work.faint, region, nextStart))
      FitPlannedRegion(faintWindow, region, fitter, tally);
  }
}

// Fits the planned regions of one window, then those of the weaker lines; returns where the next
// window starts.
int FitWindow(const WindowContext& window, RegionFitter& fitter, SessionTally& tally) {
  const int nextStart = FitFoundRegions(window, fitter, tally);
  FitWeakerRegions(window, nextStart, fitter, tally);
  return nextStart;
}

// True when the halving rule kept the slot's value from going negative in the run.
bool IsHalvedTowardsZero(const FitRun& run, int slot) {
  const float esd = run.esds[slot];
  if (esd == 0.0f) return false;
  // A halved value v came from 2v, and 2v + shift < 0 is what made the rule halve it; a shift that
  // was applied gives 2v + shift = 2 x old + 3 x shift, below 0 only for a fall of over 2/3.
  return 2.0f * run.values[slot] + run.shiftOverEsd[slot] * esd < 0.0f;
}

}  // namespace

bool IsSettled(const FitRun& run, int slot) {
  const float value = run.values[slot];
  const float esd = run.esds[slot];
  if (esd == 0.0f) return true;
  const float appliedShift = run.shiftOverEsd[slot] * esd;
  if (slot == kEtaSlot && value >= kEtaCap && appliedShift > 0.0f) return true;
  return IsHalvedTowardsZero(run, slot);
}

bool HasConverged(const FitRun& run, float previousGof) {
  bool halved = false;
  for (int slot = 1; slot <= run.parameterCount; ++slot) {
    halved = halved || IsHalvedTowardsZero(run, slot);
    if (IsSettled(run, slot)) continue;
    if (!(std::fabs(run.shiftOverEsd[slot]) < kConvergedShiftOverEsd)) return false;
  }
  if (!std::isfinite(previousGof) || run.gof > previousGof * (1.0f + kGofSteadyFraction)) return false;
  const float fallFraction = halved ? kGofSteadyWhileHalvedFraction : kGofSteadyFraction;
  return previousGof - run.gof <= fallFraction * previousGof;
}

namespace {

// The weakest line of a run of several lines whose intensity is below kFadedLineEsds of its esd
// (not above 0 when it has no esd); 0 when none is.
int FadedLine(const FitRun& run) {
  if (run.peakCount < 2) return 0;
  const int weakest = WeakestLine(run);
  const float intensity = run.values[IntensitySlot(weakest)];
  const float esd = run.esds[IntensitySlot(weakest)];
  const bool faded = esd > 0.0f ? intensity < kFadedLineEsds * esd : !(intensity > 0.0f);
  return faded ? weakest : 0;
}

}  // namespace

SeriesOutcome RunRegionSeries(RegionFitter& fitter, bool firstRunHeld) {
  SeriesOutcome outcome;
  float previousGof = std::numeric_limits<float>::infinity();
  outcome.previousGof = previousGof;
  while (outcome.runs < kMaxAutoRuns) {
    ++outcome.runs;
    if (!fitter.RunOnce()) {
      outcome.end = SeriesEnd::RunRefused;
      return outcome;
    }
    ++outcome.takenRuns;
    outcome.previousGof = previousGof;
    if (HasConverged(fitter.LastRun(), previousGof)) {
      outcome.end = SeriesEnd::Converged;
      return outcome;
    }
    outcome.fadedLine = firstRunHeld && outcome.runs == 1 ? 0 : FadedLine(fitter.LastRun());
    if (outcome.fadedLine != 0) {
      outcome.end = SeriesEnd::LineFaded;
      return outcome;
    }
    previousGof = fitter.LastRun().gof;
  }
  outcome.end = SeriesEnd::NotConverged;
  return outcome;
}

namespace {

// Fits the width law to the widths measured for the lines the matched filter found (broader lines
// keep their own width), both halves of each reached: a line at an end of the data, measured on
// one side, would bend the law there.
void FitWindowWidthLaw(AutoSessionWork& work) {
  const PeakSearchResult& found = work.found;
  int count = 0;
  for (int k = 1; k <= found.count; ++k) {
    const FoundPeak& peak = found.peaks[k];
    if (peak.filterFwhmDeg != found.fwhmDeg || !(peak.widthDeg > 0.0f) || !peak.widthInFull) continue;
    work.lawPositionsDeg[count] = peak.positionDeg;
    work.lawWidthsDeg[count] = peak.widthDeg;
    ++count;
  }
  FitWidthLaw(work.lawPositionsDeg.data(), work.lawWidthsDeg.data(), count, work.widthLaw);
  work.measuredWidthCount = count;
  work.measuredWidthSpread =
      RelativeWidthSpread(work.widthLaw, work.lawPositionsDeg.data(), work.lawWidthsDeg.data(), count);
}

bool InsidePlannedRegion(const RegionPlan& plan, int point) {
  for (int r = 1; r <= plan.count; ++r) {
    const PlannedRegion& region = plan.regions[r];
    if (region.peakCount > 0 && point >= region.firstPoint && point <= region.lastPoint) return true;
  }
  return false;
}

// Searches the stretch at the significance the width law is fitted at and fits the law to the
// lines found; returns the fwhm the search was matched to (the hint when it measured none). The
// search at the user's threshold then uses the same filter and law, so that neither moves with
// the threshold: noise that a low threshold lets in does not bend them.
float FitLawOfStandingLines(const input::PatternStore& pattern, const SearchStretch& stretch,
                            float fwhmHintDeg, AutoSessionWork& work) {
  FindPeaks(pattern, stretch, kLawSignificance, fwhmHintDeg, work.search, work.found);
  FitWindowWidthLaw(work);
  return work.found.fwhmDeg > 0.0f ? work.found.fwhmDeg : fwhmHintDeg;
}

// Searches the stretch at the significance given with the filter the law was fitted with, or,
// where the widths vary, with the law point by point.
void SearchWindow(const input::PatternStore& pattern, const SearchStretch& stretch, float significanceEsds,
                  bool widthsVary, float fwhmDeg, AutoSessionWork& work, PeakSearchResult& result) {
  if (widthsVary) {
    FindPeaksWithLaw(pattern, stretch, significanceEsds, fwhmDeg, work.widthLaw, work.search, result);
  } else {
    FindPeaks(pattern, stretch, significanceEsds, fwhmDeg, work.search, result);
  }
}

// Moves the lines of `lines` that lie inside a region of `plan` with lines to work.additions, to be
// tried in it once it passes; the others stay.
void TakeLinesInsideRegions(const RegionPlan& plan, PeakSearchResult& lines, AutoSessionWork& work) {
  int outside = 0;
  for (int k = 1; k <= lines.count; ++k) {
    const FoundPeak& line = lines.peaks[k];
    if (InsidePlannedRegion(plan, line.topPoint)) {
      // A line beyond the list's capacity is not tried: the region's own lines are fitted as ever.
      if (work.additions.count < kMaxFoundPeaks) work.additions.peaks[++work.additions.count] = line;
    } else {
      lines.peaks[++outside] = line;
    }
  }
  lines.count = outside;
}

// Searches the stretch at the significance given for the lines that the law's significance does
// not find, Kalpha-2 companions left out.
void SearchWeakerLines(const input::PatternStore& pattern, const SearchStretch& stretch,
                       const AutoSessionSettings& settings, float significanceEsds, bool widthsVary,
                       float fwhmDeg, AutoSessionWork& work, PeakSearchResult& lines) {
  SearchWindow(pattern, stretch, significanceEsds, widthsVary, fwhmDeg, work, lines);
  DropKa2Companions(settings.ka2, lines);
  KeepLinesNotIn(work.found, lines);
}

// The lines that only a threshold below the law's significance finds: those inside a planned
// region go to work.additions, to be tried in it; the others are planned into regions of their
// own that keep off the planned ones. Below kWeakerPlanSignificance those regions are planned as
// the regular ones are, from the lines a search at that level finds, as a threshold at it plans
// them: the fainter lines only the threshold finds are tried in them, and only those away from
// every region are planned into regions of their own (work.faint). A weak line is thus not grouped
// with noise that a lower threshold lets in, nor found with another filter and fitted otherwise.
void FindWeakerLines(const input::PatternStore& pattern, const SearchStretch& stretch,
                     const AutoSessionSettings& settings, bool widthsVary, float fwhmDeg,
                     const RegionLimits& limits, AutoSessionWork& work) {
  work.additions.count = 0;
  work.weaker.count = 0;
  work.weakerPlan.count = 0;
  work.faint.count = 0;
  work.faintPlan.count = 0;
  if (!(settings.thresholdEsds < kLawSignificance) || settings.startingLines != nullptr) return;
  const float planEsds = std::max(settings.thresholdEsds, kWeakerPlanSignificance);
  SearchWeakerLines(pattern, stretch, settings, planEsds, widthsVary, fwhmDeg, work, work.weaker);
  TakeLinesInsideRegions(work.plan, work.weaker, work);
  PlanRegions(pattern, work.weaker, limits, work.weakerPlan);
  KeepOffRegions(work.plan, work.weaker, work.weakerPlan);
  if (!FindsFainterLines(settings)) return;
  SearchWeakerLines(pattern, stretch, settings, settings.thresholdEsds, widthsVary, fwhmDeg, work,
                    work.faint);
  KeepLinesNotIn(work.weaker, work.faint);
  TakeLinesInsideRegions(work.plan, work.faint, work);
  TakeLinesInsideRegions(work.weakerPlan, work.faint, work);
  PlanFaintRegions(pattern, limits, work);
}

// Plans the window's regions. Whatever the threshold, they are planned from the lines found at the
// law's significance, as a session at it plans them: a lower threshold adds its weaker lines to
// them (FindWeakerLines), a higher one keeps only its own lines in them. The lines a threshold
// finds are thus planned into the regions of a lower one, never grouped otherwise. A sequential
// series plans from its starting lines and the lines found at the threshold, or the law's
// significance below it.
void PlanWindow(const input::PatternStore& pattern, const SearchStretch& stretch,
                const AutoSessionSettings& settings, bool widthsVary, float fwhmDeg,
                const RegionLimits& limits, AutoSessionWork& work) {
  const bool series = settings.startingLines != nullptr;
  const float searchEsds = series ? std::max(settings.thresholdEsds, kLawSignificance) : kLawSignificance;
  if (searchEsds != kLawSignificance || widthsVary)
    SearchWindow(pattern, stretch, searchEsds, widthsVary, fwhmDeg, work, work.found);
  DropKa2Companions(settings.ka2, work.found);
  if (series) TakeStartingLines(pattern, stretch, *settings.startingLines, work.found);
  PlanRegions(pattern, work.found, limits, work.plan);
  if (!series && settings.thresholdEsds > kLawSignificance)
    KeepLinesStandingOut(settings.thresholdEsds, work.found, work.plan);
}

// True when the law's widths at the two ends of the window differ so much that one filter width
// cannot serve them both.
bool WidthsVaryAcross(const input::PatternStore& pattern, const WidthLaw& law, int first, int last) {
  const float firstDeg = law.FwhmDegAt(pattern.twoThetaDeg[first]);
  const float lastDeg = law.FwhmDegAt(pattern.twoThetaDeg[last]);
  if (!(firstDeg > 0.0f) || !(lastDeg > 0.0f)) return false;
  return std::max(firstDeg, lastDeg) > kWidthLawSearchRatio * std::min(firstDeg, lastDeg);
}

// The starting fwhm of the start-up dialogue when it can be fitted; 0 (the measured width) when it
// is the default or narrower than two steps (a typed 1 reads as 0.000001), said on the console.
float UsableStartingFwhmDeg(records::Console& console, const input::PatternStore& pattern,
                            const input::RunOptions& options, int pointCount) {
  const float givenDeg = options.startingFwhmDeg;
  if (givenDeg == 0.0f) return 0.0f;
  // The mean step of the measured points; 0 when they do not rise.
  const float stepDeg =
      pointCount > 1 ? std::max(0.0f, static_cast<float>(input::MeanStepDeg(pattern, 1, pointCount))) : 0.0f;
  if (givenDeg >= kMinStartingFwhmSteps * stepDeg) return givenDeg;
  std::array<char, 160> text{};
  std::snprintf(text.data(), text.size(),
                "The starting fwhm %g is narrower than two steps (%g degrees): the measured widths are used.",
                static_cast<double>(givenDeg), static_cast<double>(kMinStartingFwhmSteps * stepDeg));
  console.Message(text.data());
  return 0.0f;
}

}  // namespace

void RunAutoSession(records::Console& console, const input::PatternStore& pattern,
                    const input::RunOptions& options, const AutoSessionSettings& settings,
                    RegionFitter& fitter, AutoSessionWork& work) {
  const int pointCount = std::max(0, input::MeasuredPointCount(pattern));
  const RegionLimits limits{1, pointCount, settings.maxPeaks, kMaxRegionPoints};
  const float givenFwhmDeg = UsableStartingFwhmDeg(console, pattern, options, pointCount);
  // Every window searches with the fwhm that the first window measured (or the one given), so that
  // windows overlap by the same filter width throughout.
  float fwhmHintDeg = givenFwhmDeg;
  work.refinedWidths.count = 0;
  SessionTally tally{work.refinedWidths};
  int windowStart = 1;
  while (pointCount > 0) {
    const int windowEnd = std::min(pointCount, windowStart + settings.windowSize);
    const SearchStretch stretch{windowStart, windowEnd, windowStart == 1, windowEnd >= pointCount};
    fwhmHintDeg = FitLawOfStandingLines(pattern, stretch, fwhmHintDeg, work);
    const bool widthsVary = WidthsVaryAcross(pattern, work.widthLaw, windowStart, windowEnd);
    PlanWindow(pattern, stretch, settings, widthsVary, fwhmHintDeg, limits, work);
    FindWeakerLines(pattern, stretch, settings, widthsVary, fwhmHintDeg, limits, work);
    if (!(fwhmHintDeg > 0.0f) && work.weaker.fwhmDeg > 0.0f) fwhmHintDeg = work.weaker.fwhmDeg;
    const WindowContext window{
        console,      pattern,    options,     settings, work, work.found, work.refinedWidths,
        givenFwhmDeg, pointCount, windowStart, windowEnd};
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
