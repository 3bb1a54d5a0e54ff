// Whole-program sessions on synthetic patterns whose peaks are known: replies piped to standard
// input, cursor reads from a script, the listing, the peak table and the job file read back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

namespace {

using sessiontest::Occurrences;
using sessiontest::Pick;
using sessiontest::ResultBlock;
using sessiontest::With;

constexpr double kWavelength = 1.5406;
constexpr double kTrueFirstDeg = 30.0;
constexpr double kTrueSecondDeg = 30.25;

sessiontest::SyntheticPattern OverlappingPair() {
  sessiontest::SyntheticPattern pattern;
  pattern.peaks = {{kTrueFirstDeg, 20000.0}, {kTrueSecondDeg, 8000.0}};
  return pattern;
}

struct SessionResult {
  support::StepfitRun run;
  std::string listing;
  std::string peakTable;
  std::string job;
  std::vector<ResultBlock> blocks;
};

SessionResult RunSession(const sessiontest::SyntheticPattern& pattern,
                         const std::vector<std::string>& replies, const std::vector<Pick>& picks) {
  support::StepfitSession session;
  session.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(pattern));
  session.WriteFile("picks.txt", sessiontest::CursorScript(picks));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  SessionResult result;
  result.run = session.Run(sessiontest::JoinReplies(replies), options);
  if (session.HasFile("VORN.out;1")) result.listing = session.ReadFile("VORN.out;1");
  if (session.HasFile("VORN.pks")) result.peakTable = session.ReadFile("VORN.pks");
  if (session.HasFile("VORN.INP;1")) result.job = session.ReadFile("VORN.INP;1");
  result.blocks = sessiontest::ParseListing(result.listing);
  return result;
}

// The console shows every listing record less its first column, in the same order.
void ExpectListingEchoedOnConsole(const SessionResult& result) {
  const std::vector<std::string> shown = sessiontest::Lines(result.run.transcript);
  std::size_t from = 0;
  for (const ResultBlock& block : result.blocks) {
    bool found = false;
    for (std::size_t start = from; start + block.records.size() <= shown.size() && !found; ++start) {
      bool all = true;
      for (std::size_t r = 0; r < block.records.size() && all; ++r) {
        const std::string& record = block.records[r];
        all = shown[start + r] == (record.empty() ? "" : record.substr(1));
      }
      if (all) {
        found = true;
        from = start + block.records.size();
      }
    }
    EXPECT_TRUE(found) << "block beginning \"" << block.records.front()
                       << "\" is not on the console as written";
  }
}

const sessiontest::ResultRecord& Parameter(const ResultBlock& block, const std::string& name) {
  for (const auto& record : block.parameters) {
    if (record.name == name) return record;
  }
  static const sessiontest::ResultRecord kMissing{"missing", NAN, NAN, NAN};
  ADD_FAILURE() << "no record " << name;
  return kMissing;
}

double Spacing(double twoThetaDeg) { return kWavelength / (2.0 * std::sin(twoThetaDeg * M_PI / 360.0)); }

