// The type-4 dialogue: calibration from the file or typed, the frame question and its re-asks, the
// detector question, and the two-theta of every channel. Runs against a console on files, with
// replies echoed, so that each test can state the whole transcript.
#include "input/read_type4_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "input/binary_record_writer.h"
#include "records/fatal_input_error.h"
#include "tests/input/frame_test_files.h"

namespace input {
namespace {

using frame_test::Bytes;
using frame_test::Int32Bytes;
using frame_test::RawFrame;
using frame_test::Record2Bytes;
using frame_test::TitleBytes;

// What the console shows, line ends included: a prompt after the empty record begins with the
// empty line; the blank that begins a message record is its control character, not shown.
constexpr char kCalibrationPrompt[] = "Calibration File Not Found, Enter Ch0 and Deg/Ch:";
// The echoed reply follows directly after the two blanks, so a transcript is built as prompt,
// reply, line end.
constexpr char kFramePrompt[] = "\nType name of input file:  ";
// Has no empty line in front, unlike the frame prompt: it appears directly below the echoed file
// name.
constexpr char kDetectorPrompt[] = "Data file does not contain Detector 2Theta, Enter Value: ";
// The two messages include their line end, while the prompts do not, because there the echoed
// reply brings it.
constexpr char kNotFound[] = "**** File NOT Found. ****\n";
constexpr char kErrorReading[] = "**** Error Reading Data ****\n";

// The last count is negative to show that counts are read as signed numbers and reach the
// intensities unchanged.
const std::vector<std::int32_t> kTwelveCounts = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -16};

// Rewinds first, because the stream stands at its end after the console has written to it. The
// character is held in an int so that EOF stays distinct from a byte of value 255.
std::string ReadWhole(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
  return text;
}

// A test writes its files, calls Run with the replies in the order of the questions, and then
// checks the store, the reader state and the transcript. The members are not reset between calls
// of Run, so a test that runs the dialogue more than once starts each later run from what the one
// before left.
class ReadType4FrameTest : public ::testing::Test {
 protected:
  // Runs the dialogue on the given replies; the transcript is what the console showed.
  void Run(const std::vector<std::string>& replies) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    for (const std::string& reply : replies) std::fprintf(in, "%s\n", reply.c_str());
    // The stream was just written; it must go back to the start before the console can read the
    // replies from it.
    std::rewind(in);
    {
      // The inner block ends the console's life before the output is read back and both streams
      // are closed.
      records::Console console(in, out, /*echoReplies=*/true, /*outputIsTerminal=*/false);
      try {
        ReadType4Frame(console, pattern_, readers_);
      } catch (const records::FatalInputError& error) {
        // Kept instead of passed on, so the transcript of a failed run is still collected and the
        // streams are still closed. An empty report means that no fatal error came.
        fatalReport_ = error.report();
      }
      // Reached after a fatal error as well, and placed before ReadWhole so that the transcript is
      // read from finished output.
      console.Finish();
    }
    transcript_ = ReadWhole(out);
    std::fclose(in);
    std::fclose(out);
  }
  void WriteFrame(const char* name, float detectorTwoThetaDeg, const std::vector<std::int32_t>& counts) {
    ASSERT_TRUE(WriteDetectorFrame(dir_.PathOf(name), {"Test frame", detectorTwoThetaDeg, counts}));
  }
  // Returns the whole field with its trailing blanks; the tests add 70 blanks to a ten-character
  // title to check the padding to 80.
  std::string Title() const { return std::string(pattern_.title.begin(), pattern_.title.end()); }
  std::string FileName() const { return std::string(pattern_.fileName.begin(), pattern_.fileName.end()); }

  // The scratch directory is made the working directory, so psdcalib.cal and the typed file names
  // are found without a path.
  frame_test::ScratchDir dir_{/*enterDirectory=*/true};
  PatternStore pattern_;
  ReaderState readers_;
  std::string transcript_;
  std::string fatalReport_;
};

