// K-alpha-2 companions in a whole session at the cursor: simulated doublets drawn with stepfit's
// own profile (resolved at high angle, unresolved at low angle), one region per K-alpha-1 line,
// fitted with --ka2 and without it. With the companions in the model the refined positions lie
// within 2 esds of the truth and the peak table holds the K-alpha-1 lines alone; without them
// nothing of the doublet appears in any file. The automatic session with --ka2 takes no resolved
// companion for a line of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/synthetic_patterns.h"
#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

namespace {

using sessiontest::Pick;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kSeeds = 6;          // 8 doublets each, from 25 to 125 degrees
constexpr double kEdgeFwhm = 6.0;  // a region reaches this far beyond the line and its companion

double CompanionDeg(double lineDeg) {
  const double sinTheta = std::sin(lineDeg * 0.5 * M_PI / 180.0);
  return 2.0 * std::asin(sinTheta * bench::kKAlpha2Angstrom / bench::kKAlpha1Angstrom) * 180.0 / M_PI;
}

std::vector<bench::TrueLine> KAlpha1Lines(const bench::SyntheticPattern& pattern) {
  std::vector<bench::TrueLine> lines;
  for (const bench::TrueLine& line : pattern.lines) {
    if (!line.kAlpha2) lines.push_back(line);
  }
  return lines;
}

// One region per K-alpha-1 line, from 6 fwhm below it to 6 fwhm above its companion, its peak
// marked a little off the line at the observed counts there; then the exit key.
std::vector<Pick> DoubletPicks(const bench::SyntheticPattern& pattern) {
  std::vector<Pick> picks;
  for (const bench::TrueLine& line : KAlpha1Lines(pattern)) {
    picks.push_back({line.positionDeg - kEdgeFwhm * line.fwhmDeg, 0.0, 'a'});
    picks.push_back({CompanionDeg(line.positionDeg) + kEdgeFwhm * line.fwhmDeg, 0.0, 'a'});
    const int nearest =
        static_cast<int>(std::lround((line.positionDeg - pattern.startDeg) / pattern.stepDeg));
    picks.push_back({line.positionDeg + 0.2 * line.fwhmDeg, pattern.counts[nearest], 'a'});
  }
  picks.push_back({0.0, 0.0, 'e'});
  return picks;
}

// Per region: one peak, three runs, no hardcopy, no added line, accepted.
std::vector<std::string> DoubletReplies(std::size_t regions) {
  std::vector<std::string> replies =
      sessiontest::With(sessiontest::StartReplies("pattern.dat", 0.0, false), {"n"});
  for (std::size_t r = 0; r < regions; ++r)
    replies = sessiontest::With(replies, {"1", "", "", "n", "n", "n", "n"});
  return replies;
}

struct DoubletSession {
  support::StepfitRun run;
  std::string listing;
  std::string job;
  std::vector<sessiontest::PeakRow> rows;
};

DoubletSession RunDoubletSession(const bench::SyntheticPattern& pattern,
                                 const std::vector<std::string>& options) {
  support::StepfitSession session;
  const std::string written = bench::WriteType1File(pattern, session.path() + "/pattern.dat");
  EXPECT_EQ(written, "");
  session.WriteFile("picks.txt", sessiontest::CursorScript(DoubletPicks(pattern)));
  support::LaunchOptions launch;
  launch.arguments = {"--cursor", "picks.txt"};
  launch.arguments.insert(launch.arguments.end(), options.begin(), options.end());
  DoubletSession result;
  result.run = session.Run(sessiontest::JoinReplies(DoubletReplies(KAlpha1Lines(pattern).size())), launch);
  if (session.HasFile("VORN.out;1")) result.listing = session.ReadFile("VORN.out;1");
  if (session.HasFile("VORN.INP;1")) result.job = session.ReadFile("VORN.INP;1");
  if (session.HasFile("VORN.pks")) result.rows = sessiontest::ParsePeakRows(session.ReadFile("VORN.pks"));
  return result;
}

struct Tally {
  int lines = 0;
  int withinTwoEsds = 0;
  double Share() const { return lines == 0 ? 0.0 : static_cast<double>(withinTwoEsds) / lines; }
};

// Compares the rows with the K-alpha-1 lines, row k with line k (the regions are fitted in order).
void TallyRows(const bench::SyntheticPattern& pattern, const DoubletSession& session, Tally& tally) {
  const std::vector<bench::TrueLine> lines = KAlpha1Lines(pattern);
  ASSERT_EQ(session.rows.size(), lines.size()) << "a companion reported as a reflection, or a line missing";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    ++tally.lines;
    const double offset = std::fabs(session.rows[k].twoThetaDeg - lines[k].positionDeg);
    if (offset <= 2.0 * session.rows[k].sigma) ++tally.withinTwoEsds;
  }
}

