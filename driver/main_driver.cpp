#include "driver/main_driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "autofit/auto_session.h"
#include "driver/answered_startup.h"
#include "driver/ka2_option.h"
#include "driver/peak_csv.h"
#include "driver/region_setup.h"
#include "driver/result_listings.h"
#include "driver/run_outputs.h"
#include "input/startup_dialogue.h"
#include "plot/peak_list.h"
#include "plot/plot_devices.h"
#include "plot/plot_state.h"
#include "plot/plot_view.h"
#include "plot/show_fit.h"
#include "records/directory_lock.h"
#include "records/fatal_input_error.h"
#include "records/record_layout.h"
#include "records/text_file.h"
#include "refine/job_file.h"
#include "refine/refinement_engine.h"
#include "refine/run_refinement.h"

namespace driver {
namespace {

// Width of the windows of the stepping option, degrees two-theta.
constexpr float kSteppingWindowDeg = 10.0f;

// The kept state of one run: what the start-up dialogue filled, the asymmetry settings, the window
// and region, the fit of the current region and the two listings.
struct RunState {
  input::PatternStore pattern;
  input::RunOptions options;
  input::ReaderState readers;
  AsymmetrySettings asymmetry;

  int windowStart = 1;
  int windowSize = 0;
  int regionFirstPoint = 0;
  int regionLastPoint = 0;
  std::array<float, kMaxParameters + 1> tickPositionsDeg{};
  std::array<float, kMaxParameters + 1> companionTickPositionsDeg{};
  profile::Ka2Doublet ka2;  // K-alpha-2 companions of every job; off without --ka2

  plot::PeakList peaks;
  RegionFit fit;
  DSpacingList dSpacings{};

  refine::RefinementSummary lastRunSummary;  // of the last taken run

  records::TextFileWriter resultsListing;
  records::TextFileWriter peakTable;
  bool resultsListingFailureReported = false;
  bool peakTableFailureReported = false;
};

// The states of the run between its start-up and its end at the exit key.
enum class Step { Window, Peaks, SetUp, Refinement, FitDisplay, RefitQuestion, NextRegion };

struct Session {
  records::Console& console;
  RunState& run;
  refine::RefinementEngine& engine;
  plot::PlotContext plot;
  RunOutputs* outputs = nullptr;  // the CSV table and the picture, when asked for
};

// True when the value is written in the layout's field without asterisks.
bool FitsField(const records::RecordLayout& layout, float value) {
  std::array<char, 64> text{};
  const std::size_t length = records::FormatRecord(text, layout, {value});
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '*') return false;
  }
  return true;
}

// The job header holds the detector half-size and the distance in F6.1 fields.
bool FitsJobHeader(float sizeMm) {
  static const records::RecordLayout kHeaderSize("F6.1");
  return FitsField(kHeaderSize, sizeMm);
}

void AskAsymmetrySizes(records::Console& console, AsymmetrySettings& asymmetry) {
  static const records::RecordLayout kThreeSizes("3F8.0");
  for (;;) {
    console.PutRecord(
        "$Enter ** HALF ** Width of Sample "
        "and Detector, and Src-Det Dist(mm):");
    console.Read(kThreeSizes,
                 {asymmetry.sampleHalfSizeMm, asymmetry.detectorHalfSizeMm, asymmetry.distanceMm});
    if (FitsJobHeader(asymmetry.detectorHalfSizeMm) && FitsJobHeader(asymmetry.distanceMm)) return;
    console.Message("The detector half size and the distance must lie between -999.9 and 9999.9 mm.");
  }
}

void AskAsymmetryQuestions(records::Console& console, AsymmetrySettings& asymmetry) {
  asymmetry.sampleSizeRefinement = 0;
  asymmetry.asymmetryWanted = 0;
  if (!console.AskYesDefaultNo("$Do you want an asymmetry correction (Y,<N>):")) return;
  asymmetry.asymmetryWanted = 1;
  AskAsymmetrySizes(console, asymmetry);
  if (console.AskYesDefaultNo("$Do you want to refine the Sample Half "
                              "Width (Y,<N>): ")) {
    asymmetry.sampleSizeRefinement = 1;
  }
}

