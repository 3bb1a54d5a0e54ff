// The three exchange files of a small job compared byte for byte with committed reference files.
// Regenerate the references only on purpose, then read the diff:
//   cmake --build <build> --target regenerate_refine_golden
// (runs this test with STEPFIT_REGENERATE_GOLDEN=1, which writes the references instead).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "records/fatal_input_error.h"
#include "refine/job_file.h"
#include "refine/parameter_file.h"
#include "refine/run_refinement.h"
#include "tests/refine/refine_test_support.h"
#include "tests/support/golden_file.h"

namespace refine {
namespace {

using refine_test::CapturedConsole;
using refine_test::PrivateWorkingDirectory;
using refine_test::ReadFileText;
using refine_test::WriteFileText;

void CompareWithGolden(const std::string& producedFile, const std::string& goldenName) {
  support::ExpectMatchesGolden(ReadFileText(producedFile), REFINE_GOLDEN_DIR, goldenName, producedFile);
}

// 30 points of one peak on a sloping background, without esds; eta is held from cycle 2 on, so
// the parameter file carries zeros for its shift and esd.
std::unique_ptr<JobDescription> SmallJob() {
  auto job = std::make_unique<JobDescription>();
  job->title.fill(' ');
  const std::string_view title = "Golden test pattern: one peak";
  std::copy(title.begin(), title.end(), job->title.begin());
  job->pointCount = 30;
  job->profileParameterCount = 6;
  job->parameterCount = 6;
  job->firstTwoThetaDeg = 30.0f;
  job->twoThetaStepDeg = 0.02;
  job->lastTwoThetaDeg = 30.58f;
  job->esdFlag = 0;
  job->distanceMm = 0.0f;
  job->detectorHalfSizeMm = 0.0f;
  for (int j = 1; j <= 30; ++j) {
    const double x = (j - 16) / 3.5;
    job->intensity[j] =
        static_cast<float>(60.0 - 0.5 * j + std::round(900.0 * std::exp(-x * x)) + (j * 7) % 5);
  }
  const float start[] = {0.0f, 55.0f, 50.0f, 0.1f, 0.5f, 250.0f, 30.29f};
  for (int i = 1; i <= 6; ++i) job->parameters[i] = start[i];
  job->flagRecords[0] = {'0', '0', '1', '1', '1', '1'};
  for (int r = 1; r < kFlagRecordCount; ++r) job->flagRecords[r] = {'1', '1', '1', '0', '1', '1'};
  return job;
}

TEST(GoldenFiles, SmallJobAndItsResults) {
  PrivateWorkingDirectory directory;
  CapturedConsole console;
  WriteJobFile(*SmallJob());
  auto engine = std::make_unique<RefinementEngine>();
  RunRefinement(*engine, console.console());
  CompareWithGolden(kJobFileName, "small_job.inp");
  CompareWithGolden(kParameterFileName, "small_job.prm");
  CompareWithGolden(kPointListingName, "small_job.lst");
  WriteFileText("console.txt", console.Text());
  CompareWithGolden("console.txt", "small_job.console");
}

// Values beyond their fields are written as asterisks; the engine then refuses the job.
TEST(GoldenFiles, AsterisksInAJobAndTheirRefusal) {
  PrivateWorkingDirectory directory;
  CapturedConsole console;
  auto job = SmallJob();
  job->intensity[2] = 1234567.0f;
  job->parameters[5] = 1.0e12f;
  job->distanceMm = 12345.0f;
  WriteJobFile(*job);
  CompareWithGolden(kJobFileName, "asterisks.inp");
  auto engine = std::make_unique<RefinementEngine>();
  EXPECT_THROW(RunRefinement(*engine, console.console()), records::FatalInputError);
}

}  // namespace
}  // namespace refine
