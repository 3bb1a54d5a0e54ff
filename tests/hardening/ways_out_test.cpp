// Every way out of a session keeps the user's results: the exit key, a fatal input error, the end
// of input at a question, and an interrupt (SIGINT, SIGTERM) at a question or in the middle of a
// refinement run. Each leaves "VORN.out;1" and "VORN.pks" holding every record written before it,
// and the exchange files whole or absent.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/hardening/session_files.h"
#include "tests/support/run_stepfit.h"

namespace hardening {
namespace {

using sessiontest::Pick;

constexpr const char* kMoreCycles = "Do You wish more Least-Squares Cycles (<Y>,N)?  ";
constexpr const char* kRunning = "Least-Squares Calculation Running";

std::vector<std::string> StartOfSession() {
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies.push_back("n");  // no asymmetry
  return replies;
}

// Two peaks, a second run, no third; no hardcopy, no added line, no refit: the region is accepted.
const std::vector<std::string> kAcceptedRegion = {"2", "y", "n", "n", "n", "n"};

std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

struct WayOut {
  const char* name;
  std::vector<std::string> replies;  // after the start-up replies and the asymmetry question
  int regionCount;                   // regions of picks in the cursor script
  bool exitKeyAfter;                 // the exit key follows the regions' picks
  int signalNumber;                  // 0: none
  const char* signalAfterText;
  int signalAfterOccurrence;
  int expectedExitStatus;
  int expectedRuns;  // result blocks in the listing
  int expectedRows;  // peak-table rows
};

void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

support::StepfitRun RunWayOut(const support::StepfitSession& session, const WayOut& way) {
  const sessiontest::SyntheticPattern pattern = sessiontest::OverlappingPair();
  session.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(pattern));
  std::vector<Pick> picks;
  const std::vector<Pick> regionPicks = sessiontest::OverlappingPairPicks();
  for (int r = 0; r < way.regionCount; ++r) picks.insert(picks.end(), regionPicks.begin(), regionPicks.end());
  if (way.exitKeyAfter) picks.push_back({0, 0, 'e'});
  session.WriteFile("picks.txt", sessiontest::CursorScript(picks));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  if (way.signalNumber != 0) {
    options.signalNumber = way.signalNumber;
    options.signalAfterText = way.signalAfterText;
    options.signalAfterOccurrence = way.signalAfterOccurrence;
  }
  return session.Run(sessiontest::JoinReplies(Join(StartOfSession(), way.replies)), options);
}

class WayOutTest : public ::testing::TestWithParam<WayOut> {};

TEST_P(WayOutTest, KeepsEveryRecordWrittenAndNoHalfWrittenExchangeFile) {
  const WayOut& way = GetParam();
  support::StepfitSession session;
  const support::StepfitRun run = RunWayOut(session, way);
  ASSERT_EQ(run.exitStatus, way.expectedExitStatus) << run.Describe() << "\n" << run.transcript;
  EXPECT_EQ(run.signalSent, way.signalNumber != 0);
  if (way.expectedExitStatus == kExitFatalInput) {
    EXPECT_NE(run.transcript.find("Input error"), std::string::npos);
  }

  if (way.expectedRuns == 0) {
    EXPECT_FALSE(session.HasFile("VORN.out;1"));
  } else {
    const std::string listing = session.ReadFile("VORN.out;1");
    EXPECT_EQ(ExpectListingBlocksWhole(listing, kPeaksPerRegion, false), way.expectedRuns);
    // Every run the console reported is in the listing.
    EXPECT_EQ(Occurrences(run.transcript, "LEAST-SQUARES RESULTS"), way.expectedRuns);
  }
  EXPECT_EQ(ExpectPeakTableWhole(session.ReadFile("VORN.pks")), way.expectedRows);
  ExpectExchangeFilesWholeOrAbsent(session);
}

// A way out through the dialogue: the exit key, an unreadable reply or the end of the input.
WayOut ByInput(const char* name, std::vector<std::string> replies, int regionCount, bool exitKeyAfter,
               int exitStatus, int runs, int rows) {
  return {name, std::move(replies), regionCount, exitKeyAfter, 0, "", 0, exitStatus, runs, rows};
}

// A signal while the program waits at the question that shows text for the occurrence-th time.
WayOut BySignal(const char* name, std::vector<std::string> replies, int regionCount, int signalNumber,
                const char* text, int occurrence, int runs, int rows) {
  WayOut way =
      ByInput(name, std::move(replies), regionCount, false, kExitSignalBase + signalNumber, runs, rows);
  way.signalNumber = signalNumber;
  way.signalAfterText = text;
  way.signalAfterOccurrence = occurrence;
  return way;
}

INSTANTIATE_TEST_SUITE_P(
    Session, WayOutTest,
    ::testing::Values(
        ByInput("ExitKeyAfterTwoRegions", Join(kAcceptedRegion, {"2", "n", "n", "n", "n"}), 2, true, 0, 3, 4),
        ByInput("UnreadablePeakCount", Join(kAcceptedRegion, {"x"}), 2, false, kExitFatalInput, 2, 2),
        ByInput("EndOfCursorScriptAtRegionChoice", {}, 0, false, kExitFatalInput, 0, 0),
        ByInput("EndOfInputAtMoreCycles", {"2"}, 1, false, kExitFatalInput, 1, 0),
        ByInput("EndOfInputAtRefitQuestion", {"2", "n", "n", "n"}, 1, false, kExitFatalInput, 1, 0),
        ByInput("EndOfInputAtSecondPeakCount", kAcceptedRegion, 2, false, kExitFatalInput, 2, 2),
        ByInput("EndOfInputInSecondRegion", Join(kAcceptedRegion, {"2"}), 2, false, kExitFatalInput, 3, 2),
        BySignal("SigintAtMoreCycles", {"2", "y"}, 1, SIGINT, kMoreCycles, 2, 2, 0),
        BySignal("SigtermAtHardcopyQuestion", {"2", "n"}, 1, SIGTERM, "Repeat this plot on hardcopy", 1, 1,
                 0),
        BySignal("SigintAtRefitQuestion", {"2", "n", "n", "n"}, 1, SIGINT, "Refit the same region", 1, 1, 0),
        BySignal("SigtermAtSecondPeakCount", kAcceptedRegion, 2, SIGTERM, "Give number of peaks", 2, 2, 2)),
    [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

// A signal at any moment of a refinement run: a region of 999 points, interrupted at several
// delays after its third run has begun (a run takes a few milliseconds, so the signal comes
// during the third run, between the runs, or at the question after the fourth). Whatever the
// moment, the listing holds the earlier runs whole (the last one possibly cut short), every run the
// console showed is in it, and every exchange file is whole or absent.
class InterruptedRunTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(InterruptedRunTest, LeavesEveryFileWholeOrAbsent) {
  const auto [signalNumber, delayMilliseconds] = GetParam();
  support::StepfitSession session;
  const sessiontest::SyntheticPattern pattern = sessiontest::OverlappingPair();
  session.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(pattern));
  // Points 1 to 999 of the pattern (20.00 to 39.96 degrees).
  session.WriteFile(
      "picks.txt",
      sessiontest::CursorScript({{19.99, 0, 'a'}, {39.955, 0, 'a'}, {30.0, 3000, 'a'}, {30.25, 1300, 'a'}}));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  options.signalNumber = signalNumber;
  options.signalAfterText = kRunning;
  options.signalAfterOccurrence = 3;
  options.signalDelayMilliseconds = delayMilliseconds;
  const support::StepfitRun run =
      session.Run(sessiontest::JoinReplies(Join(StartOfSession(), {"2", "y", "y", "y"})), options);
  ASSERT_TRUE(run.signalSent) << run.Describe() << "\n" << run.transcript;
  ASSERT_EQ(run.exitStatus, kExitSignalBase + signalNumber) << run.Describe();
  const std::vector<std::string> job = TextLines(session.ReadFile("VORN.INP;1"));
  ASSERT_GE(job.size(), 2u);
  ASSERT_EQ(job[1].substr(0, 3), "999") << "not the region of 999 points";

  const int runs = ExpectListingBlocksWhole(session.ReadFile("VORN.out;1"), kPeaksPerRegion, true);
  EXPECT_GE(runs, 2);
  EXPECT_LE(runs, 4);
  EXPECT_GE(runs, Occurrences(run.transcript, "LEAST-SQUARES RESULTS"));
  EXPECT_EQ(ExpectPeakTableWhole(session.ReadFile("VORN.pks")), 0);
  ExpectExchangeFilesWholeOrAbsent(session);
}

INSTANTIATE_TEST_SUITE_P(Moments, InterruptedRunTest,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP),
                                            ::testing::Values(0, 1, 2, 3, 5)));

}  // namespace
}  // namespace hardening