TEST(Ka2SessionTest, DoubletsRefineToTheirLinesWithTheCompanionsInTheModel) {
  Tally withCompanions;
  Tally singleLines;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto pattern = bench::GeneratePattern("kalpha_doublets", seed);
    ASSERT_TRUE(pattern.has_value());

    const DoubletSession doublets = RunDoubletSession(*pattern, {"--ka2"});
    ASSERT_EQ(doublets.run.exitStatus, 0) << doublets.run.Describe() << doublets.run.errors;
    TallyRows(*pattern, doublets, withCompanions);
    EXPECT_THAT(
        doublets.listing,
        HasSubstr(
            " K-alpha-2 companions in the model: intensity ratio 0.5000, lambda2/lambda1  1.002480214\n"));
    EXPECT_THAT(doublets.run.transcript,
                HasSubstr("\nK-alpha-2 companions in the model: intensity ratio 0.5000"));
    EXPECT_EQ(sessiontest::Lines(doublets.job)[1].substr(3, 3), "  1");
    EXPECT_THAT(doublets.job,
                HasSubstr("\n      K-ALPHA-2 L2/L1 I2/I1                1.0024802138   0.50000\n"));

    const DoubletSession single = RunDoubletSession(*pattern, {});
    ASSERT_EQ(single.run.exitStatus, 0) << single.run.Describe() << single.run.errors;
    TallyRows(*pattern, single, singleLines);
    EXPECT_THAT(single.listing + single.run.transcript + single.job, Not(HasSubstr("K-ALPHA-2")));
    EXPECT_THAT(single.listing + single.run.transcript, Not(HasSubstr("K-alpha-2")));
    EXPECT_EQ(sessiontest::Lines(single.job)[1].substr(3, 3), "   ");
  }
  RecordProperty("share_within_two_esds_ka2", std::to_string(withCompanions.Share()));
  RecordProperty("share_within_two_esds_single", std::to_string(singleLines.Share()));
  std::printf("within 2 esds: %d of %d lines with --ka2, %d of %d without\n", withCompanions.withinTwoEsds,
              withCompanions.lines, singleLines.withinTwoEsds, singleLines.lines);
  EXPECT_GE(withCompanions.Share(), 0.93);
  // Single lines are pulled towards their companions (30 of the 48 stay within 2 esds): the
  // fixture shows the fault the doublet mends.
  EXPECT_LT(singleLines.Share(), 0.8);
}

// --auto --ka2 on the same doublets: one row per K-alpha-1 line and none at a companion, the
// positions within 2 esds of the truth.
TEST(Ka2SessionTest, TheAutomaticSessionTakesNoCompanionForALine) {
  Tally tally;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto pattern = bench::GeneratePattern("kalpha_doublets", seed);
    ASSERT_TRUE(pattern.has_value());
    support::StepfitSession session;
    ASSERT_EQ(bench::WriteType1File(*pattern, session.path() + "/pattern.dat"), "");
    support::LaunchOptions launch;
    launch.arguments = {"--auto", "--ka2", "pattern.dat"};
    const support::StepfitRun run = session.Run("", launch);
    ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.errors;
    DoubletSession result;
    result.rows = sessiontest::ParsePeakRows(session.ReadFile("VORN.pks"));
    TallyRows(*pattern, result, tally);
  }
  std::printf("--auto --ka2: %d of %d lines within 2 esds\n", tally.withinTwoEsds, tally.lines);
  EXPECT_GE(tally.Share(), 0.93);
}

}  // namespace