TEST(SessionTest, TwoOverlappingPeaksRefineToTheirTruePositionsInASeriesOfRuns) {
  const SessionResult result = RunSession(
      OverlappingPair(),
      With(sessiontest::StartReplies("pattern.dat", 0.0, false), {"n", "2", "y", "y", "n", "n", "n", "n"}),
      sessiontest::OverlappingPairPicksThenExit());
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  ASSERT_EQ(result.blocks.size(), 3u);
  for (const ResultBlock& block : result.blocks) {
    ASSERT_EQ(block.records.size(), 11u);  // 2n + 7 records for two peaks
    EXPECT_EQ(block.records[1], " PARAMETER      VALUE       SIGMA     DELTA/SIGMA");
    EXPECT_EQ(block.records[2], "");
    ASSERT_EQ(block.parameters.size(), 8u);
    for (const auto& record : block.parameters) EXPECT_EQ(record.name[9 - 1], ' ');
  }
  ExpectListingEchoedOnConsole(result);

  const ResultBlock& last = result.blocks.back();
  const auto& first = Parameter(last, " POS. 1  ");
  const auto& second = Parameter(last, " POS. 2  ");
  EXPECT_NEAR(first.value, kTrueFirstDeg, 3.0 * first.esd);
  EXPECT_NEAR(second.value, kTrueSecondDeg, 3.0 * second.esd);
  EXPECT_GT(first.esd, 0.0);
  EXPECT_NEAR(Parameter(last, " INT. 1  ").value, 20000.0, 3.0 * Parameter(last, " INT. 1  ").esd);
  EXPECT_NEAR(Parameter(last, " FWHM    ").value, 0.1, 3.0 * Parameter(last, " FWHM    ").esd);
  EXPECT_LT(last.gof, 2.0);

  // Each run starts from the values the run before refined: the last job holds the second run's values.
  const std::vector<double> jobValues = sessiontest::JobParameterValues(result.job);
  ASSERT_EQ(jobValues.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_NEAR(jobValues[i], result.blocks[1].parameters[i].value, 1e-5) << i;
  for (const std::string& flags : sessiontest::JobFlagRecords(result.job)) EXPECT_EQ(flags, "111111110");

  // The peak table, column for column against the listing, and its d-spacings against the truth.
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(result.peakTable);
  ASSERT_EQ(rows.size(), 2u);
  const double truePositions[] = {kTrueFirstDeg, kTrueSecondDeg};
  for (int k = 0; k < 2; ++k) {
    const sessiontest::PeakRow& row = rows[static_cast<std::size_t>(k)];
    const std::string peak = std::to_string(k + 1);
    const auto& position = Parameter(last, " POS. " + peak + "  ");
    const auto& intensity = Parameter(last, " INT. " + peak + "  ");
    EXPECT_EQ(row.text.size(), 77u);
    EXPECT_EQ(row.text.substr(0, 20),
              last.records[8 + 2 * k].substr(12, 10) + last.records[8 + 2 * k].substr(25, 10));
    EXPECT_NEAR(row.intensity, intensity.value, 1e-4);
    EXPECT_NEAR(row.sigmaIntensity, intensity.esd, 1e-4);
    EXPECT_NEAR(row.fwhmDeg, Parameter(last, " FWHM    ").value, 1e-5);
    EXPECT_NEAR(row.d, Spacing(row.twoThetaDeg), 2e-5);
    // d moves by d / (2 tan theta) per radian of two-theta.
    const double dEsd = Spacing(truePositions[k]) / (2.0 * std::tan(truePositions[k] * M_PI / 360.0)) *
                        (position.esd * M_PI / 180.0);
    EXPECT_NEAR(row.d, Spacing(truePositions[k]), 3.0 * dEsd + 1e-5);
    // q comes from the unrounded d; d is shown to 5 decimals.
    EXPECT_NEAR(row.q, 1.0 / (row.d * row.d), 2.0 * 0.5e-5 / row.d * row.q + 1e-8);
  }
}

TEST(SessionTest, AZeroPointMovesThePeakTableAndTheTicksButNotTheListing) {
  const SessionResult result =
      RunSession(OverlappingPair(),
                 With(sessiontest::StartReplies("pattern.dat", 0.05, false), {"n", "2", "n", "n", "n", "n"}),
                 sessiontest::OverlappingPairPicksThenExit());
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe();
  ASSERT_EQ(result.blocks.size(), 1u);
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(result.peakTable);
  ASSERT_EQ(rows.size(), 2u);
  const double refined = Parameter(result.blocks[0], " POS. 1  ").value;
  EXPECT_NEAR(rows[0].twoThetaDeg, refined - 0.05, 1.5e-5);
  EXPECT_NEAR(rows[0].d, Spacing(refined - 0.05), 2e-5);
  EXPECT_EQ(sessiontest::Lines(result.peakTable)[4],
            "     2-theta values corrected by subtracting    0.050000 degrees");
}

TEST(SessionTest, ARefitWithNewAsymmetryValuesCarriesThemIntoTheNextJobs) {
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies = With(replies, {"y", "     1.0     5.0   200.0", "n"});  // asymmetry, sizes, sample size held
  replies = With(replies, {"2", "y", "n", "n", "n"});               // two runs, no hardcopy, no added line
  replies =
      With(replies, {"y", "       0.8         0        -1", "y", "y"});  // refit: sample 0.8 only, refine it
  replies = With(replies, {"n", "n", "n", "n"});
  const SessionResult result =
      RunSession(OverlappingPair(), replies, sessiontest::OverlappingPairPicksThenExit());
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  ASSERT_EQ(result.blocks.size(), 3u);
  // The first run of the region is symmetric: no asymmetry record follows it.
  EXPECT_EQ(result.blocks[0].records.size(), 11u);
  ASSERT_EQ(result.blocks[1].records.size(), 12u);
  EXPECT_EQ(result.blocks[1].records[11],
            " Sample Half Size:  1.0, Detector Half Size:  5.0, Distance:   200.0");
  ASSERT_EQ(result.blocks[2].records.size(), 13u);
  EXPECT_EQ(result.blocks[2].records[11].substr(0, 9), " SAM     ");
  EXPECT_EQ(result.blocks[2].records[12], " Distance:     200.0, Detector Half Size:  5.0");
  ExpectListingEchoedOnConsole(result);

  // The refit's job kept the detector half-size and the distance, took the new sample half-size,
  // carried the asymmetry from its first cycle on, and refines the sample half-size.
  const std::vector<std::string> lines = sessiontest::Lines(result.job);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(12, 3), "  9");
  EXPECT_EQ(lines[1].substr(49, 13), "1 200.0   5.0");
  const std::vector<double> values = sessiontest::JobParameterValues(result.job);
  ASSERT_EQ(values.size(), 9u);
  EXPECT_NEAR(values[8], 0.8, 1e-6);
  for (const std::string& flags : sessiontest::JobFlagRecords(result.job)) EXPECT_EQ(flags, "111111111");
}

