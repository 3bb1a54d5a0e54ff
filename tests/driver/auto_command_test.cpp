// stepfit --auto as a whole program: the example pattern's peak table, a pattern of pure noise,
// the options on the command line, what a lower threshold keeps, and a run that memory cannot
// serve.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/synthetic_patterns.h"
#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

#ifndef STEPFIT_SOURCE_DIR
#error "STEPFIT_SOURCE_DIR must name the project's source directory"
#endif

namespace {

using ::testing::HasSubstr;

std::string ReadSourceFile(const std::string& relativePath) {
  std::ifstream file(std::string(STEPFIT_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Type 1 with esds, a peak table (Cu K-alpha-1, zero point 0), no stepping, the default starting
// fwhm, no asymmetry.
std::string AutoReplies(const std::string& fileName) {
  return support::Replies({"1", "", fileName, "y", "1.5406", "0", "", "", ""});
}

support::LaunchOptions AutoOptions(std::vector<std::string> more = {}) {
  support::LaunchOptions options;
  options.arguments = {"--auto"};
  options.arguments.insert(options.arguments.end(), more.begin(), more.end());
  return options;
}

// The true positions of cubic.dat, as make_examples.py prints them.
const std::vector<double> kCubicTruePositionsDeg = {
    28.4421, 28.6958, 32.9585, 35.3362, 41.0303, 46.1357, 47.3023, 50.8359, 56.1218, 58.8557,
    59.4210, 63.4284, 67.3000, 69.1293, 71.0649, 74.7466, 76.3754, 78.3649, 78.7363};

TEST(AutoCommandTest, FindsAndFitsEveryReflectionOfTheCubicExample) {
  support::StepfitSession session;
  session.WriteFile("cubic.dat", ReadSourceFile("examples/cubic.dat"));
  const support::StepfitRun run = session.Run(AutoReplies("cubic.dat"), AutoOptions());
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  EXPECT_THAT(run.transcript, HasSubstr("Region 1: 28.060 to 29.080 degrees, 2 peaks\n"));
  EXPECT_THAT(run.transcript, HasSubstr("Automatic fit done: 16 of 16 regions accepted."));

  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(session.ReadFile("VORN.pks"));
  // One row per reflection, in rising two-theta, the two overlapping pairs included: a row more
  // would be a peak where there is none.
  ASSERT_EQ(rows.size(), kCubicTruePositionsDeg.size());
  int beyondThreeEsds = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(kCubicTruePositionsDeg[k]);
    const double offsetEsds = std::fabs(rows[k].twoThetaDeg - kCubicTruePositionsDeg[k]) / rows[k].sigma;
    // F(311) at 56.1218 comes out 3.2 esds high; an independent weighted fit of the same points
    // with the generator's own profile gives the same 56.1232(4): the file's noise puts it there.
    EXPECT_LT(offsetEsds, 3.5);
    if (offsetEsds >= 3.0) ++beyondThreeEsds;
    EXPECT_NEAR(rows[k].fwhmDeg, 0.1, 0.005);
  }
  EXPECT_LE(beyondThreeEsds, 1);
  // Every run of every region is in the results listing: at least two runs per region.
  EXPECT_GE(sessiontest::ParseListing(session.ReadFile("VORN.out;1")).size(), 32u);
}

TEST(AutoCommandTest, APatternOfPureNoiseGivesAnEmptyPeakTable) {
  sessiontest::SyntheticPattern pattern;
  pattern.pointCount = 2000;
  pattern.backgroundCounts = 200.0;
  support::StepfitSession session;
  session.WriteFile("noise.dat", sessiontest::KorbetFileWithEsds(pattern));
  const support::StepfitRun run = session.Run(AutoReplies("noise.dat"), AutoOptions());
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  EXPECT_THAT(run.transcript, HasSubstr("Automatic fit done: 0 of 0 regions accepted."));
  EXPECT_TRUE(sessiontest::ParsePeakRows(session.ReadFile("VORN.pks")).empty());
}

// Gaussian lines drive eta to 0, where the halving rule holds it and its DELTA/SIGMA is never
// applied: eta is settled, and every region converges and is accepted.
TEST(AutoCommandTest, GaussianLinesConverge) {
  sessiontest::SyntheticPattern pattern;
  pattern.eta = 0.0;
  pattern.pointCount = 2500;
  pattern.backgroundCounts = 100.0;
  pattern.peaks = {{27.15, 23770.0}, {30.74, 26944.0}, {36.39, 18756.0}, {48.91, 24257.0}, {63.25, 17020.0}};
  support::StepfitSession session;
  for (const unsigned seed : {1u, 2u, 3u}) {
    pattern.seed = seed;
    session.WriteFile("gauss.dat", sessiontest::KorbetFileWithEsds(pattern));
    const support::StepfitRun run = session.Run(AutoReplies("gauss.dat"), AutoOptions());
    ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
    EXPECT_THAT(run.transcript, HasSubstr("Automatic fit done: 5 of 5 regions accepted.")) << "seed " << seed;
    EXPECT_EQ(sessiontest::ParsePeakRows(session.ReadFile("VORN.pks")).size(), 5u) << "seed " << seed;
  }
}

// A pattern whose last record holds one point: the nine zeros that fill it up lie past the end
// angle and are neither searched nor fitted, so they make no line.
TEST(AutoCommandTest, ThePaddingOfTheLastRecordMakesNoLine) {
  sessiontest::SyntheticPattern pattern;
  pattern.pointCount = 501;
  pattern.backgroundCounts = 200.0;
  pattern.peaks = {{25.0, 20000.0}};
  support::StepfitSession session;
  session.WriteFile("short.dat", sessiontest::KorbetFileWithEsds(pattern));
  const support::StepfitRun run = session.Run(AutoReplies("short.dat"), AutoOptions());
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(session.ReadFile("VORN.pks"));
  ASSERT_EQ(rows.size(), 1u) << run.transcript;
  EXPECT_NEAR(rows[0].twoThetaDeg, 25.0, 0.01);
}

// A starting fwhm typed as 1 reads as 0.000001 degrees (six implied decimals): far below two
// steps, it is replaced by the measured width, and the run ends normally with the line found.
TEST(AutoCommandTest, AStartingFwhmNarrowerThanTwoStepsIsReplaced) {
  sessiontest::SyntheticPattern pattern;
  pattern.peaks = {{28.44, 20000.0}};
  support::StepfitSession session;
  session.WriteFile("one.dat", sessiontest::KorbetFileWithEsds(pattern));
  const std::string replies = support::Replies({"1", "", "one.dat", "y", "1.5406", "0", "", "1", ""});
  const support::StepfitRun run = session.Run(replies, AutoOptions());
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  EXPECT_THAT(run.transcript,
              HasSubstr("The starting fwhm 1e-06 is narrower than two steps (0.04 degrees): the "
                        "measured widths are used."));
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(session.ReadFile("VORN.pks"));
  ASSERT_EQ(rows.size(), 1u) << run.transcript;
  EXPECT_NEAR(rows[0].twoThetaDeg, 28.44, 0.01);
}

// Two lines one fwhm apart first fit as one line too wide; the residual splits it, and the two
// lines are kept because the fit improves beyond chance. Isolated lines elsewhere set the width.
TEST(AutoCommandTest, APairOneFwhmApartIsFoundAsTwoLines) {
  sessiontest::SyntheticPattern pattern;
  pattern.pointCount = 2000;
  pattern.peaks = {{25.0, 15000.0}, {30.0, 20000.0}, {30.1, 12000.0}, {40.0, 15000.0}, {50.0, 15000.0}};
  support::StepfitSession session;
  session.WriteFile("pair.dat", sessiontest::KorbetFileWithEsds(pattern));
  const support::StepfitRun run = session.Run(AutoReplies("pair.dat"), AutoOptions());
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(session.ReadFile("VORN.pks"));
  ASSERT_EQ(rows.size(), pattern.peaks.size()) << run.transcript;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_NEAR(rows[k].twoThetaDeg, pattern.peaks[k].positionDeg, 0.02) << k;
    EXPECT_NEAR(rows[k].intensity, pattern.peaks[k].integratedIntensity,
                0.2 * pattern.peaks[k].integratedIntensity)
        << k;
  }
  EXPECT_THAT(run.transcript, HasSubstr("improves the fit beyond chance: kept."));
}

// Fits the pattern drawn with seeds 1 to 3: each time a row for every line, in order, within
// toleranceDeg of its position.
void ExpectEveryLineOnSeeds(sessiontest::SyntheticPattern pattern, double toleranceDeg) {
  support::StepfitSession session;
  for (const unsigned seed : {1u, 2u, 3u}) {
    pattern.seed = seed;
    session.WriteFile("lines.dat", sessiontest::KorbetFileWithEsds(pattern));
    const support::StepfitRun run = session.Run(AutoReplies("lines.dat"), AutoOptions());
    ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
    const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(session.ReadFile("VORN.pks"));
    ASSERT_EQ(rows.size(), pattern.peaks.size()) << "seed " << seed << run.transcript;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_NEAR(rows[k].twoThetaDeg, pattern.peaks[k].positionDeg, toleranceDeg)
          << "seed " << seed << " line " << k;
    }
  }
}

// Two lines 0.7 fwhm apart blend into one only some 20 % wider than the lines around them. The
// half-height widths measured for the law are too wide wherever lines blend, but the fwhm refined
// in the regions before tells the width expected; the blend's fwhm, many esds wider, is split.
TEST(AutoCommandTest, APairUnderAFwhmApartIsFoundAsTwoLinesFromTheRefinedWidths) {
  sessiontest::SyntheticPattern pattern;
  pattern.pointCount = 2000;
  pattern.peaks = {{25.0, 15000.0}, {30.0, 15000.0},  {35.0, 15000.0}, {40.0, 15000.0},
                   {45.0, 15000.0}, {45.07, 12000.0}, {50.0, 15000.0}};
  ExpectEveryLineOnSeeds(pattern, 0.02);
}

// A pair 0.6 fwhm apart in the first, second or third region fitted, before three widths are
// refined: the widths measured at half height spread about their law by a few per cent, so the
// blend's fwhm, some 20 % wider than theirs, is split there too.
TEST(AutoCommandTest, APairUnderAFwhmApartIsFoundAsTwoLinesInTheFirstRegions) {
  constexpr double kPairApartDeg = 0.06;
  for (int pairRegion = 0; pairRegion < 3; ++pairRegion) {
    sessiontest::SyntheticPattern pattern;
    pattern.pointCount = 2000;
    for (int region = 0; region < 6; ++region) {
      const double positionDeg = 25.0 + 5.0 * region;
      pattern.peaks.push_back({positionDeg, 15000.0});
      if (region == pairRegion) pattern.peaks.push_back({positionDeg + kPairApartDeg, 12000.0});
    }
    SCOPED_TRACE("pair in region " + std::to_string(pairRegion + 1));
    ExpectEveryLineOnSeeds(pattern, 0.02);
  }
}

// A strong pair 0.6 fwhm apart among four single lines of one region: fitted as one line, the pair
// hardly widens the fwhm the region's lines share, but the residual about it reads it wider than
// them, and it is split. None of the single lines, here or elsewhere, is split.
TEST(AutoCommandTest, APairInsideARegionOfSeveralLinesIsFoundAsTwoLines) {
  sessiontest::SyntheticPattern pattern;
  pattern.pointCount = 2000;
  pattern.peaks = {{25.0, 8000.0},   {25.25, 12000.0}, {25.5, 3000.0},  {25.56, 2500.0}, {25.8, 9000.0},
                   {26.05, 11000.0}, {35.0, 15000.0},  {40.0, 15000.0}, {45.0, 15000.0}};
  ExpectEveryLineOnSeeds(pattern, 0.015);
}

// A high threshold leaves the weaker of two peaks out; the default finds both.
TEST(AutoCommandTest, TheThresholdOptionSetsTheSignificanceOfAPeak) {
  sessiontest::SyntheticPattern pattern;
  pattern.peaks = {{25.0, 20000.0}, {35.0, 1500.0}};
  support::StepfitSession session;
  session.WriteFile("two.dat", sessiontest::KorbetFileWithEsds(pattern));
  const support::StepfitRun byDefault = session.Run(AutoReplies("two.dat"), AutoOptions());
  ASSERT_EQ(byDefault.exitStatus, 0) << byDefault.Describe() << byDefault.transcript;
  EXPECT_EQ(sessiontest::ParsePeakRows(session.ReadFile("VORN.pks")).size(), 2u);
  const support::StepfitRun strict = session.Run(AutoReplies("two.dat"), AutoOptions({"--threshold", "60"}));
  ASSERT_EQ(strict.exitStatus, 0) << strict.Describe() << strict.transcript;
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(session.ReadFile("VORN.pks"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0].twoThetaDeg, 25.0, 0.01);
}

// Every line that a higher threshold finds is found at each lower one too, within a few hundredths
// of a degree (the lines are 0.05 to 0.2 degrees wide); a lower one may add lines. Twelve lines 3
// to 6 esds high beside three strong ones let candidates near the noise in; in the dense clusters
// lines just above the default significance lie between groups of lines that a higher threshold
// fits apart, and lines near a higher threshold share regions with stronger ones. In weak_lines
// seed 8 a line of 4.8 esds, alone in a region of its own below the default, is found by the
// first filter at 3 esds (which measures its half-height width) and only by the matched filter at
// 4 (which does not): its region must start alike at both. In weak_lines seed 3 a line of 4 esds,
// away from every region planned, is found with another filter at 2 esds than at 3 and beside
// noise candidates that only 2 esds lets in: its region must be planned alike at both.
TEST(AutoCommandTest, ALowerThresholdKeepsEveryLineAHigherOneFinds) {
  struct Case {
    const char* family;
    int seed;
    std::vector<std::string> thresholds;  // falling
  };
  const std::vector<Case> cases = {{"weak_lines", 1, {"6", "5", "4", "3"}},
                                   {"weak_lines", 8, {"4", "3"}},
                                   {"weak_lines", 3, {"3", "2"}},
                                   {"low_symmetry_cluster", 5, {"6", "5"}},
                                   {"low_symmetry_cluster", 9, {"8", "6", "5"}}};
  constexpr double kSameLineDeg = 0.03;
  for (const Case& c : cases) {
    const auto pattern = bench::GeneratePattern(c.family, c.seed);
    ASSERT_TRUE(pattern.has_value());
    support::StepfitSession session;
    ASSERT_EQ(bench::WriteType1File(*pattern, session.path() + "/pattern.dat"), "");
    std::vector<std::vector<sessiontest::PeakRow>> rowsOfThreshold;
    for (const std::string& threshold : c.thresholds) {
      support::LaunchOptions launch;
      launch.arguments = {"--auto", "--threshold", threshold, "pattern.dat"};
      const support::StepfitRun run = session.Run("", launch);
      ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.errors;
      rowsOfThreshold.push_back(sessiontest::ParsePeakRows(session.ReadFile("VORN.pks")));
    }
    for (std::size_t higher = 0; higher + 1 < c.thresholds.size(); ++higher) {
      for (std::size_t lower = higher + 1; lower < c.thresholds.size(); ++lower) {
        for (const sessiontest::PeakRow& row : rowsOfThreshold[higher]) {
          const bool kept =
              std::any_of(rowsOfThreshold[lower].begin(), rowsOfThreshold[lower].end(),
                          [&](const sessiontest::PeakRow& other) {
                            return std::fabs(other.twoThetaDeg - row.twoThetaDeg) < kSameLineDeg;
                          });
          EXPECT_TRUE(kept) << c.family << " seed " << c.seed << ": the line at " << row.twoThetaDeg
                            << " degrees found at --threshold " << c.thresholds[higher]
                            << " is lost at --threshold " << c.thresholds[lower];
        }
      }
    }
  }
}

// A lower threshold's weaker line is added to a passed region only where it stands out of what the
// fit leaves: a candidate the search sees on the flank of a region's edge, where the region's
// background takes up half of its shape, or on a line's misfit of width, makes no row. Every row
// lies within half a fwhm of a true line.
TEST(AutoCommandTest, ALowerThresholdAddsNoLineTheFitLeavesNoRoomFor) {
  struct Case {
    const char* family;
    int seed;
    const char* threshold;
  };
  const std::vector<Case> cases = {{"weak_lines", 3, "3"}, {"coarse_steps", 4, "3"}, {"weak_lines", 1, "2"}};
  for (const Case& c : cases) {
    const auto pattern = bench::GeneratePattern(c.family, c.seed);
    ASSERT_TRUE(pattern.has_value());
    support::StepfitSession session;
    ASSERT_EQ(bench::WriteType1File(*pattern, session.path() + "/pattern.dat"), "");
    support::LaunchOptions launch;
    launch.arguments = {"--auto", "--threshold", c.threshold, "pattern.dat"};
    const support::StepfitRun run = session.Run("", launch);
    ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.errors;
    for (const sessiontest::PeakRow& row : sessiontest::ParsePeakRows(session.ReadFile("VORN.pks"))) {
      const bool matched =
          std::any_of(pattern->lines.begin(), pattern->lines.end(), [&](const bench::TrueLine& line) {
            return std::fabs(line.positionDeg - row.twoThetaDeg) < 0.5 * line.fwhmDeg;
          });
      EXPECT_TRUE(matched) << c.family << " seed " << c.seed << " at --threshold " << c.threshold
                           << ": the row at " << row.twoThetaDeg << " degrees is no true line";
    }
  }
}

// With a screen device named, each fitted region is drawn in one screen pass: the walk-through's
// pair is one region, so one picture.
TEST(AutoCommandTest, AScreenDeviceGetsOnePicturePerRegion) {
  support::StepfitSession session;
  session.WriteFile("twopeaks.dat", ReadSourceFile("examples/twopeaks.dat"));
  const support::StepfitRun run =
      session.Run(AutoReplies("twopeaks.dat"), AutoOptions({"--screen", "fits.png/png"}));
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  EXPECT_THAT(run.transcript, HasSubstr("Region 1: 28.060 to 29.080 degrees, 2 peaks\n"));
  EXPECT_FALSE(session.ReadFile("fits-0001.png").empty());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(session.path()) / "fits-0002.png"));
  EXPECT_EQ(sessiontest::ParsePeakRows(session.ReadFile("VORN.pks")).size(), 2u);
}

