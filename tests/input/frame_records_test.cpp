// The record steps of a detector frame: title, detector two-theta, channel count and counts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "input/binary_record_writer.h"
#include "input/read_type4_frame.h"
#include "records/fatal_input_error.h"
#include "tests/input/frame_test_files.h"

namespace input {
namespace {

using frame_test::Bytes;
using frame_test::Int32Bytes;
using frame_test::RawFrame;
using frame_test::Record2Bytes;
using frame_test::TitleBytes;

// Reads hand-built and writer-made detector frames through ReadFrameTitle, ReadDetectorTwoTheta
// and ReadChannelCounts. The three calls share one open file and must come in that order, because
// each goes on from the record where the one before stopped. The fixture holds the directory, the
// file and the pattern, and sets the point count to 77 beforehand, so that a refused frame can be
// seen to have left it alone. Good frames are compared value by value; broken ones must give false
// or, for the title, a thrown error.
constexpr int kUnchangedCount = 77;

class FrameRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { pattern_.pointCount = kUnchangedCount; }
  // Returns nothing because ASSERT macros need a void function. A failed ASSERT here leaves this
  // helper but not the test that called it.
  void OpenBytes(const Bytes& bytes) {
    dir_.WriteBytes("frame.bin", bytes);
    ASSERT_EQ(file_.Open(dir_.PathOf("frame.bin")), BinaryRecordFile::OpenStatus::Ok);
  }
  // Records 3 and 4 after a title and a full record 2.
  void OpenCounts(const RawFrame& countRecords) {
    // countRecords starts with its own K from the RawFrame constructor. The outer frame has
    // already written one, so the copy starts at begin() + 1; a second K would be taken for a
    // block length.
    OpenBytes(RawFrame()
                  .Record(TitleBytes("t"))
                  .Record(Record2Bytes(30.0f))
                  .Raw(Bytes(countRecords.bytes().begin() + 1, countRecords.bytes().end()))
                  .bytes());
    // Both leading records must be read first, since ReadChannelCounts takes the count from
    // whatever record comes next.
    ReadFrameTitle(file_, pattern_.title);
    float detector = 0.0f;
    ASSERT_TRUE(ReadDetectorTwoTheta(file_, detector));
  }

