// T9K raw-data reader: the header block, the data records, monitor normalisation across files,
// the ends of the data and the point limit.
#include "input/read_type3_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "records/fatal_input_error.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/scripted_console.h"

namespace input {
namespace {

// Compared as a whole with the screen text, so the blank at its end counts; no line end is
// expected before or after it.
constexpr char kTooManyLine[] = "***** Too Many Data for Arrays *** ";

// Members stand in the order of the record's fields, so tests can fill them with plain braces. A
// secondValue of zero or less ends the data, which is why ordinary points carry 1.0.
struct DataLine {
  float twoThetaDeg, secondValue, counts, monitorCounts;
};

std::string DataRecord(const DataLine& d) {
  char line[96];
  // Fixed columns without separators: 1-10, 11-20, 21-35 and 36-50. Values are rounded on the way,
  // angles to three decimals and counts to one, so fixtures should use numbers that survive this.
  std::snprintf(line, sizeof line, "%10.3f%10.3f%15.1f%15.1f\n", d.twoThetaDeg, d.secondValue, d.counts,
                d.monitorCounts);
  return line;
}

// Title, four unused records, seven header values in columns 24-34, the scan line and three more
// unused records: the sixteen records before the data.
std::string HeaderBlock(const char* title, const char* firstHeaderValue = "5.000") {
  std::string text = std::string(title) + "\n";
  for (int k = 0; k < 4; ++k) text += "unused header record\n";
  // A caller can replace the first value alone; the fatal test passes "five" to get a block whose
  // layout is right and whose number cannot be read.
  const char* values[7] = {firstHeaderValue, "60.000", "0.020", "1.", "2.", "3.", "4."};
  char line[96];
  for (const char* value : values) {
    std::snprintf(line, sizeof line, "%-23s%11s\n", "HEADER VALUE", value);
    text += line;
  }
  // The fatal test cuts the block at the first "SCAN" it finds, so neither a title nor the filler
  // records may contain that word.
  text += "SCAN                  20-DEC-26    12:00:00\n";
  for (int k = 0; k < 3; ++k) text += "unused trailer record\n";
  return text;
}

std::string Type3File(const char* title, const std::vector<DataLine>& lines) {
  std::string text = HeaderBlock(title);
  for (const DataLine& line : lines) text += DataRecord(line);
  return text;
}

// Reads the files in order into one store, as the dialogue joins them.
struct JoinedRead {
  std::unique_ptr<PatternStore> pattern = std::make_unique<PatternStore>();
  // Carries the monitor reference from one file to the next. With a new ReaderState for the second
  // file, its points would be scaled to their own first monitor counts.
  ReaderState readers;
  std::string screen;
};

// Directory, console and file are new in each call, while the store, the reader state and the
// screen text build up in joined. An ASSERT here leaves this helper, not the calling test. A fatal
// error passes through to the caller before the screen text is added.
void ReadInto(JoinedRead& joined, const std::string& contents) {
  support::ScratchDirectory directory;
  directory.WriteFile("scan.raw", contents);
  support::ScriptedConsole script("");
  records::TextFileReader file;
  ASSERT_TRUE(file.Open(directory.PathOf("scan.raw")));
  ReadType3File(script.console(), file, *joined.pattern, joined.readers);
  EXPECT_FALSE(file.IsOpen());
  joined.screen += script.Output();
}

TEST(ReadType3File, ReadsPointsNormalisedToTheFirstMonitorCounts) {
  JoinedRead joined;
  ReadInto(joined, Type3File("T9K scan", {{10.0f, 1.0f, 500.0f, 200.0f}, {10.02f, 1.0f, 600.0f, 400.0f}}));
  EXPECT_EQ(std::string(joined.pattern->title.data(), 8), "T9K scan");
  ASSERT_EQ(joined.pattern->pointCount, 2);
  EXPECT_FLOAT_EQ(joined.pattern->twoThetaDeg[1], 10.0f);
  EXPECT_FLOAT_EQ(joined.pattern->twoThetaDeg[2], 10.02f);
  EXPECT_FLOAT_EQ(joined.pattern->intensity[1], 500.0f);
  EXPECT_FLOAT_EQ(joined.pattern->intensity[2], 300.0f);  // 600 x 200 / 400
  EXPECT_FLOAT_EQ(joined.readers.monitorReference, 200.0f);
  EXPECT_EQ(joined.screen, "");
}

// The reference of 200 from the first file also scales the second, whose monitor counts are 100:
// 30 x 200 / 100 = 60 and 40 x 200 / 100 = 80. The title, unlike the points, is replaced by that
// of the later file.
TEST(ReadType3File, SecondFileIsAppendedOnTheScaleOfTheFirst) {
  JoinedRead joined;
  ReadInto(joined, Type3File("first", {{10.0f, 1.0f, 50.0f, 200.0f}, {10.1f, 1.0f, 70.0f, 200.0f}}));
  ReadInto(joined, Type3File("second", {{20.0f, 1.0f, 30.0f, 100.0f}, {20.1f, 1.0f, 40.0f, 100.0f}}));
  ASSERT_EQ(joined.pattern->pointCount, 4);
  EXPECT_EQ(std::string(joined.pattern->title.data(), 7), "second ");
  const float expectedTwoTheta[] = {10.0f, 10.1f, 20.0f, 20.1f};
  const float expectedIntensity[] = {50.0f, 70.0f, 60.0f, 80.0f};  // the second file's doubled
  for (int i = 1; i <= 4; ++i) {
    EXPECT_FLOAT_EQ(joined.pattern->twoThetaDeg[i], expectedTwoTheta[i - 1]);
    EXPECT_FLOAT_EQ(joined.pattern->intensity[i], expectedIntensity[i - 1]);
  }
  EXPECT_EQ(joined.pattern->stepDeg, 0.0);  // joined files have no one step
}

// A good record follows each stopping record. A count of 1 therefore shows that reading ends
// there, where skipping the bad record would give 2. The end is silent in all three cases.
TEST(ReadType3File, DataEndAtASecondValueOfZeroOrLessOrAnUnreadableRecord) {
  const std::string first = DataRecord({10.0f, 1.0f, 5.0f, 1.0f});
  const std::string after = DataRecord({10.2f, 1.0f, 5.0f, 1.0f});
  for (const std::string& stop :
       {DataRecord({10.1f, 0.0f, 5.0f, 1.0f}), DataRecord({10.1f, -2.0f, 5.0f, 1.0f}),
        std::string("    10.100     1.000          five\n")}) {
    JoinedRead joined;
    ReadInto(joined, HeaderBlock("t") + first + stop + after);
    EXPECT_EQ(joined.pattern->pointCount, 1) << stop;
    EXPECT_EQ(joined.screen, "") << stop;
  }
}

TEST(ReadType3File, TwoThetaWithoutDecimalPointTakesThreeImpliedDecimals) {
  JoinedRead joined;
  // The digits 125 fill the end of the ten-column field and give 125 / 1000 = 0.125. The other
  // fields write their own decimal point, which overrides the implied one.
  ReadInto(joined, HeaderBlock("t") + "       125     1.000           10.0          10.0\n");
  ASSERT_EQ(joined.pattern->pointCount, 1);
  EXPECT_FLOAT_EQ(joined.pattern->twoThetaDeg[1], 0.125f);
}

// The first record has no monitor counts, so the reference comes from the second: 100. The fourth
// point becomes 60 x 100 / 50 = 120. Points left out take no slot, so the stored ones stay
// consecutive, and one message gives their number.
TEST(ReadType3File, ZeroMonitorCountsLeaveThePointOutAndSaySo) {
  JoinedRead joined;
  ReadInto(joined, Type3File("t", {{10.0f, 1.0f, 9.0f, 0.0f},
                                   {10.1f, 1.0f, 40.0f, 100.0f},
                                   {10.2f, 1.0f, 9.0f, 0.0f},
                                   {10.3f, 1.0f, 60.0f, 50.0f}}));
  ASSERT_EQ(joined.pattern->pointCount, 2);
  EXPECT_FLOAT_EQ(joined.readers.monitorReference, 100.0f);  // from the first record that has counts
  EXPECT_FLOAT_EQ(joined.pattern->twoThetaDeg[1], 10.1f);
  EXPECT_FLOAT_EQ(joined.pattern->intensity[1], 40.0f);
  EXPECT_FLOAT_EQ(joined.pattern->twoThetaDeg[2], 10.3f);
  EXPECT_FLOAT_EQ(joined.pattern->intensity[2], 120.0f);
  EXPECT_EQ(joined.screen, "***** Points Skipped for Zero Monitor Counts:     2 *****");
}

TEST(ReadType3File, PointBeyondTheLimitEndsTheFileAndLaterFilesAddNothing) {
  JoinedRead joined;
  // Starts one short of the limit, so a three-line file is enough: the first line fills the last
  // slot, the second brings the message and the third adds no further one.
  joined.pattern->pointCount = kMaxPatternPoints - 1;
  const std::vector<DataLine> lines = {
      {1.0f, 1.0f, 7.0f, 1.0f}, {2.0f, 1.0f, 8.0f, 1.0f}, {3.0f, 1.0f, 9.0f, 1.0f}};
  ReadInto(joined, Type3File("t", lines));
  EXPECT_EQ(joined.pattern->pointCount, kMaxPatternPoints);
  // Points are numbered from 1, so the limit itself is the last index in use.
  EXPECT_FLOAT_EQ(joined.pattern->twoThetaDeg[kMaxPatternPoints], 1.0f);
  EXPECT_EQ(joined.screen, kTooManyLine);
  ReadInto(joined, Type3File("t", lines));
  EXPECT_EQ(joined.pattern->pointCount, kMaxPatternPoints);
  EXPECT_EQ(joined.screen, std::string(kTooManyLine) + kTooManyLine);  // one message from each file
}

TEST(ReadType3File, UnreadableOrShortHeaderIsFatal) {
  const std::string full = HeaderBlock("t");
  const std::string cases[] = {
      HeaderBlock("t", "five"),           // a header value that is not a number
      full.substr(0, full.find("SCAN")),  // ends before the scan line
      "title\nonly two records\n",        // ends among the unused records
  };
  for (const std::string& contents : cases) {
    JoinedRead joined;
    // The error comes out of ReadInto, so the point count below is checked on the store as the
    // failed read left it.
    EXPECT_THROW(ReadInto(joined, contents), records::FatalInputError) << contents;
    EXPECT_EQ(joined.pattern->pointCount, 0);
  }
}

}  // namespace
}  // namespace input
