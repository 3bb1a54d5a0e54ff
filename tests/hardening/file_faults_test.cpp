// Faults of the file system and of the console, met by whole sessions: links planted at the
// names the program writes, a file-size limit that a listing outgrows, names that cannot be
// written, pattern names that are not regular files, and a console that goes away. Each test
// checks the bytes of the files afterwards as well as the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/hardening/session_files.h"
#include "tests/support/run_stepfit.h"

namespace hardening {
namespace {

// The start-up replies (peak table wanted), no asymmetry, two peaks, `runs` runs, then the region
// is accepted (no hardcopy, no added line, no refit) and the cursor script's exit key follows.
std::string RepliesForRuns(int runs) {
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies.insert(replies.end(), {"n", "2"});
  for (int run = 1; run < runs; ++run) replies.push_back("y");
  replies.insert(replies.end(), {"n", "n", "n", "n"});
  return sessiontest::JoinReplies(replies);
}

void WriteFixtures(const support::StepfitSession& session) {
  session.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(sessiontest::OverlappingPair()));
  session.WriteFile("picks.txt", sessiontest::CursorScript(sessiontest::OverlappingPairPicksThenExit()));
}

support::LaunchOptions WithCursorScript() {
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  return options;
}

bool IsRegularFile(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// True when every line of part appears in whole, in order, among the lines of whole.
bool LinesAreASubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t next = 0;
  for (const std::string& line : part) {
    while (next < whole.size() && whole[next] != line) ++next;
    if (next == whole.size()) return false;
    ++next;
  }
  return true;
}

TEST(FileFaultsTest, LinksPlantedAtTheNamesWrittenAreReplacedAndTheirTargetsKeepTheirBytes) {
  support::StepfitSession session;
  WriteFixtures(session);
  const std::string kVictimBytes = "a file the program must never write\n";
  session.WriteFile("victim", kVictimBytes);
  const std::vector<std::string> names = {"VORN.out;1",      "VORN.pks",       "VORN.INP;1",
                                          "VORN.PRM;1",      "VORN.LST;1",     "VORN.INP;1.part",
                                          "VORN.PRM;1.part", "VORN.LST;1.part"};
  for (const std::string& name : names) {
    ASSERT_EQ(symlink(session.PathOf("victim").c_str(), session.PathOf(name).c_str()), 0) << name;
  }
  const support::StepfitRun run = session.Run(RepliesForRuns(2), WithCursorScript());
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << "\n" << run.transcript;
  EXPECT_EQ(session.ReadFile("victim"), kVictimBytes);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(IsRegularFile(session.PathOf(names[i]))) << names[i];
  EXPECT_EQ(ExpectListingBlocksWhole(session.ReadFile("VORN.out;1"), kPeaksPerRegion, false), 2);
  EXPECT_EQ(ExpectPeakTableWhole(session.ReadFile("VORN.pks")), kPeaksPerRegion);
}

// `ulimit -f` between the size of the exchange files and that of the full listing: the listing
// stops taking records part-way through a run. The program is not killed, the listing holds
// whole records only (each one a record of the full listing, in order), the loss is reported
// with its count, and the exit status says that output was lost.
TEST(FileFaultsTest, AFileSizeLimitLosesWholeRecordsOnlyAndTheLossIsReported) {
  constexpr int kRuns = 6;
  support::StepfitSession reference;
  WriteFixtures(reference);
  const support::StepfitRun full = reference.Run(RepliesForRuns(kRuns), WithCursorScript());
  ASSERT_EQ(full.exitStatus, 0) << full.Describe() << "\n" << full.transcript;
  const std::string fullListing = reference.ReadFile("VORN.out;1");
  std::size_t largestOtherFile = 0;
  for (const char* name : {"VORN.INP;1", "VORN.PRM;1", "VORN.LST;1", "VORN.pks"}) {
    largestOtherFile = std::max(largestOtherFile, reference.ReadFile(name).size());
  }
  // Half a record past the largest other file: the cut falls inside a listing record.
  const std::size_t limitBytes = largestOtherFile + 20;
  ASSERT_LT(limitBytes + 1000, fullListing.size()) << "the fixture no longer outgrows the limit";

  support::StepfitSession session;
  WriteFixtures(session);
  support::LaunchOptions options = WithCursorScript();
  options.fileSizeLimitBytes = limitBytes;
  const support::StepfitRun run = session.Run(RepliesForRuns(kRuns), options);
  ASSERT_EQ(run.termSignal, 0) << run.Describe();
  ASSERT_EQ(run.exitStatus, kExitOutputLost) << run.Describe() << "\n" << run.transcript;

  const std::string listing = session.ReadFile("VORN.out;1");
  EXPECT_LE(listing.size(), limitBytes);
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing.back(), '\n') << "the listing ends inside a record";
  const std::vector<std::string> lines = TextLines(listing);
  const std::vector<std::string> fullLines = TextLines(fullListing);
  EXPECT_TRUE(LinesAreASubsequence(lines, fullLines)) << listing;
  const std::size_t lost = fullLines.size() - lines.size();
  ASSERT_GT(lost, 0u);
  EXPECT_EQ(
      Occurrences(run.transcript, "**** Records could not be written to VORN.out;1: File too large ****"), 1);
  EXPECT_EQ(Occurrences(run.transcript,
                        "**** " + std::to_string(lost) +
                            " records could not be written to VORN.out;1 and are missing from it ****"),
            1)
      << run.transcript;
  EXPECT_EQ(Occurrences(run.transcript, "LEAST-SQUARES RESULTS"), kRuns);  // the console saw every run
  EXPECT_EQ(session.ReadFile("VORN.pks"), reference.ReadFile("VORN.pks"));
  ExpectExchangeFilesWholeOrAbsent(session);
}