// Number of points in a window of the stepping option, from the pattern's first step; the whole
// pattern when the option is off or the step gives no usable window.
int WindowSize(records::Console& console, const RunState& run) {
  const int pointCount = run.pattern.pointCount;
  if (run.options.steppingOption != 1) return pointCount;
  const float firstStepDeg = run.pattern.twoThetaDeg[2] - run.pattern.twoThetaDeg[1];
  if (!(firstStepDeg > 0.0f)) {
    console.Message("The first two points do not rise in two-theta: the whole pattern is shown at once.");
    return pointCount;
  }
  const float pointsPerWindow = kSteppingWindowDeg / firstStepDeg;
  if (pointsPerWindow >= static_cast<float>(pointCount)) return pointCount;
  // Truncated, not rounded; a window spans at least two points.
  const int size = static_cast<int>(pointsPerWindow);
  return size < 1 ? 1 : size;
}

// Why the region chosen cannot be fitted, or nullptr when it can. The region choice already keeps
// the edges on the stretch and the region within 2 to 999 points; what is left is a value that the
// job file's F8.1 fields cannot hold.
const char* RegionRefusal(const RunState& run, int leftEdge, int rightEdge) {
  static const records::RecordLayout kJobValue("F8.1");
  for (int i = leftEdge; i <= rightEdge; ++i) {
    if (!FitsField(kJobValue, run.pattern.intensity[i]) ||
        (run.pattern.esdsPresent == 1 && !FitsField(kJobValue, run.pattern.esd[i]))) {
      return "An intensity or esd of the region is too large for the job file: choose another region.";
    }
  }
  return nullptr;
}

// Tells the user, once per file, that a listing has stopped taking records (a full disk, a file-size
// limit), with the system's reason, so that no loss of results goes unseen.
void ReportWriteFailure(records::Console& console, const records::TextFileWriter& file, const char* name,
                        bool& reported) {
  if (reported || !file.HasFailed()) return;
  std::array<char, 160> text{};
  std::snprintf(text.data(), text.size(), "**** Records could not be written to %s: %s ****", name,
                std::strerror(file.ErrorNumber()));
  console.Message(text.data());
  reported = true;
}

void PlotPattern(Session& session, int first, int last, int mode) {
  int leftEdge = session.run.regionFirstPoint;
  int rightEdge = session.run.regionLastPoint;
  plot::PlotView(session.plot, session.run.pattern.twoThetaDeg.data(), session.run.pattern.intensity.data(),
                 first, last, leftEdge, rightEdge, mode);
  if (mode == plot::kModeChooseRegion) {
    session.run.regionFirstPoint = leftEdge;
    session.run.regionLastPoint = rightEdge;
  }
}

Step ChooseRegion(Session& session) {
  RunState& run = session.run;
  if (run.windowStart >= run.pattern.pointCount) {
    session.console.Message("End of the pattern: the windows start again at its first point.");
    run.windowStart = 1;
  }
  const int windowEnd = std::min(run.windowStart + run.windowSize, run.pattern.pointCount);
  PlotPattern(session, run.windowStart, windowEnd, plot::kModeChooseRegion);
  if (const char* refusal = RegionRefusal(run, run.regionFirstPoint, run.regionLastPoint)) {
    session.console.Message(refusal);
    return Step::Window;
  }
  return Step::Peaks;
}

Step MarkPeaks(Session& session) {
  RunState& run = session.run;
  PlotPattern(session, run.regionFirstPoint, run.regionLastPoint, plot::kModeMarkPeaks);
  // The peak question keeps the count within 0 .. the peaks a fit of this run holds.
  return run.peaks.count == 0 ? Step::Window : Step::SetUp;
}

Step SetUp(Session& session) {
  RunState& run = session.run;
  SetUpRegion(run.pattern, run.regionFirstPoint, run.regionLastPoint, run.peaks, run.options.startingFwhmDeg,
              run.fit);
  session.console.Clear();
  return Step::Refinement;
}

// True when every parameter value of the job is written in its F19.7 field without asterisks,
// which the engine could not read back.
bool ParametersFitJobFile(const refine::JobDescription& job) {
  static const records::RecordLayout kParameterValue("F19.7");
  for (int i = 1; i <= job.parameterCount; ++i) {
    if (!FitsField(kParameterValue, job.parameters[i])) return false;
  }
  return true;
}

// Why the results of a run whose shifts or esds were not finite are not taken.
void ReportDivergedRun(records::Console& console, const refine::RefinementSummary& summary) {
  std::array<char, 160> text{};
  std::snprintf(text.data(), text.size(), "The fit has diverged: %s, so its results are not taken.",
                refine::DescribeDivergence(summary).data());
  console.Message(text.data());
}

