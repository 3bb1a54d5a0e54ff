// PlotView driven headless: replies on a console of temporary files, cursor reads from a script,
// screen passes on the null device (or numbered PNG files).
#include "plot/plot_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "records/fatal_input_error.h"
#include "records/record_layout.h"
#include "records/text_file.h"
#include "tests/plot/plot_test_session.h"

namespace plot {
namespace {

using testing::PlotTestSession;

// 21 points from 10 to 15 degrees in steps of 0.25 (exact in binary): point i lies at 9.75 + i/4.
constexpr int kPoints = 21;
constexpr float kStartDeg = 10.0f;
constexpr float kStepDeg = 0.25f;

class PlotViewTest : public ::testing::Test {
 protected:
  void SetUp() override { session_.FillPattern(kPoints, kStartDeg, kStepDeg); }
  // The edges come from the cursor script, so the typed replies are normally empty.
  void ChooseRegion(const std::string& replies = "") { session_.Run(kModeChooseRegion, replies, 1, kPoints); }
  PlotTestSession session_;
};

TEST_F(PlotViewTest, InitialiseOpensTheScriptButNoDevice) {
  session_.WriteCursorScript("11 0 a\n");
  session_.Run(kModeInitialise, "", 1, kPoints);
  // The script is opened by this mode and not by the first cursor read, so a bad name is found
  // before anything is drawn.
  EXPECT_NE(session_.state().cursorScript, nullptr);
  EXPECT_EQ(session_.state().screenPassCount, 0);
  EXPECT_EQ(session_.transcript(), "");
}

TEST_F(PlotViewTest, MissingCursorScriptIsAFatalErrorNamingIt) {
  // The name is set directly because WriteCursorScript would create the file.
  session_.state().options.cursorFile = session_.directory() + "/no-such-script.txt";
  try {
    session_.Run(kModeInitialise, "", 1, kPoints);
    FAIL() << "no error";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::MissingFile);
    EXPECT_NE(error.report().find("no-such-script.txt"), std::string::npos) << error.report();
  }
}

// The recording is appended to, but never through a link standing at its name.
TEST_F(PlotViewTest, ARecordingNameThatIsALinkIsAFatalErrorAndItsTargetIsUntouched) {
  const std::string target = session_.directory() + "/victim.txt";
  const std::string link = session_.directory() + "/reads.txt";
  std::ofstream(target) << "kept\n";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  session_.state().options.recordFile = link;
  try {
    session_.Run(kModeInitialise, "", 1, kPoints);
    FAIL() << "no error";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::UnwritableFile);
    // The reason is the system's own text for ELOOP, the error that open gives for a link when
    // told not to follow it, so this expectation depends on the wording of the C library.
    EXPECT_EQ(error.report(),
              "**** Output error: " + link + " cannot be created: Too many levels of symbolic links ****");
  }
  std::ifstream kept(target);
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "kept\n");
}

TEST_F(PlotViewTest, EdgesAreTheFirstPointsAtOrBeyondTheChosenX) {
  session_.WriteCursorScript("10.5 100 a\n11.1 100 D\n");  // 10.5 is point 3; 11.25 (point 6) follows 11.1
  ChooseRegion();
  EXPECT_EQ(session_.leftEdge, 3);
  EXPECT_EQ(session_.rightEdge, 6);
  EXPECT_FLOAT_EQ(session_.state().leftEdgeStartDeg, 10.5f);
  // The state keeps the x that was picked, 11.1, and not the 11.25 of the point chosen for it.
  EXPECT_FLOAT_EQ(session_.state().rightEdgeStartDeg, 11.1f);
  EXPECT_EQ(session_.state().screenPassCount, 1);
  EXPECT_NE(session_.transcript().find("Select the left edge of the region (E to exit)\n\n"
                                       "Select the right edge of the region (X to exp.)"),
            std::string::npos)
      << session_.transcript();
}

TEST_F(PlotViewTest, ZoomNarrowsTheStretchAndKeepsThePatternIndexing) {
  // Zoom on 11..13 (points 5..13), then a left edge left of the zoomed stretch and a right edge.
  session_.WriteCursorScript("11 0 a\n13 0 X\n0 0 a\n12.2 0 a\n");
  // The X at the second read makes the first pair a zoom, and the next pair is then searched in
  // points 5 to 13 only: 0 stops at the first of them, and 12.2 goes on to 12.25, which is point
  // 10. The indices still count from the start of the pattern.
  ChooseRegion();
  EXPECT_EQ(session_.leftEdge, 5) << "the zoomed stretch begins at point 5";
  EXPECT_EQ(session_.rightEdge, 10);
  EXPECT_EQ(session_.state().screenPassCount, 2);
  EXPECT_EQ(session_.Count("Select the left edge"), 2);
}

