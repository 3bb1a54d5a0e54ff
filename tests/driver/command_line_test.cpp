// The command line: which arguments select what, and the statuses of --version, --help and an
// unusable command line as the whole program reports them.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/replies.h"
#include "tests/support/run_stepfit.h"

#ifndef STEPFIT_PROJECT_VERSION
#error "STEPFIT_PROJECT_VERSION must give the project version"
#endif

namespace driver {
namespace {

// Gives the parser the shape main receives: a program name at index 0, then the arguments as
// writable C strings. The array has no null after its last entry, so ParseCommandLine must go by
// the count. The strings die when this function returns, so a CommandLine that kept one of the
// pointers instead of a copy would dangle.
CommandLine Parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "stepfit");
  std::vector<char*> argv;
  // The pointers are taken after the insertion above, because inserting can move the strings and
  // leave earlier pointers invalid.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, RefineTakesTheDirectoriesThatFollowIt) {
  const CommandLine plain = Parse({"--refine"});
  EXPECT_TRUE(plain.refineOnly);
  EXPECT_TRUE(plain.refineDirectories.empty());
  EXPECT_TRUE(plain.error.empty());

  // The directories come back in the order given and unchanged: a space, a leading ".." and an
  // absolute path are all plain names here.
  const CommandLine batch = Parse({"--refine", "run1", "../run 2", "/tmp/run3"});
  EXPECT_TRUE(batch.error.empty()) << batch.error;
  EXPECT_EQ(batch.refineDirectories, (std::vector<std::string>{"run1", "../run 2", "/tmp/run3"}));
}

TEST(CommandLine, UnusableCommandLinesNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // The expected text depends on what consumes a word. In "--auto --zero 0.1" the number goes to
  // --zero, so FILE is missing, while --refine-sample-size takes no value, so scan.xy is FILE and
  // the missing piece is --asymmetry. A word with a leading dash is read as an option even inside
  // the directory list of --refine.
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--refine", "run1", "-x"}, "unknown option -x"},
      {{"--cursor"}, "--cursor needs a value"},
      {{"run1"}, "a directory (run1) is only taken with --refine"},
      {{"--wavelength", "1.5", "scan.xy"}, "--wavelength is an option of --auto FILE"},
      {{"--auto", "--zero", "0.1"}, "--zero needs the pattern FILE"},
      {{"--auto", "--refine-sample-size", "scan.xy"}, "--refine-sample-size needs --asymmetry S,H,L"},
      {{"--auto", "a.xy", "b.xy"}, "a series of patterns needs --out DIR"},
      {{"--refine", "--csv", "lines.csv"}, "--out, --csv and --plot are not options of --refine"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.arguments).error, c.error) << c.arguments.front();
  }
}

TEST(CommandLine, TheStartUpOptionsAnswerForThePatternFileAndTheRestKeepTheirDefaults) {
  // The numbers are written in awkward forms on purpose: an exponent, a missing leading zero, and
  // -0.012, which must be read as the value of --zero although it begins with a dash.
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
  // S,H,L must land in this order, sample 5, detector 6.5 and distance 200; a swap of two fields
  // would fail here.
  EXPECT_EQ(std::vector<float>({a.sampleHalfSizeMm, a.detectorHalfSizeMm, a.distanceMm}),
            std::vector<float>({5.0f, 6.5f, 200.0f}));
  EXPECT_FALSE(a.peakTable);
  EXPECT_EQ(a.esds, input::EsdChoice::Ignore);
  EXPECT_EQ(given.outputs.csvFile, "t.csv");

  // FILE stands before --auto here, so a bare name cannot be refused when it is met; whether it is
  // allowed depends on the whole line.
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
  // The device is the file name, a slash and a driver chosen by the extension: .svg gives svg and
  // .ps gives cps. Directories in the path stay as they are, and a name that is nothing but an
  // extension gives an empty device.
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
  // The whole output is compared, so an extra line printed before or after the version would fail.
  EXPECT_EQ(version.transcript, std::string("stepfit ") + STEPFIT_PROJECT_VERSION + "\n");

  options.arguments = {"--help"};
  const support::StepfitRun help = session.Run("", options);
  EXPECT_EQ(help.exitStatus, 0) << help.Describe();
  EXPECT_EQ(help.transcript, UsageText());

  options.arguments = {"--bogus"};
  const support::StepfitRun unknown = session.Run("", options);
  EXPECT_EQ(unknown.exitStatus, 64) << unknown.Describe();
  // The message and the usage text go to the error stream, so a pipe reading standard output gets
  // nothing.
  EXPECT_EQ(unknown.transcript, "");
  EXPECT_EQ(unknown.errors, std::string("stepfit: unknown option --bogus\n\n") + UsageText());
}

