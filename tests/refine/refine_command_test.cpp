// `stepfit --refine` as a whole program: the same parameter file as a run inside the program, and
// the fatal input error's status when the job cannot be read or the run diverges; with
// directories, every job in turn with one summary line each, a bad directory not stopping the
// others; and the parameter file and point listing replaced together or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "records/directory_lock.h"
#include "records/fatal_input_error.h"
#include "refine/job_file.h"
#include "refine/parameter_file.h"
#include "refine/run_refinement.h"
#include "tests/refine/refine_test_support.h"
#include "tests/support/child_process.h"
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

// What the batch shows for one directory refined: the run's own records, then its summary line
// ending in why the run stopped.
std::string ExpectedRefinedOutput(const std::string& directory, const std::string& consoleText,
                                  const std::string& stopReason) {
  const auto [gofField, cycles] = LastGofField(consoleText);
  const std::string cyclesField = cycles < 10 ? " " + std::to_string(cycles) : std::to_string(cycles);
  // The console ends a line when the next record begins.
  const std::string lineEnd = consoleText.ends_with('\n') ? "" : "\n";
  return consoleText + lineEnd + directory + "  GOF:" + gofField + "  cycles:" + cyclesField + "  " +
         stopReason + "\n";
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

// Started far from its model, with small esds: seven cycles do not converge.
std::string CycleLimitJobText() {
  SyntheticModel model;
  model.peaks = {{250000.0f, 20.6f}, {100000.0f, 21.1f}};
  auto job = MakeSyntheticJob(model, 9, true);
  for (int k = 1; k <= 2; ++k) job->parameters[2 * k + 4] += 0.03f;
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
  const std::string cycleLimit = CycleLimitJobText();
  const auto [convergingParameters, convergingConsole] = RunInProcess(converging);
  const auto [singularParameters, singularConsole] = RunInProcess(singular);
  const auto [cycleLimitParameters, cycleLimitConsole] = RunInProcess(cycleLimit);
  ASSERT_NE(singularConsole.find("Matrix Singular"), std::string::npos) << singularConsole;
  ASSERT_EQ(LastGofField(cycleLimitConsole).second, kMaxCycles) << cycleLimitConsole;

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
      ExpectedRefinedOutput("first", convergingConsole, "converged") +
      "missing  GOF:         -  cycles: 0  cannot enter the directory: No such file or directory\n" +
      "bad  GOF:         -  cycles: 0  " + InProcessFault(UnreadableJobText()) + "\n" +
      ExpectedRefinedOutput("third", singularConsole, "singular matrix");
  EXPECT_EQ(run.transcript, expected);
  EXPECT_EQ(session.ReadFile("first/" + std::string(kParameterFileName)), convergingParameters);
  EXPECT_EQ(session.ReadFile("third/" + std::string(kParameterFileName)), singularParameters);
  EXPECT_TRUE(session.HasFile("third/" + std::string(kPointListingName)));
  EXPECT_FALSE(session.HasFile("bad/" + std::string(kParameterFileName)));
  EXPECT_FALSE(session.HasFile(kParameterFileName)) << "the starting directory holds no job";

  session.MakeDirectory("slow");
  session.WriteFile("slow/" + std::string(kJobFileName), cycleLimit);
  options.arguments = {"--refine", "third", "first", "slow"};
  const support::StepfitRun good = session.Run("", options);
  EXPECT_EQ(good.exitStatus, 0) << good.Describe();
  EXPECT_EQ(good.transcript, ExpectedRefinedOutput("third", singularConsole, "singular matrix") +
                                 ExpectedRefinedOutput("first", convergingConsole, "converged") +
                                 ExpectedRefinedOutput("slow", cycleLimitConsole, "cycle limit"));
  EXPECT_EQ(session.ReadFile("slow/" + std::string(kParameterFileName)), cycleLimitParameters);
}

// The reason a run inside this process gives for its divergence ("" when it did not diverge).
std::string InProcessDivergence(const std::string& jobText) {
  PrivateWorkingDirectory directory;
  refine_test::WriteFileText(kJobFileName, jobText);
  CapturedConsole console;
  auto engine = std::make_unique<RefinementEngine>();
  const RefinementSummary summary = RunRefinement(*engine, console.console());
  return summary.Diverged() ? DescribeDivergence(summary).data() : "";
}

// A run with a shift or esd that is not finite writes its files (they read back) but is not a
// result: one line says so and the status is that of a job that was not refined.
TEST(RefineCommand, ADivergedRunEndsWithTheFatalStatusAndSaysWhy) {
  const std::string diverged = refine_test::kGofOverflowJob;
  const std::string reason = InProcessDivergence(diverged);
  ASSERT_FALSE(reason.empty());

  support::StepfitSession session;
  session.WriteFile(kJobFileName, diverged);
  support::LaunchOptions options;
  options.arguments = {"--refine"};
  const support::StepfitRun plain = session.Run("", options);
  EXPECT_EQ(plain.exitStatus, 2) << plain.Describe();
  EXPECT_TRUE(plain.transcript.ends_with("\nThe fit has diverged: " + reason + ".\n")) << plain.transcript;
  EXPECT_TRUE(session.HasFile(kParameterFileName));
  EXPECT_TRUE(session.HasFile(kPointListingName));

  session.MakeDirectory("first");
  session.MakeDirectory("second");
  session.WriteFile("first/" + std::string(kJobFileName), ConvergingJobText());
  session.WriteFile("second/" + std::string(kJobFileName), diverged);
  options.arguments = {"--refine", "first", "second"};
  const support::StepfitRun batch = session.Run("", options);
  EXPECT_EQ(batch.exitStatus, 2) << batch.Describe();
  const std::vector<std::string> lines = refine_test::SplitLines(batch.transcript);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.ends_with("  converged"); }),
            1)
      << batch.transcript;
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("second  GOF:")) << lines.back();
  EXPECT_TRUE(lines.back().ends_with("  diverged: " + reason)) << lines.back();
}