TEST_F(PlotViewTest, LowerCaseXZoomsAndAKeyAtTheLeftEdgeIsAnOrdinaryChoice) {
  // The X on the first line is read for a left edge and does not zoom; the x on the second does.
  // In the next pair the E stands at the right edge, where it does not exit, and 11.5 and 12 give
  // points 7 and 9.
  session_.WriteCursorScript("11 0 X\n13 0 x\n11.5 0 x\n12 0 E\n");
  ChooseRegion();
  EXPECT_EQ(session_.leftEdge, 7);
  EXPECT_EQ(session_.rightEdge, 9);
  EXPECT_EQ(session_.state().screenPassCount, 2);
}

TEST_F(PlotViewTest, EdgeStartsCarryFromCallToCall) {
  // The four lines serve two calls: the script stays open between them, and the second call goes
  // on at the third line.
  session_.WriteCursorScript("10.5 0 a\n12 0 a\n11 0 a\n13 0 a\n");
  ChooseRegion();
  EXPECT_FLOAT_EQ(session_.state().leftEdgeStartDeg, 10.5f);
  EXPECT_FLOAT_EQ(session_.state().rightEdgeStartDeg, 12.0f);
  ChooseRegion();
  EXPECT_EQ(session_.leftEdge, 5);
  EXPECT_EQ(session_.rightEdge, 13);
  EXPECT_FLOAT_EQ(session_.state().leftEdgeStartDeg, 11.0f);
  EXPECT_FLOAT_EQ(session_.state().rightEdgeStartDeg, 13.0f);
}

TEST_F(PlotViewTest, ExitKeyAtTheLeftEdgeStopsTheProgram) {
  // Writing the script again inside the loop also drops the one left open by the exception of the
  // round before.
  for (const char* script : {"12 0 E\n", "12 0 e\n"}) {
    session_.WriteCursorScript(script);
    EXPECT_THROW(ChooseRegion(), records::StopProgram) << script;
  }
}

TEST_F(PlotViewTest, UnusableEdgesAreAskedAgainOnTheSamePass) {
  // The pattern ends at 15 degrees, so 16 finds no point on either side. The last pair shows that
  // a zoom needs two points as well.
  const struct {
    const char* badPair;
    const char* message;
  } cases[] = {
      {"11 0 a\n16 0 a\n", "beyond the last point"}, {"16 0 a\n17 0 a\n", "beyond the last point"},
      {"12 0 a\n11 0 a\n", "left of the left edge"}, {"12 0 a\n12 0 a\n", "at least 2 points"},
      {"12 0 a\n12 0 X\n", "at least 2 points"},
  };
  for (const auto& c : cases) {
    // The state outlives the run, so without this reset the passes of earlier cases would add to
    // the count checked below.
    session_.state().screenPassCount = 0;
    // The pair that follows the refused one gives points 3 and 5, which proves that both edges are
    // asked again and not just the second.
    session_.WriteCursorScript(std::string(c.badPair) + "10.5 0 a\n11 0 a\n");
    ChooseRegion();
    EXPECT_EQ(session_.leftEdge, 3) << c.badPair;
    EXPECT_EQ(session_.rightEdge, 5) << c.badPair;
    EXPECT_EQ(session_.state().screenPassCount, 1) << c.badPair;
    EXPECT_EQ(session_.Count("Select the left edge"), 2) << c.badPair;
    EXPECT_NE(session_.transcript().find(c.message), std::string::npos) << session_.transcript();
  }
}

TEST_F(PlotViewTest, RegionBeyondWhatAJobHoldsIsRefusedButMayBeZoomed) {
  // The step is 1/128 and exact in binary, so 19 degrees falls on point 1 + 9 x 128 = 1153. The
  // pair 10 and 19 is therefore too long for a fit, but the same pair with X is accepted as a
  // zoom.
  session_.FillPattern(1200, 10.0f, 0.0078125f);  // 1200 points over about 9.4 degrees
  session_.WriteCursorScript("10 0 a\n19 0 a\n10 0 a\n19 0 X\n10 0 a\n11 0 a\n");
  session_.Run(kModeChooseRegion, "", 1, 1200);
  EXPECT_EQ(session_.Count("at most 999 points"), 1);
  EXPECT_EQ(session_.leftEdge, 1);
  EXPECT_EQ(session_.rightEdge, 129);  // 11 degrees is point 1 + 128
  EXPECT_EQ(session_.state().screenPassCount, 2);
}

