// Both converters take their files as stepfit does: IN only as a regular file read with stepfit's
// line cap, an output never put over a device, a directory or IN itself, no temporary file left
// by Ctrl-C, SIGTERM or SIGHUP (128 + n), and a file-size limit met as a failed write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_stepfit.h"

#ifndef TEXT_TO_PATTERN_BINARY
#error "TEXT_TO_PATTERN_BINARY must name the text-to-pattern binary"
#endif
#ifndef TEXT_TO_FRAME_BINARY
#error "TEXT_TO_FRAME_BINARY must name the text-to-frame binary"
#endif
#ifndef PAUSE_AT_RENAME_LIBRARY
#error "PAUSE_AT_RENAME_LIBRARY must name the library that pauses a converter at its rename"
#endif

namespace {

// One program under test: name is the prefix of its messages, testName goes into the test's name,
// where a hyphen is not allowed, and binary is the path set by the build.
struct Converter {
  const char* name;
  const char* testName;
  const char* binary;
};

const Converter kConverters[] = {{"text-to-pattern", "TextToPattern", TEXT_TO_PATTERN_BINARY},
                                 {"text-to-frame", "TextToFrame", TEXT_TO_FRAME_BINARY}};

// "two-theta intensity" lines of an even pattern, as both converters read them.
std::string PatternText(int pointCount) {
  std::string text = "# an even pattern\n";
  char line[64];
  for (int i = 0; i < pointCount; ++i) {
    std::snprintf(line, sizeof line, "%.2f %d\n", 20.0 + 0.02 * i, 100 + i % 7);
    text += line;
  }
  return text;
}

// lstat looks at the name itself, so a link to a pipe is not taken for a pipe.
bool IsFifo(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

bool IsLink(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter;
// without it the raw bytes would be printed.
void PrintTo(const Converter& converter, std::ostream* out) { *out << converter.name; }

// Runs the same checks on each converter. GoogleTest builds a new fixture for each test and
// parameter, so session_ starts as an empty directory every time.
class ConverterSafety : public ::testing::TestWithParam<Converter> {
 protected:
  support::StepfitRun Convert(const std::vector<std::string>& arguments,
                              support::LaunchOptions options = {}) {
    // Program and arguments are overwritten here; the caller's other options, such as a timeout or
    // file-size limit, are kept.
    options.program = GetParam().binary;
    options.arguments = arguments;
    return session_.Run("", options);
  }
  // "PROGRAM: " + text + "\n", as a refusal is written.
  std::string Refusal(const std::string& text) const {
    return std::string(GetParam().name) + ": " + text + "\n";
  }

  support::StepfitSession session_;
};

TEST_P(ConverterSafety, AnInputThatIsNotARegularFileIsRefusedAtOnce) {
  session_.MakeDirectory("folder.xy");
  ASSERT_EQ(mkfifo(session_.PathOf("pipe.xy").c_str(), 0600), 0);
  struct Case {
    std::string input;
    std::string reason;
  };
  const Case cases[] = {
      {"folder.xy", "Is a directory"},
      {"pipe.xy", "not a regular file"},  // would wait for a writer for ever
      {"/dev/null", "not a regular file"},
  };
  support::LaunchOptions options;
  // A converter that blocks on opening the pipe is killed after 10 seconds instead of the default
  // 30, and the test fails.
  options.timeoutSeconds = 10;
  for (const Case& c : cases) {
    const support::StepfitRun run = Convert({c.input, "out.dat"}, options);
    EXPECT_EQ(run.exitStatus, 1) << c.input << ": " << run.Describe();
    EXPECT_EQ(run.errors, Refusal(c.input + ": cannot open: " + c.reason)) << c.input;
    // A refused input must not leave even an empty output behind.
    EXPECT_FALSE(session_.HasFile("out.dat")) << c.input;
  }
}

TEST_P(ConverterSafety, AnInputIsReadAsStepfitReadsItsTextFiles) {
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;  // empty: converted
  };
  const Case cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF" + PatternText(20), ""},
      {"a line beyond the cap", PatternText(3) + "20.06 1" + std::string(1100, ' ') + "\n",
       "pattern.xy line 5: longer than 1023 characters"},
      {"a two-theta beyond 180", "179.9 1\n180.1 1\n",
       "pattern.xy line 2: the two-theta 180.1 is outside 0 to 180 degrees"},
  };
  for (const Case& c : cases) {
    session_.WriteFile("pattern.xy", c.text);
    const support::StepfitRun run = Convert({"pattern.xy", "out.dat"});
    if (c.refusal.empty()) {
      EXPECT_EQ(run.exitStatus, 0) << c.name << ": " << run.Describe() << run.errors;
      EXPECT_TRUE(session_.HasFile("out.dat")) << c.name;
    } else {
      EXPECT_EQ(run.exitStatus, 1) << c.name << ": " << run.Describe();
      EXPECT_EQ(run.errors, Refusal(c.refusal)) << c.name;
    }
    // Cleared so that a file found after the next case was made by that run.
    std::filesystem::remove(session_.PathOf("out.dat"));
  }
}

// Tries each kind of name an output must not replace, all in one directory, then checks that pipe,
// links and contents are as they were.
TEST_P(ConverterSafety, AnOutputThatIsNotARegularFileOrIsTheInputIsLeftAsItIs) {
  const std::string input = PatternText(20);
  session_.WriteFile("pattern.xy", input);
  ASSERT_EQ(mkfifo(session_.PathOf("pipe.dat").c_str(), 0600), 0);
  // Like /dev/stdout: a link to something that is not a regular file.
  ASSERT_EQ(symlink("pipe.dat", session_.PathOf("stdout.dat").c_str()), 0);
  ASSERT_EQ(symlink("pattern.xy", session_.PathOf("link.xy").c_str()), 0);
  session_.WriteFile("elsewhere.dat", "an earlier file\n");
  ASSERT_EQ(symlink("elsewhere.dat", session_.PathOf("latest.dat").c_str()), 0);
  // The target does not exist; writing through this link would create gone.dat, which the list of
  // names at the end would show.
  ASSERT_EQ(symlink("gone.dat", session_.PathOf("dangling.dat").c_str()), 0);
  // A hard link is a regular file with a different name, so only comparing the file's identity can
  // tell that it is the input.
  ASSERT_EQ(link(session_.PathOf("pattern.xy").c_str(), session_.PathOf("hard.xy").c_str()), 0);
  session_.MakeDirectory("folder.dat");
  struct Case {
    std::string output;
    std::string refusal;
  };
  const Case cases[] = {
      {"pipe.dat", "pipe.dat: exists and is not a regular file; it is left as it is"},
      {"stdout.dat", "stdout.dat: is a link; it is left as it is"},
      {"latest.dat", "latest.dat: is a link; it is left as it is"},
      {"dangling.dat", "dangling.dat: is a link; it is left as it is"},
      {"folder.dat", "folder.dat: exists and is not a regular file; it is left as it is"},
      {"pattern.xy", "pattern.xy: is the input pattern.xy itself; it is left as it is"},
      {"link.xy", "link.xy: is a link; it is left as it is"},
      {"hard.xy", "hard.xy: is the input pattern.xy itself; it is left as it is"},
  };
  for (const Case& c : cases) {
    const support::StepfitRun run = Convert({"pattern.xy", c.output});
    EXPECT_EQ(run.exitStatus, 1) << c.output << ": " << run.Describe();
    EXPECT_EQ(run.errors, Refusal(c.refusal)) << c.output;
  }
  EXPECT_TRUE(IsFifo(session_.PathOf("pipe.dat")));
  for (const char* link : {"stdout.dat", "latest.dat", "dangling.dat", "link.xy"}) {
    EXPECT_TRUE(IsLink(session_.PathOf(link))) << link;
  }
  EXPECT_EQ(session_.ReadFile("elsewhere.dat"), "an earlier file\n");
  EXPECT_EQ(session_.ReadFile("pattern.xy"), input);
  // The exact list also shows that no refused run left a temporary file.
  EXPECT_EQ(session_.FileNames(),
            (std::vector<std::string>{"dangling.dat", "elsewhere.dat", "folder.dat", "hard.xy", "latest.dat",
                                      "link.xy", "pattern.xy", "pipe.dat", "stdout.dat"}));
}

// Going over RLIMIT_FSIZE raises SIGXFSZ, which ends a process by default; when the signal is
// ignored or handled, the write fails with EFBIG, "File too large". Exit status 1 with that
// message shows that the converter got as far as reporting the error.
TEST_P(ConverterSafety, AFileSizeLimitIsAFailedWriteWithItsReason) {
  // 3000 points of 10 bytes make an input of about 30 kB. The limit is set in the child alone, so
  // writing this fixture is not affected.
  session_.WriteFile("pattern.xy", PatternText(3000));
  support::LaunchOptions options;
  options.fileSizeLimitBytes = 1000;
  const support::StepfitRun run = Convert({"pattern.xy", "out.dat"}, options);
  EXPECT_EQ(run.exitStatus, 1) << run.Describe();
  EXPECT_EQ(run.errors, Refusal("out.dat: cannot write: File too large"));
  // Neither out.dat nor a partly written temporary file may remain.
  EXPECT_EQ(session_.FileNames(), (std::vector<std::string>{"pattern.xy"}));
}

// The last argument names each instance by testName, as in
// Converters/ConverterSafety.<test>/TextToPattern, instead of by its index.
INSTANTIATE_TEST_SUITE_P(Converters, ConverterSafety, ::testing::ValuesIn(kConverters),
                         [](const auto& info) { return std::string(info.param.testName); });

// A converter paused at the rename of its temporary file, then sent the signal.
struct Interruption {
  Converter converter;
  int signalNumber;
};

// Pairs each converter with each of the three signals, six cases in all.
std::vector<Interruption> AllInterruptions() {
  std::vector<Interruption> all;
  for (const Converter& converter : kConverters) {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) all.push_back({converter, signalNumber});
  }
  return all;
}

