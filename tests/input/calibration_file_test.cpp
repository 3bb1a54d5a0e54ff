// The free-format reader of the calibration numbers and the calibration file itself.
#include "input/calibration_file.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/input/frame_test_files.h"

namespace input {
namespace {

// Records from a list of lines, as a text file would give them.
class LineSource : public records::RecordSource {
 public:
  // Takes the lines by value and moves them in, so the source owns its text and a case's own list
  // stays usable for the failure message.
  explicit LineSource(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  records::ReadStatus NextRecord(std::string_view& record) override {
    // The position stays put at the end, so each further call reports the end of input again. An
    // empty list ends at the first call.
    if (next_ >= lines_.size()) return records::ReadStatus::EndOfInput;
    // The record is a view into the stored line, not a copy. It stays valid while this source
    // lives, because the list is not changed after construction.
    record = lines_[next_++];
    return records::ReadStatus::Ok;
  }
  std::string_view SourceName() const override { return "lines"; }
  // Counts from 1 for the record last handed out, and is 0 before the first read.
  int RecordNumber() const override { return static_cast<int>(next_); }
  std::size_t recordsTaken() const { return next_; }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

// No case expects this number from its text, so an element that still holds it was not written by
// the reader.
constexpr float kUntouched = -99.0f;

struct FreeFormatCase {
  std::vector<std::string> lines;
  int expectedCount;
  float first;
  float second;  // kUntouched: left as it was
};
// Brackets around each line make blanks, empty lines and line ends visible in a failure message.
void PrintTo(const FreeFormatCase& c, std::ostream* os) {
  for (const std::string& line : c.lines) *os << '[' << line << ']';
}

class FreeFormatTest : public ::testing::TestWithParam<FreeFormatCase> {};

// Both elements start as kUntouched, so the test checks the count and also that a failed read
// leaves the remaining elements alone. With "10 x" the count is 1, the first value is 10 and the
// second is still -99.
TEST_P(FreeFormatTest, ReadsTwoNumbers) {
  const FreeFormatCase& c = GetParam();
  LineSource source(c.lines);
  std::array<float, 2> values{kUntouched, kUntouched};
  EXPECT_EQ(ReadFreeFormatReals(source, values), c.expectedCount);
  EXPECT_EQ(values[0], c.first);
  EXPECT_EQ(values[1], c.second);
}

// A line end counts as blank space, so a comma ending one line and a number two lines later are
// still one separation, while two commas in a row stop the read after the first number. A number
// must fill its whole field: "10 0.5x" yields 1, not 2 with 0.5. A value beyond the range of
// float, such as 1e60, counts as unreadable.
INSTANTIATE_TEST_SUITE_P(
    Forms, FreeFormatTest,
    ::testing::Values(
        // Separators: blanks, one comma, tabs, line ends, empty lines.
        FreeFormatCase{{"10 0.5"}, 2, 10.0f, 0.5f}, FreeFormatCase{{"10,0.5"}, 2, 10.0f, 0.5f},
        FreeFormatCase{{"  10 ,  0.5  "}, 2, 10.0f, 0.5f}, FreeFormatCase{{"\t10\t0.5\r"}, 2, 10.0f, 0.5f},
        FreeFormatCase{{"10", "0.5"}, 2, 10.0f, 0.5f},
        FreeFormatCase{{"", "  ", "10,", "", "0.5"}, 2, 10.0f, 0.5f},
        // Number forms.
        FreeFormatCase{{"1.5E1 5e-1"}, 2, 15.0f, 0.5f}, FreeFormatCase{{"+10. -.5"}, 2, 10.0f, -0.5f},
        FreeFormatCase{{"1D1 5d-1"}, 2, 10.0f, 0.5f}, FreeFormatCase{{"512 1.0E+02"}, 2, 512.0f, 100.0f},
        FreeFormatCase{{"0 0.01"}, 2, 0.0f, 0.01f},
        // Nothing after the second number is read.
        FreeFormatCase{{"10 0.5 rubbish"}, 2, 10.0f, 0.5f},
        // Failures keep what was read before them.
        FreeFormatCase{{}, 0, kUntouched, kUntouched}, FreeFormatCase{{"10"}, 1, 10.0f, kUntouched},
        FreeFormatCase{{"abc 1"}, 0, kUntouched, kUntouched}, FreeFormatCase{{"10 x"}, 1, 10.0f, kUntouched},
        FreeFormatCase{{"10 0.5x"}, 1, 10.0f, kUntouched}, FreeFormatCase{{"10,,0.5"}, 1, 10.0f, kUntouched},
        FreeFormatCase{{",10 0.5"}, 0, kUntouched, kUntouched},
        FreeFormatCase{{"1e 2"}, 0, kUntouched, kUntouched},
        FreeFormatCase{{". 2"}, 0, kUntouched, kUntouched},
        FreeFormatCase{{"inf 2"}, 0, kUntouched, kUntouched},
        FreeFormatCase{{"0x10 2"}, 0, kUntouched, kUntouched},
        FreeFormatCase{{"1e60 2"}, 0, kUntouched, kUntouched}));

// The third line must stay in the source, so that whoever reads next would still find it.
TEST(FreeFormatRead, StopsAtTheRecordOfTheLastNumber) {
  LineSource source({"10", "0.5", "more"});
  std::array<float, 2> values{};
  ASSERT_EQ(ReadFreeFormatReals(source, values), 2);
  EXPECT_EQ(source.recordsTaken(), 2u);
}

// GoogleTest builds a new fixture for each test, so neither files nor reader state carry over
// between tests.
class CalibrationFileTest : public ::testing::Test {
 protected:
  frame_test::ScratchDir dir_;
  ReaderState readers_;
};

TEST_F(CalibrationFileTest, FileValuesBecomeChannelZeroAndDegreesPerChannel) {
  dir_.WriteText("psdcalib.cal", "   10.0   0.5\n");
  // Starts at 1 so that the 0 expected below proves the read resets it.
  readers_.channelAxis = 1;
  ASSERT_TRUE(ReadCalibrationFile(dir_.PathOf("psdcalib.cal"), readers_));
  EXPECT_EQ(readers_.channelZero, 10.0f);
  EXPECT_EQ(readers_.degreesPerChannel, 0.5f);
  EXPECT_EQ(readers_.channelAxis, 0);
}

// Only a typed Ch0 of 0 selects the channel axis; a file's 0 does not.
TEST_F(CalibrationFileTest, ZeroChannelZeroFromTheFileKeepsTheAngleAxis) {
  dir_.WriteText("psdcalib.cal", "0 0.01\n");
  ASSERT_TRUE(ReadCalibrationFile(dir_.PathOf("psdcalib.cal"), readers_));
  EXPECT_EQ(readers_.channelZero, 0.0f);
  EXPECT_EQ(readers_.degreesPerChannel, 0.01f);
  EXPECT_EQ(readers_.channelAxis, 0);
}

// The result is true even when no number could be read: it tells that the file was there, not that
// its contents were usable. The 7.0 set beforehand tells values that were zeroed from values left
// over.
TEST_F(CalibrationFileTest, UnreadableFileKeepsWhatItGotAndZeroForTheRest) {
  dir_.WriteText("empty.cal", "");
  readers_.channelZero = 7.0f;
  readers_.degreesPerChannel = 7.0f;
  ASSERT_TRUE(ReadCalibrationFile(dir_.PathOf("empty.cal"), readers_));
  EXPECT_EQ(readers_.channelZero, 0.0f);
  EXPECT_EQ(readers_.degreesPerChannel, 0.0f);

  dir_.WriteText("half.cal", "12.5 abc\n");
  ASSERT_TRUE(ReadCalibrationFile(dir_.PathOf("half.cal"), readers_));
  EXPECT_EQ(readers_.channelZero, 12.5f);
  EXPECT_EQ(readers_.degreesPerChannel, 0.0f);
}

// Nothing is written to the directory first, so the open fails. The values set here must survive,
// unlike with an empty file, which zeroes them.
TEST_F(CalibrationFileTest, MissingFileIsReportedAndChangesNothing) {
  readers_.channelZero = 3.0f;
  readers_.channelAxis = 1;
  EXPECT_FALSE(ReadCalibrationFile(dir_.PathOf("psdcalib.cal"), readers_));
  EXPECT_EQ(readers_.channelZero, 3.0f);
  EXPECT_EQ(readers_.channelAxis, 1);
}

}  // namespace
}  // namespace input
