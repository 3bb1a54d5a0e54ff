// Whole-program sessions with a detector frame (input type 4): a two-column text pattern made into
// a frame by the text-to-frame tool, read through its calibration file and fitted; the calibration
// typed at the console; and frames that end the run with the input-error report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "input/binary_record_writer.h"
#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

namespace {

using support::Replies;
using support::StepfitRun;
using support::StepfitSession;

constexpr double kFirstDeg = 28.0;
constexpr double kStepDeg = 0.02;
constexpr int kPointCount = 300;
constexpr double kPeakDeg = 30.07;
constexpr double kFwhmDeg = 0.08;
constexpr double kEta = 0.5;
constexpr double kIntegratedCounts = 20000.0;
constexpr double kBackgroundCounts = 50.0;

const char kFrameQuestion[] = "\nType name of input file:  ";

// Unit-area pseudo-Voigt at (t - centre) / fwhm, its Gaussian part cut at 2 fwhm.
double PseudoVoigt(double x) {
  const double gaussC = 2.0 * std::sqrt(std::log(2.0));
  const double gaussHeight = 2.0 * std::sqrt(std::log(2.0) / M_PI);
  const double gauss =
      std::fabs(x) <= 2.0 ? (1.0 - kEta) * gaussHeight * std::exp(-(gaussC * x) * (gaussC * x)) : 0.0;
  return gauss + kEta * (2.0 / M_PI) / (1.0 + 4.0 * x * x);
}

// "two-theta intensity" lines of one peak on a flat background, with Poisson-like noise.
std::string TwoColumnPattern() {
  std::mt19937 generator(4711);
  std::normal_distribution<double> unitNormal(0.0, 1.0);
  std::string text = "# one peak at 30.07 degrees\n";
  for (int i = 0; i < kPointCount; ++i) {
    const double twoThetaDeg = kFirstDeg + i * kStepDeg;
    const double mean = kBackgroundCounts + kIntegratedCounts * kStepDeg / kFwhmDeg *
                                                PseudoVoigt((twoThetaDeg - kPeakDeg) / kFwhmDeg);
    char line[64];
    std::snprintf(line, sizeof line, "%.2f %.0f\n", twoThetaDeg,
                  std::round(mean + std::sqrt(mean) * unitNormal(generator)));
    text += line;
  }
  return text;
}

StepfitRun RunTextToFrame(const StepfitSession& session, const std::vector<std::string>& arguments) {
  support::LaunchOptions options;
  options.program = TEXT_TO_FRAME_BINARY;
  options.arguments = arguments;
  return session.Run("", options);
}

std::string LastLine(const std::string& transcript) {
  const std::size_t end = transcript.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const std::size_t start = transcript.rfind('\n', end);
  return transcript.substr(start == std::string::npos ? 0 : start + 1,
                           end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST(Type4Session, FrameFromTheToolIsFittedAtItsTwoTheta) {
  StepfitSession session;
  session.WriteFile("pattern.txt", TwoColumnPattern());
  const StepfitRun tool = RunTextToFrame(
      session, {"--title", "one peak", "--calibration", "psdcalib.cal", "pattern.txt", "peak.frm"});
  ASSERT_EQ(tool.exitStatus, 0) << tool.Describe() << tool.errors;
  EXPECT_EQ(session.ReadFile("psdcalib.cal"), "1 0.02\n");

  support::LaunchOptions options;
  session.WriteFile("picks.txt", sessiontest::CursorScript(
                                     {{29.6, 0, 'a'}, {30.6, 0, 'a'}, {30.07, 3000, 'a'}, {0, 0, 'e'}}));
  options.arguments = {"--cursor", "picks.txt"};
  // Type 4, the frame; then no asymmetry, one peak, no second run, and the fit display's questions.
  const StepfitRun run = session.Run(Replies({"4", "peak.frm", "n", "1", "n", "n", "n", "n"}), options);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;

  const std::string dialogue = std::string("Enter Type of File :\n4\n") + kFrameQuestion + "peak.frm\n";
  EXPECT_NE(run.transcript.find(dialogue), std::string::npos) << run.transcript;
  EXPECT_EQ(run.transcript.find("Calibration File Not Found"), std::string::npos);
  EXPECT_EQ(run.transcript.find(".pks file"), std::string::npos) << "no option questions after a frame";

  const std::vector<sessiontest::ResultBlock> blocks =
      sessiontest::ParseListing(session.ReadFile("VORN.out;1"));
  ASSERT_EQ(blocks.size(), 1u);
  bool positionFound = false;
  for (const sessiontest::ResultRecord& record : blocks[0].parameters) {
    if (record.name != " POS. 1  ") continue;
    positionFound = true;
    EXPECT_GT(record.esd, 0.0);
    EXPECT_NEAR(record.value, kPeakDeg, 3.0 * record.esd) << "channel 1 at 28, 0.02 degrees per channel";
  }
  EXPECT_TRUE(positionFound);
  const std::string job = session.ReadFile("VORN.INP;1");
  EXPECT_NE(job.find("one peak"), std::string::npos) << "the frame's title goes into the job file";
}

// text-to-frame reads a text pattern as text-to-pattern and stepfit do: a comma-separated file with
// a header whose steps keep within 0.1 % of the median step (but not all of the mean step) is a
// frame with the mean step as its calibration, and a falling two-theta is refused at its line.
TEST(Type4Session, TheToolReadsATextPatternAsStepfitDoes) {
  const struct {
    const char* name;
    const char* text;
    int exitStatus;
    const char* calibration;  // of an accepted pattern
    const char* refusal;      // the line on standard error of a refused one
  } cases[] = {
      {"jittered.csv",
       "two_theta,counts\n20.0000000,100\n20.0200199,110\n20.0400398,111\n20.0600597,112\n"
       "20.0800398,113\n20.1000398,114\n20.1200398,115\n20.1400398,116\n",
       0, "1 0.0200056857\n", ""},
      {"falling.csv", "21.00,5\n20.98,6\n20.96,7\n", 1, "",
       "text-to-frame: falling.csv line 2: two-theta 20.98 does not rise above the 21 before it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StepfitSession session;
    session.WriteFile(c.name, c.text);
    const StepfitRun tool = RunTextToFrame(session, {"--calibration", "psdcalib.cal", c.name, "out.frm"});
    EXPECT_EQ(tool.exitStatus, c.exitStatus) << tool.Describe() << tool.errors;
    EXPECT_EQ(session.HasFile("out.frm"), c.exitStatus == 0);
    if (c.exitStatus == 0) {
      EXPECT_EQ(session.ReadFile("psdcalib.cal"), c.calibration);
    } else {
      EXPECT_EQ(tool.errors, c.refusal);
    }
  }
}

// No calibration file: the calibration question, then a missing frame asked for again; the frame
// without a K then ends the run with the report naming it.
TEST(Type4Session, MissingFileIsAskedAgainAndAFileWithoutKIsFatal) {
  StepfitSession session;
  session.WriteFile("text.frm", "This is a text file.\n");
  const StepfitRun run = session.Run(Replies({"4", "   10.0    0.5", "absent.frm", "text.frm"}));
  EXPECT_EQ(run.exitStatus, 2) << run.Describe();
  const std::string expected = std::string("Enter Type of File :\n4\n") +
                               "Calibration File Not Found, Enter Ch0 and Deg/Ch:   10.0    0.5\n" +
                               kFrameQuestion + "absent.frm\n**** File NOT Found. ****\n\n" +
                               "Type name of input file:  text.frm\n";
  EXPECT_NE(run.transcript.find(expected), std::string::npos) << run.transcript;
  const std::string last = LastLine(run.transcript);
  EXPECT_NE(last.find("Input error"), std::string::npos) << last;
  EXPECT_NE(last.find("text.frm"), std::string::npos) << last;
}

// The frame question has no way out but a readable frame: the end of input ends the run, not a loop.
TEST(Type4Session, EndOfInputAtTheFrameQuestionEndsTheRun) {
  StepfitSession session;
  session.WriteFile("psdcalib.cal", "10 0.5\n");
  std::vector<std::int32_t> counts(3, 1);
  input::DetectorFrame frame;
  frame.title = "cut";
  frame.counts = counts;
  ASSERT_TRUE(input::WriteDetectorFrame(session.PathOf("whole.frm"), frame));
  std::string bytes = session.ReadFile("whole.frm");
  session.WriteFile("cut.frm", bytes.substr(0, bytes.size() - 6));  // inside record 4
  const StepfitRun run = session.Run(Replies({"4", "cut.frm", ""}));
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 2) << run.Describe();
  const std::string expected =
      std::string(kFrameQuestion) + "cut.frm\n**** Error Reading Data ****\n\n" +
      "Type name of input file:  \n**** File NOT Found. ****\n\nType name of input file:  ";
  EXPECT_NE(run.transcript.find(expected), std::string::npos) << run.transcript;
  EXPECT_NE(LastLine(run.transcript).find("Input error"), std::string::npos) << run.transcript;
}

// The frame read in channels (calibration "1 1": channel c at two-theta c), so the peak is four
// units wide and the default starting fwhm of 0.04 is a hundred times too narrow: the matrix is
// near singular and the order of the sums decides the digits. The references were written by sums
// formed point by point.
TEST(GoldenSession, FrameInChannelsWithTheDefaultFwhm) {
  StepfitSession session;
  session.WriteFile("pattern.txt", TwoColumnPattern());
  const StepfitRun tool = RunTextToFrame(session, {"--title", "one peak", "pattern.txt", "peak.frm"});
  ASSERT_EQ(tool.exitStatus, 0) << tool.Describe() << tool.errors;
  session.WriteFile("psdcalib.cal", "1 1\n");
  session.WriteFile(
      "picks.txt", sessiontest::CursorScript({{80, 0, 'a'}, {130, 0, 'a'}, {104.5, 3000, 'a'}, {0, 0, 'e'}}));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  const StepfitRun run = session.Run(Replies({"4", "peak.frm", "n", "1", "n", "n", "n", "n"}), options);
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  sessiontest::ExpectRunMatchesGolden(session, run, SESSION_GOLDEN_DIR, "frame_session");
}

}  // namespace