TEST_F(PlotViewTest, ReadPastTheEndOfTheScriptIsAFatalErrorNamingTheFile) {
  // The comment line is skipped and the left edge is taken from the second line, so it is the read
  // for the right edge that finds the end.
  session_.WriteCursorScript("# one pick only\n11 0 a\n");
  try {
    ChooseRegion();
    FAIL() << "no error";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::EndOfInput);
    EXPECT_NE(error.report().find("picks.txt"), std::string::npos) << error.report();
  }
}

TEST_F(PlotViewTest, UnreadableScriptLineIsAFatalErrorWithItsLineNumber) {
  // The blank line is skipped but still counted, which makes the bad line number 3. The decimal
  // comma is what cannot be read.
  session_.WriteCursorScript("11 0 a\n\n11,5 0 a\n");
  try {
    ChooseRegion();
    FAIL() << "no error";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::UnreadableField);
    EXPECT_NE(error.report().find("line 3"), std::string::npos) << error.report();
  }
}

TEST_F(PlotViewTest, PeaksAreStoredInTheOrderMarked) {
  session_.WriteCursorScript("12.5 300 a\n11.0 150 b\n");
  // The typed reply gives the number of peaks, and the cursor then supplies one position and
  // height for each. The heights are the y of the cursor, not intensities of the pattern, and the
  // positions are not sorted.
  session_.Run(kModeMarkPeaks, "2\n", 3, 15);
  ASSERT_EQ(session_.peaks().count, 2);
  EXPECT_FLOAT_EQ(session_.peaks().positionDeg[1], 12.5f);
  EXPECT_FLOAT_EQ(session_.peaks().height[1], 300.0f);
  EXPECT_FLOAT_EQ(session_.peaks().positionDeg[2], 11.0f);
  EXPECT_FLOAT_EQ(session_.peaks().height[2], 150.0f);
  EXPECT_NE(session_.transcript().find("         Give number of peaks: "), std::string::npos);
  EXPECT_NE(session_.transcript().find("         Move cursor to peak  1"), std::string::npos)
      << session_.transcript();
  EXPECT_NE(session_.transcript().find("         Move cursor to peak  2"), std::string::npos);
  EXPECT_EQ(session_.state().screenPassCount, 1);
}

TEST_F(PlotViewTest, PeakCountZeroReturnsWithoutACursorRead) {
  session_.WriteCursorScript("");  // any cursor read would be a fatal error
  // A count left from before shows that the zero is really stored. An empty reply means the same
  // as 0.
  session_.peaks().count = 3;
  for (const char* reply : {"\n", "0\n"}) {
    session_.Run(kModeMarkPeaks, reply, 3, 15);
    EXPECT_EQ(session_.peaks().count, 0) << '"' << reply << '"';
  }
}

TEST_F(PlotViewTest, PeakCountOutsideWhatAFitHoldsIsAskedAgain) {
  session_.maxPeaks = 17;
  session_.WriteCursorScript("12 200 a\n");
  // 18 is one above the limit and -1 one below the range, so the question appears three times and
  // the refusal twice.
  session_.Run(kModeMarkPeaks, "18\n-1\n1\n", 3, 15);
  EXPECT_EQ(session_.peaks().count, 1);
  EXPECT_EQ(session_.Count("Give number of peaks"), 3);
  EXPECT_EQ(session_.Count("between 0 and 17"), 2);
}