void PrintTo(const Interruption& interruption, std::ostream* out) {
  *out << interruption.converter.name << " signal " << interruption.signalNumber;
}

class ConverterInterrupt : public ::testing::TestWithParam<Interruption> {};

// The preloaded library holds the converter at its rename, when the temporary file exists but the
// output does not. The harness sends the signal once the announcement shows on standard output,
// and the converter then has to clean up and exit.
TEST_P(ConverterInterrupt, EndsWith128PlusTheSignalAndLeavesNoTemporaryFile) {
  const Interruption& interruption = GetParam();
  support::StepfitSession session;
  session.WriteFile("pattern.xy", PatternText(100));
  support::LaunchOptions options;
  options.program = interruption.converter.binary;
  options.arguments = {"pattern.xy", "out.dat"};
  // The sanitizer runtime would refuse to run with another library loaded before it.
  options.environment = {std::string("LD_PRELOAD=") + PAUSE_AT_RENAME_LIBRARY,
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  options.signalAfterText = "paused at rename";
  options.signalNumber = interruption.signalNumber;
  const support::StepfitRun run = session.Run("", options);
  // Fatal, because without a delivered signal the checks below would say nothing about
  // interruption.
  ASSERT_TRUE(run.signalSent) << run.Describe() << run.errors;
  // SIGINT, for example, is 2 and gives 130. exitStatus is set for an ordinary exit alone, so a
  // converter ended directly by the signal would show kNotExited here.
  EXPECT_EQ(run.exitStatus, 128 + interruption.signalNumber) << run.Describe();
  // The output is absent as well, since the rename that would have made it never took place.
  EXPECT_EQ(session.FileNames(), (std::vector<std::string>{"pattern.xy"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, ConverterInterrupt, ::testing::ValuesIn(AllInterruptions()),
                         [](const auto& info) {
                           // Gives names such as TextToFrameSignal15 for SIGTERM.
                           return std::string(info.param.converter.testName) + "Signal" +
                                  std::to_string(info.param.signalNumber);
                         });

// text-to-frame's calibration file is an output like the frame: written whole through a temporary
// file beside its name, and never through a link, over a device or over the input.
TEST(TextToFrameCalibration, IsWrittenLikeTheFrame) {
  support::StepfitSession session;
  session.WriteFile("pattern.xy", PatternText(20));
  // These old contents differ from the expected result, so the comparison after the run proves
  // that the file was replaced.
  session.WriteFile("psdcalib.cal", "7 0.5\n");
  session.WriteFile("elsewhere.cal", "7 0.5\n");
  ASSERT_EQ(symlink("elsewhere.cal", session.PathOf("link.cal").c_str()), 0);
  ASSERT_EQ(mkfifo(session.PathOf("pipe.cal").c_str(), 0600), 0);
  support::LaunchOptions options;
  options.program = TEXT_TO_FRAME_BINARY;
  options.arguments = {"--calibration", "psdcalib.cal", "pattern.xy", "frame.psd"};
  const support::StepfitRun written = session.Run("", options);
  ASSERT_EQ(written.exitStatus, 0) << written.Describe() << written.errors;
  // The 0.02 equals the step between the points of PatternText.
  EXPECT_EQ(session.ReadFile("psdcalib.cal"), "1 0.02\n");

  // A link, a pipe and the input itself, each refused as a calibration file.
  for (const char* calibration : {"link.cal", "pipe.cal", "pattern.xy"}) {
    options.arguments = {"--calibration", calibration, "pattern.xy", "other.psd"};
    const support::StepfitRun refused = session.Run("", options);
    EXPECT_EQ(refused.exitStatus, 1) << calibration << ": " << refused.Describe();
    // Only the program and file name at the start are compared; the reason may vary with the case.
    EXPECT_NE(refused.errors.find(std::string("text-to-frame: ") + calibration + ": "), std::string::npos)
        << refused.errors;
    // A refused calibration file must stop the frame from being written too.
    EXPECT_FALSE(session.HasFile("other.psd")) << calibration;
  }
  EXPECT_TRUE(IsLink(session.PathOf("link.cal")));
  EXPECT_EQ(session.ReadFile("elsewhere.cal"), "7 0.5\n");
  EXPECT_TRUE(IsFifo(session.PathOf("pipe.cal")));

  // Interrupted while the calibration file is written: the frame is in place, no temporary is left.
  options.arguments = {"--calibration", "new.cal", "pattern.xy", "interrupted.psd"};
  // The final list holds interrupted.psd but not new.cal, so the pause has to fall after the
  // frame's rename and before the calibration file's.
  options.environment = {std::string("LD_PRELOAD=") + PAUSE_AT_RENAME_LIBRARY,
                         "STEPFIT_TEST_PAUSE_AT_RENAME=2", "ASAN_OPTIONS=verify_asan_link_order=0"};
  options.signalAfterText = "paused at rename";
  options.signalNumber = SIGTERM;
  const support::StepfitRun interrupted = session.Run("", options);
  ASSERT_TRUE(interrupted.signalSent) << interrupted.Describe() << interrupted.errors;
  EXPECT_EQ(interrupted.exitStatus, 128 + SIGTERM) << interrupted.Describe();
  // Covers the whole test: new.cal, other.psd and temporary files are absent, and the files from
  // the earlier steps are still there.
  EXPECT_EQ(session.FileNames(),
            (std::vector<std::string>{"elsewhere.cal", "frame.psd", "interrupted.psd", "link.cal",
                                      "pattern.xy", "pipe.cal", "psdcalib.cal"}));
}

}  // namespace