// One run. A fit that has diverged so far that its values no longer fit the exchange files is not
// run, and one whose run had a shift, value or esd that was not finite, or whose results cannot be
// read back, is not taken: the fit, its values and its last taken run stay as they were, and the
// session goes on at the next question, so that the user can refit the region.
// True when the run's results were taken.
bool RunOneRefinement(Session& session) {
  RunState& run = session.run;
  refine::JobDescription job = ComposeJob(run.fit, run.pattern.title, run.asymmetry);
  job.ka2 = run.ka2;
  if (!ParametersFitJobFile(job)) {
    session.console.Message(
        "The fit has diverged: a parameter no longer fits the job file, so no run is made.");
    return false;
  }
  refine::WriteJobFile(job);
  RecordJobWritten(job, run.fit);
  session.console.PutRecord(" Least-Squares Calculation Running");
  const refine::RefinementSummary summary = refine::RunRefinement(session.engine, session.console);
  if (summary.Diverged()) {
    ReportDivergedRun(session.console, summary);
    run.fit.parameterFileHoldsTakenRun = false;
    return false;
  }
  if (!ReadResults(run.fit, run.asymmetry)) {
    session.console.Message("The fit has diverged: its results cannot be read back and are not taken.");
    return false;
  }
  run.lastRunSummary = summary;
  const TakenRun& taken = run.fit.taken;
  WriteRunResults(run.resultsListing, session.console, taken);
  WriteUndeterminedParameters(session.console, taken, summary);
  ReportWriteFailure(session.console, run.resultsListing, kResultsListingName,
                     run.resultsListingFailureReported);
  if (run.options.peakTableWanted == 1) ComputeDSpacings(taken, run.options, run.dSpacings);
  return true;
}

// A series of runs, each starting from the values the run before refined.
Step RunSeries(Session& session) {
  OpenResultsListing(session.run.resultsListing);
  for (;;) {
    RunOneRefinement(session);
    session.console.WriteEmptyRecord();
    if (!session.console.AskNoDefaultYes("$Do You wish more Least-Squares Cycles (<Y>,N)?  ")) {
      return Step::FitDisplay;
    }
  }
}

// What the fit display shows of the region's last taken run.
plot::FitDisplayData DisplayOfTakenRun(const RegionFit& fit, const float* tickPositionsDeg) {
  const TakenRun& taken = fit.taken;
  plot::FitDisplayData display;
  display.observed = fit.intensity.data();
  display.tickPositionsDeg = tickPositionsDeg;
  display.peakCount = taken.peakCount;
  display.parameterFileHoldsFit = fit.parameterFileHoldsTakenRun;
  display.parameterCount = taken.parameterCount;
  display.asymmetryInForce = taken.jobAsymmetryFlag;
  display.sampleSizeRefined = taken.asymmetry.sampleSizeRefinement;
  display.sampleHalfSizeMm = taken.asymmetry.sampleHalfSizeMm;
  display.detectorHalfSizeMm = taken.asymmetry.detectorHalfSizeMm;
  display.distanceMm = taken.asymmetry.distanceMm;
  return display;
}

// The ticks at the taken run's refined positions less the zero point, and what the fit display
// shows of that run.
plot::FitDisplayData FitDisplay(RunState& run) {
  const TakenRun& taken = run.fit.taken;
  for (int k = 1; k <= taken.peakCount; ++k) {
    run.tickPositionsDeg[k] = taken.values[profile::PositionSlot(k)] - run.options.zeroPointDeg;
  }
  plot::FitDisplayData display = DisplayOfTakenRun(run.fit, run.tickPositionsDeg.data());
  display.companionCount = CompanionPositions(taken, run.options.zeroPointDeg, run.companionTickPositionsDeg);
  display.companionTickPositionsDeg = run.companionTickPositionsDeg.data();
  return display;
}