// A fitted region of 9 points: calculated y, observed values and one tick.
class ShowFitTest : public PlotViewTest {
 protected:
  void SetUp() override {
    PlotViewTest::SetUp();
    for (int i = 1; i <= kRegion; ++i) {
      // The region runs from 12 to 14 degrees, with the peak of 500 on a background of 30 at its
      // middle, point 5.
      x_[i] = 12.0f + 0.25f * static_cast<float>(i - 1);
      const float offset = (x_[i] - 13.0f) / 0.4f;
      calculated_[i] = 30.0f + 500.0f / (1.0f + offset * offset);
      // The observed values lie alternately 12 above and 9 below the calculated ones, so there is
      // a real difference curve to draw.
      observed_[i] = calculated_[i] + ((i % 2 == 0) ? 12.0f : -9.0f);
    }
    ticks_[1] = 13.0f;
    // The fit data point into arrays of the fixture and do not own them, so the arrays have to
    // live as long as the runs that use them.
    fit_.observed = observed_.data();
    fit_.tickPositionsDeg = ticks_.data();
    fit_.parameterCount = 6;
    fit_.peakCount = 1;
    session_.peaks().count = 1;
    session_.peaks().positionDeg[1] = 13.0f;
    session_.peaks().height[1] = 500.0f;
    // With an empty script any cursor read is a fatal error, so a test that writes no picks also
    // proves that none is asked for.
    session_.WriteCursorScript("");
  }
  void Show(const std::string& replies) {
    session_.RunFit(replies, fit_, x_.data(), calculated_.data(), kRegion);
  }
  // "VORN.PRM;1" for one peak as the engine writes it: value, shift and esd of six parameters,
  // the GOF, then the calculated profile.
  void WriteParameterFile() {
    // Eight values go on a record: 18 for the parameters, one GOF and nine profile points make 28,
    // which fill three records and half of a fourth.
    static const records::RecordLayout kParameterLayout("8G15.8");
    const float values[] = {30.0f, 31.0f, 0.4f, 0.5f, 600.0f, 13.01f};
    std::vector<records::RecordValue> record;
    for (float value : values) {
      record.emplace_back(value);
      record.emplace_back(0.0f);
      record.emplace_back(value / 100.0f);
    }
    record.emplace_back(1.25f);
    for (int i = 1; i <= kRegion; ++i) record.emplace_back(calculated_[i]);
    records::TextFileWriter file;
    // The relative name lands in the session's directory, which is the current one. A failed
    // assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(file.Open("VORN.PRM;1", records::TextFileWriter::Mode::Replace));
    records::WriteRecords(file, kParameterLayout, std::span<const records::RecordValue>(record));
  }

  // The arrays are one longer than the region because points count from 1.
  static constexpr int kRegion = 9;
  std::array<float, kRegion + 1> x_{};
  std::array<float, kRegion + 1> calculated_{};
  std::array<float, kRegion + 1> observed_{};
  std::array<float, 2> ticks_{};
  FitDisplayData fit_;
};

TEST_F(ShowFitTest, NoToBothQuestionsLeavesThePeaksAlone) {
  // The second reply is empty and takes the default shown in the question, which is no.
  Show("n\n\n");
  EXPECT_EQ(session_.peaks().count, 1);
  EXPECT_EQ(session_.Count("  Repeat this plot on hardcopy (Y,<N>)?  "), 1);
  EXPECT_EQ(session_.Count("  Add another line (Y,<N>)?  "), 1);
  EXPECT_EQ(session_.state().screenPassCount, 1);
}

TEST_F(ShowFitTest, AnotherLineIsReadWithTheCursor) {
  session_.WriteCursorScript("12.6 250 a\n");
  // The new line goes in behind the existing peak, as number 2, and takes its position and height
  // from the cursor.
  Show("N\ny\n");
  ASSERT_EQ(session_.peaks().count, 2);
  EXPECT_FLOAT_EQ(session_.peaks().positionDeg[2], 12.6f);
  EXPECT_FLOAT_EQ(session_.peaks().height[2], 250.0f);
  EXPECT_FLOAT_EQ(session_.peaks().positionDeg[1], 13.0f) << "the earlier peak stays";
}

TEST_F(ShowFitTest, AnotherLineBeyondWhatAFitHoldsIsNotAdded) {
  session_.maxPeaks = 1;
  Show("n\ny\n");  // the empty script would end the run at a cursor read
  EXPECT_EQ(session_.peaks().count, 1);
  EXPECT_NE(session_.transcript().find("No line added"), std::string::npos) << session_.transcript();
}

TEST_F(ShowFitTest, HardcopyGoesToTheNamedFileDeviceAndSkipsTheLineQuestion) {
  WriteParameterFile();
  Show("y\nfit.png/png\n");
  // The exact size depends on the plotting library, so a lower bound is enough to tell a drawn
  // page from an empty file.
  EXPECT_GT(session_.FileSize("fit.png"), 1000);
  EXPECT_EQ(session_.Count("Graphics device/type (? to see list, default stepfit.png/png): "), 1);
  EXPECT_EQ(session_.Count("Add another line"), 0);
  EXPECT_EQ(session_.Count("left out"), 0) << session_.transcript();
  EXPECT_EQ(session_.peaks().count, 1);
}