TEST(SessionTest, RefitWithoutAsymmetryStartsAFirstRunAndNoMarksThePeaksAgain) {
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies = With(replies, {"n", "2", "n", "n", "n"});
  replies = With(replies, {"y", "n", "1", "n", "n", "n"});  // refit, new peaks: one this time
  replies = With(replies, {"y", "y", "n", "n", "n", "n"});  // refit with the same parameters, then accept
  const SessionResult result = RunSession(OverlappingPair(), replies,
                                          {{29.5, 0, 'a'},
                                           {30.8, 0, 'a'},
                                           {30.0, 3000, 'a'},
                                           {30.25, 1300, 'a'},
                                           {30.0, 3000, 'a'},
                                           {0, 0, 'e'}});
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  const std::string& transcript = result.run.transcript;
  EXPECT_EQ(Occurrences(transcript, "Give number of peaks"), 2);
  EXPECT_EQ(Occurrences(transcript, "Select the left edge"), 2);  // the region was not chosen again
  EXPECT_EQ(Occurrences(transcript, "Type New Values"), 0);
  EXPECT_NE(transcript.find("Refit the same region (Y,<N>)?  y\nContinue with Same Parameters (Y,<N>):"),
            std::string::npos);
  ASSERT_EQ(result.blocks.size(), 3u);
  EXPECT_EQ(result.blocks[0].parameters.size(), 8u);
  EXPECT_EQ(result.blocks[1].parameters.size(), 6u);
  EXPECT_EQ(result.blocks[2].parameters.size(), 6u);
  // Every refit starts with a first run: the backgrounds are held in its first cycle.
  const std::vector<std::string> flags = sessiontest::JobFlagRecords(result.job);
  ASSERT_EQ(flags.size(), 4u);
  EXPECT_EQ(flags[0], "0011110");
  EXPECT_EQ(flags[3], "1111110");
  EXPECT_EQ(sessiontest::ParsePeakRows(result.peakTable).size(), 1u);
}

