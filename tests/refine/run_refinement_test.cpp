#include "refine/run_refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "profile/evaluate_profile.h"
#include "records/fatal_input_error.h"
#include "refine/job_file.h"
#include "refine/parameter_file.h"
#include "tests/refine/refine_test_support.h"

namespace refine {
namespace {

using refine_test::CapturedConsole;
using refine_test::FileExists;
using refine_test::MakeSyntheticJob;
using refine_test::PrivateWorkingDirectory;
using refine_test::ReadFileText;
using refine_test::SetAllFlagRecords;
using refine_test::SplitLines;
using refine_test::SyntheticModel;
using refine_test::WriteFileText;

class RunRefinementTest : public ::testing::Test {
 protected:
  // Writes the job, runs the engine and reads the whole parameter file back.
  const ParameterFileContents& Run(const JobDescription& job) {
    WriteJobFile(job);
    summary_ = RunRefinement(*engine_, console_.console());
    ReadParameterFile(job.parameterCount, job.pointCount, *results_);
    return *results_;
  }
  // Copies the refined values into the job, as the driver does between runs.
  static void TakeValues(const ParameterFileContents& results, JobDescription& job) {
    for (int i = 1; i <= job.parameterCount; ++i) job.parameters[i] = results.value[i];
  }
  int GofLines() { return console_.CountLines("GOF:"); }
  int SingularLines() { return console_.CountLines("Matrix Singular"); }