// Channel 10 lies at the detector angle and the others 0.5 degrees apart: channel 1 at 30 + (1 -
// 10) x 0.5 = 25.5, channel 11 at 30.5. With the calibration file present its question is not
// asked, so the transcript holds just the frame question.
TEST_F(ReadType4FrameTest, CalibrationFileMapsChannelsAroundTheDetectorAngle) {
  dir_.WriteText("psdcalib.cal", "10 0.5\n");
  WriteFrame("frame.bin", 30.0f, kTwelveCounts);
  Run({"frame.bin"});
  EXPECT_EQ(transcript_, std::string(kFramePrompt) + "frame.bin\n");
  ASSERT_EQ(pattern_.pointCount, 12);
  EXPECT_EQ(pattern_.twoThetaDeg[10], 30.0f);
  EXPECT_EQ(pattern_.twoThetaDeg[1], 25.5f);
  EXPECT_EQ(pattern_.twoThetaDeg[11], 30.5f);
  EXPECT_EQ(pattern_.intensity[1], 5.0f);
  EXPECT_EQ(pattern_.intensity[12], -16.0f);
  EXPECT_EQ(pattern_.esdsPresent, 0);
  EXPECT_EQ(Title(), "Test frame" + std::string(70, ' '));
  EXPECT_EQ(FileName(), "frame.bin" + std::string(71, ' '));
  EXPECT_EQ(readers_.channelAxis, 0);
}

// Calibration cases: the calibration file's contents (absent: none) or the typed reply, and the
// two-theta expected for channels 1 and 12 of a frame at 40 degrees.
struct CalibrationCase {
  const char* what;
  const char* fileContents;  // nullptr: no calibration file
  const char* typedReply;    // used when there is no file
  // Expected reader flag: 1 when the two-theta values are simply the channel numbers, 0 when they
  // are worked out from the detector angle.
  int channelAxis;
  float twoTheta1;
  float twoTheta12;
};
// GoogleTest finds this overload by argument lookup and prints the case's words in place of its
// raw bytes.
void PrintTo(const CalibrationCase& c, std::ostream* os) { *os << c.what; }

class CalibrationCaseTest : public ReadType4FrameTest,
                            public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(CalibrationCaseTest, ChannelsGetTheirTwoTheta) {
  const CalibrationCase& c = GetParam();
  std::vector<std::string> replies;
  std::string expected;
  // A case with a file expects no calibration prompt at all; a typed case puts its reply first and
  // expects prompt and echo ahead of the frame question.
  if (c.fileContents != nullptr) {
    dir_.WriteText("psdcalib.cal", c.fileContents);
  } else {
    replies.push_back(c.typedReply);
    expected = std::string(kCalibrationPrompt) + c.typedReply + "\n";
  }
  WriteFrame("f.bin", 40.0f, kTwelveCounts);
  replies.push_back("f.bin");
  Run(replies);
  EXPECT_EQ(transcript_, expected + kFramePrompt + "f.bin\n") << c.what;
  ASSERT_EQ(pattern_.pointCount, 12) << c.what;
  EXPECT_EQ(readers_.channelAxis, c.channelAxis) << c.what;
  EXPECT_FLOAT_EQ(pattern_.twoThetaDeg[1], c.twoTheta1) << c.what;
  EXPECT_FLOAT_EQ(pattern_.twoThetaDeg[12], c.twoTheta12) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, CalibrationCaseTest,
    ::testing::Values(
        CalibrationCase{"empty file: every channel at the detector angle", "", nullptr, 0, 40.0f, 40.0f},
        CalibrationCase{"file with 0 and 0.01: no channel axis", "0 0.01\n", nullptr, 0, 40.01f, 40.12f},
        CalibrationCase{"file over two lines with a comma", "  6.0,\n-0.25\n", nullptr, 0, 41.25f, 38.5f},
        CalibrationCase{"typed 0: the channel axis", nullptr, "0", 1, 1.0f, 12.0f},
        CalibrationCase{"empty reply: the channel axis", nullptr, "", 1, 1.0f, 12.0f},
        CalibrationCase{"typed -0: the channel axis", nullptr, "-0", 1, 1.0f, 12.0f},
        CalibrationCase{"typed fields", nullptr, "       2.0     0.125", 0, 39.875f, 41.25f},
        CalibrationCase{"two numbers in one field run together", nullptr, "512 0.01", 0, 40.0f, 40.0f}));

