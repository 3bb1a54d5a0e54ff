// Two runs of stepfit in one directory, as whole programs: while one works there a second session
// is refused at once and writes nothing, a refinement waits for the first to end, and sessions
// started together never take each other's jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "refine/job_file.h"
#include "refine/parameter_file.h"
#include "tests/driver/session_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/run_stepfit.h"

namespace {

constexpr char kRefusal[] = "stepfit: another stepfit is working in this directory\n";
constexpr auto kStepTimeout = std::chrono::seconds(30);

// Type 1 with esds, a peak table, no stepping, the default fwhm, no asymmetry.
std::string AutoReplies(const std::string& fileName) {
  return support::Replies({"1", "", fileName, "y", "1.5406", "0", "", "", ""});
}

support::LaunchOptions Arguments(std::vector<std::string> arguments) {
  support::LaunchOptions options;
  options.arguments = std::move(arguments);
  return options;
}

// Every file of the directory with its bytes.
std::map<std::string, std::string> FilesOf(const support::StepfitSession& session) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(session.path())) {
    const std::string name = entry.path().filename().string();
    files[name] = session.ReadFile(name);
  }
  return files;
}

// Peaks at positions of its own for each index, so that each run's results are its own.
sessiontest::SyntheticPattern PatternNumber(int index) {
  sessiontest::SyntheticPattern pattern;
  pattern.seed = 1000u + static_cast<unsigned>(index);
  for (int k = 0; k < 6; ++k)
    pattern.peaks.push_back({21.0 + 3.0 * k + 0.05 * index, 8000.0 + 500.0 * index});
  return pattern;
}

// The first line where a transcript differs from the expected one, for the failure message.
std::string FirstDifference(const std::string& transcript, const std::string& expected) {
  const std::vector<std::string> lines = sessiontest::Lines(transcript);
  const std::vector<std::string> expectedLines = sessiontest::Lines(expected);
  for (std::size_t i = 0; i < std::max(lines.size(), expectedLines.size()); ++i) {
    const std::string line = i < lines.size() ? lines[i] : "<end>";
    const std::string expectedLine = i < expectedLines.size() ? expectedLines[i] : "<end>";
    if (line != expectedLine)
      return "line " + std::to_string(i + 1) + ": \"" + line + "\", alone \"" + expectedLine + "\"";
  }
  return "no line differs";
}

// An interactive session waits at the type question, holding the directory: a second session, an
// automatic one, are refused with one line and status 2 and write nothing; --help and --version
// still answer. A refinement started meanwhile waits until the session ends, then refines.
TEST(DirectoryLockSession, WhileASessionWaitsASecondIsRefusedAndARefinementWaits) {
  support::StepfitSession session;
  session.WriteFile("p.dat", sessiontest::KorbetFileWithEsds(PatternNumber(0)));
  const support::StepfitRun earlier = session.Run(AutoReplies("p.dat"), Arguments({"--auto"}));
  ASSERT_EQ(earlier.exitStatus, 0) << earlier.Describe() << earlier.transcript;
  // The refinement below takes the job file that the last run of that session left.
  std::filesystem::remove(session.PathOf(refine::kParameterFileName));
  const std::map<std::string, std::string> filesBefore = FilesOf(session);

  support::PipedProcess holder({support::StepfitBinary()}, kStepTimeout, session.path());
  ASSERT_TRUE(holder.WaitFor("Enter Type of File :")) << holder.output();
  const struct {
    std::vector<std::string> arguments;
    std::string replies;
  } refused[] = {{{}, support::Replies({"1", "", "p.dat", "n", "n", ""})},
                 {{"--auto"}, AutoReplies("p.dat")}};
  for (const auto& second : refused) {
    const support::StepfitRun run = session.Run(second.replies, Arguments(second.arguments));
    EXPECT_EQ(run.exitStatus, 2) << run.Describe();
    EXPECT_EQ(run.transcript, "");
    EXPECT_EQ(run.errors, kRefusal);
  }
  for (const char* option : {"--help", "--version"}) {
    const support::StepfitRun run = session.Run("", Arguments({option}));
    EXPECT_EQ(run.exitStatus, 0) << option << run.Describe();
    EXPECT_NE(run.transcript, "") << option;
  }
  EXPECT_EQ(FilesOf(session), filesBefore);

  support::PipedProcess refinement({support::StepfitBinary(), "--refine"}, kStepTimeout, session.path(),
                                   support::ErrorStream::kWithOutput);
  ASSERT_TRUE(refinement.WaitFor("waiting for it to end")) << refinement.output();
  EXPECT_FALSE(session.HasFile(refine::kParameterFileName));
  holder.Write("2\n\n");  // type 2 and an empty file name: the session stops
  EXPECT_EQ(holder.WaitForExit(), 0) << holder.output();
  EXPECT_EQ(refinement.WaitForExit(), 0) << refinement.output();
  EXPECT_TRUE(refinement.WaitFor("GOF:")) << refinement.output();
  EXPECT_TRUE(session.HasFile(refine::kParameterFileName));
}

// Automatic sessions started together in one directory, each on a pattern of its own: each one
// either gives exactly the console it gives alone, or is refused and shows nothing.
TEST(DirectoryLockSession, AutoSessionsStartedTogetherGiveTheirOwnResultsOrAreRefused) {
  constexpr int kSessions = 8;
  std::vector<std::string> replies, aloneTranscripts;
  support::StepfitSession shared;
  for (int k = 0; k < kSessions; ++k) {
    const std::string name = "p" + std::to_string(k) + ".dat";
    const std::string pattern = sessiontest::KorbetFileWithEsds(PatternNumber(k));
    replies.push_back(AutoReplies(name));
    shared.WriteFile(name, pattern);
    support::StepfitSession alone;
    alone.WriteFile(name, pattern);
    const support::StepfitRun run = alone.Run(replies.back(), Arguments({"--auto"}));
    ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
    aloneTranscripts.push_back(run.transcript);
  }

  std::vector<support::StepfitRun> runs(kSessions);
  std::latch start(kSessions);
  std::vector<std::thread> threads;
  for (int k = 0; k < kSessions; ++k) {
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      runs[k] = shared.Run(replies[k], Arguments({"--auto"}));
    });
  }
  for (std::thread& thread : threads) thread.join();

  int finished = 0;
  for (int k = 0; k < kSessions; ++k) {
    SCOPED_TRACE("session " + std::to_string(k));
    if (runs[k].exitStatus == 0) {
      ++finished;
      EXPECT_TRUE(runs[k].transcript == aloneTranscripts[k])
          << FirstDifference(runs[k].transcript, aloneTranscripts[k]);
      EXPECT_EQ(runs[k].errors, "");
    } else {
      EXPECT_EQ(runs[k].exitStatus, 2) << runs[k].Describe() << runs[k].transcript;
      EXPECT_EQ(runs[k].transcript, "");
      EXPECT_EQ(runs[k].errors, kRefusal);
    }
  }
  EXPECT_GE(finished, 1);
}

}  // namespace
