// The binary sequential record reader and writer: block joining, skipping, end of file, every kind
// of framing damage, and the little-endian fields.
#include "input/binary_record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <vector>

#include "input/binary_record_writer.h"
#include "tests/input/frame_test_files.h"

namespace input {
namespace {

using frame_test::Bytes;
using frame_test::RawFrame;
using frame_test::ScratchDir;

Bytes PatternedBytes(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
  return bytes;
}

class BinaryRecordFileTest : public ::testing::Test {
 protected:
  // Writes the bytes and opens them; the K check must pass.
  void OpenBytes(const Bytes& bytes) {
    dir_.WriteBytes("frame.bin", bytes);
    ASSERT_EQ(file_.Open(dir_.PathOf("frame.bin")), BinaryRecordFile::OpenStatus::Ok);
  }
  RecordRead Read(std::size_t capacity) {
    buffer_.assign(capacity, 0xEE);
    return file_.ReadRecordStart(buffer_);
  }

  ScratchDir dir_;
  BinaryRecordFile file_;
  Bytes buffer_;
};

// Records of every interesting length survive the writer and the reader unchanged.
TEST_F(BinaryRecordFileTest, RecordsOfEveryBlockBoundaryRoundTrip) {
  const std::vector<std::size_t> lengths = {0, 1, 127, 128, 129, 255, 256, 257, 1000, 60000};
  BinaryRecordWriter writer;
  ASSERT_TRUE(writer.Open(dir_.PathOf("frame.bin")));
  for (const std::size_t length : lengths) ASSERT_TRUE(writer.WriteRecord(PatternedBytes(length)));
  ASSERT_TRUE(writer.Finish());
  ASSERT_EQ(file_.Open(dir_.PathOf("frame.bin")), BinaryRecordFile::OpenStatus::Ok);

  for (const std::size_t length : lengths) {
    const RecordRead read = Read(length);
    ASSERT_EQ(read.status, RecordStatus::Ok) << "record of " << length << " bytes";
    EXPECT_EQ(read.bytes, length);
    EXPECT_EQ(read.recordLength, length);
    EXPECT_EQ(buffer_, PatternedBytes(length)) << "record of " << length << " bytes";
  }
  EXPECT_EQ(Read(4).status, RecordStatus::EndOfFile);
  EXPECT_EQ(Read(4).status, RecordStatus::EndOfFile) << "the end stays the end";
}

// The writer's exact bytes: 129-blocks of 128 bytes, then the final block, then 130.
TEST_F(BinaryRecordFileTest, WriterSplitsRecordsIntoBlocks) {
  const Bytes record = PatternedBytes(258);
  BinaryRecordWriter writer;
  ASSERT_TRUE(writer.Open(dir_.PathOf("frame.bin")));
  ASSERT_TRUE(writer.WriteRecord(record));
  ASSERT_TRUE(writer.WriteRecord({}));
  ASSERT_TRUE(writer.Finish());

  const Bytes expected = RawFrame()
                             .Block(129, Bytes(record.begin(), record.begin() + 128))
                             .Block(129, Bytes(record.begin() + 128, record.begin() + 256))
                             .Block(2, Bytes(record.begin() + 256, record.end()))
                             .Block(0, {})
                             .End()
                             .bytes();
  EXPECT_EQ(dir_.ReadBytes("frame.bin"), expected);
}

// A read takes the start of a record and the next read begins at the following record, however
// far the rest reached; a short record reports how much it held.
TEST_F(BinaryRecordFileTest, ReadTakesRecordStartAndSkipsTheRest) {
  const Bytes longRecord = PatternedBytes(300);
  OpenBytes(RawFrame().Record(longRecord).Record({1, 2}).Record({9, 8, 7, 6, 5}).End().bytes());

  RecordRead read = Read(10);
  ASSERT_EQ(read.status, RecordStatus::Ok);
  EXPECT_EQ(read.bytes, 10u);
  EXPECT_EQ(read.recordLength, 300u);
  EXPECT_EQ(buffer_, Bytes(longRecord.begin(), longRecord.begin() + 10));

  read = Read(4);
  ASSERT_EQ(read.status, RecordStatus::Ok);
  EXPECT_EQ(read.bytes, 2u) << "a short record supplies only what it holds";
  EXPECT_EQ(buffer_, (Bytes{1, 2, 0xEE, 0xEE})) << "nothing is written beyond what the record held";

  read = Read(3);
  ASSERT_EQ(read.status, RecordStatus::Ok);
  EXPECT_EQ(buffer_, (Bytes{9, 8, 7}));
  EXPECT_EQ(file_.RecordNumber(), 3);
}

TEST_F(BinaryRecordFileTest, PhysicalEndWhereARecordBeginsIsTheEndOfFile) {
  OpenBytes(RawFrame().Record({1, 2, 3}).bytes());
  EXPECT_EQ(Read(3).status, RecordStatus::Ok);
  EXPECT_EQ(Read(3).status, RecordStatus::EndOfFile);
}

// Framing that lies damages the file: that read and all later ones fail, and nothing is read past
// the destination.
struct DamageCase {
  const char* what;
  Bytes bytes;  // after the K
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class BinaryRecordDamageTest : public BinaryRecordFileTest,
                               public ::testing::WithParamInterface<DamageCase> {};

TEST_P(BinaryRecordDamageTest, DamagedFramingIsReportedAndSticks) {
  OpenBytes(RawFrame().Raw(GetParam().bytes).Record({4, 4, 4, 4}).End().bytes());
  const RecordRead read = Read(8);
  EXPECT_EQ(read.status, RecordStatus::Damaged) << GetParam().what;
  EXPECT_LE(read.bytes, 8u);
  EXPECT_EQ(Read(4).status, RecordStatus::Damaged) << GetParam().what << ": damage must stick";
}

INSTANTIATE_TEST_SUITE_P(
    Framing, BinaryRecordDamageTest,
    ::testing::Values(DamageCase{"trailing length differs", RawFrame(false).Block(3, {1, 2, 3}, 4).bytes()},
                      DamageCase{"trailing length differs after a continued block",
                                 RawFrame(false).Block(129, PatternedBytes(128), 128).bytes()},
                      DamageCase{"length byte above 130", Bytes{131, 1, 2, 131}},
                      DamageCase{"length byte 255", Bytes{255}},
                      DamageCase{"end marker inside a record",
                                 RawFrame(false).Block(129, PatternedBytes(128)).End().bytes()},
                      DamageCase{"length that claims more than the file holds", Bytes{100, 1, 2, 3}}));

// Damage that ends the file: truncation inside a block or between the blocks of one record.
TEST_F(BinaryRecordFileTest, TruncatedRecordsAreDamaged) {
  const Bytes whole = RawFrame().Record(PatternedBytes(200)).bytes();
  for (std::size_t cut = 2; cut < whole.size(); ++cut) {
    BinaryRecordFile file;
    dir_.WriteBytes("cut.bin", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    ASSERT_EQ(file.Open(dir_.PathOf("cut.bin")), BinaryRecordFile::OpenStatus::Ok);
    std::array<std::uint8_t, 200> destination{};
    EXPECT_EQ(file.ReadRecordStart(destination).status, RecordStatus::Damaged)
        << "cut after " << cut << " bytes";
  }
}

TEST_F(BinaryRecordFileTest, OpenChecksTheLeadingK) {
  dir_.WriteBytes("nok.bin", RawFrame(false).Record({1}).End().bytes());
  dir_.WriteBytes("empty.bin", {});
  EXPECT_EQ(file_.Open(dir_.PathOf("nok.bin")), BinaryRecordFile::OpenStatus::NoMarker);
  EXPECT_EQ(Read(1).status, RecordStatus::Damaged);
  EXPECT_EQ(file_.Open(dir_.PathOf("empty.bin")), BinaryRecordFile::OpenStatus::NoMarker);
  EXPECT_EQ(file_.Open(dir_.PathOf("absent.bin")), BinaryRecordFile::OpenStatus::NotFound);
  EXPECT_EQ(file_.Open(dir_.PathOf("")), BinaryRecordFile::OpenStatus::NotFound) << "a directory is no frame";
  EXPECT_EQ(file_.Open("        "), BinaryRecordFile::OpenStatus::NotFound);
}

// A named pipe or a device is no frame, and is refused at once: the open does not wait for a writer.
TEST_F(BinaryRecordFileTest, OpenRefusesWhatIsNotARegularFileWithoutWaiting) {
  ASSERT_EQ(mkfifo(dir_.PathOf("pipe").c_str(), 0644), 0);
  alarm(10);  // a hang fails the test
  EXPECT_EQ(file_.Open(dir_.PathOf("pipe")), BinaryRecordFile::OpenStatus::NotFound);
  EXPECT_EQ(file_.Open("/dev/zero"), BinaryRecordFile::OpenStatus::NotFound);
  alarm(0);
  EXPECT_FALSE(file_.IsOpen());
}

// The writer puts a new file in place only when it is complete: a link at the name is replaced and
// its target keeps its bytes; a writer closed before Finish leaves the earlier file alone.
TEST_F(BinaryRecordFileTest, WriterReplacesALinkAndShowsOnlyACompleteFile) {
  const Bytes kVictim = {1, 2, 3};
  dir_.WriteBytes("victim", kVictim);
  ASSERT_EQ(symlink(dir_.PathOf("victim").c_str(), dir_.PathOf("frame.bin").c_str()), 0);
  {
    BinaryRecordWriter unfinished;
    ASSERT_TRUE(unfinished.Open(dir_.PathOf("frame.bin")));
    ASSERT_TRUE(unfinished.WriteRecord(PatternedBytes(10)));
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.PathOf("frame.bin")));
  BinaryRecordWriter writer;
  ASSERT_TRUE(writer.Open(dir_.PathOf("frame.bin")));
  ASSERT_TRUE(writer.WriteRecord(PatternedBytes(10)));
  ASSERT_TRUE(writer.Finish());
  EXPECT_EQ(dir_.ReadBytes("victim"), kVictim);
  EXPECT_FALSE(std::filesystem::is_symlink(dir_.PathOf("frame.bin")));
  EXPECT_EQ(dir_.ReadBytes("frame.bin"), RawFrame().Record(PatternedBytes(10)).End().bytes());
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.PathOf(""))) ++entries;
  EXPECT_EQ(entries, 2) << "a temporary file was left behind";
}

TEST_F(BinaryRecordFileTest, NameWithTrailingBlanksOpensTheFile) {
  dir_.WriteBytes("frame.bin", RawFrame().Record({5}).End().bytes());
  EXPECT_EQ(file_.Open(dir_.PathOf("frame.bin") + "      "), BinaryRecordFile::OpenStatus::Ok);
  EXPECT_EQ(file_.Name(), dir_.PathOf("frame.bin"));
}

TEST(LittleEndianFields, DecodeIndependentOfTheHost) {
  const std::array<std::uint8_t, 4> ascending{0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(DecodeLittleEndianInt32(ascending), 0x04030201);
  const std::array<std::uint8_t, 4> minusOne{0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(DecodeLittleEndianInt32(minusOne), -1);
  const std::array<std::uint8_t, 4> smallest{0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(DecodeLittleEndianInt32(smallest), std::numeric_limits<std::int32_t>::min());
  const std::array<std::uint8_t, 4> one{0x00, 0x00, 0x80, 0x3F};
  EXPECT_EQ(DecodeLittleEndianFloat32(one), 1.0f);
  const std::array<std::uint8_t, 4> minusThirty{0x00, 0x00, 0xF0, 0xC1};
  EXPECT_EQ(DecodeLittleEndianFloat32(minusThirty), -30.0f);
}

TEST(LittleEndianFields, EncodeThenDecodeIsIdentity) {
  std::array<std::uint8_t, 4> bytes{};
  for (const std::int32_t value : {0, 1, -1, 15000, -123456789, std::numeric_limits<std::int32_t>::max()}) {
    EncodeLittleEndianInt32(value, bytes);
    EXPECT_EQ(DecodeLittleEndianInt32(bytes), value);
  }
  EncodeLittleEndianInt32(0x11223344, bytes);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x44, 0x33, 0x22, 0x11}));
  for (const float value : {0.0f, -0.0f, 30.0f, 1.0e-3f, -2.5e7f}) {
    EncodeLittleEndianFloat32(value, bytes);
    EXPECT_EQ(DecodeLittleEndianFloat32(bytes), value);
    EXPECT_EQ(std::signbit(DecodeLittleEndianFloat32(bytes)), std::signbit(value));
  }
}

}  // namespace
}  // namespace input