TEST(AutoCommandTest, AThresholdWithoutAutoOrNotPositiveIsAUsageError) {
  support::StepfitSession session;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--threshold", "4"}, std::vector<std::string>{"--auto", "--threshold", "0"},
        std::vector<std::string>{"--auto", "--threshold", "many"},
        std::vector<std::string>{"--auto", "--refine"}}) {
    support::LaunchOptions options;
    options.arguments = arguments;
    const support::StepfitRun run = session.Run("", options);
    EXPECT_EQ(run.exitStatus, 64) << arguments.back();
    EXPECT_THAT(run.errors, HasSubstr("usage: stepfit")) << arguments.back();
  }
}

// Under an address-space limit the run's storage cannot be had: the program says so and ends with
// its internal-error status, never by an uncaught exception (an abort). Limits from too small to
// load the program to enough for the whole run are tried, since where the first allocation fails
// depends on the build. The sanitizers need far more address space than any of these.
#if !defined(__SANITIZE_ADDRESS__)
TEST(AutoCommandTest, MemoryThatCannotBeHadIsReportedWithTheInternalErrorStatus) {
  support::StepfitSession session;
  session.WriteFile("cubic.dat", ReadSourceFile("examples/cubic.dat"));
  int reported = 0;
  for (int limitKb = 4000; limitKb <= 16000; limitKb += 1000) {
    SCOPED_TRACE("limit " + std::to_string(limitKb) + " KB");
    support::LaunchOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "ulimit -v " + std::to_string(limitKb) + " && exec \"$0\" --auto cubic.dat",
                         support::StepfitBinary()};
    const support::StepfitRun run = session.Run("", options);
    EXPECT_EQ(run.termSignal, 0) << run.Describe();
    if (run.exitStatus == 70) {
      EXPECT_THAT(run.transcript, HasSubstr("**** Internal error: std::bad_alloc ****"));
      ++reported;
    } else if (run.exitStatus != 127) {  // 127: too little to load the program at all
      EXPECT_EQ(run.exitStatus, 0) << run.Describe();
    }
  }
  EXPECT_GT(reported, 0) << "no limit made an allocation fail";
}
#endif

}  // namespace