// The frame's step is the mean step of its channels' two-theta, in 64 bits.
TEST_F(ReadType4FrameTest, TheFrameStepIsTheMeanStepOfItsChannels) {
  struct Case {
    const char* what;
    const char* fileContents;  // nullptr: no calibration file, the channel axis typed
    float detectorTwoThetaDeg;
    double stepDeg;
  };
  // In the first case the expected step is (106.40000153 - 93.61250305) / 1023, slightly below
  // 0.0125, because it comes from the stored 32-bit angles. The 1/32 step has no rounding, so it
  // returns exactly.
  const Case cases[] = {
      // 93.6125 .. 106.4 in 32 bits: 93.61250305 .. 106.40000153.
      {"0.0125 per channel at 100 degrees", "512 0.0125\n", 100.0f, 0.012499998508427267},
      {"1/32 per channel: every angle exact", "0 0.03125\n", 32.0f, 0.03125},
      {"the channel axis", nullptr, 100.0f, 1.0},
  };
  const std::vector<std::int32_t> counts(1024, 100);
  for (const Case& c : cases) {
    // Removes the file of the case before. If it stayed, the channel axis case would not be asked
    // for a calibration and its "0" would be taken as a frame name.
    std::remove("psdcalib.cal");
    if (c.fileContents != nullptr) dir_.WriteText("psdcalib.cal", c.fileContents);
    WriteFrame("wide.bin", c.detectorTwoThetaDeg, counts);
    Run(c.fileContents != nullptr ? std::vector<std::string>{"wide.bin"}
                                  : std::vector<std::string>{"0", "wide.bin"});
    ASSERT_EQ(pattern_.pointCount, 1024) << c.what << "\n" << transcript_;
    EXPECT_EQ(pattern_.stepDeg, c.stepDeg) << c.what;
  }
}

// Blanks inside a field are dropped, so "512 0.01" reads as 5120.01. The second field is empty and
// gives 0 degrees per channel, which puts all channels at the detector angle.
TEST_F(ReadType4FrameTest, NumbersTypedInOneFieldBecomeOneChannelZero) {
  WriteFrame("f.bin", 40.0f, kTwelveCounts);
  Run({"512 0.01", "f.bin"});
  EXPECT_FLOAT_EQ(readers_.channelZero, 5120.01f);
  EXPECT_EQ(readers_.degreesPerChannel, 0.0f);
}

// A missing file and an unreadable frame both ask again; the calibration is not asked again.
TEST_F(ReadType4FrameTest, FrameQuestionIsAskedAgainUntilAFrameIsRead) {
  // The count record announces 40 channels, but the file stops after four raw bytes, so the fault
  // shows up in the middle of the intensities.
  dir_.WriteBytes("cut.bin", RawFrame()
                                 .Record(TitleBytes("cut"))
                                 .Record(Record2Bytes(20.0f))
                                 .Record(Int32Bytes({40}))
                                 .Raw({129, 1, 2, 3})
                                 .bytes());
  // A complete frame whose data record matches its count, one channel above 15000. It is refused
  // and asked for again, not cut as in the type-2 reader.
  dir_.WriteBytes("big.bin", RawFrame()
                                 .Record(TitleBytes("big"))
                                 .Record(Record2Bytes(20.0f))
                                 .Record(Int32Bytes({15001}))
                                 .Record(Bytes(4 * 15001, 0))
                                 .End()
                                 .bytes());
  WriteFrame("good.bin", 20.0f, kTwelveCounts);
  // The single "0" answers the calibration. An empty or blank name counts as a missing file here
  // and does not leave the dialogue.
  Run({"0", "absent.bin", "", "   ", "cut.bin", "big.bin", "good.bin"});
  const std::string expected = std::string(kCalibrationPrompt) + "0\n" +    //
                               kFramePrompt + "absent.bin\n" + kNotFound +  //
                               kFramePrompt + "\n" + kNotFound +            //
                               kFramePrompt + "   \n" + kNotFound + kFramePrompt + "cut.bin\n" +
                               kErrorReading + kFramePrompt + "big.bin\n" + kErrorReading + kFramePrompt +
                               "good.bin\n";
  EXPECT_EQ(transcript_, expected);
  EXPECT_EQ(pattern_.pointCount, 12);
  // The title is that of the good frame, although the two refused files had readable titles of
  // their own.
  EXPECT_EQ(Title(), "Test frame" + std::string(70, ' '));
  EXPECT_TRUE(fatalReport_.empty()) << fatalReport_;
}