struct UnwritableName {
  const char* name;  // a directory stands at this name
  const char* report;
};

class UnwritableNameTest : public ::testing::TestWithParam<UnwritableName> {};

// A name the program cannot write is a fatal error whose report names the file and the reason.
TEST_P(UnwritableNameTest, IsReportedWithTheSystemsReasonAndStatusTwo) {
  support::StepfitSession session;
  WriteFixtures(session);
  ASSERT_EQ(mkdir(session.PathOf(GetParam().name).c_str(), 0755), 0);
  const support::StepfitRun run = session.Run(RepliesForRuns(1), WithCursorScript());
  ASSERT_EQ(run.exitStatus, kExitFatalInput) << run.Describe() << "\n" << run.transcript;
  EXPECT_EQ(Occurrences(run.transcript, GetParam().report), 1) << run.transcript;
  EXPECT_EQ(Occurrences(run.transcript, "file not found"), 0);
  ExpectNoTemporaryFiles(session);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, UnwritableNameTest,
    ::testing::Values(
        UnwritableName{"VORN.pks", "**** Output error: VORN.pks cannot be created: Is a directory ****"},
        UnwritableName{"VORN.out;1", "**** Output error: VORN.out;1 cannot be created: Is a directory ****"},
        UnwritableName{"VORN.INP;1", "**** Output error: VORN.INP;1 cannot be written: Is a directory ****"},
        UnwritableName{"VORN.PRM;1", "**** Output error: VORN.PRM;1 cannot be written: Is a directory ****"}),
    [](const ::testing::TestParamInfo<UnwritableName>& info) {
      std::string name = info.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// A named pipe or an endless device given as a pattern is refused at once, like a missing file:
// type 1 says so and asks again, type 2 asks again silently; an empty name then ends the start-up.
TEST(FileFaultsTest, APatternNameThatIsNotARegularFileIsRefusedAtOnce) {
  struct Case {
    std::vector<std::string> replies;
    int notFoundMessages;
  };
  const std::vector<Case> cases = {
      {{"1", "y", "pipe", "/dev/zero", "zeros", ""}, 3},
      {{"2", "pipe", "/dev/zero", ""}, 0},
  };
  for (const Case& c : cases) {
    support::StepfitSession session;
    ASSERT_EQ(mkfifo(session.PathOf("pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", session.PathOf("zeros").c_str()), 0);
    support::LaunchOptions options;
    options.timeoutSeconds = 10;
    const support::StepfitRun run = session.Run(sessiontest::JoinReplies(c.replies), options);
    EXPECT_EQ(run.exitStatus, 0) << run.Describe() << "\n" << run.transcript;
    EXPECT_EQ(Occurrences(run.transcript, "File NOT Found!!"), c.notFoundMessages) << run.transcript;
  }
}

// Runs stepfit with its standard input and output on pipes. The first replies are written, and once
// the output has shown the marker `occurrence` times (the program then waits at a question), the
// output pipe is closed: the console has gone away. Then the later replies are written. Returns
// the wait status; standard error goes to the file "errors" of the directory.
int RunUntilConsoleCloses(const support::StepfitSession& session, const std::string& firstReplies,
                          const std::string& marker, int occurrence, const std::string& laterReplies,
                          std::string& transcript) {
  int input[2];
  int output[2];
  if (pipe(input) != 0 || pipe(output) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    const int errors = open(session.PathOf("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errors < 0 || chdir(session.path().c_str()) != 0) _exit(127);
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    close(input[1]);
    close(output[0]);
    execl(support::StepfitBinary(), "stepfit", "--cursor", "picks.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  bool written =
      write(input[1], firstReplies.data(), firstReplies.size()) == static_cast<ssize_t>(firstReplies.size());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buffer[4096];
  while (written && Occurrences(transcript, marker) < occurrence &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd ready{output[0], POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) continue;
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) break;
    transcript.append(buffer, static_cast<std::size_t>(got));
  }
  close(output[0]);
  written = written && write(input[1], laterReplies.data(), laterReplies.size()) ==
                           static_cast<ssize_t>(laterReplies.size());
  close(input[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return written ? status : -1;
}

// The console goes away while the program waits at a question: the next console write fails, the
// program ends with status 1 and says why on standard error, and the listing holds its two runs
// whole.
TEST(FileFaultsTest, AConsoleThatGoesAwayEndsTheProgramWithTheFilesComplete) {
  support::StepfitSession session;
  WriteFixtures(session);
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies.insert(replies.end(), {"n", "2", "y"});
  std::string transcript;
  const int status = RunUntilConsoleCloses(
      session, sessiontest::JoinReplies(replies), "Do You wish more Least-Squares Cycles (<Y>,N)?  ", 2,
      sessiontest::JoinReplies({"y", "y", "n", "n", "n", "n"}), transcript);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), kExitOutputLost) << transcript;
  // The first line (a sanitizer build may add its own summary after it).
  const std::vector<std::string> errors = TextLines(session.ReadFile("errors"));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), "stepfit: the console cannot be written (Broken pipe): the program ends");
  EXPECT_EQ(ExpectListingBlocksWhole(session.ReadFile("VORN.out;1"), kPeaksPerRegion, false), 2);
  ExpectExchangeFilesWholeOrAbsent(session);
}

}  // namespace
}  // namespace hardening