TEST_F(ShowFitTest, HardcopyToPdfAndEmptyReplyTakesTheDefaultShown) {
  WriteParameterFile();
  Show("y\nfit.pdf/pdf\n");
  EXPECT_GT(session_.FileSize("fit.pdf"), 500);
  // The second run meets an empty line, which stands for the default name. The end of the input is
  // a different case and does not do so.
  Show("y\n\n");
  EXPECT_GT(session_.FileSize("stepfit.png"), 1000);
}

TEST_F(ShowFitTest, QuestionMarkListsTheDevicesAndAsksAgain) {
  WriteParameterFile();
  // The question mark uses up one reply without choosing a device, so the question is printed
  // twice.
  Show("y\n?\nfit.svg/svg\n");
  EXPECT_EQ(session_.Count("Graphics device/type"), 2);
  EXPECT_GT(session_.FileSize("fit.svg"), 500);
}

TEST_F(ShowFitTest, EndOfInputAtTheDeviceQuestionIsAFatalInputError) {
  try {
    // The replies stop after the yes, so the device question meets the end of the input.
    Show("y\n");
    FAIL() << "no error";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::EndOfInput);
  }
}

TEST_F(ShowFitTest, MissingParameterFileLeavesTheTableOutButMakesTheHardcopy) {
  // The session's directory is new for each test, so no parameter file exists unless the test
  // writes one.
  Show("y\nfit.png/png\n");
  EXPECT_GT(session_.FileSize("fit.png"), 1000);
  EXPECT_EQ(session_.Count("The results table is left out"), 1) << session_.transcript();
}

// After a later run whose results were not taken the file no longer holds the fit shown: the
// table is left out rather than read from that run.
TEST_F(ShowFitTest, AParameterFileOfAnotherRunLeavesTheTableOut) {
  WriteParameterFile();
  // The file is there and readable; this flag alone makes the table stay out.
  fit_.parameterFileHoldsFit = false;
  Show("y\nfit.png/png\n");
  EXPECT_GT(session_.FileSize("fit.png"), 1000);
  EXPECT_EQ(session_.Count("The results table is left out: the parameter file holds a later run"), 1)
      << session_.transcript();
}

TEST_F(ShowFitTest, RefusedDeviceIsReportedAndThePassEnds) {
  WriteParameterFile();
  // Unlike a screen device that cannot be used, a refused hardcopy device does not end the run,
  // and the peaks stay as they were.
  Show("y\nfit.xyz/nosuchdevice\n");
  EXPECT_EQ(session_.Count("could not be opened"), 1) << session_.transcript();
  EXPECT_EQ(session_.peaks().count, 1);
}

TEST_F(PlotViewTest, ScreenPassesToAFileDeviceAreNumbered) {
  session_.state().options.screenDevice = session_.directory() + "/screen.png/png";
  // The first pair is a zoom, so two passes are drawn and each gets a file of its own. The name
  // without a number must not appear.
  session_.WriteCursorScript("11 0 a\n13 0 X\n11.5 0 a\n12 0 a\n");
  ChooseRegion();
  EXPECT_GT(session_.FileSize("screen-0001.png"), 1000);
  EXPECT_GT(session_.FileSize("screen-0002.png"), 1000);
  EXPECT_FALSE(session_.HasFile("screen.png"));
}

TEST_F(PlotViewTest, ScreenDeviceWithoutACursorIsAFatalError) {
  // The null device has no cursor. It works in other tests because there a script supplies the
  // picks.
  session_.state().options.screenDevice = "/null";
  try {
    ChooseRegion();
    FAIL() << "no error";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::DeviceUnavailable);
  }
}

TEST_F(PlotViewTest, WindowWithoutADisplayIsAFatalErrorThatSaysWhy) {
  // This changes the environment of the whole process, so tests that run later in it have no
  // display either.
  unsetenv("DISPLAY");
  try {
    ChooseRegion();  // no --cursor, no --screen: the window
    FAIL() << "no error";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::DeviceUnavailable);
    EXPECT_NE(error.report().find("no display"), std::string::npos) << error.report();
    EXPECT_NE(error.report().find("--cursor"), std::string::npos) << error.report();
  }
}

}  // namespace
}  // namespace plot