TEST(SessionTest, AnAddedPeakIsRefinedAtOnceAndGetsItsRow) {
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies = With(replies, {"n", "1", "n", "n", "y"});  // one peak, one run, no hardcopy, add a line
  replies = With(replies, {"n", "n", "n", "n"});
  const SessionResult result =
      RunSession(OverlappingPair(), replies, sessiontest::OverlappingPairPicksThenExit());
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  const std::string& transcript = result.run.transcript;
  const std::size_t added = transcript.find("Add another line (Y,<N>)?  y");
  ASSERT_NE(added, std::string::npos);
  const std::size_t nextRun = transcript.find("Least-Squares Calculation Running", added);
  ASSERT_NE(nextRun, std::string::npos);
  EXPECT_EQ(transcript.substr(added, nextRun - added).find("Refit"), std::string::npos);
  EXPECT_EQ(Occurrences(transcript, "Refit the same region"), 1);

  ASSERT_EQ(result.blocks.size(), 2u);
  EXPECT_EQ(result.blocks[0].parameters.size(), 6u);
  ASSERT_EQ(result.blocks[1].parameters.size(), 8u);
  // The new peak started above the refined low background, over the refined fwhm.
  const std::vector<double> job = sessiontest::JobParameterValues(result.job);
  ASSERT_EQ(job.size(), 8u);
  const ResultBlock& before = result.blocks[0];
  const double expectedStart = (1300.0 - before.parameters[0].value) / before.parameters[2].value;
  EXPECT_NEAR(job[6], expectedStart, 1e-3 * expectedStart);
  EXPECT_NEAR(job[7], 30.25, 1e-4);
  for (const std::string& flags : sessiontest::JobFlagRecords(result.job)) EXPECT_EQ(flags, "111111110");
  const auto& position = Parameter(result.blocks[1], " POS. 2  ");
  EXPECT_NEAR(position.value, kTrueSecondDeg, 3.0 * position.esd);
  EXPECT_EQ(sessiontest::ParsePeakRows(result.peakTable).size(), 2u);
}

TEST(SessionTest, AFitWhoseValuesNoLongerFitTheJobFileIsNotRunAndTheSessionGoesOn) {
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies = With(replies, {"n", "1", "n", "n", "y"});  // one peak, one run, no hardcopy, add a line
  replies = With(replies, {"n", "n", "n", "n"});       // no more runs, no hardcopy, no line, no refit
  // The added peak is marked far above the pattern: its starting intensity overflows the job's field.
  const SessionResult result =
      RunSession(OverlappingPair(), replies,
                 {{29.5, 0, 'a'}, {30.8, 0, 'a'}, {30.0, 3000, 'a'}, {30.25, 1.0e13, 'a'}, {0, 0, 'e'}});
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  const std::string& transcript = result.run.transcript;
  EXPECT_EQ(Occurrences(transcript,
                        "The fit has diverged: a parameter no longer fits the job file, so no run is made."),
            1);
  EXPECT_EQ(Occurrences(transcript, "Least-Squares Calculation Running"), 1);
  EXPECT_EQ(Occurrences(transcript, "Do You wish more Least-Squares Cycles"), 2);
  EXPECT_EQ(Occurrences(transcript, "Refit the same region"), 1);
  EXPECT_EQ(result.blocks.size(), 1u);
  // The job of the run made is the one left: no job with asterisks was written.
  EXPECT_EQ(result.job.find('*'), std::string::npos);
}

TEST(SessionTest, AListingThatStopsTakingRecordsIsReportedOnceAndTheSessionGoesOn) {
  support::StepfitSession session;
  session.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(OverlappingPair()));
  session.WriteFile("picks.txt", sessiontest::CursorScript(sessiontest::OverlappingPairPicksThenExit()));
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies = With(replies, {"n", "2", "y", "y", "y", "y", "y", "n", "n", "n", "n"});  // six runs, then accept
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  // A file-size limit (ulimit -f) of 2 KiB holds the exchange files of this region but not the
  // listing of six runs: the listing stops taking records in the fourth run.
  options.fileSizeLimitBytes = 2048;
  const support::StepfitRun run = session.Run(sessiontest::JoinReplies(replies), options);
  ASSERT_EQ(run.exitStatus, 1) << run.Describe() << run.transcript;  // output was lost
  EXPECT_EQ(
      Occurrences(run.transcript, "**** Records could not be written to VORN.out;1: File too large ****"), 1);
  EXPECT_EQ(Occurrences(run.transcript, "LEAST-SQUARES RESULTS"), 6);  // the console still shows every run
  EXPECT_EQ(sessiontest::ParsePeakRows(session.ReadFile("VORN.pks")).size(), 2u);
}