// A job whose parameter file or point listing (the larger of the two) cannot be written whole
// under a file-size limit: neither file is replaced, no temporary is left, and the pair of the
// run before stays as it was.
struct UnwritablePairCase {
  const char* what;
  int pointCount;
  const char* largerFile;  // the one that outgrows the limit
};

class UnwritablePairTest : public ::testing::TestWithParam<UnwritablePairCase> {};

std::string JobOfPoints(int pointCount, unsigned seed) {
  SyntheticModel model;
  model.pointCount = pointCount;
  model.peaks = {{3000.0f, 20.0f + 0.004f * static_cast<float>(pointCount)}};
  return JobText(*MakeSyntheticJob(model, seed, true));
}

TEST_P(UnwritablePairTest, LeavesTheEarlierPairAsItWas) {
  const UnwritablePairCase& c = GetParam();
  const std::string earlierJob = JobOfPoints(c.pointCount, 3);
  const std::string laterJob = JobOfPoints(c.pointCount, 4);
  support::LaunchOptions options;
  options.arguments = {"--refine"};

  support::StepfitSession reference;
  reference.WriteFile(kJobFileName, laterJob);
  ASSERT_EQ(reference.Run("", options).exitStatus, 0);
  const std::size_t parameterBytes = reference.ReadFile(kParameterFileName).size();
  const std::size_t listingBytes = reference.ReadFile(kPointListingName).size();
  const bool parameterFileLarger = parameterBytes > listingBytes;
  ASSERT_EQ(std::string(c.largerFile), parameterFileLarger ? kParameterFileName : kPointListingName)
      << "the fixture no longer makes " << c.largerFile << " the larger file";

  support::StepfitSession session;
  session.WriteFile(kJobFileName, earlierJob);
  ASSERT_EQ(session.Run("", options).exitStatus, 0);
  const std::string earlierParameters = session.ReadFile(kParameterFileName);
  const std::string earlierListing = session.ReadFile(kPointListingName);
  ASSERT_NE(earlierParameters, reference.ReadFile(kParameterFileName));

  session.WriteFile(kJobFileName, laterJob);
  options.fileSizeLimitBytes = (parameterBytes + listingBytes) / 2;
  const support::StepfitRun limited = session.Run("", options);
  EXPECT_EQ(limited.exitStatus, 2) << limited.Describe() << "\n" << limited.transcript;
  EXPECT_NE(limited.transcript.find("**** Output error: " + std::string(c.largerFile) +
                                    " cannot be written: File too large ****"),
            std::string::npos)
      << limited.transcript;
  EXPECT_EQ(session.ReadFile(kParameterFileName), earlierParameters);
  EXPECT_EQ(session.ReadFile(kPointListingName), earlierListing);
  for (const auto& entry : std::filesystem::directory_iterator(session.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritablePairTest,
                         ::testing::Values(UnwritablePairCase{"ParameterFile", 20, kParameterFileName},
                                           UnwritablePairCase{"PointListing", 200, kPointListingName}),
                         [](const ::testing::TestParamInfo<UnwritablePairCase>& info) {
                           return std::string(info.param.what);
                         });

// A refinement in a directory that another run holds waits for it and then refines; a batch takes
// the directories that are free at once and waits only for the one that is held.
TEST(RefineCommand, WaitsForAnotherRunInTheDirectoryAndThenRefines) {
  const std::string converging = ConvergingJobText();
  const auto [expectedParameters, expectedConsole] = RunInProcess(converging);
  support::StepfitSession session;
  for (const char* directory : {"free", "held"}) {
    session.MakeDirectory(directory);
    session.WriteFile(std::string(directory) + "/" + kJobFileName, converging);
  }
  const struct {
    std::vector<std::string> arguments;
    std::string workingDirectory;
    std::string waitingLine;
  } cases[] = {
      {{"--refine"},
       session.PathOf("held"),
       "another stepfit is working in this directory; waiting for it to end"},
      {{"--refine", "free", "held"},
       session.path(),
       "another stepfit is working in held; waiting for it to end"},
  };
  const std::string heldParameters = "held/" + std::string(kParameterFileName);
  const std::string freeParameters = "free/" + std::string(kParameterFileName);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    std::filesystem::remove(session.PathOf(heldParameters));
    std::filesystem::remove(session.PathOf(freeParameters));
    records::DirectoryLock otherRun;
    ASSERT_EQ(otherRun.TryTake(session.PathOf("held").c_str()), records::DirectoryLock::Outcome::Taken);
    std::vector<std::string> command = {support::StepfitBinary()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    support::PipedProcess refinement(command, std::chrono::seconds(30), c.workingDirectory,
                                     support::ErrorStream::kWithOutput);
    ASSERT_TRUE(refinement.WaitFor(c.waitingLine)) << refinement.output();
    EXPECT_EQ(session.HasFile(freeParameters), c.arguments.size() > 1)
        << "a free directory is not waited for";
    EXPECT_FALSE(session.HasFile(heldParameters)) << "written while another run held the directory";
    otherRun.Release();
    EXPECT_EQ(refinement.WaitForExit(), 0) << refinement.output();
    EXPECT_TRUE(refinement.WaitFor(expectedConsole)) << refinement.output();
    EXPECT_EQ(session.ReadFile(heldParameters), expectedParameters);
  }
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
