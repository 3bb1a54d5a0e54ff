// Whole-program sessions in which a run of a region is refused: what the fit display, its
// hardcopy and the peak table show must come from that region's last taken run, never from a
// refused run or from another region. And the line that names the parameters the data do not
// determine.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

namespace {

using sessiontest::Occurrences;
using sessiontest::Pick;
using sessiontest::With;

constexpr const char* kRefused =
    "The fit has diverged: a parameter no longer fits the job file, so no run is made.";
// A peak marked this high starts with an intensity that the job's F19.7 field cannot hold.
constexpr double kHeightBeyondTheJob = 1.0e13;

// Two peaks, 25 and 27 degrees, in the first ten-degree window of a pattern from 20 degrees.
sessiontest::SyntheticPattern TwoSeparatePeaks() {
  sessiontest::SyntheticPattern pattern;
  pattern.peaks = {{25.0, 20000.0}, {27.0, 12000.0}};
  return pattern;
}

struct Session {
  support::StepfitRun run;
  std::string listing;
  std::string peakTable;
  std::string job;
  std::string hardcopy;  // fit.ps, when a hardcopy was made
};

Session RunSessionOn(const std::string& patternText, const std::vector<std::string>& replies,
                     const std::vector<Pick>& picks) {
  support::StepfitSession session;
  session.WriteFile("pattern.dat", patternText);
  session.WriteFile("picks.txt", sessiontest::CursorScript(picks));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  Session result;
  result.run = session.Run(sessiontest::JoinReplies(replies), options);
  for (auto [name, text] :
       {std::pair{"VORN.out;1", &result.listing}, std::pair{"VORN.pks", &result.peakTable},
        std::pair{"VORN.INP;1", &result.job}, std::pair{"fit.ps", &result.hardcopy}}) {
    if (session.HasFile(name)) *text = session.ReadFile(name);
  }
  return result;
}

Session RunSession(const std::vector<std::string>& replies, const std::vector<Pick>& picks) {
  return RunSessionOn(sessiontest::KorbetFileWithEsds(TwoSeparatePeaks()), replies, picks);
}

// Region A (25 degrees) is accepted; the first run of region B (27 degrees) is refused, so B has
// no run of its own: nothing is shown for it, it is not accepted, and the region choice of the
// same window follows. There region C (27 degrees again) is fitted and accepted. With the stepping
// option the window after A starts at A's last point; B must not move it.
TEST(TakenRunSessionTest, ARegionWithoutATakenRunShowsNoFitAndIsNotAccepted) {
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, true);
  replies = With(replies, {"n"});                      // no asymmetry
  replies = With(replies, {"1", "n", "n", "n", "n"});  // A: one peak, one run, accepted
  replies = With(replies, {"1", "n", "n"});            // B: refused; no refit
  replies = With(replies, {"1", "n", "n", "n", "n"});  // C: as A
  const Session result = RunSession(replies, {{24.5, 0, 'a'},
                                              {25.5, 0, 'a'},
                                              {25.0, 3000, 'a'},
                                              {26.5, 0, 'a'},
                                              {27.5, 0, 'a'},
                                              {27.0, kHeightBeyondTheJob, 'a'},
                                              {26.5, 0, 'a'},
                                              {27.5, 0, 'a'},
                                              {27.0, 2000, 'a'},
                                              {0, 0, 'e'}});
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  const std::string& transcript = result.run.transcript;
  EXPECT_EQ(Occurrences(transcript, kRefused), 1);
  EXPECT_EQ(Occurrences(transcript, "No run of this region has been taken: there is no fit to show."), 1);
  EXPECT_EQ(Occurrences(transcript, "No run of this region has been taken: it cannot be accepted."), 1);
  EXPECT_EQ(Occurrences(transcript, "Repeat this plot on hardcopy"), 2);  // A and C only
  EXPECT_EQ(Occurrences(transcript, "An edge lies beyond"), 0);
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(result.peakTable);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NEAR(rows[0].twoThetaDeg, 25.0, 3.0 * rows[0].sigma + 1e-4);
  EXPECT_NEAR(rows[1].twoThetaDeg, 27.0, 3.0 * rows[1].sigma + 1e-4);
  EXPECT_GT(rows[1].sigma, 0.0);
}