TEST(SessionTest, SteppingWalksThroughThePatternInTenDegreeWindows) {
  sessiontest::SyntheticPattern pattern;
  pattern.firstDeg = 10.0;
  pattern.stepDeg = 0.05;  // 200 points per window
  pattern.pointCount = 600;
  pattern.fwhmDeg = 0.3;
  pattern.peaks = {{15.0, 20000.0}, {23.0, 20000.0}, {33.0, 20000.0}, {39.0, 20000.0}};
  const std::vector<std::string> accept = {"1", "n", "n", "n", "n"};
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, true);
  replies.back() = "0.3";  // starting fwhm
  replies.push_back("n");
  for (int region = 0; region < 4; ++region) replies = With(replies, accept);
  const SessionResult result = RunSession(pattern, replies,
                                          {{14.0, 0, 'a'},
                                           {16.0, 0, 'a'},
                                           {15.0, 3000, 'a'},
                                           // window 16.00 .. 26.00: 27 lies beyond it and is refused
                                           {22.0, 0, 'a'},
                                           {27.0, 0, 'a'},
                                           {22.0, 0, 'a'},
                                           {24.0, 0, 'a'},
                                           {23.0, 3000, 'a'},
                                           // window 24.00 .. 33.95 (34.00 with a step read a little short)
                                           {32.0, 0, 'a'},
                                           {33.8, 0, 'a'},
                                           {33.0, 3000, 'a'},
                                           // window 33.80 .. 39.95: a left edge left of it starts
                                           // the region at its first point, the region before's last;
                                           // the region ends at the last point
                                           {30.0, 0, 'a'},
                                           {39.949, 0, 'a'},
                                           {39.0, 3000, 'a'},
                                           {0, 0, 'e'}});
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  const std::string& transcript = result.run.transcript;
  EXPECT_EQ(Occurrences(transcript, "An edge lies beyond the last point shown"), 1);
  EXPECT_EQ(Occurrences(transcript, "End of the pattern: the windows start again at its first point."), 1);
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(result.peakTable);
  ASSERT_EQ(rows.size(), 4u);
  const double truth[] = {15.0, 23.0, 33.0, 39.0};
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(rows[k].twoThetaDeg, truth[k], 3.0 * rows[k].sigma + 1e-4) << k;
  // The job of the last region: its header's first two-theta (columns 16-26) is the window's start.
  const std::vector<std::string> jobLines = sessiontest::Lines(result.job);
  ASSERT_GE(jobLines.size(), 2u);
  EXPECT_EQ(jobLines[1].substr(15, 11), "   33.80000") << jobLines[1];
}

TEST(SessionTest, WithoutSteppingEveryWindowIsTheWholePattern) {
  sessiontest::SyntheticPattern pattern;
  pattern.firstDeg = 10.0;
  pattern.stepDeg = 0.05;
  pattern.pointCount = 600;
  pattern.fwhmDeg = 0.3;
  pattern.peaks = {{15.0, 20000.0}, {33.0, 20000.0}};
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies.back() = "0.3";  // starting fwhm
  replies = With(replies, {"n", "1", "n", "n", "n", "n", "1", "n", "n", "n", "n"});
  // The second region lies far beyond ten degrees from the first: accepted all the same.
  const SessionResult result = RunSession(pattern, replies,
                                          {{14.0, 0, 'a'},
                                           {16.0, 0, 'a'},
                                           {15.0, 3000, 'a'},
                                           {32.0, 0, 'a'},
                                           {34.0, 0, 'a'},
                                           {33.0, 3000, 'a'},
                                           {0, 0, 'e'}});
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  EXPECT_EQ(Occurrences(result.run.transcript, "An edge lies beyond"), 0);
  EXPECT_EQ(sessiontest::ParsePeakRows(result.peakTable).size(), 2u);
}

TEST(SessionTest, AHardcopyEndsTheFitDisplayWithoutTheAddedLineQuestion) {
  support::StepfitSession session;
  session.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(OverlappingPair()));
  session.WriteFile("picks.txt", sessiontest::CursorScript(sessiontest::OverlappingPairPicksThenExit()));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  const std::vector<std::string> replies =
      With(sessiontest::StartReplies("pattern.dat", 0.0, false), {"n", "2", "n", "y", "fit.ps/ps", "n"});
  const support::StepfitRun run = session.Run(sessiontest::JoinReplies(replies), options);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  EXPECT_EQ(Occurrences(run.transcript, "Add another line"), 0);
  EXPECT_EQ(Occurrences(run.transcript, "Refit the same region"), 1);
  EXPECT_GT(session.ReadFile("fit.ps").size(), 1000u);
  EXPECT_EQ(sessiontest::ParsePeakRows(session.ReadFile("VORN.pks")).size(), 2u);
}

