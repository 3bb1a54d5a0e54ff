// An interrupted session (Ctrl-C, SIGTERM, a closed terminal) ends at once with 128 + the signal number, and
// leaves the results listing and the peak table with every record written before the signal.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

namespace {

constexpr int kWaitSeconds = 30;

using sessiontest::Occurrences;

// Starts stepfit in the directory with the replies on its standard input (left open, so that it
// waits at the question after them), reads its output until the marker has shown the given number
// of times, sends the signal and returns the wait status, or -1 when the marker never showed.
int InterruptAt(const std::string& directory, const std::string& replies, const std::string& marker,
                int occurrence, int signalNumber, std::string& transcript) {
  int input[2];
  int output[2];
  if (pipe(input) != 0 || pipe(output) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    close(input[1]);
    close(output[0]);
    if (chdir(directory.c_str()) != 0) _exit(127);
    execl(support::StepfitBinary(), "stepfit", "--cursor", "picks.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  const ssize_t written = write(input[1], replies.data(), replies.size());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  bool seen = false;
  char buffer[4096];
  while (written == static_cast<ssize_t>(replies.size()) && !seen &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd ready{output[0], POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) continue;
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) break;
    transcript.append(buffer, static_cast<std::size_t>(got));
    seen = Occurrences(transcript, marker) >= occurrence;
  }
  kill(child, seen ? signalNumber : SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(input[1]);
  close(output[0]);
  return seen ? status : -1;
}

std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

// The overlapping pair as pattern.dat, and the picks of its region as picks.txt.
void WritePairFixtures(const support::ScratchDirectory& directory) {
  directory.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(sessiontest::OverlappingPair()));
  directory.WriteFile("picks.txt", sessiontest::CursorScript(sessiontest::OverlappingPairPicks()));
}

class InterruptTest : public ::testing::TestWithParam<int> {};

TEST_P(InterruptTest, EndsAtOnceWithEveryListingRecordWrittenBeforeTheSignal) {
  const int signalNumber = GetParam();
  support::ScratchDirectory directory;
  WritePairFixtures(directory);
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies.insert(replies.end(), {"n", "2", "y"});  // two runs, then the signal at the third question

  std::string transcript;
  // The first question is answered; the signal comes while the program waits at the second.
  const int status =
      InterruptAt(directory.path(), sessiontest::JoinReplies(replies),
                  "Do You wish more Least-Squares Cycles (<Y>,N)?  ", 2, signalNumber, transcript);
  ASSERT_NE(status, -1) << transcript;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber);

  const std::vector<sessiontest::ResultBlock> blocks =
      sessiontest::ParseListing(directory.ReadFile("VORN.out;1"));
  ASSERT_EQ(blocks.size(), 2u);
  for (const auto& block : blocks) EXPECT_EQ(block.records.size(), 11u);
  EXPECT_EQ(sessiontest::Lines(directory.ReadFile("VORN.pks")).size(), 8u);
  EXPECT_EQ(sessiontest::JobFlagRecords(directory.ReadFile("VORN.INP;1")).size(), 4u);
  for (const std::string& name : FilesIn(directory.path())) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// A signal ignored when the program starts (nohup for SIGHUP, a background job for SIGINT) stays
// ignored: the session goes on to the end of its input, a fatal input error.
class IgnoredSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(IgnoredSignalTest, StaysIgnored) {
  const int signalNumber = GetParam();
  support::StepfitSession session;
  WritePairFixtures(session);
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies.insert(replies.end(), {"n", "2"});
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  options.signalNumber = signalNumber;
  options.signalAfterText = "Do You wish more Least-Squares Cycles (<Y>,N)?  ";
  // The child inherits the ignored disposition through fork and exec.
  void (*const previous)(int) = signal(signalNumber, SIG_IGN);
  const support::StepfitRun run = session.Run(sessiontest::JoinReplies(replies), options);
  signal(signalNumber, previous);
  ASSERT_TRUE(run.signalSent) << run.Describe();
  EXPECT_EQ(run.exitStatus, 2) << run.Describe() << "\n" << run.transcript;
  EXPECT_NE(run.transcript.find("end of input at the console"), std::string::npos) << run.transcript;
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignalTest, ::testing::Values(SIGINT, SIGHUP));

}  // namespace
