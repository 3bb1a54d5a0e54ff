// `stepfit --refine` as a whole program: the same parameter file as a run inside the program, and
// the fatal input error's status when the job cannot be read.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
}  // namespace refine