TEST(SessionTest, ARegionWhoseIntensitiesTheJobCannotHoldIsRefused) {
  sessiontest::SyntheticPattern pattern = OverlappingPair();
  std::string text = sessiontest::KorbetFileWithEsds(pattern);
  // Point 101 (22.00 degrees) holds 1234567 counts: more than the job's F8.1 field shows.
  const std::size_t record = 2 + 2 * 10;
  std::size_t at = 0;
  for (std::size_t line = 0; line < record; ++line) at = text.find('\n', at) + 1;
  text.replace(at, 8, "1234567.");
  support::StepfitSession session;
  session.WriteFile("pattern.dat", text);
  session.WriteFile("picks.txt", sessiontest::CursorScript({{21.5, 0, 'a'},
                                                            {22.5, 0, 'a'},
                                                            {29.5, 0, 'a'},
                                                            {30.8, 0, 'a'},
                                                            {30.0, 3000, 'a'},
                                                            {30.25, 1300, 'a'},
                                                            {0, 0, 'e'}}));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  const support::StepfitRun run =
      session.Run(sessiontest::JoinReplies(With(sessiontest::StartReplies("pattern.dat", 0.0, false),
                                                {"n", "2", "n", "n", "n", "n"})),
                  options);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  EXPECT_EQ(Occurrences(run.transcript, "An intensity or esd of the region is too large for the job file"),
            1);
  EXPECT_EQ(Occurrences(run.transcript, "Give number of peaks"), 1);
  EXPECT_EQ(sessiontest::ParsePeakRows(session.ReadFile("VORN.pks")).size(), 2u);
}

// Raw data joined from files, whose first two points share one two-theta.
std::string T9kFile(const std::vector<double>& twoThetaDeg, const std::vector<double>& counts) {
  std::string text = "T9K title\n";
  for (int k = 0; k < 4; ++k) text += "unused\n";
  for (int k = 0; k < 7; ++k) text += "HEADER VALUE                 1.000\n";
  for (int k = 0; k < 4; ++k) text += "unused\n";
  char line[96];
  for (std::size_t i = 0; i < twoThetaDeg.size(); ++i) {
    std::snprintf(line, sizeof line, "%10.3f%10.3f%15.1f%15.1f\n", twoThetaDeg[i], 1.0, counts[i], 100.0);
    text += line;
  }
  return text;
}