// A peak added after a taken run is refused. The fit shown, its hardcopy table and the row
// accepted are those of the last taken run, with one peak; the unrefined peak appears nowhere.
TEST(TakenRunSessionTest, AfterAnAddedPeakIsRefusedTheLastTakenRunIsShownAndAccepted) {
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies = With(replies, {"n", "1", "n", "n", "y"});     // one peak, one run, no hardcopy, add a line
  replies = With(replies, {"n", "y", "fit.ps/ps", "n"});  // refused; no more runs; hardcopy; accept
  const Session result = RunSession(
      replies,
      {{24.5, 0, 'a'}, {25.5, 0, 'a'}, {25.0, 3000, 'a'}, {25.2, kHeightBeyondTheJob, 'a'}, {0, 0, 'e'}});
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  EXPECT_EQ(Occurrences(result.run.transcript, kRefused), 1);
  EXPECT_EQ(Occurrences(result.run.transcript,
                        "The fit shown is the last run taken: the lines added since it are not refined."),
            1);
  const std::vector<sessiontest::ResultBlock> blocks = sessiontest::ParseListing(result.listing);
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(result.peakTable);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text.substr(0, 20),
            blocks[0].records[8].substr(12, 10) + blocks[0].records[8].substr(25, 10));
  // The hardcopy table: the taken run's GOF, one peak.
  char gof[32];
  std::snprintf(gof, sizeof gof, "(GOF = %8.3f)", blocks[0].gof);
  EXPECT_EQ(Occurrences(result.hardcopy, gof), 1) << gof;
  EXPECT_EQ(Occurrences(result.hardcopy, "[(POS.)"), 1);
  EXPECT_EQ(Occurrences(result.hardcopy, "[(INT.)"), 1);
}

// Asymmetry wanted, with a sample half-size the job cannot hold: the first run (symmetric) is
// taken, the second, which brings the sample half-size in, is refused. The fit shown is the
// symmetric run, without asymmetry lines. The refit that follows starts from a first run again,
// since the last job written carried no asymmetry.
TEST(TakenRunSessionTest, AfterTheAsymmetryEntersInARefusedRunTheSymmetricRunIsShown) {
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies = With(replies, {"y", "  1.0E12     5.0   200.0", "n"});  // the sample half-size: 10^12 mm
  replies = With(replies, {"1", "y", "n", "y", "fit.ps/ps"});       // two runs, hardcopy
  replies = With(replies, {"y", "       1.0         0         0", "n", "y"});  // refit, same values
  replies = With(replies, {"n", "n", "n", "n"});
  const Session result =
      RunSession(replies, {{24.5, 0, 'a'}, {25.5, 0, 'a'}, {25.0, 3000, 'a'}, {0, 0, 'e'}});
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  EXPECT_EQ(Occurrences(result.run.transcript, kRefused), 1);
  const std::vector<sessiontest::ResultBlock> blocks = sessiontest::ParseListing(result.listing);
  ASSERT_EQ(blocks.size(), 2u);
  char gof[32];
  std::snprintf(gof, sizeof gof, "(GOF = %8.3f)", blocks[0].gof);
  EXPECT_EQ(Occurrences(result.hardcopy, gof), 1) << gof;
  EXPECT_EQ(Occurrences(result.hardcopy, "Half Size:"), 0);
  EXPECT_EQ(Occurrences(result.hardcopy, "[(POS.)"), 1);
  // The refit's run: a first run, symmetric, the backgrounds held in its first cycle.
  const std::vector<std::string> lines = sessiontest::Lines(result.job);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1][49], '0');
  const std::vector<std::string> flags = sessiontest::JobFlagRecords(result.job);
  ASSERT_EQ(flags.size(), 4u);
  EXPECT_EQ(flags[0], "0011110");
  EXPECT_EQ(sessiontest::ParsePeakRows(result.peakTable).size(), 1u);
}