// The fit display shows the region's last taken run, and only that: without one there is nothing
// of this region to show, and the refit question follows at once.
Step ShowFit(Session& session) {
  RunState& run = session.run;
  RegionFit& fit = run.fit;
  if (!fit.hasTakenRun) {
    session.console.Message("No run of this region has been taken: there is no fit to show.");
    return Step::RefitQuestion;
  }
  if (fit.taken.peakCount < PeakCount(fit)) {
    session.console.Message("The fit shown is the last run taken: the lines added since it are not refined.");
  }
  const int savedPeakCount = run.peaks.count;
  const plot::FitDisplayData display = FitDisplay(run);
  session.plot.fit = &display;
  int leftEdge = 0;
  int rightEdge = 0;
  plot::PlotView(session.plot, fit.twoThetaDeg.data(), fit.taken.calculated.data(), 1, fit.pointCount,
                 leftEdge, rightEdge, plot::kModeShowFit);
  session.plot.fit = nullptr;
  // The fit display adds at most one peak, and none beyond what a fit holds.
  if (run.peaks.count == savedPeakCount) return Step::RefitQuestion;
  AddPeak(run.peaks, fit);
  return Step::Refinement;
}

// New sizes for a refit: each value above zero replaces the old one.
void AskNewAsymmetrySizes(records::Console& console, AsymmetrySettings& asymmetry) {
  static const records::RecordLayout kThreeSizes("3F10.0");
  for (;;) {
    float sampleMm = 0.0f;
    float detectorMm = 0.0f;
    float distanceMm = 0.0f;
    console.PutRecord(
        "$Type New Values for Sample and Detector "
        "Half Sizes, SDdist(mm):");
    console.Read(kThreeSizes, {sampleMm, detectorMm, distanceMm});
    if ((detectorMm > 0.0f && !FitsJobHeader(detectorMm)) ||
        (distanceMm > 0.0f && !FitsJobHeader(distanceMm))) {
      console.Message("The detector half size and the distance must lie below 9999.9 mm.");
      continue;
    }
    if (sampleMm > 0.0f) asymmetry.sampleHalfSizeMm = sampleMm;
    if (detectorMm > 0.0f) asymmetry.detectorHalfSizeMm = detectorMm;
    if (distanceMm > 0.0f) asymmetry.distanceMm = distanceMm;
    return;
  }
}

Step AskRefit(Session& session) {
  records::Console& console = session.console;
  RunState& run = session.run;
  console.WriteEmptyRecord();
  if (!console.AskYesDefaultNo("$Refit the same region (Y,<N>)?  ")) return Step::NextRegion;
  if (run.asymmetry.asymmetryWanted == 1) {
    AskNewAsymmetrySizes(console, run.asymmetry);
    run.asymmetry.sampleSizeRefinement =
        console.AskYesDefaultNo("$Do you want to refine the Sample Size (Y,<N>):") ? 1 : 0;
  }
  // A refit after a symmetric job starts with a first run again.
  if (run.fit.jobAsymmetryFlag == 0) run.fit.firstRunPending = 1;
  if (console.AskYesDefaultNo("$Continue with Same Parameters (Y,<N>):")) return Step::Refinement;
  return Step::Peaks;
}

// The peak-table rows of an accepted region, from its last taken run.
void AppendAcceptedRegion(Session& session) {
  RunState& run = session.run;
  if (session.outputs != nullptr) {
    NoteRegionAccepted(*session.outputs, run.pattern, run.options, run.regionFirstPoint, run.regionLastPoint,
                       run.fit);
  }
  if (run.options.peakTableWanted != 1) return;
  AppendPeakRows(run.peakTable, run.fit.taken, run.options, run.dSpacings);
  ReportWriteFailure(session.console, run.peakTable, kPeakTableName, run.peakTableFailureReported);
}

// Accepts the region: its rows come from its last taken run. A region without one is not
// accepted, and the region choice of the same window follows.
Step NextRegion(Session& session) {
  RunState& run = session.run;
  if (!run.fit.hasTakenRun) {
    session.console.Message("No run of this region has been taken: it cannot be accepted.");
    return Step::Window;
  }
  AppendAcceptedRegion(session);
  run.windowStart = run.options.steppingOption == 1 ? run.regionLastPoint : 1;
  return Step::Window;
}

Step Advance(Session& session, Step step) {
  switch (step) {
    case Step::Window:
      return ChooseRegion(session);
    case Step::Peaks:
      return MarkPeaks(session);
    case Step::SetUp:
      return SetUp(session);
    case Step::Refinement:
      return RunSeries(session);
    case Step::FitDisplay:
      return ShowFit(session);
    case Step::RefitQuestion:
      return AskRefit(session);
    case Step::NextRegion:
      return NextRegion(session);
  }
  return Step::Window;
}

static_assert(autofit::kRegionCapacity >= kRegionCapacity,
              "a region's calculated profile fits the automatic session's run");