TEST(CommandLine, Ka2TakesAnOptionalSecondWavelengthAndRatio) {
  struct Case {
    std::vector<std::string> arguments;
    double secondWavelengthA;
    float intensityRatio;
  };
  // Zeros mean that no L2 was given, which leaves the copper doublet to DoubletOfRun. L2 alone
  // brings the ratio 0.5, and a ratio of exactly 1 is still accepted.
  const Case cases[] = {
      {{"--ka2"}, 0.0, 0.0f},
      {{"--ka2", "--auto"}, 0.0, 0.0f},
      {{"--auto", "--ka2", "1.7929"}, 1.7929, 0.5f},
      {{"--ka2", "0.71359,0.52"}, 0.71359, 0.52f},
      {{"--ka2", "1.544414,1"}, 1.544414, 1.0f},
  };
  for (const Case& c : cases) {
    const CommandLine line = Parse(c.arguments);
    EXPECT_TRUE(line.error.empty()) << line.error;
    EXPECT_TRUE(line.ka2.wanted);
    // The comparison is exact: 1.7929 read as a float and then widened would differ from the
    // double expected here.
    EXPECT_EQ(line.ka2.secondWavelengthA, c.secondWavelengthA) << c.arguments.back();
    EXPECT_EQ(line.ka2.intensityRatio, c.intensityRatio) << c.arguments.back();
  }
  EXPECT_FALSE(Parse({}).ka2.wanted);
  EXPECT_FALSE(Parse({"--auto"}).ka2.wanted);
}

TEST(CommandLine, Ka2ValuesThatCannotBeUsedAreRefusedNamingTheOption) {
  const std::string refusal =
      "--ka2 takes L2[,R]: a second wavelength L2 in angstrom (above 0, below 100) and an intensity ratio R "
      "(above 0, at most 1)";
  // The limits 0 and 100 are themselves refused, as is a ratio of 0. The other values test
  // trailing text, an empty or third field, and 1e999, which overflows a double. ".0" begins with
  // a point, so it is taken as a value and then refused as zero.
  for (const char* value :
       {"0", "1.5x", "100", "1.54,0", "1.54,1.5", "1.54,", "1.54,0.5,2", "1e999", ".0", "1,x"}) {
    const CommandLine line = Parse({"--ka2", value});
    EXPECT_EQ(line.error, refusal) << value;
    EXPECT_TRUE(line.errorIsRefusedValue) << value;
  }
  // Only an argument that begins with a digit or a point is the value: a name is the pattern FILE
  // of --auto, and without --auto a name that no option takes.
  EXPECT_EQ(Parse({"--ka2", "nan"}).error, "a directory (nan) is only taken with --refine");
  const CommandLine named = Parse({"--auto", "--ka2", "scan.xy"});
  EXPECT_TRUE(named.error.empty()) << named.error;
  EXPECT_TRUE(named.ka2.wanted);
  EXPECT_EQ(named.ka2.secondWavelengthA, 0.0);
  EXPECT_EQ(named.startup.patternFile, "scan.xy");
  // A leading dash makes this an option, so a negative wavelength is reported as an unknown option
  // and not as a bad value.
  EXPECT_EQ(Parse({"--ka2", "-1.5"}).error, "unknown option -1.5");
  EXPECT_EQ(Parse({"--refine", "--ka2"}).error,
            "--ka2 is not taken with --refine: the job file carries the doublet");
}