// With a sample-to-detector distance of 0 and equal sample and detector half-sizes the sample
// half-size has no effect: its pivot is replaced, and the line after the results says so, while
// the listing keeps its records.
TEST(TakenRunSessionTest, AParameterTheDataDoNotDetermineIsNamedAfterTheResults) {
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies = With(replies, {"y", "     5.0     5.0     0.0", "y"});
  replies = With(replies, {"1", "y", "n", "n", "n", "n"});
  const Session result =
      RunSession(replies, {{24.5, 0, 'a'}, {25.5, 0, 'a'}, {25.0, 3000, 'a'}, {0, 0, 'e'}});
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  const std::string& transcript = result.run.transcript;
  EXPECT_EQ(Occurrences(transcript, "Not determined by the data (pivot replaced):"), 1);
  const std::string line = "\nNot determined by the data (pivot replaced): SAM\n\nDo You wish more";
  EXPECT_NE(transcript.find(line), std::string::npos) << transcript;
  const std::vector<sessiontest::ResultBlock> blocks = sessiontest::ParseListing(result.listing);
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_EQ(blocks[1].records.size(), 11u);  // 2n + 7, the SAM record and the geometry record
  EXPECT_EQ(blocks[1].records[9].substr(0, 9), " SAM     ");
  EXPECT_EQ(Occurrences(result.listing, "Not determined"), 0);
}

// A Korbet file with esds from 30 degrees in steps of 0.02: first 20 points on which two peaks
// marked at 30.24 degrees diverge (the sum of squares overflows 32 bits in cycle 3 and the esds
// are then not finite), then 40 points of one clean peak at 30.8 degrees over a background of 100.
std::string DivergingThenCleanPattern() {
  constexpr std::array<double, 20> kDivergingCounts = {123,  153,  144,  196,  219,  292,  402,
                                                       600,  1046, 1794, 3052, 4203, 4753, 4259,
                                                       3039, 1848, 1040, 608,  367,  281};
  constexpr std::array<double, 20> kDivergingEsds = {11.1, 12.4, 12.0, 14.0, 14.8, 17.1, 20.0,
                                                     24.5, 32.3, 42.4, 55.2, 64.8, 68.9, 65.3,
                                                     55.1, 43.0, 32.2, 24.7, 19.2, 16.8};
  constexpr int kPoints = 60;
  std::vector<double> counts(kDivergingCounts.begin(), kDivergingCounts.end());
  std::vector<double> esds(kDivergingEsds.begin(), kDivergingEsds.end());
  for (int i = 0; i < kPoints - 20; ++i) {
    const double x = (30.40 + 0.02 * i - 30.80) / 0.1;
    const double count =
        std::round(100.0 + 3000.0 * std::exp(-4.0 * std::log(2.0) * x * x) + (i % 2 ? 7 : -5));
    counts.push_back(count);
    esds.push_back(std::sqrt(count));
  }
  std::string text = "Diverging pair, then a clean peak";
  text.resize(80, ' ');
  char line[96];
  std::snprintf(line, sizeof line, "\n%8.2f%8.2f%8.2f\n", 30.0, 0.02, 30.0 + 0.02 * (kPoints - 1));
  text += line;
  for (int start = 0; start < kPoints; start += 10) {
    for (const std::vector<double>* values : {&counts, &esds}) {
      for (int i = start; i < start + 10; ++i) {
        std::snprintf(line, sizeof line, "%8.1f", (*values)[static_cast<std::size_t>(i)]);
        text += line;
      }
      text += "\n";
    }
  }
  return text;
}

