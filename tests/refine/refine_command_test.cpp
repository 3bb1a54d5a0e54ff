// `stepfit --refine` as a whole program: the same parameter file as a run inside the program, and
// the fatal input error's status when the job cannot be read; with directories, every job in turn
// with one summary line each, a bad directory not stopping the others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/records/fatal_input_error.h"
#include "refine/job_file.h"
#include "refine/parameter_file.h"
#include "refine/run_refinement.h"
#include "tests/refine/refine_test_support.h"
#include "tests/support/run_stepfit.h"

namespace refine {
namespace {

using refine_test::CapturedConsole;
using refine_test::MakeSyntheticJob;
using refine_test::PrivateWorkingDirectory;
using refine_test::ReadFileText;
using refine_test::StringSink;
using refine_test::SyntheticModel;

std::string JobText(const JobDescription& job) {
  StringSink sink;
  WriteJobRecords(sink, job);
  std::string text;
  for (const std::string& record : sink.records) text += record + "\n";
  return text;
}

// The parameter file and console text of a run inside this process.
std::pair<std::string, std::string> RunInProcess(const std::string& jobText) {
  PrivateWorkingDirectory directory;
  refine_test::WriteFileText(kJobFileName, jobText);
  CapturedConsole console;
  auto engine = std::make_unique<RefinementEngine>();
  RunRefinement(*engine, console.console());
  return {ReadFileText(kParameterFileName), console.Text()};
}

// The report of the fatal input error that a run inside this process ends with.
std::string InProcessFault(const std::string& jobText) {
  PrivateWorkingDirectory directory;
  refine_test::WriteFileText(kJobFileName, jobText);
  CapturedConsole console;
  auto engine = std::make_unique<RefinementEngine>();
  try {
    RunRefinement(*engine, console.console());
  } catch (const records::FatalInputError& error) {
    return error.report();
  }
  ADD_FAILURE() << "the job was refined";
  return {};
}

TEST(RefineCommand, GivesTheSameFilesAsARunInsideTheProgram) {
  SyntheticModel model;
  model.peaks = {{5000.0f, 20.6f}, {2000.0f, 21.1f}};
  auto job = MakeSyntheticJob(model, 17, true);
  job->parameters[6] += 0.02f;
  const std::string jobText = JobText(*job);
  const auto [expectedParameters, expectedConsole] = RunInProcess(jobText);

  support::StepfitSession session;
  session.WriteFile(kJobFileName, jobText);
  support::LaunchOptions options;
  options.arguments = {"--refine"};
  const support::StepfitRun run = session.Run("", options);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << "\n" << run.transcript << run.errors;
  EXPECT_EQ(session.ReadFile(kParameterFileName), expectedParameters);
  EXPECT_TRUE(session.HasFile(kPointListingName));
  ASSERT_NE(expectedConsole.find("GOF:"), std::string::npos);
  EXPECT_EQ(run.transcript.substr(0, expectedConsole.size()), expectedConsole);
  EXPECT_EQ(run.transcript.find("Step-Scan Data Peak Fitting Program"), std::string::npos) << run.transcript;
}

TEST(RefineCommand, AMissingOrUnreadableJobEndsWithTheFatalStatus) {
  support::StepfitSession session;
  support::LaunchOptions options;
  options.arguments = {"--refine"};
  const support::StepfitRun missing = session.Run("", options);
  EXPECT_EQ(missing.exitStatus, 2) << missing.Describe();
  EXPECT_NE(missing.transcript.find("VORN.INP;1"), std::string::npos) << missing.transcript;
  EXPECT_FALSE(session.HasFile(kParameterFileName));

  SyntheticModel model;
  model.peaks = {{5000.0f, 20.6f}};
  auto job = MakeSyntheticJob(model, 17, true);
  job->intensity[3] = 5.0e6f;  // asterisks
  session.WriteFile(kJobFileName, JobText(*job));
  const support::StepfitRun unreadable = session.Run("", options);
  EXPECT_EQ(unreadable.exitStatus, 2) << unreadable.Describe();
  EXPECT_NE(unreadable.transcript.find("VORN.INP;1, record 3"), std::string::npos) << unreadable.transcript;
  EXPECT_FALSE(session.HasFile(kParameterFileName));
}

// The 10-column GOF field of the last " GOF:" record of a run's console text (shown without its
// control character), and the number of such records (the cycles run).
std::pair<std::string, int> LastGofField(const std::string& consoleText) {
  std::string field;
  int cycles = 0;
  for (const std::string& line : refine_test::SplitLines(consoleText)) {
    if (line.starts_with("GOF:")) {
      field = line.substr(4, 10);
      ++cycles;
    }
  }
  return {field, cycles};
}

// What the batch shows for one directory refined: the run's own records, then its summary line.
std::string ExpectedRefinedOutput(const std::string& directory, const std::string& consoleText) {
  const auto [gofField, cycles] = LastGofField(consoleText);
  const std::string cyclesField = cycles < 10 ? " " + std::to_string(cycles) : std::to_string(cycles);
  // The console ends a line when the next record begins.
  const std::string lineEnd = consoleText.ends_with('\n') ? "" : "\n";
  return consoleText + lineEnd + directory + "  GOF:" + gofField + "  cycles:" + cyclesField + "  ok\n";
}

// A job fitted exactly whose three parameters without effect are reported singular.
std::string SingularJobText() {
  SyntheticModel model;
  model.peaks = {{0.0f, 20.5f}};
  model.pointCount = 50;
  auto job = MakeSyntheticJob(model, 0, true);
  refine_test::SetAllFlagRecords(*job, '1');
  return JobText(*job);
}

std::string ConvergingJobText() {
  SyntheticModel model;
  model.peaks = {{5000.0f, 20.6f}, {2000.0f, 21.1f}};
  auto job = MakeSyntheticJob(model, 17, true);
  job->parameters[6] += 0.02f;
  return JobText(*job);
}

std::string UnreadableJobText() {
  SyntheticModel model;
  model.peaks = {{5000.0f, 20.6f}};
  auto job = MakeSyntheticJob(model, 17, true);
  job->intensity[3] = 5.0e6f;  // asterisks
  return JobText(*job);
}

TEST(RefineCommand, EachDirectoryIsRefinedInTurnAndABadOneDoesNotStopTheOthers) {
  const std::string converging = ConvergingJobText();
  const std::string singular = SingularJobText();
  const auto [convergingParameters, convergingConsole] = RunInProcess(converging);
  const auto [singularParameters, singularConsole] = RunInProcess(singular);
  ASSERT_NE(singularConsole.find("Matrix Singular"), std::string::npos) << singularConsole;

  support::StepfitSession session;
  for (const char* directory : {"first", "bad", "third"}) session.MakeDirectory(directory);
  session.WriteFile("first/" + std::string(kJobFileName), converging);
  session.WriteFile("bad/" + std::string(kJobFileName), UnreadableJobText());
  session.WriteFile("third/" + std::string(kJobFileName), singular);
  support::LaunchOptions options;
  options.arguments = {"--refine", "first", "missing", "bad", "third"};
  const support::StepfitRun run = session.Run("", options);

  EXPECT_EQ(run.exitStatus, 2) << run.Describe();
  const std::string expected =
      ExpectedRefinedOutput("first", convergingConsole) +
      "missing  GOF:         -  cycles: 0  cannot enter the directory: No such file or directory\n" +
      "bad  GOF:         -  cycles: 0  " + InProcessFault(UnreadableJobText()) + "\n" +
      ExpectedRefinedOutput("third", singularConsole);
  EXPECT_EQ(run.transcript, expected);
  EXPECT_EQ(session.ReadFile("first/" + std::string(kParameterFileName)), convergingParameters);
  EXPECT_EQ(session.ReadFile("third/" + std::string(kParameterFileName)), singularParameters);
  EXPECT_TRUE(session.HasFile("third/" + std::string(kPointListingName)));
  EXPECT_FALSE(session.HasFile("bad/" + std::string(kParameterFileName)));
  EXPECT_FALSE(session.HasFile(kParameterFileName)) << "the starting directory holds no job";

  options.arguments = {"--refine", "third", "first"};
  const support::StepfitRun good = session.Run("", options);
  EXPECT_EQ(good.exitStatus, 0) << good.Describe();
  EXPECT_EQ(good.transcript, ExpectedRefinedOutput("third", singularConsole) +
                                 ExpectedRefinedOutput("first", convergingConsole));
}

// A job that is there but cannot be read is reported with the reason, not as a missing file. The
// reasons are ones that hold as root too; a job without read permission is tried only when the
// permission stops a read.
TEST(RefineCommand, AJobThatCannotBeReadIsReportedWithItsReason) {
  support::StepfitSession session;
  const std::string job = kJobFileName;
  struct Case {
    const char* directory;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"absent", "file not found: VORN.INP;1"},
      {"directory", "file cannot be read: VORN.INP;1: Is a directory"},
      {"dangling", "file cannot be read: VORN.INP;1: a link to a file that does not exist"},
      {"pipe", "file cannot be read: VORN.INP;1: not a regular file"},
  };
  for (const Case& c : cases) session.MakeDirectory(c.directory);
  session.MakeDirectory("directory/" + job);
  ASSERT_EQ(symlink("gone.inp", session.PathOf("dangling/" + job).c_str()), 0);
  ASSERT_EQ(mkfifo(session.PathOf("pipe/" + job).c_str(), 0600), 0);
  session.MakeDirectory("locked");
  session.WriteFile("locked/" + job, ConvergingJobText());
  ASSERT_EQ(chmod(session.PathOf("locked/" + job).c_str(), 0), 0);
  if (access(session.PathOf("locked/" + job).c_str(), R_OK) != 0) {
    cases.push_back({"locked", "file cannot be read: VORN.INP;1: Permission denied"});
  }

  support::LaunchOptions options;
  options.arguments = {"--refine"};
  std::string expected;
  for (const Case& c : cases) {
    options.arguments.push_back(c.directory);
    expected +=
        std::string(c.directory) + "  GOF:         -  cycles: 0  **** Input error: " + c.reason + " ****\n";
  }
  const support::StepfitRun run = session.Run("", options);
  EXPECT_EQ(run.exitStatus, 2) << run.Describe();
  EXPECT_EQ(run.transcript, expected);
}

}  // namespace
}  // namespace refine
