// The example patterns of examples/: the script kept beside them makes them again byte for byte,
// and the overlapping pair of the first-fit walk-through refines to its true positions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

#ifndef STEPFIT_SOURCE_DIR
#error "STEPFIT_SOURCE_DIR must name the project's source directory"
#endif

namespace {

std::string ReadSourceFile(const std::string& relativePath) {
  std::ifstream file(std::string(STEPFIT_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ExamplesTest, TheScriptMakesTheCommittedPatternsAgain) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  support::ScratchDirectory directory;
  const std::string command = "python3 " + std::string(STEPFIT_SOURCE_DIR) + "/examples/make_examples.py " +
                              directory.path() + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name : {"twopeaks.dat", "cubic.dat"}) {
    const std::string committed = ReadSourceFile(std::string("examples/") + name);
    ASSERT_FALSE(committed.empty()) << name;
    EXPECT_TRUE(directory.ReadFile(name) == committed) << name << " differs from what the script makes";
  }
}

TEST(ExamplesTest, TheOverlappingPairOfTheWalkThroughRefinesToItsTruePositions) {
  support::StepfitSession session;
  session.WriteFile("twopeaks.dat", ReadSourceFile("examples/twopeaks.dat"));
  session.WriteFile(
      "picks.txt",
      sessiontest::CursorScript(
          {{27.9, 0, 'a'}, {29.3, 0, 'a'}, {28.44, 3000, 'a'}, {28.70, 1500, 'a'}, {0, 0, 'e'}}));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  // The replies of the walk-through: defaults wherever it says Return, two runs.
  const support::StepfitRun run = session.Run(
      support::Replies({"1", "", "twopeaks.dat", "y", "1.5406", "0", "", "", "", "2", "", "n", "", "", ""}),
      options);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(session.ReadFile("VORN.pks"));
  ASSERT_EQ(rows.size(), 2u);
  // True positions and d-spacings, as make_examples.py prints them.
  EXPECT_NEAR(rows[0].twoThetaDeg, 28.4421, 3.0 * rows[0].sigma);
  EXPECT_NEAR(rows[1].twoThetaDeg, 28.6958, 3.0 * rows[1].sigma);
  EXPECT_NEAR(rows[0].d, 3.13559, 1e-4);
  EXPECT_NEAR(rows[1].d, 3.10844, 1e-4);
  EXPECT_NEAR(rows[0].intensity, 24739.8, 3.0 * rows[0].sigmaIntensity);
  EXPECT_NEAR(rows[1].intensity, 9987.9, 3.0 * rows[1].sigmaIntensity);
}

}  // namespace
