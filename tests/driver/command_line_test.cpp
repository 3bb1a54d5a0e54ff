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
      {{"--wavelength", "1.5", "scan.xy"}, "--wavelength is an option of --auto FILE"},
      {{"--auto", "--zero", "0.1"}, "--zero needs the pattern FILE"},
      {{"--auto", "--refine-sample-size", "scan.xy"}, "--refine-sample-size needs --asymmetry S,H,L"},
      {{"--auto", "a.xy", "b.xy"}, "--auto takes one pattern FILE (b.xy is one more)"},
      {{"--refine", "--csv", "lines.csv"}, "--out, --csv and --plot are not options of --refine"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.arguments).error, c.error) << c.arguments.front();
  }
}

TEST(CommandLine, TheStartUpOptionsAnswerForThePatternFileAndTheRestKeepTheirDefaults) {
  const CommandLine given = Parse({"--auto", "--wavelength", "0.70930e0", "--zero", "-0.012", "--fwhm", ".05",
                                   "--asymmetry", "5,6.5,200", "--refine-sample-size", "--no-pks",
                                   "--no-esds", "--stepping", "--type", "text", "--csv", "t.csv", "scan.xy"});
  ASSERT_TRUE(given.error.empty()) << given.error;
  const StartupAnswers& a = given.startup;
  EXPECT_EQ(a.patternFile, "scan.xy");
  EXPECT_EQ(a.type, input::PatternFileType::Text);
  EXPECT_FLOAT_EQ(a.wavelength, 0.7093f);
  EXPECT_FLOAT_EQ(a.zeroPointDeg, -0.012f);
  EXPECT_FLOAT_EQ(a.startingFwhmDeg, 0.05f);
  EXPECT_TRUE(a.asymmetry && a.refineSampleSize && a.stepping);
  EXPECT_EQ(std::vector<float>({a.sampleHalfSizeMm, a.detectorHalfSizeMm, a.distanceMm}),
            std::vector<float>({5.0f, 6.5f, 200.0f}));
  EXPECT_FALSE(a.peakTable);
  EXPECT_EQ(a.esds, input::EsdChoice::Ignore);
  EXPECT_EQ(given.outputs.csvFile, "t.csv");

  const CommandLine bare = Parse({"scan.xye", "--auto"});
  ASSERT_TRUE(bare.error.empty()) << bare.error;
  EXPECT_EQ(bare.startup.patternFile, "scan.xye");
  EXPECT_EQ(bare.startup.type, input::PatternFileType::FromContent);
  EXPECT_FLOAT_EQ(bare.startup.wavelength, 1.5406f);
  EXPECT_EQ(bare.startup.startingFwhmDeg, 0.0f);  // measured
  EXPECT_TRUE(bare.startup.peakTable);
  EXPECT_FALSE(bare.startup.asymmetry || bare.startup.stepping);
  EXPECT_EQ(bare.startup.esds, input::EsdChoice::AsTheFileHas);

  // Without FILE the dialogue asks, and the outputs belong to any session.
  const CommandLine dialogue = Parse({"--auto", "--out", "run1", "--plot", "run1/fit.svg"});
  ASSERT_TRUE(dialogue.error.empty()) << dialogue.error;
  EXPECT_TRUE(dialogue.startup.patternFile.empty());
  EXPECT_EQ(PictureDevice(dialogue.outputs.plotFile), "run1/fit.svg/svg");
  EXPECT_EQ(PictureDevice("fit.ps"), "fit.ps/cps");
  EXPECT_EQ(PictureDevice(".png"), "");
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