// What the automatic session reads of the region's last taken run.
void CopyTakenRun(const TakenRun& taken, const refine::RefinementSummary& summary, int pointCount,
                  autofit::FitRun& into) {
  into.peakCount = taken.peakCount;
  into.parameterCount = taken.parameterCount;
  into.values = taken.values;
  into.esds = taken.esds;
  into.shiftOverEsd = taken.shiftOverEsd;
  into.gof = taken.gof;
  into.undeterminedCount = summary.undeterminedCount;
  into.undeterminedSlots = summary.undeterminedSlots;
  into.pointCount = pointCount;
  std::copy_n(taken.calculated.begin(), pointCount + 1, into.calculated.begin());
}

// The driver's steps for the automatic session: the same set-up, runs and peak-table rows as at
// the cursor, without the questions and without clearing the console.
class SessionRegionFitter final : public autofit::RegionFitter {
 public:
  explicit SessionRegionFitter(Session& session) : session_(session) {}

  bool SetUp(int firstPoint, int lastPoint, const plot::PeakList& peaks,
             const autofit::RegionStart& start) override {
    RunState& run = session_.run;
    const char* refusal = RegionRefusal(run, firstPoint, lastPoint);
    if (refusal != nullptr) {
      session_.console.Message(refusal);
      return false;
    }
    run.regionFirstPoint = firstPoint;
    run.regionLastPoint = lastPoint;
    run.peaks = peaks;
    try {
      SetUpRegion(run.pattern, firstPoint, lastPoint, run.peaks, start.fwhmDeg, run.fit);
    } catch (const std::logic_error& refused) {
      // A region or peak count the set-up cannot take: reported, and the session goes on.
      session_.console.Message(refused.what());
      return false;
    }
    etaHeldInFirstRun_ = start.holdEtaFirstRun && !start.holdShape;
    if (start.holdEtaFirstRun || start.holdShape) HoldSlot(run.fit, autofit::kEtaSlot, start.eta);
    if ((start.holdShape || start.holdEtaFirstRun) && start.fwhmDeg > 0.0f) {
      HoldSlot(run.fit, autofit::kFwhmSlot, start.fwhmDeg);
    }
    OpenResultsListing(run.resultsListing);
    return true;
  }
  bool RunOnce() override {
    bool taken = false;
    try {
      taken = RunOneRefinement(session_);
    } catch (const std::logic_error& refused) {
      // A job the set-up cannot compose: reported, and the run refused.
      session_.console.Message(refused.what());
    }
    session_.console.WriteEmptyRecord();
    // Eta held for the first run is refined from the second on.
    if (etaHeldInFirstRun_) {
      session_.run.fit.standardFlags[autofit::kEtaSlot - 1] = '1';
      session_.run.fit.standardFlags[autofit::kFwhmSlot - 1] = '1';
      etaHeldInFirstRun_ = false;
    }
    if (taken)
      CopyTakenRun(session_.run.fit.taken, session_.run.lastRunSummary, session_.run.fit.pointCount,
                   lastRun_);
    return taken;
  }
  const autofit::FitRun& LastRun() const override { return lastRun_; }
  void Show() override {
    RunState& run = session_.run;
    const plot::FitDisplayData display = FitDisplay(run);
    session_.plot.fit = &display;
    plot::DrawFitOnScreen(session_.plot, run.fit.twoThetaDeg.data(), run.fit.taken.calculated.data(), 1,
                          run.fit.pointCount);
    session_.plot.fit = nullptr;
  }
  void Accept() override { AppendAcceptedRegion(session_); }
  void BeginRegion(int regionNumber, int firstPoint, int lastPoint) override {
    if (session_.outputs != nullptr) NoteRegionBegun(*session_.outputs, regionNumber, firstPoint, lastPoint);
  }
  void LeaveOut() override {
    if (session_.outputs != nullptr) NoteRegionLeftOut(*session_.outputs);
  }

 private:
  // The slot starts at value and is held in every cycle, until its standard flag is set again.
  static void HoldSlot(RegionFit& fit, int slot, float value) {
    fit.values[slot] = value;
    fit.firstRunFlags[slot - 1] = '0';
    fit.standardFlags[slot - 1] = '0';
  }

  Session& session_;
  bool etaHeldInFirstRun_ = false;
  autofit::FitRun lastRun_;
};