TEST(SessionTest, SteppingWithoutARisingFirstStepShowsTheWholePattern) {
  std::vector<double> twoTheta = {10.0};
  std::vector<double> counts = {50.0};
  for (int i = 0; i < 600; ++i) {
    const double t = 10.0 + 0.05 * i;
    const double x = (t - 33.0) / 0.3;
    twoTheta.push_back(t);
    counts.push_back(std::round(50.0 + 2600.0 / (1.0 + 4.0 * x * x)));
  }
  support::StepfitSession session;
  session.WriteFile("scan.raw", T9kFile(twoTheta, counts));
  session.WriteFile("picks.txt", sessiontest::CursorScript(
                                     {{32.0, 0, 'a'}, {34.0, 0, 'a'}, {33.0, 2600, 'a'}, {0, 0, 'e'}}));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  // Type 3, one file, no peak table, stepping on, starting fwhm 0.3, no asymmetry; one peak.
  const support::StepfitRun run = session.Run(
      support::Replies({"3", "scan.raw", "", "n", "y", "0.3", "n", "1", "n", "n", "n", "n"}), options);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  EXPECT_EQ(Occurrences(run.transcript,
                        "The first two points do not rise in two-theta: the whole pattern is shown at once."),
            1);
  // 33 degrees lies far beyond a ten-degree window from the start: the whole pattern was shown.
  EXPECT_EQ(Occurrences(run.transcript, "An edge lies beyond"), 0);
  const std::vector<ResultBlock> blocks = sessiontest::ParseListing(session.ReadFile("VORN.out;1"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_NEAR(Parameter(blocks[0], " POS. 1  ").value, 33.0, 0.01);
}

TEST(SessionTest, AnEmptyPatternEndsWithAMessageAndNoFiles) {
  support::StepfitSession session;
  const support::StepfitRun run = session.Run(support::Replies({"1", "y", ""}));
  EXPECT_EQ(run.exitStatus, 0) << run.Describe();
  EXPECT_NE(run.transcript.find("The pattern holds fewer than 2 points: there is nothing to fit."),
            std::string::npos);
  EXPECT_EQ(run.transcript.find("asymmetry"), std::string::npos);
  EXPECT_FALSE(session.HasFile("VORN.out;1"));
}

TEST(SessionTest, EndOfInputMidSeriesKeepsEveryRecordWritten) {
  const SessionResult result = RunSession(
      OverlappingPair(), With(sessiontest::StartReplies("pattern.dat", 0.0, false), {"n", "2", "y"}),
      sessiontest::OverlappingPairPicks());
  EXPECT_EQ(result.run.exitStatus, 2) << result.run.Describe();
  ASSERT_EQ(result.blocks.size(), 2u);
  EXPECT_EQ(result.blocks[1].records.size(), 11u);
  EXPECT_EQ(sessiontest::Lines(result.peakTable).size(), 8u);  // the header, no rows: nothing accepted
  ExpectListingEchoedOnConsole(result);
}

// Two peaks marked at one position: the matrix is singular ("Matrix Singular") in every cycle of
// both runs, where the order of the sums decides the digits. The references were written by sums
// formed point by point.
TEST(GoldenSession, TwoPeaksMarkedAtOnePosition) {
  support::StepfitSession session;
  session.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(OverlappingPair()));
  session.WriteFile("picks.txt",
                    sessiontest::CursorScript(
                        {{29.5, 0, 'a'}, {30.8, 0, 'a'}, {30.0, 3000, 'a'}, {30.0, 3000, 'a'}, {0, 0, 'e'}}));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  // Two runs, then no hardcopy, no added peak, the region accepted.
  const std::vector<std::string> replies =
      With(sessiontest::StartReplies("pattern.dat", 0.0, false), {"n", "2", "y", "n", "n", "n", "n"});
  const support::StepfitRun run = session.Run(sessiontest::JoinReplies(replies), options);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  EXPECT_GE(Occurrences(run.transcript, "Matrix Singular"), 1);
  sessiontest::ExpectRunMatchesGolden(session, run, SESSION_GOLDEN_DIR, "singular_session");
}

}  // namespace

// --out, --csv and --plot at the cursor: the console shows what it shows without them, the files
// are the same files in DIR, and the accepted region's lines are in the CSV table and the picture.
TEST(SessionTest, OutputOptionsAtTheCursorChangeNothingTheSessionShowsOrWrites) {
  support::StepfitSession session;
  session.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(OverlappingPair()));
  session.WriteFile("picks.txt", sessiontest::CursorScript(sessiontest::OverlappingPairPicksThenExit()));
  const std::string replies = sessiontest::JoinReplies(
      With(sessiontest::StartReplies("pattern.dat", 0.0, false), {"n", "2", "y", "n", "n", "n", "n"}));
  support::LaunchOptions plain;
  plain.arguments = {"--cursor", "picks.txt"};
  const support::StepfitRun before = session.Run(replies, plain);
  ASSERT_EQ(before.exitStatus, 0) << before.Describe() << before.transcript;

  support::LaunchOptions withOutputs;
  withOutputs.arguments = {"--cursor", "picks.txt",     "--out",  "run",
                           "--csv",    "run/lines.csv", "--plot", "run/overview.svg"};
  const support::StepfitRun after = session.Run(replies, withOutputs);
  ASSERT_EQ(after.exitStatus, 0) << after.Describe() << after.transcript;
  EXPECT_EQ(after.transcript, before.transcript);
  for (const char* name : {"VORN.out;1", "VORN.pks", "VORN.INP;1", "VORN.LST;1"}) {
    EXPECT_EQ(session.ReadFile(std::string("run/") + name), session.ReadFile(name)) << name;
  }
  const std::vector<std::string> csv = sessiontest::Lines(session.ReadFile("run/lines.csv"));
  ASSERT_EQ(csv.size(), 3u);  // the header and the pair's two lines
  EXPECT_EQ(csv[1].rfind("pattern.dat,1,1,", 0), 0u) << csv[1];
  EXPECT_EQ(csv[2].rfind("pattern.dat,1,2,", 0), 0u) << csv[2];
  EXPECT_NE(session.ReadFile("run/overview.svg").find("<svg"), std::string::npos);
}