// A record 2 of 26 bytes ends before the angle. That is no fault: the value is asked for and then
// used like one from the file, giving 12.5 + (3 - 1) x 0.5 = 13.5 for channel 3.
TEST_F(ReadType4FrameTest, Record2WithoutTheAngleAsksForIt) {
  dir_.WriteText("psdcalib.cal", "1 0.5");
  dir_.WriteBytes("short2.bin", RawFrame()
                                    .Record(TitleBytes("no angle"))
                                    .Record(Bytes(26, 0))
                                    .Record(Int32Bytes({3}))
                                    .Record(Int32Bytes({1, 2, 3}))
                                    .End()
                                    .bytes());
  Run({"short2.bin", "  12.5"});
  EXPECT_EQ(transcript_, std::string(kFramePrompt) + "short2.bin\n" + kDetectorPrompt + "  12.5\n");
  ASSERT_EQ(pattern_.pointCount, 3);
  EXPECT_EQ(pattern_.twoThetaDeg[1], 12.5f);
  EXPECT_EQ(pattern_.twoThetaDeg[3], 13.5f);
}

// Faults without a recovery path end the dialogue with a fatal input error, never a hang.
struct FatalCase {
  const char* what;
  Bytes frame;  // written as "x.bin"
  std::vector<std::string> replies;
  const char* reportPart;  // part of the report
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.what; }

class FatalCaseTest : public ReadType4FrameTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalCaseTest, EndsWithTheInputErrorReport) {
  // With a calibration file in place, the first reply goes to the frame question.
  dir_.WriteText("psdcalib.cal", "1 1");
  dir_.WriteBytes("x.bin", GetParam().frame);
  Run(GetParam().replies);
  EXPECT_NE(fatalReport_.find(GetParam().reportPart), std::string::npos)
      << GetParam().what << ": report was \"" << fatalReport_ << "\"";
  EXPECT_EQ(pattern_.pointCount, 0) << GetParam().what;
}

// The report names the source of the fault: x.bin for a damaged frame, the console for missing or
// unreadable replies. In the last case the empty record 2 brings up the detector question, and
// "abc" is fatal there, not asked again. The cases with an empty frame and no "x.bin" reply never
// open that file.
INSTANTIATE_TEST_SUITE_P(
    Faults, FatalCaseTest,
    ::testing::Values(
        FatalCase{
            "file without the K", RawFrame(false).Record(TitleBytes("t")).End().bytes(), {"x.bin"}, "x.bin"},
        FatalCase{"empty file", {}, {"x.bin"}, "x.bin"},
        FatalCase{"title of 40 bytes", RawFrame().Record(Bytes(40, 'a')).End().bytes(), {"x.bin"}, "x.bin"},
        FatalCase{"end of input at the frame question", {}, {}, "the console"},
        FatalCase{"end of input after missing files", {}, {"nothing.bin", "nothing.bin"}, "the console"},
        FatalCase{
            "letters for the detector angle",
            RawFrame().Record(TitleBytes("t")).Record({}).Record(Int32Bytes({0})).Record({}).End().bytes(),
            {"x.bin", "abc"},
            "the console"}));

// No calibration file is written, so "ten" answers the calibration question and the run ends
// before "x.bin" is used.
TEST_F(ReadType4FrameTest, LettersForTheCalibrationAreFatal) {
  Run({"ten", "x.bin"});
  EXPECT_NE(fatalReport_.find("the console"), std::string::npos) << fatalReport_;
}

}  // namespace
}  // namespace input
