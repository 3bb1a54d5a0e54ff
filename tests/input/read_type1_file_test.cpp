// Korbet-format reader: the record count from the header, esd records, the early ends and the
// point limit.
#include "input/read_type1_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/scratch_directory.h"
#include "tests/support/scripted_console.h"

namespace input {
namespace {

// Feeds composed pattern files to ReadType1File and checks the points, the padding count and what
// appears on the console. Header, TenValues and RecordsOf build the text; ReadFixture writes it to
// a scratch file, opens it, reads it and hands back the store with the screen output. The record
// count worked out from the header's angles decides how much is read, so Type1RecordCount is also
// tested alone. The values mostly run 1, 2, 3, ..., so that intensity[i] should equal i.
constexpr char kTooManyLine[] = "***** Too Many Data for Arrays *** ";
// The tests compare the whole screen output with these texts, so a line end or an extra message
// would fail them.
constexpr char kReadErrorLine[] = "***** Error Reading File *****";

// The angles must come in three fields of 8 columns (start, step, end), because they are read by
// column and not by blanks.
std::string Header(const char* title, const char* angles) {
  return std::string(title) + "\n" + angles + "\n";
}

// One record of ten values first, first+1, ... in 10F8.1.
std::string TenValues(float first) {
  std::string record;
  char field[16];
  for (int k = 0; k < 10; ++k) {
    // Pads each value to exactly 8 characters, so that the fields line up without separators. The
    // largest value used, 16000.0, takes seven.
    std::snprintf(field, sizeof field, "%8.1f", first + static_cast<float>(k));
    record += field;
  }
  return record + "\n";
}

struct Type1Read {
  bool headerRead = false;
  std::string screen;
  // Held by pointer, so returning a Type1Read hands over the store without copying it.
  std::unique_ptr<PatternStore> pattern = std::make_unique<PatternStore>();
};

Type1Read ReadFixture(const std::string& contents, bool fileHasEsds) {
  support::ScratchDirectory directory;
  directory.WriteFile("pattern.dat", contents);
  support::ScriptedConsole script("");
  Type1Read result;
  records::TextFileReader file;
  EXPECT_TRUE(file.Open(directory.PathOf("pattern.dat")));
  result.headerRead = ReadType1File(script.console(), file, fileHasEsds, *result.pattern);
  // Checked for every fixture: the reader has to leave the file closed after a refused header and
  // after an early end of the data as well.
  EXPECT_FALSE(file.IsOpen());
  result.screen = script.Output();
  return result;
}

struct RecordCountCase {
  float startDeg, stepDeg, endDeg;
  int records;
};

TEST(Type1RecordCount, FollowsTheSinglePrecisionFormula) {
  // The count is ((end - start) / step + 0.5) x 0.1 + 1 cut to an integer. For 0 to 0.95 this is
  // (9.5 + 0.5) x 0.1 + 1 = 2, a value that one rounding error would turn into 1. The tiny step is
  // capped at 1501, one record more than the 1500 that fill 15000 points.
  const RecordCountCase cases[] = {
      {5.0f, 0.1f, 7.0f, 3},       // (20 + 0.5) x 0.1 + 1 = 3.05
      {5.0f, 0.1f, 5.0f, 1},       // end == start: one record
      {7.0f, 0.1f, 5.0f, 0},       // end before start
      {5.0f, 0.0f, 7.0f, 0},       // a step of 0 would divide by zero
      {5.0f, 0.0f, 5.0f, 0},       // 0 / 0
      {7.0f, -0.1f, 5.0f, 3},      // a descending scan
      {0.0f, 0.1f, 0.95f, 2},      // exactly 2 in single precision, 1.99999997 in double
      {0.0f, 1e-30f, 1.0f, 1501},  // more than the point limit can use
  };
  for (const RecordCountCase& c : cases) {
    EXPECT_EQ(Type1RecordCount(c.startDeg, c.stepDeg, c.endDeg), c.records)
        << "start " << c.startDeg << " step " << c.stepDeg << " end " << c.endDeg;
  }
}

TEST(ReadType1File, ReadsTheRecordsTheHeaderAsksForAndNoMore) {
  // 5 .. 7 in steps of 0.1: three records, although four are there.
  const Type1Read read = ReadFixture(Header("Quartz 5-7", "    5.00    0.10    7.00") + TenValues(1) +
                                         TenValues(11) + TenValues(21) + TenValues(31),
                                     false);
  ASSERT_TRUE(read.headerRead);
  const PatternStore& p = *read.pattern;
  EXPECT_EQ(std::string(p.title.data(), 10), "Quartz 5-7");
  EXPECT_EQ(p.title[10], ' ');
  ASSERT_EQ(p.pointCount, 30);
  for (int i = 1; i <= 30; ++i) {
    EXPECT_FLOAT_EQ(p.intensity[i], static_cast<float>(i));
    // Exact equality holds because each angle is worked out from the start in single precision;
    // adding up the step would gather rounding errors.
    EXPECT_EQ(p.twoThetaDeg[i], 5.0f + static_cast<float>(i - 1) * 0.1f);
  }
  EXPECT_NEAR(p.twoThetaDeg[30], 7.9f, 1e-5f);  // past the end angle of the header
  // The double nearest 0.1, not the single-precision 0.1f widened, which would differ from the
  // ninth decimal on.
  EXPECT_EQ(p.stepDeg, 0.1);                    // the header's step in 64 bits, for the jobs
  EXPECT_EQ(p.paddingPointCount, 9);            // 7.1 .. 7.9
  // 5.0 to 7.0 in steps of 0.1 are 21 points; three full records hold 30, and the 9 left over are
  // padding.
  EXPECT_EQ(MeasuredPointCount(p), 21);
  EXPECT_EQ(read.screen, "");
}

TEST(ReadType1File, HeaderWithoutDecimalPointsTakesTwoImpliedDecimals) {
  // 1000 is read as 10.00 and 5 as 0.05. Start and end are equal, so one record is asked for.
  const Type1Read read = ReadFixture(Header("t", "    1000       5    1000") + TenValues(1), false);
  ASSERT_TRUE(read.headerRead);
  ASSERT_EQ(read.pattern->pointCount, 10);
  EXPECT_FLOAT_EQ(read.pattern->twoThetaDeg[1], 10.0f);
  EXPECT_FLOAT_EQ(read.pattern->twoThetaDeg[2], 10.05f);
  EXPECT_EQ(read.pattern->stepDeg, 0.05);
}

TEST(ReadType1File, EsdRecordFollowsEachIntensityRecord) {
  // (10 + 0.5) x 0.1 + 1 = 2.05 asks for two intensity records, so four lines are read. The esds
  // are 100 above their intensities, which would show a swapped pair.
  const Type1Read read = ReadFixture(Header("t", "    5.00    0.10    6.00") + TenValues(1) + TenValues(101) +
                                         TenValues(11) + TenValues(111),
                                     true);
  ASSERT_EQ(read.pattern->pointCount, 20);
  for (int i = 1; i <= 20; ++i) {
    EXPECT_FLOAT_EQ(read.pattern->intensity[i], static_cast<float>(i));
    EXPECT_FLOAT_EQ(read.pattern->esd[i], static_cast<float>(100 + i));
  }
}

TEST(ReadType1File, DataEndSilentlyAtAMissingOrUnreadableRecord) {
  struct Case {
    const char* what;
    std::string body;
    bool esds;
    // Points of complete records only: an intensity record whose esd record is missing or
    // unreadable adds none.
    int points;
  };
  // The header used below asks for three records in every case. After the letters in the second
  // record, the good third one is not read either, so 10 points remain.
  const Case cases[] = {
      {"file ends before its esd record", TenValues(1) + TenValues(101) + TenValues(11), true, 10},
      {"letters in the second record", TenValues(1) + "     abc\n" + TenValues(21), false, 10},
      {"file ends early", TenValues(1), false, 10},
      {"letters in an esd record", TenValues(1) + "    1.0x\n", true, 0},
  };
  for (const Case& c : cases) {
    const Type1Read read = ReadFixture(Header("t", "    5.00    0.10    7.00") + c.body, c.esds);
    EXPECT_TRUE(read.headerRead) << c.what;
    EXPECT_EQ(read.pattern->pointCount, c.points) << c.what;
    EXPECT_EQ(read.screen, "") << c.what;
  }
}

// A data record of more than a mebibyte (its ten values, then blanks) is read like any other,
// and the records after it follow.
TEST(ReadType1File, AnOverlongDataRecordIsReadByItsLayoutColumns) {
  std::string longRecord = TenValues(11);
  // Inserted before the line end, which keeps the blanks inside the same record.
  longRecord.insert(longRecord.size() - 1, std::size_t{1} << 20, ' ');
  const Type1Read read =
      ReadFixture(Header("t", "    5.00    0.10    7.00") + TenValues(1) + longRecord + TenValues(21), false);
  ASSERT_EQ(read.pattern->pointCount, 30);
  for (int i = 1; i <= 30; ++i) EXPECT_FLOAT_EQ(read.pattern->intensity[i], static_cast<float>(i)) << i;
  EXPECT_EQ(read.screen, "");
}

TEST(ReadType1File, ShortLastRecordCountsTenPointsWithZeros) {
  // With start equal to end one record is asked for. Its two values fill 16 columns, and the eight
  // missing fields count as zeros.
  const Type1Read read = ReadFixture(Header("t", "    5.00    0.10    5.00") + "     7.0     8.0\n", false);
  ASSERT_EQ(read.pattern->pointCount, 10);
  EXPECT_FLOAT_EQ(read.pattern->intensity[2], 8.0f);
  EXPECT_FLOAT_EQ(read.pattern->intensity[3], 0.0f);
  EXPECT_FLOAT_EQ(read.pattern->intensity[10], 0.0f);
  // The end angle covers the first point alone, so the 8.0 read from the file counts as padding
  // too.
  EXPECT_EQ(read.pattern->paddingPointCount, 9);
}

// The padding is what the header's angles do not span, also when records are missing.
TEST(ReadType1File, PaddingIsWhatLiesPastTheEndAngle) {
  // (9 + 0.5) x 0.1 + 1 = 1.95 gives one record.
  const Type1Read full = ReadFixture(Header("t", "    5.00    0.10    5.90") + TenValues(1), false);
  EXPECT_EQ(full.pattern->paddingPointCount, 0);  // ten points, 5.0 .. 5.9
  const Type1Read shortFile =
      ReadFixture(Header("t", "    5.00    0.10    7.00") + TenValues(1) + TenValues(11), false);
  EXPECT_EQ(shortFile.pattern->pointCount, 20);  // the third record is missing
  // The 20 points reach 6.9, short of the end angle 7.0, so none of them is padding.
  EXPECT_EQ(shortFile.pattern->paddingPointCount, 0);
}

TEST(ReadType1File, NoRecordsForAStepOfZeroOrAnEndBeforeTheStart) {
  // A record count of 0 is not a reading error: the header is accepted and the data record that
  // follows is left unused.
  for (const char* angles : {"    5.00    0.00    7.00", "    7.00    0.10    5.00"}) {
    const Type1Read read = ReadFixture(Header("t", angles) + TenValues(1), false);
    EXPECT_TRUE(read.headerRead) << angles;
    EXPECT_EQ(read.pattern->pointCount, 0) << angles;
  }
}

TEST(ReadType1File, UnreadableHeaderIsReportedAndRefused) {
  // In turn: letters in the step, no second line, and an empty file. The items are all spelled as
  // std::string because a braced list in a range-for needs a single type.
  for (const std::string& contents :
       {Header("t", "    5.00    abcd    7.00"), std::string("title only\n"), std::string()}) {
    const Type1Read read = ReadFixture(contents, false);
    EXPECT_FALSE(read.headerRead) << contents;
    EXPECT_EQ(read.pattern->pointCount, 0);
    EXPECT_EQ(read.screen, kReadErrorLine) << contents;
  }
}

std::string RecordsOf(int recordCount) {
  std::string body;
  // Record r holds 10r + 1 to 10r + 10, so the values run on across records and point i has the
  // value i.
  for (int r = 0; r < recordCount; ++r) body += TenValues(static_cast<float>(10 * r + 1));
  return body;
}

TEST(ReadType1File, PointLimitStopsAtFifteenThousandWithTheMessage) {
  struct Case {
    int recordsInFile;
    int points;
    bool message;
  };
  // The header asks for 2001 records (0 .. 200 in steps of 0.01).
  for (const Case& c : {Case{1499, 14990, false}, Case{1500, 15000, true}, Case{1600, 15000, true}}) {
    const Type1Read read =
        ReadFixture(Header("t", "    0.00    0.01  200.00") + RecordsOf(c.recordsInFile), false);
    ASSERT_EQ(read.pattern->pointCount, c.points) << c.recordsInFile;
    // The last point kept has its own number as value, so no record was skipped or read twice
    // before the stop.
    EXPECT_FLOAT_EQ(read.pattern->intensity[c.points], static_cast<float>(c.points));
    EXPECT_EQ(read.screen, c.message ? kTooManyLine : "") << c.recordsInFile;
  }
}

}  // namespace
}  // namespace input