  // Declared before file_, so it is destroyed after it and the directory outlives the reader.
  frame_test::ScratchDir dir_;
  BinaryRecordFile file_;
  PatternStore pattern_;
};

// 40 channels take 160 bytes: one 129-block and a final block of 32 bytes, joined again.
TEST_F(FrameRecordsTest, CountsSpreadOverSeveralBlocksAreJoined) {
  std::vector<std::int32_t> counts;
  // Gives 1000, 2000, -3, 4000 and so on up to 40000. Values wider than a byte show a wrong byte
  // order, and the negative ones a lost sign. The first block holds channels 1 to 32 (128 bytes),
  // the final one channels 33 to 40.
  for (int i = 1; i <= 40; ++i) counts.push_back(i % 3 == 0 ? -i : 1000 * i);
  ASSERT_TRUE(WriteDetectorFrame(dir_.PathOf("frame.bin"), {"Forty channels", 31.25f, counts}));
  ASSERT_EQ(file_.Open(dir_.PathOf("frame.bin")), BinaryRecordFile::OpenStatus::Ok);

  ReadFrameTitle(file_, pattern_.title);
  // The 14 characters of the title are filled with 66 blanks to the fixed 80.
  EXPECT_EQ(std::string(pattern_.title.begin(), pattern_.title.end()),
            "Forty channels" + std::string(66, ' '));
  float detector = 0.0f;
  ASSERT_TRUE(ReadDetectorTwoTheta(file_, detector));
  EXPECT_EQ(detector, 31.25f);
  ASSERT_TRUE(ReadChannelCounts(file_, pattern_));
  ASSERT_EQ(pattern_.pointCount, 40);
  for (int channel = 1; channel <= 40; ++channel) {
    // The store counts channels from 1 and the vector from 0, hence channel - 1.
    EXPECT_EQ(pattern_.intensity[channel], static_cast<float>(counts[channel - 1])) << "channel " << channel;
  }
  EXPECT_EQ(pattern_.intensity[3], -3.0f) << "negative counts become negative intensities";
}

TEST_F(FrameRecordsTest, FullSizeFrameIsRead) {
  std::vector<std::int32_t> counts(kMaxPatternPoints);
  // Starts -7, -4, -1, 2; no two channels share a value, so a shift by one channel shows at either
  // end.
  for (int i = 0; i < kMaxPatternPoints; ++i) counts[i] = i * 3 - 7;
  ASSERT_TRUE(WriteDetectorFrame(dir_.PathOf("frame.bin"), {"full", 60.0f, counts}));
  ASSERT_EQ(file_.Open(dir_.PathOf("frame.bin")), BinaryRecordFile::OpenStatus::Ok);
  ReadFrameTitle(file_, pattern_.title);
  float detector = 0.0f;
  ASSERT_TRUE(ReadDetectorTwoTheta(file_, detector));
  ASSERT_TRUE(ReadChannelCounts(file_, pattern_));
  ASSERT_EQ(pattern_.pointCount, kMaxPatternPoints);
  // The first and last elements show that index kMaxPatternPoints itself is used, as the store
  // counts from 1.
  EXPECT_EQ(pattern_.intensity[1], -7.0f);
  EXPECT_EQ(pattern_.intensity[kMaxPatternPoints], static_cast<float>((kMaxPatternPoints - 1) * 3 - 7));
}

// A record 2 that ends before the detector two-theta (26 bytes) gives none, and the count is then
// read from record 3 as usual; a longer record 2 is cut after the angle.
TEST_F(FrameRecordsTest, Record2WithoutTheDetectorAngle) {
  // Record2Bytes puts the angle at bytes 26 to 29, so 26 zero bytes stop exactly where it would
  // begin.
  OpenBytes(RawFrame()
                .Record(TitleBytes("short record 2"))
                .Record(Bytes(26, 0))
                .Record(Int32Bytes({2}))
                .Record(Int32Bytes({5, 6}))
                .End()
                .bytes());
  ReadFrameTitle(file_, pattern_.title);
  // A value no record holds: it must still be there after the call, as a missing angle may not
  // touch the output.
  float detector = -1.0f;
  EXPECT_FALSE(ReadDetectorTwoTheta(file_, detector));
  EXPECT_EQ(detector, -1.0f);
  ASSERT_TRUE(ReadChannelCounts(file_, pattern_));
  EXPECT_EQ(pattern_.pointCount, 2);
  EXPECT_EQ(pattern_.intensity[2], 6.0f);
}

TEST_F(FrameRecordsTest, NonFiniteDetectorAngleIsNoAngle) {
  for (const float angle :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    // The same file object is opened again on each pass. The bytes stop after record 2 with no end
    // byte, because nothing further is read here.
    OpenBytes(RawFrame().Record(TitleBytes("bad angle")).Record(Record2Bytes(angle)).bytes());
    ReadFrameTitle(file_, pattern_.title);
    float detector = 12.0f;
    EXPECT_FALSE(ReadDetectorTwoTheta(file_, detector)) << angle;
    EXPECT_EQ(detector, 12.0f);
  }
}

TEST_F(FrameRecordsTest, LongerRecord2GivesTheAngleAtItsOffset) {
  // Record 2 is 70 bytes long here. The 0xAB filler is not zero, so an angle taken from the end of
  // the record instead of from byte 26 would not come out as 45.5.
  OpenBytes(RawFrame()
                .Record(TitleBytes("long record 2"))
                .Record(frame_test::Concat(Record2Bytes(45.5f), Bytes(40, 0xAB)))
                .bytes());
  ReadFrameTitle(file_, pattern_.title);
  float detector = 0.0f;
  ASSERT_TRUE(ReadDetectorTwoTheta(file_, detector));
  EXPECT_EQ(detector, 45.5f);
}

// Records 3 and 4 that cannot be used refuse the frame and leave the point count alone.
struct BadCountsCase {
  const char* what;
  RawFrame records;  // records 3 and 4 (the K is dropped)
};
// googletest finds this by argument-dependent lookup and names the case by its text; without it
// the struct would be printed as raw bytes.
void PrintTo(const BadCountsCase& c, std::ostream* os) { *os << c.what; }

// WithParamInterface adds GetParam to a fixture that already derives from Test; TestWithParam
// would bring in a second Test base.
class BadCountsTest : public FrameRecordsTest, public ::testing::WithParamInterface<BadCountsCase> {};

TEST_P(BadCountsTest, FrameIsRefused) {
  OpenCounts(GetParam().records);
  EXPECT_FALSE(ReadChannelCounts(file_, pattern_)) << GetParam().what;
  EXPECT_EQ(pattern_.pointCount, kUnchangedCount) << GetParam().what;
}

// Appends 0, 1, 2, ... as four bytes each, lowest byte first. It goes value by value because
// Int32Bytes takes an initializer list, whose length is fixed when compiling.
Bytes ManyCounts(int count) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) {
    const Bytes one = Int32Bytes({i});
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

// Each case breaks one thing. The 15001 counts are really there, so the capacity alone refuses
// them, while 1000 counts would need 4000 bytes and 40 are present. In the truncated case the
// length byte 129 announces 128 data bytes and 80 follow. In the last case the 8 data bytes are
// right but the trailing length says 9.
INSTANTIATE_TEST_SUITE_P(
    Records3And4, BadCountsTest,
    ::testing::Values(BadCountsCase{"count above the store's capacity",
                                    RawFrame().Record(Int32Bytes({15001})).Record(ManyCounts(15001)).End()},
                      BadCountsCase{"negative count",
                                    RawFrame().Record(Int32Bytes({-1})).Record(ManyCounts(1)).End()},
                      BadCountsCase{"count larger than the file",
                                    RawFrame().Record(Int32Bytes({1000})).Record(ManyCounts(10)).End()},
                      BadCountsCase{"record 4 missing", RawFrame().Record(Int32Bytes({3})).End()},
                      BadCountsCase{"count of 0 without a record 4", RawFrame().Record(Int32Bytes({0}))},
                      BadCountsCase{"record 3 shorter than an integer",
                                    RawFrame().Record({1, 0}).Record(ManyCounts(1)).End()},
                      BadCountsCase{"record 3 missing", RawFrame().End()},
                      BadCountsCase{"record 4 truncated inside a block",
                                    RawFrame().Record(Int32Bytes({40})).Raw(Bytes{129}).Raw(ManyCounts(20))},
                      BadCountsCase{"record 4 with a lying trailing length",
                                    RawFrame().Record(Int32Bytes({2})).Block(8, ManyCounts(2), 9).End()}));

TEST_F(FrameRecordsTest, EmptyFrameIsAFrameOfNoChannels) {
  // Record({}) writes a block of length 0, the two bytes 0 0. That empty record 4 is what sets
  // this frame apart from the refused count of 0 without one.
  OpenCounts(RawFrame().Record(Int32Bytes({0})).Record({}).End());
  ASSERT_TRUE(ReadChannelCounts(file_, pattern_));
  EXPECT_EQ(pattern_.pointCount, 0);
}

// The title record has no recovery: short, missing or damaged is a fatal input error naming the file.
TEST_F(FrameRecordsTest, UnreadableTitleIsFatal) {
  // In turn: a title one byte short, the end byte where the title should be, and a trailing length
  // of 81 that contradicts the leading 80.
  const std::vector<Bytes> frames = {
      RawFrame().Record(Bytes(79, 'x')).Record(Record2Bytes(1.0f)).End().bytes(),
      RawFrame().End().bytes(),
      RawFrame().Block(80, Bytes(80, 'x'), 81).bytes(),
  };
  for (const Bytes& frame : frames) {
    OpenBytes(frame);
    try {
      ReadFrameTitle(file_, pattern_.title);
      // Reached only when nothing was thrown, so a title accepted by mistake fails the test.
      ADD_FAILURE() << "no fatal input error";
    } catch (const records::FatalInputError& error) {
      EXPECT_NE(error.report().find(dir_.PathOf("frame.bin")), std::string::npos) << error.report();
    }
  }
}

TEST_F(FrameRecordsTest, TitleIsCutAt80AndControlBytesBecomeBlanks) {
  Bytes title = TitleBytes("A\nB\tC");
  title.push_back('Z');  // byte 81 is skipped
  // Byte 80, the last one kept, becomes a zero and must come out as a blank; the Z after it may
  // not take its place.
  title[79] = 0;
  OpenBytes(RawFrame().Record(title).bytes());
  ReadFrameTitle(file_, pattern_.title);
  const std::string text(pattern_.title.begin(), pattern_.title.end());
  EXPECT_EQ(text, "A B C" + std::string(75, ' '));
}

}  // namespace
}  // namespace input