  PrivateWorkingDirectory directory_;
  CapturedConsole console_;
  std::unique_ptr<RefinementEngine> engine_ = std::make_unique<RefinementEngine>();
  std::unique_ptr<ParameterFileContents> results_ = std::make_unique<ParameterFileContents>();
  RefinementSummary summary_;  // of the last Run
};

SyntheticModel ThreePeaks() {
  SyntheticModel model;
  model.lowBackground = 120.0f;
  model.highBackground = 80.0f;
  model.fwhmDeg = 0.12f;
  model.eta = 0.45f;
  model.peaks = {{4000.0f, 20.5f}, {2500.0f, 20.9f}, {6000.0f, 21.4f}};
  model.pointCount = 200;
  model.firstTwoThetaDeg = 20.0f;
  model.twoThetaStepDeg = 0.01f;
  return model;
}

// Refines a noisy pattern of a known model from displaced starting values, run after run as a
// user would, and expects every parameter back within three of its esds.
void ExpectModelRecovered(const SyntheticModel& model, const ParameterFileContents& r,
                          const JobDescription& job) {
  const profile::ParameterVector truth = MakeSyntheticJob(model, 0, false)->parameters;
  for (int i = 1; i <= job.parameterCount; ++i) {
    EXPECT_GT(r.esd[i], 0.0f) << "parameter " << i;
    EXPECT_LT(std::fabs(r.value[i] - truth[i]), 3.0f * r.esd[i])
        << "parameter " << i << ": " << r.value[i] << " +- " << r.esd[i] << ", true " << truth[i];
  }
  EXPECT_GT(r.gof, 0.6f);
  EXPECT_LT(r.gof, 1.5f);
}

TEST_F(RunRefinementTest, RecoversASymmetricModelWithinItsEsds) {
  const SyntheticModel model = ThreePeaks();
  auto job = MakeSyntheticJob(model, 11, true);
  profile::ParameterVector& p = job->parameters;
  p[1] += 15.0f;
  p[2] -= 10.0f;
  p[3] = 0.1f;
  p[4] = 0.7f;
  for (int k = 1; k <= 3; ++k) {
    p[2 * k + 3] *= 0.8f;
    p[2 * k + 4] += 0.01f;
  }
  for (int run = 0; run < 3; ++run) TakeValues(Run(*job), *job);
  ExpectModelRecovered(model, Run(*job), *job);
  EXPECT_EQ(SingularLines(), 0);
}

TEST_F(RunRefinementTest, RecoversAnAsymmetricModelWithTheSampleHalfSize) {
  SyntheticModel model;
  model.lowBackground = 50.0f;
  model.highBackground = 50.0f;
  model.fwhmDeg = 0.08f;
  model.eta = 0.3f;
  model.peaks = {{3000.0f, 10.3f}, {5000.0f, 10.9f}, {2000.0f, 11.5f}};
  model.asymmetry = true;
  model.sampleHalfSizeMm = 2.0f;
  model.detectorHalfSizeMm = 2.0f;
  model.distanceMm = 200.0f;
  model.pointCount = 200;
  model.firstTwoThetaDeg = 10.0f;
  model.twoThetaStepDeg = 0.01f;
  auto job = MakeSyntheticJob(model, 5, false);
  profile::ParameterVector& p = job->parameters;
  p[3] = 0.09f;
  p[4] = 0.4f;
  for (int k = 1; k <= 3; ++k) p[2 * k + 4] += 0.005f;
  p[job->parameterCount] = 2.5f;
  for (int run = 0; run < 3; ++run) TakeValues(Run(*job), *job);
  ExpectModelRecovered(model, Run(*job), *job);
}

// Doublets, unresolved at 40 degrees and nearly resolved at 85: a job that carries the doublet
// record refines the model with the companions back to its truth. The same data refined as single
// lines, by the same engine right after, are fitted worse: the unresolved positions are pulled
// towards the companions, the resolved companions are left in the residuals.
TEST_F(RunRefinementTest, ADoubletJobRefinesTheLinesWithTheirCompanions) {
  for (const float firstDeg : {39.5f, 84.5f}) {
    SCOPED_TRACE(firstDeg);
    SyntheticModel model = ThreePeaks();
    model.firstTwoThetaDeg = firstDeg;
    model.peaks = {{4000.0f, firstDeg + 0.5f}, {6000.0f, firstDeg + 1.2f}};
    model.ka2 = {1.544414 / 1.540593, 0.5f};
    auto job = MakeSyntheticJob(model, 5, true);
    auto single = std::make_unique<JobDescription>(*job);
    single->ka2 = {};
    for (auto* fit : {job.get(), single.get()}) {
      for (int k = 1; k <= 2; ++k) fit->parameters[2 * k + 4] += 0.01f;
      for (int run = 0; run < 3; ++run) TakeValues(Run(*fit), *fit);
    }
    ExpectModelRecovered(model, Run(*job), *job);
    const ParameterFileContents& r = Run(*single);
    const bool pulled = r.value[6] - model.peaks[0].second > 3.0f * r.esd[6];
    EXPECT_TRUE(firstDeg < 60.0f ? pulled : r.gof > 3.0f)
        << "single lines: position 1 " << r.value[6] << " +- " << r.esd[6] << ", GOF " << r.gof;
  }
}

TEST_F(RunRefinementTest, WithoutFlagsOneCycleLeavesTheValuesAndGivesQOverN) {
  auto job = MakeSyntheticJob(ThreePeaks(), 3, true);
  job->parameters[7] = 2600.0f;  // not the model: the residuals are far from noise
  SetAllFlagRecords(*job, '0');
  const ParameterFileContents& r = Run(*job);
  EXPECT_EQ(GofLines(), 1);
  profile::ProfileSettings settings;
  settings.firstTwoThetaDeg = job->firstTwoThetaDeg;
  settings.twoThetaStepDeg = static_cast<float>(job->twoThetaStepDeg);  // as the engine reads it
  settings.parameterCount = job->parameterCount;
  auto rules = std::make_unique<profile::AsymmetryRules>();
  profile::DerivativeVector derivatives{};
  double q = 0.0;
  for (int i = 1; i <= job->pointCount; ++i) {
    const float t = job->firstTwoThetaDeg + static_cast<float>(i - 1) * settings.twoThetaStepDeg;
    const float calculated = profile::EvaluateProfile(job->parameters, t, derivatives, settings, *rules);
    EXPECT_NEAR(r.calculated[i], calculated, 1e-6 * std::fabs(calculated)) << i;
    const double residual = job->intensity[i] - calculated;
    q += residual * residual / (job->esd[i] * job->esd[i]);
  }
  EXPECT_NEAR(r.gof, q / job->pointCount, 1e-4 * q / job->pointCount);
  for (int i = 1; i <= job->parameterCount; ++i) {
    EXPECT_EQ(r.value[i], job->parameters[i]) << i;
    EXPECT_EQ(r.shift[i], 0.0f) << i;
    EXPECT_EQ(r.esd[i], 0.0f) << i;
  }
}

TEST_F(RunRefinementTest, WithoutEsdsTheWeightsComeFromTheIntensities) {
  auto job = MakeSyntheticJob(ThreePeaks(), 4, false);
  job->intensity[10] = 0.0f;
  job->intensity[11] = -4.0f;
  SetAllFlagRecords(*job, '0');
  const ParameterFileContents& r = Run(*job);
  double q = 0.0;
  for (int i = 1; i <= job->pointCount; ++i) {
    const double observed = job->intensity[i];
    const double residual = observed - r.calculated[i];
    q += residual * residual / (observed > 0.0 ? observed : 1.0);
  }
  EXPECT_NEAR(r.gof, q / job->pointCount, 1e-4 * q / job->pointCount);
}

// A background-only pattern fitted exactly: no residual, GOF 0, every esd 0. The peak of
// intensity 0 leaves the fwhm, eta and position without effect (zero derivatives): they are
// reported singular and come out unchanged. The run stops after cycle 1, so the later flag
// records, unreadable here, are never read.
TEST_F(RunRefinementTest, AnExactFitStopsAfterCycleOneWithZeroEsds) {
  SyntheticModel model;
  model.lowBackground = 100.0f;
  model.highBackground = 100.0f;
  model.peaks = {{0.0f, 20.5f}};
  model.pointCount = 50;
  auto job = MakeSyntheticJob(model, 0, true);
  job->flagRecords[0].fill('1');
  job->flagRecords[0][0] = '0';
  job->flagRecords[0][1] = '0';
  for (int r = 1; r < kFlagRecordCount; ++r) job->flagRecords[r].fill('x');
  const ParameterFileContents& r = Run(*job);
  EXPECT_EQ(GofLines(), 1);
  EXPECT_EQ(SingularLines(), 3);
  // The run names them by slot: the held backgrounds shift the matrix indexes by two.
  ASSERT_EQ(summary_.undeterminedCount, 3);
  EXPECT_EQ(summary_.undeterminedSlots[1], 3);
  EXPECT_EQ(summary_.undeterminedSlots[2], 4);
  EXPECT_EQ(summary_.undeterminedSlots[3], 6);
  EXPECT_EQ(summary_.stopReason, StopReason::SingularMatrix);
  EXPECT_EQ(summary_.cycleCount, 1);
  EXPECT_EQ(r.gof, 0.0f);
  for (int i = 1; i <= job->parameterCount; ++i) {
    EXPECT_EQ(r.value[i], job->parameters[i]) << i;
    EXPECT_EQ(r.shift[i], 0.0f) << i;
    EXPECT_EQ(r.esd[i], 0.0f) << i;
  }
}

// Started from converged values, a run whose first flag record holds the backgrounds stops after
// cycle 1: the backgrounds are never refined in it, the other parameters are.
TEST_F(RunRefinementTest, AConvergedJobWithTheBackgroundsHeldFirstStopsAfterCycleOne) {
  auto job = MakeSyntheticJob(ThreePeaks(), 14, true);
  for (int run = 0; run < 3; ++run) TakeValues(Run(*job), *job);
  job->flagRecords[0][0] = '0';
  job->flagRecords[0][1] = '0';
  const int gofLinesBefore = GofLines();
  const ParameterFileContents& r = Run(*job);
  EXPECT_EQ(GofLines() - gofLinesBefore, 1);
  EXPECT_EQ(summary_.stopReason, StopReason::Converged);
  EXPECT_EQ(summary_.cycleCount, 1);
  EXPECT_EQ(summary_.gof, r.gof);
  for (int i : {1, 2}) {
    EXPECT_EQ(r.value[i], job->parameters[i]) << i;
    EXPECT_EQ(r.shift[i], 0.0f) << i;
    EXPECT_EQ(r.esd[i], 0.0f) << i;
  }
  for (int i = 3; i <= job->parameterCount; ++i) {
    EXPECT_GT(r.esd[i], 0.0f) << i;
    EXPECT_LE(std::fabs(r.shift[i] / r.esd[i]), 0.1f) << i;
  }
}

// Far from convergence the run takes all seven cycles; cycles 5 to 7 keep the flags of the
// fourth record, which holds eta, while every record holds the backgrounds.
TEST_F(RunRefinementTest, AJobFarFromConvergenceRunsAllSevenCyclesWithTheLastFlagsKept) {
  SyntheticModel model = ThreePeaks();
  for (auto& peak : model.peaks) peak.first *= 50.0f;  // high counts: small esds
  auto job = MakeSyntheticJob(model, 9, true);
  for (int k = 1; k <= 3; ++k) job->parameters[2 * k + 4] += 0.03f;
  for (auto& record : job->flagRecords) {
    record[0] = '0';
    record[1] = '0';
  }
  job->flagRecords[3][3] = '0';
  const float startingEta = job->parameters[4];
  const ParameterFileContents& r = Run(*job);
  EXPECT_EQ(GofLines(), kMaxCycles);
  EXPECT_EQ(summary_.stopReason, StopReason::CycleLimit);
  EXPECT_EQ(summary_.cycleCount, kMaxCycles);
  EXPECT_EQ(summary_.gof, r.gof);
  for (int i = 1; i <= job->parameterCount; ++i) EXPECT_TRUE(std::isfinite(r.value[i])) << i;
  for (int i : {1, 2}) {
    EXPECT_EQ(r.value[i], job->parameters[i]) << i;
    EXPECT_EQ(r.esd[i], 0.0f) << i;
  }
  EXPECT_NE(r.value[4], startingEta);  // refined in cycles 1 to 3
  EXPECT_EQ(r.shift[4], 0.0f);
  EXPECT_EQ(r.esd[4], 0.0f);
  EXPECT_GT(r.esd[3], 0.0f);
}

TEST_F(RunRefinementTest, TwoPeaksInOnePlaceAreSingularAndTheRunGoesOn) {
  SyntheticModel model = ThreePeaks();
  model.peaks = {{3000.0f, 20.8f}, {3000.0f, 20.8f}};
  auto job = MakeSyntheticJob(model, 2, true);
  const ParameterFileContents& r = Run(*job);
  EXPECT_GE(SingularLines(), 1);
  EXPECT_GE(GofLines(), 1);
  EXPECT_TRUE(std::isfinite(r.gof));
}

TEST_F(RunRefinementTest, EsdsOfZeroAreReportedAndTheFitStaysFinite) {
  auto job = MakeSyntheticJob(ThreePeaks(), 6, true);
  job->esd[20] = 0.0f;
  job->esd[21] = 0.01f;
  SetAllFlagRecords(*job, '0');
  const ParameterFileContents& r = Run(*job);
  EXPECT_NE(console_.Text().find("Esds of 0 taken as 0.05:    2"), std::string::npos) << console_.Text();
  EXPECT_TRUE(std::isfinite(r.gof));
}

TEST_F(RunRefinementTest, TooFewPointsForTheRefinedParametersIsReported) {
  SyntheticModel model = ThreePeaks();
  model.pointCount = 6;
  model.peaks = {{4000.0f, 20.02f}, {2000.0f, 20.04f}};
  auto job = MakeSyntheticJob(model, 1, true);
  const ParameterFileContents& r = Run(*job);
  EXPECT_EQ(console_.CountLines("No more fit points than refined parameters"), 1);
  EXPECT_TRUE(std::isfinite(r.gof));
}

// The cycle of the first line of a run's console text that says a shift, value or esd was not
// finite (the GOF lines before it); 0 when there is none.
int FirstNonFiniteCycleShown(const std::string& consoleText) {
  int cycle = 0;
  for (const std::string& line : SplitLines(consoleText)) {
    if (line.starts_with("GOF:")) ++cycle;
    if (line.starts_with("Shift, value or esd not finite:")) return cycle;
  }
  return 0;
}

// A symmetric peak fitted with the asymmetry, sample half-size included, from rough starting values:
// the fit diverges and one esd grows beyond the 32-bit range. The parameter file must still read.
TEST_F(RunRefinementTest, ADivergingAsymmetricFitLeavesAReadableParameterFile) {
  WriteFileText(kJobFileName,
                "Diverging asymmetric fit\n"
                " 30    30  4  7   30.00000    0.02000   30.5800001 100.0   5.0\n"
                "    61.5    63.0    59.5    61.0    57.5    59.0    61.5    62.0    74.5   103.0\n"
                "   173.5   302.0   486.5   705.0   881.5   954.0   884.5   701.0   485.5   294.0\n"
                "   168.5   101.0    65.5    56.0    48.5    49.0    50.5    47.0    48.5    45.0\n"
                "      LOW  BKGD                              55.0000000     1.0\n"
                "      HIGH BKGD                              50.0000000     1.0\n"
                "      FWHM                                    0.1000000   0.001\n"
                "      ETA                                     0.5000000   0.001\n"
                "      INT. INT. 1                           250.0000000     5.0\n"
                "      POSITION 1                             30.2900009   0.001\n"
                "      Sample Size                             0.5000000   0.5\n"
                "0011111\n0011111\n0011111\n0011111\n");
  const RefinementSummary summary = RunRefinement(*engine_, console_.console());
  EXPECT_EQ(ReadFileText(kParameterFileName).find('*'), std::string::npos);
  ReadParameterFile(7, 30, *results_);
  for (int i = 1; i <= 7; ++i) {
    EXPECT_TRUE(std::isfinite(results_->value[i])) << i;
    EXPECT_TRUE(std::isfinite(results_->esd[i])) << i;
  }
  EXPECT_TRUE(summary.Diverged()) << console_.Text();
  EXPECT_EQ(summary.firstNonFiniteCycle, FirstNonFiniteCycleShown(console_.Text()));
}

// Two peaks marked at one two-theta, with starting intensities far from the data: the fit
// diverges. Each job once left a parameter file with asterisks in it, which the driver refused.
struct DivergingJob {
  const char* what;
  const char* text;
  int pointCount;
};

const DivergingJob kDivergingJobs[] = {
    // The undamped shift of INT. 2 can overflow to minus infinity in cycle 3 (it did with the
    // normal equations summed point by point; summed in lanes the fit ends there with huge but
    // finite values). The halving rule turns such a new value back into a finite one, while the
    // shift itself is recorded and must still be written readably.
    {"shift of minus infinity",
     "Two peaks in one place, shift overflows\n"
     " 40    40  4  8   30.00000    0.02000   30.7800010   0.0   0.0\n"
     "    74.0    66.0    57.0    58.0    60.0    59.0    56.0    63.0    54.0    76.0\n"
     "    84.0    72.0    81.0    76.0    77.0    74.0    77.0    79.0    92.0   103.0\n"
     "    97.0    97.0   109.0   113.0   128.0   149.0   158.0   183.0   227.0   304.0\n"
     "   441.0   646.0  1080.0  1846.0  3012.0  4200.0  4760.0  4142.0  2944.0  1888.0\n"
     "     8.6     8.1     7.5     7.6     7.7     7.7     7.5     7.9     7.3     8.7\n"
     "     9.2     8.5     9.0     8.7     8.8     8.6     8.8     8.9     9.6    10.1\n"
     "     9.8     9.8    10.4    10.6    11.3    12.2    12.6    13.5    15.1    17.4\n"
     "    21.0    25.4    32.9    43.0    54.9    64.8    69.0    64.4    54.3    43.5\n"
     "      LOW  BKGD                              50.0000000     1.0\n"
     "      HIGH BKGD                              50.0000000     1.0\n"
     "      FWHM                                    0.2000000   0.001\n"
     "      ETA                                     0.8000000   0.001\n"
     "      INT. INT. 1                          5553.1033847     5.0\n"
     "      POSITION 1                             30.7200000   0.001\n"
     "      INT. INT. 2                         25620.6469353     5.0\n"
     "      POSITION 2                             30.7200000   0.001\n"
     "001111110\n111111110\n111111110\n111111110\n",
     40},
    {"infinite GOF", refine_test::kGofOverflowJob, refine_test::kGofOverflowJobPoints},
};

// The summary of each run flags it from the cycle the console names, and at least one run is
// flagged.
TEST_F(RunRefinementTest, EveryDivergingJobLeavesAParameterFileThatReadsBack) {
  int diverged = 0;
  for (const DivergingJob& job : kDivergingJobs) {
    SCOPED_TRACE(job.what);
    WriteFileText(kJobFileName, job.text);
    const std::size_t consoleBefore = console_.Text().size();
    const RefinementSummary summary = RunRefinement(*engine_, console_.console());
    EXPECT_EQ(summary.firstNonFiniteCycle, FirstNonFiniteCycleShown(console_.Text().substr(consoleBefore)));
    diverged += summary.Diverged() ? 1 : 0;
    const std::string written = ReadFileText(kParameterFileName);
    EXPECT_EQ(written.find('*'), std::string::npos) << written;
    ReadParameterFile(8, job.pointCount, *results_);
    for (int i = 1; i <= 8; ++i) {
      EXPECT_TRUE(std::isfinite(results_->value[i])) << i;
      EXPECT_TRUE(std::isfinite(results_->shift[i])) << i;
      EXPECT_TRUE(std::isfinite(results_->esd[i])) << i;
    }
    EXPECT_TRUE(std::isfinite(results_->gof));
    for (int j = 1; j <= job.pointCount; ++j) EXPECT_TRUE(std::isfinite(results_->calculated[j])) << j;
  }
  EXPECT_GE(diverged, 1) << console_.Text();
}

TEST_F(RunRefinementTest, ThePointListingHoldsTheObservedIntensities) {
  auto job = MakeSyntheticJob(ThreePeaks(), 12, true);
  Run(*job);
  const std::vector<std::string> lines = SplitLines(ReadFileText(kPointListingName));
  ASSERT_EQ(lines.size(), 200u);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%10.4f%13.4f", 20.0f, job->intensity[1]);
  EXPECT_EQ(lines[0], expected);
  std::snprintf(expected, sizeof expected, "%10.4f%13.4f", 20.0f + 199 * 0.01f, job->intensity[200]);
  EXPECT_EQ(lines[199], expected);
}

TEST_F(RunRefinementTest, AMissingJobIsFatalAndLeavesTheParameterFileAlone) {
  WriteFileText(kParameterFileName, "earlier results\n");
  try {
    RunRefinement(*engine_, console_.console());
    ADD_FAILURE() << "missing job not reported";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::MissingFile);
    EXPECT_NE(error.report().find(kJobFileName), std::string::npos) << error.report();
  }
  EXPECT_EQ(ReadFileText(kParameterFileName), "earlier results\n");
}

TEST_F(RunRefinementTest, AnUnreadableJobIsFatalAndNothingIsWritten) {
  auto job = MakeSyntheticJob(ThreePeaks(), 12, true);
  job->intensity[15] = 2.0e6f;  // asterisks in the job
  WriteJobFile(*job);
  WriteFileText(kParameterFileName, "earlier results\n");
  try {
    RunRefinement(*engine_, console_.console());
    ADD_FAILURE() << "asterisks not reported";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::UnreadableField);
    EXPECT_NE(error.report().find("VORN.INP;1, record 4"), std::string::npos) << error.report();
  }
  EXPECT_EQ(ReadFileText(kParameterFileName), "earlier results\n");
  EXPECT_FALSE(FileExists(kPointListingName));
  EXPECT_EQ(GofLines(), 0);
}

TEST_F(RunRefinementTest, AnUnreadableFlagRecordIsFatalAndNothingIsWritten) {
  auto job = MakeSyntheticJob(ThreePeaks(), 12, true);
  for (auto& peak : job->flagRecords[0]) peak = '1';
  job->parameters[6] += 0.05f;  // cycle 1 does not converge
  for (int r = 1; r < kFlagRecordCount; ++r) job->flagRecords[r].fill('?');
  WriteJobFile(*job);
  RefinementSummary summary;
  try {
    RunRefinement(*engine_, console_.console(), summary);
    ADD_FAILURE() << "bad flag record not reported";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::UnreadableField);
  }
  EXPECT_EQ(GofLines(), 1);
  EXPECT_FALSE(FileExists(kParameterFileName));
  // The summary filled as the cycles went tells the cycle run before the fault and its GOF.
  EXPECT_EQ(summary.cycleCount, 1);
  EXPECT_GT(summary.gof, 0.0f);
}

}  // namespace
}  // namespace refine
