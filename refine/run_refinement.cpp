#include "refine/run_refinement.h"

#include "records/fatal_input_error.h"
#include "records/text_file.h"
#include "refine/least_squares_cycle.h"
#include "refine/point_listing.h"

namespace refine {
namespace {

using records::RecordLayout;
using records::TextFileWriter;

void ReportZeroEsds(const EngineJob& job, records::Console& console) {
  static const RecordLayout kZeroEsds(R"(" Esds of 0 taken as",F5.2,":",I5)");
  if (job.zeroEsdCount > 0) console.Write(kZeroEsds, {kSmallestJobEsd, job.zeroEsdCount});
}

void ReportGof(RefinementEngine& engine, records::Console& console, bool& degreesReported) {
  static const RecordLayout kGofLine(R"(" GOF:",F10.2)");
  bool noDegreesOfFreedom = false;
  engine.gof = GoodnessOfFit(engine.weightedSumOfSquares, engine.job.header.fitPointCount,
                             engine.refinedCount, noDegreesOfFreedom);
  if (noDegreesOfFreedom && !degreesReported) {
    console.Message("No more fit points than refined parameters: GOF is the weighted sum of squares");
    degreesReported = true;
  }
  console.Write(kGofLine, {engine.gof});
}

// Inverts the normal matrix and names, in the summary, the slots whose pivot was replaced in this
// cycle; the summary of the last cycle is the one the run returns.
void InvertAndReport(RefinementEngine& engine, records::Console& console, RefinementSummary& summary) {
  ReplacedPivots replaced{};
  const int replacedPivots = InvertSymmetricMatrix(engine.normalMatrix, engine.refinedCount, replaced);
  for (int k = 0; k < replacedPivots; ++k) console.Message("Matrix Singular");
  summary.undeterminedCount = 0;
  for (int m = 1; m <= engine.refinedCount; ++m) {
    if (replaced[m]) summary.undeterminedSlots[++summary.undeterminedCount] = engine.slotOfIndex[m];
  }
}

// Says how many slots of the cycle had a shift, value or esd that is not finite and how many of
// them kept their value (the others followed the update rule, a negative one halved), and notes
// the cycle in the summary.
void NoteNonFiniteSlots(const RefinementEngine& engine, records::Console& console,
                        RefinementSummary& summary) {
  static const RecordLayout kNonFinite(
      R"(" Shift, value or esd not finite:",I3," parameters; values kept:",I3)");
  if (engine.nonFiniteSlotCount == 0) return;
  console.Write(kNonFinite, {engine.nonFiniteSlotCount, engine.keptValueCount});
  if (summary.firstNonFiniteCycle == 0) summary.firstNonFiniteCycle = engine.cycle;
  summary.nonFiniteCount += engine.nonFiniteSlotCount;
}

// One cycle; returns true when every refined parameter has converged.
bool RunCycle(RefinementEngine& engine, records::RecordSource& jobFile, records::Console& console,
              bool& degreesReported, RefinementSummary& summary) {
  if (engine.cycle < engine.job.header.flagRecordCount) ReadFlagRecord(jobFile, engine.flags);
  ++engine.cycle;
  engine.damping = DampingFactor(engine.cycle);
  RenumberRefinedSlots(engine);
  AccumulateNormalEquations(engine);
  ReportGof(engine, console, degreesReported);
  ScaleToUnitDiagonal(engine);
  InvertAndReport(engine, console, summary);
  UnscaleInverse(engine);
  ComputeShifts(engine);
  const bool converged = UpdateParameters(engine);
  NoteNonFiniteSlots(engine, console, summary);
  summary.cycleCount = engine.cycle;
  summary.gof = engine.gof;
  return converged;
}

StopReason StopReasonOf(bool converged, const RefinementSummary& summary) {
  if (summary.undeterminedCount > 0) return StopReason::SingularMatrix;
  return converged ? StopReason::Converged : StopReason::CycleLimit;
}

}  // namespace

RefinementSummary RunRefinement(RefinementEngine& engine, records::Console& console) {
  RefinementSummary summary;
  RunRefinement(engine, console, summary);
  return summary;
}

void RunRefinement(RefinementEngine& engine, records::Console& console, RefinementSummary& summary) {
  summary = RefinementSummary{};
  records::TextFileReader jobFile;
  jobFile.OpenOrFail(kJobFileName);
  TextFileWriter parameterFile;
  parameterFile.OpenOrFail(kParameterFileName, TextFileWriter::Mode::ReplaceWhole);

  EngineJob& job = engine.job;
  ReadJobFile(jobFile, job);
  ReportZeroEsds(job, console);
  engine.settings = ProfileSettingsOf(job.header);

  engine.flags.fill(0);
  engine.cycle = 0;
  bool degreesReported = false;
  do {
    engine.converged = RunCycle(engine, jobFile, console, degreesReported, summary);
  } while (!engine.converged && engine.cycle < kMaxCycles);
  summary.stopReason = StopReasonOf(engine.converged, summary);

  const JobHeader& header = job.header;
  WriteParameterRecords(parameterFile, header.parameterCount, job.parameters, engine.appliedShift,
                        engine.parameterEsd, engine.gof, header.fitPointCount, engine.calculated);
  TextFileWriter listing;
  listing.OpenOrFail(kPointListingName, TextFileWriter::Mode::ReplaceWhole);
  WritePointListing(listing, header.firstTwoThetaDeg, header.twoThetaStepDeg, header.fitPointCount,
                    job.observed);
  jobFile.Close();
  // Both files whole before either is put in place, so that the pair always describes one job.
  records::CommitPairOrFail(parameterFile, listing);
}

}  // namespace refine
