// The command line: which arguments select what, and the statuses of --version, --help and an
// unusable command line as the whole program reports them.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_stepfit.h"

#ifndef STEPFIT_PROJECT_VERSION
#error "STEPFIT_PROJECT_VERSION must give the project version"
#endif

namespace driver {
namespace {

CommandLine Parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "stepfit");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, RefineTakesTheDirectoriesThatFollowIt) {
  const CommandLine plain = Parse({"--refine"});
  EXPECT_TRUE(plain.refineOnly);
  EXPECT_TRUE(plain.refineDirectories.empty());
  EXPECT_TRUE(plain.error.empty());

  const CommandLine batch = Parse({"--refine", "run1", "../run 2", "/tmp/run3"});
  EXPECT_TRUE(batch.error.empty()) << batch.error;
  EXPECT_EQ(batch.refineDirectories, (std::vector<std::string>{"run1", "../run 2", "/tmp/run3"}));
}

TEST(CommandLine, UnusableCommandLinesNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--refine", "run1", "-x"}, "unknown option -x"},
      {{"--cursor"}, "--cursor needs a value"},
      {{"run1"}, "a directory (run1) is only taken with --refine"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.arguments).error, c.error) << c.arguments.front();
  }
}

TEST(CommandLine, VersionAndHelpExitZeroAndAnUnknownOptionExitsWithTheUsageStatus) {
  support::StepfitSession session;
  support::LaunchOptions options;
  options.arguments = {"--version"};
  const support::StepfitRun version = session.Run("", options);
  EXPECT_EQ(version.exitStatus, 0) << version.Describe();
  EXPECT_EQ(version.transcript, std::string("stepfit ") + STEPFIT_PROJECT_VERSION + "\n");

  options.arguments = {"--help"};
  const support::StepfitRun help = session.Run("", options);
  EXPECT_EQ(help.exitStatus, 0) << help.Describe();
  EXPECT_EQ(help.transcript, UsageText());

  options.arguments = {"--bogus"};
  const support::StepfitRun unknown = session.Run("", options);
  EXPECT_EQ(unknown.exitStatus, 64) << unknown.Describe();
  EXPECT_EQ(unknown.transcript, "");
  EXPECT_EQ(unknown.errors, std::string("stepfit: unknown option --bogus\n\n") + UsageText());
}

}  // namespace
}  // namespace driver