// The doublet of a run: the copper ratio without L2; L2 over the dialogue's wavelength with it,
// which needs a wavelength that only a peak table asks for.
TEST(CommandLine, Ka2DoubletTakesLambdaOneFromTheDialogue) {
  input::RunOptions options;
  // A request without --ka2 gives a doublet without companions, so the caller can ask for the
  // doublet in any run.
  EXPECT_FALSE(profile::HasKa2Companions(DoubletOfRun(Ka2Request{}, options)));
  const profile::Ka2Doublet copper = DoubletOfRun(Parse({"--ka2"}).ka2, options);
  // The options still hold their defaults here: the copper ratio, about 1.00248, needs no
  // wavelength from the dialogue.
  EXPECT_DOUBLE_EQ(copper.wavelengthRatio, 1.544414 / 1.540593);
  EXPECT_EQ(copper.intensityRatio, 0.5f);

  const Ka2Request cobalt = Parse({"--ka2", "1.79285,0.45"}).ka2;
  // No peak table is wanted yet, so there is no first wavelength to divide L2 by.
  EXPECT_THROW(DoubletOfRun(cobalt, options), UnusableOption);
  options.peakTableWanted = 1;
  options.wavelength = 1.78897f;
  const profile::Ka2Doublet doublet = DoubletOfRun(cobalt, options);
  // The dialogue's wavelength is a float, so the expected ratio, about 1.00217, widens that same
  // float; dividing by the double 1.78897 would miss by more than the comparison allows.
  EXPECT_DOUBLE_EQ(doublet.wavelengthRatio, 1.79285 / static_cast<double>(1.78897f));
  EXPECT_EQ(doublet.intensityRatio, 0.45f);
  // Wanting a peak table is not enough: the wavelength itself must be usable as a divisor, and a
  // negative one is refused.
  options.wavelength = -1.5f;
  EXPECT_THROW(DoubletOfRun(cobalt, options), UnusableOption);
}

// --ka2 L2 without a peak table ends after the start-up dialogue, before any file is written, with
// the status of an unusable command line; a bad value ends before anything is asked.
TEST(CommandLine, Ka2RefusalsEndWithTheUsageStatus) {
  support::StepfitSession session;
  session.WriteFile("pattern.dat", "pattern\n   20.00    0.02   20.18\n" + std::string(10, ' ') + "\n");
  support::LaunchOptions options;
  options.arguments = {"--ka2", "1.79285", "--auto"};
  // The "n" after the file name declines the peak table, so the wavelength is not asked and L2 has
  // nothing to be set against.
  const support::StepfitRun noTable =
      session.Run(support::Replies({"1", "n", "pattern.dat", "n", "n", ""}), options);
  EXPECT_EQ(noTable.exitStatus, 64) << noTable.Describe() << noTable.transcript;
  EXPECT_EQ(
      noTable.errors,
      "stepfit: --ka2 L2 needs the wavelength of K-alpha-1, which is asked only with a .pks file: answer y "
      "to the .pks question, or give --ka2 alone for the copper doublet\n");
  EXPECT_FALSE(session.HasFile("VORN.out;1"));
  EXPECT_FALSE(session.HasFile("VORN.INP;1"));

  // The ratio 2 is above the limit of 1. Standard input is empty, and the empty transcript below
  // shows that no question was printed.
  options.arguments = {"--ka2", "1.5,2"};
  const support::StepfitRun badRatio = session.Run("", options);
  EXPECT_EQ(badRatio.exitStatus, 64) << badRatio.Describe();
  EXPECT_EQ(badRatio.transcript, "");
  // Just the first line of the error output is compared, which leaves the text after it free to
  // change.
  EXPECT_EQ(
      badRatio.errors.substr(0, badRatio.errors.find('\n')),
      "stepfit: --ka2 takes L2[,R]: a second wavelength L2 in angstrom (above 0, below 100) and an intensity "
      "ratio R (above 0, at most 1)");
}

}  // namespace
}  // namespace driver