// Region A (the clean peak) is fitted and accepted. In region B the one run has shifts and esds
// that are not finite: its results are refused with a line that says why, B has no taken run and
// is not accepted, and the peak table holds A's row alone, with its esds, and no row of sigma 0.
TEST(TakenRunSessionTest, ARunWhoseShiftsAreNotFiniteIsRefusedAndReachesNoPeakTable) {
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies.back() = "0.2";                                        // the starting fwhm
  replies = With(replies, {"n"});                                // no asymmetry
  replies = With(replies, {"1", "y", "y", "n", "n", "n", "n"});  // A: three runs, accepted
  // B: one run, refused, no refit. The last two replies are those of a taken run's fit display
  // (no hardcopy, no added line), so that a build taking the run reaches the peak table too.
  replies = With(replies, {"2", "n", "n", "n", "n"});
  const Session result = RunSessionOn(DivergingThenCleanPattern(), replies,
                                      {{30.5, 0, 'a'},
                                       {31.1, 0, 'a'},
                                       {30.8, 3100, 'a'},
                                       {30.0, 0, 'a'},
                                       {30.38, 0, 'a'},
                                       {30.24, 1914.25, 'a'},
                                       {30.24, 468.13, 'a'},
                                       {0, 0, 'e'}});
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  const std::string& transcript = result.run.transcript;
  EXPECT_EQ(Occurrences(transcript,
                        "The fit has diverged: a shift or esd of cycle 3 was not finite, so its "
                        "results are not taken."),
            1)
      << transcript;
  EXPECT_EQ(Occurrences(transcript, "No run of this region has been taken: it cannot be accepted."), 1);
  EXPECT_EQ(sessiontest::ParseListing(result.listing).size(), 3u);  // A's runs only
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(result.peakTable);
  ASSERT_EQ(rows.size(), 1u) << result.peakTable;
  EXPECT_NEAR(rows[0].twoThetaDeg, 30.8, 3.0 * rows[0].sigma + 1e-4);
  for (const sessiontest::PeakRow& row : rows) {
    EXPECT_GT(row.sigma, 0.0) << row.text;
    EXPECT_GT(row.sigmaIntensity, 0.0) << row.text;
  }
}

// Seventeen peaks between 21 and 39 degrees over 1000 points from 20 degrees, and their picks:
// the region's edges, then each peak 0.02 degrees off its position at about its height.
sessiontest::SyntheticPattern SeventeenPeaks(unsigned seed) {
  sessiontest::SyntheticPattern pattern;
  for (int k = 0; k < 17; ++k) {
    pattern.peaks.push_back({21.0 + 1.1 * k + 0.05 * (k % 3), 3000.0 + (k * 7919) % 25000});
  }
  pattern.seed = seed;
  return pattern;
}

std::vector<Pick> SeventeenPeakPicks(const sessiontest::SyntheticPattern& pattern) {
  std::vector<Pick> picks = {{20.1, 0, 'a'}, {39.9, 0, 'a'}};
  for (std::size_t k = 0; k < pattern.peaks.size(); ++k) {
    const sessiontest::TruePeak& peak = pattern.peaks[k];
    const double offsetDeg = k % 2 == 0 ? 0.02 : -0.02;
    picks.push_back(
        {peak.positionDeg + offsetDeg, pattern.backgroundCounts + 0.15 * peak.integratedIntensity, 'a'});
  }
  picks.push_back({0, 0, 'e'});
  return picks;
}

// Seventeen peaks with the asymmetry and the sample half-size refined, four runs: the fourth has
// shifts that stop being finite and is refused with the line that says so. The region accepted
// after it has the rows of its last taken run (the third), every one with its esd; the build
// before took the fourth run and wrote 17 rows of sigma 0.
TEST(TakenRunSessionTest, SeventeenPeaksWithTheSampleSizeRefinedKeepADivergedRunOutOfThePeakTable) {
  const sessiontest::SyntheticPattern pattern = SeventeenPeaks(7);
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies = With(replies, {"y", "    10.0     5.0    50.0", "y"});     // asymmetry, sample size refined
  replies = With(replies, {"17", "y", "y", "y", "n", "n", "n", "n"});  // four runs, accepted
  const Session result =
      RunSessionOn(sessiontest::KorbetFileWithEsds(pattern), replies, SeventeenPeakPicks(pattern));
  ASSERT_EQ(result.run.exitStatus, 0) << result.run.Describe() << result.run.transcript;
  EXPECT_EQ(Occurrences(result.run.transcript, "The fit has diverged: a shift or esd of cycle "), 1)
      << result.run.transcript;
  const std::vector<sessiontest::ResultBlock> blocks = sessiontest::ParseListing(result.listing);
  ASSERT_EQ(blocks.size(), 3u);
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(result.peakTable);
  ASSERT_EQ(rows.size(), 17u) << result.peakTable;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::string& position = blocks.back().records[8 + 2 * k];  // POS. k+1 of the third run
    EXPECT_EQ(rows[k].text.substr(0, 20), position.substr(12, 10) + position.substr(25, 10)) << k;
    EXPECT_GT(rows[k].sigma, 0.0) << rows[k].text;
  }
}

}  // namespace