void RunAutomatically(const CommandLine& commandLine, Session& session) {
  RunState& run = session.run;
  autofit::AutoSessionSettings settings;
  if (commandLine.peakThresholdEsds > 0.0f) settings.thresholdEsds = commandLine.peakThresholdEsds;
  settings.windowSize = run.windowSize;
  settings.maxPeaks = MaxPeaksPerFit(run.asymmetry);
  settings.drawFits = !commandLine.devices.screenDevice.empty();
  settings.ka2 = run.ka2;
  auto startingLines = std::make_unique<autofit::StartingLines>();
  if (!commandLine.startingLinesCsv.empty()) {
    ReadStartingLines(commandLine.startingLinesCsv, run.options.zeroPointDeg, *startingLines);
    settings.startingLines = startingLines.get();
  }
  auto work = std::make_unique<autofit::AutoSessionWork>();
  auto fitter = std::make_unique<SessionRegionFitter>(session);
  autofit::RunAutoSession(session.console, run.pattern, run.options, settings, *fitter, *work);
}

// Adds the records the two listings lost to the program's tally when the run ends, on every way out.
struct LostRecordCollector {
  records::LostRecords& lost;
  const RunState& run;
  LostRecordCollector(records::LostRecords& lostRecords, const RunState& runState)
      : lost(lostRecords), run(runState) {}
  ~LostRecordCollector() {
    records::NoteLostRecords(lost, run.resultsListing);
    records::NoteLostRecords(lost, run.peakTable);
  }
  LostRecordCollector(const LostRecordCollector&) = delete;
  LostRecordCollector& operator=(const LostRecordCollector&) = delete;
};

}  // namespace

void RunMainDriver(const CommandLine& commandLine, records::Console& console, records::LostRecords& lost) {
  // Held to the very end, after the listings have closed.
  records::DirectoryLock outputLock;
  // Everything large is allocated once, here, before the first refinement.
  auto run = std::make_unique<RunState>();
  const LostRecordCollector collector(lost, *run);
  auto engine = std::make_unique<refine::RefinementEngine>();
  auto plotState = std::make_unique<plot::PlotState>();
  plotState->options = commandLine.devices;
  // No window opens in an automatic session.
  if (commandLine.autoSession && plotState->options.screenDevice.empty()) {
    plotState->options.screenDevice = plot::kNullDevice;
  }

  std::unique_ptr<RunOutputs> outputs = PrepareRunOutputs(commandLine.outputs, plotState->options);
  const bool answered = !commandLine.startup.patternFile.empty();
  if (answered) {
    StartFromAnswers(console, commandLine.startup, run->pattern, run->options, run->readers, run->asymmetry);
  } else {
    input::RunStartupDialogue(console, run->pattern, run->options, run->readers);
  }
  run->ka2 = DoubletOfRun(commandLine.ka2, run->options);
  if (run->pattern.pointCount < kMinRegionPoints) {
    console.Message("The pattern holds fewer than 2 points: there is nothing to fit.");
    throw records::StopProgram{};
  }
  if (!answered) AskAsymmetryQuestions(console, run->asymmetry);
  if (!commandLine.outputs.directory.empty()) EnterOutputDirectory(commandLine.outputs.directory, outputLock);
  if (run->options.peakTableWanted == 1) {
    CreatePeakTable(run->peakTable, run->pattern, run->options);
    ReportWriteFailure(console, run->peakTable, kPeakTableName, run->peakTableFailureReported);
  }

  Session session{
      console, *run, *engine,
      plot::PlotContext{console, run->pattern, run->peaks, *plotState, MaxPeaksPerFit(run->asymmetry)},
      outputs.get()};
  int unusedEdge = 0;
  plot::PlotView(session.plot, run->pattern.twoThetaDeg.data(), run->pattern.intensity.data(), 1,
                 run->pattern.pointCount, unusedEdge, unusedEdge, plot::kModeInitialise);

  run->windowStart = 1;
  run->windowSize = WindowSize(console, *run);
  if (commandLine.autoSession) {
    RunAutomatically(commandLine, session);
    if (outputs) FinishRunOutputs(*outputs, console, run->pattern, *plotState);
    return;
  }
  Step step = Step::Window;
  try {
    for (;;) step = Advance(session, step);
  } catch (const records::StopProgram&) {
    if (outputs) FinishRunOutputs(*outputs, console, run->pattern, *plotState);
    throw;
  }
}

}  // namespace driver
