// GSAS-format reader: header, intensity/esd pairs across records, the silent cut at the point
// limit, and the fatal errors.
#include "input/read_type2_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "records/fatal_input_error.h"
#include "tests/support/scratch_directory.h"

namespace input {
namespace {

// Record 2: the point count in columns 9-16, start and step (hundredths of a degree) in 32-51.
std::string Header(int points, const char* startHundredths, const char* stepHundredths) {
  char line[96];
  std::snprintf(line, sizeof line, "BANK 1  %8d%8d STD   %10s%10s", points, 99, startHundredths,
                stepHundredths);
  return std::string("GSAS title\n") + line + "\n";
}

// Intensity 10 x i and esd i for points first .. last, five pairs to a record.
std::string Pairs(int first, int last) {
  std::string text;
  char field[40];
  int inRecord = 0;
  for (int i = first; i <= last; ++i) {
    std::snprintf(field, sizeof field, "%8.1f%8.2f", 10.0 * i, 1.0 * i);
    text += field;
    if (++inRecord == 5 || i == last) {
      text += "\n";
      inRecord = 0;
    }
  }
  return text;
}

std::unique_ptr<PatternStore> ReadFixture(const std::string& contents) {
  support::ScratchDirectory directory;
  directory.WriteFile("gsas.raw", contents);
  auto pattern = std::make_unique<PatternStore>();
  records::TextFileReader file;
  EXPECT_TRUE(file.Open(directory.PathOf("gsas.raw")));
  ReadType2File(file, *pattern);
  EXPECT_FALSE(file.IsOpen());
  return pattern;
}

TEST(ReadType2File, ReadsPairsAcrossRecordsAndScalesTheAngles) {
  // 12 points: 24 values in records of 10, 10 and 4.
  const auto pattern = ReadFixture(Header(12, "500.", "5.") + Pairs(1, 12) + "trailing text is not read\n");
  EXPECT_EQ(std::string(pattern->title.data(), 10), "GSAS title");
  ASSERT_EQ(pattern->pointCount, 12);
  for (int i = 1; i <= 12; ++i) {
    EXPECT_FLOAT_EQ(pattern->intensity[i], 10.0f * static_cast<float>(i));
    EXPECT_FLOAT_EQ(pattern->esd[i], static_cast<float>(i));
    EXPECT_EQ(pattern->twoThetaDeg[i], (500.0f + static_cast<float>(i - 1) * 5.0f) * 0.01f);
  }
  EXPECT_FLOAT_EQ(pattern->twoThetaDeg[2], 5.05f);
  EXPECT_FLOAT_EQ(pattern->twoThetaDeg[3], 5.1f);
  EXPECT_EQ(pattern->stepDeg, 0.05);  // the header's step in 64 bits, for the jobs
}

TEST(ReadType2File, AnglesWithoutDecimalPointTakeTwoImpliedDecimals) {
  // "50000" under F10.2 is 500.00 hundredths.
  const auto pattern = ReadFixture(Header(2, "50000", "500") + Pairs(1, 2));
  ASSERT_EQ(pattern->pointCount, 2);
  EXPECT_FLOAT_EQ(pattern->twoThetaDeg[1], 5.0f);
  EXPECT_FLOAT_EQ(pattern->twoThetaDeg[2], 5.05f);
  EXPECT_EQ(pattern->stepDeg, 0.05);
}

TEST(ReadType2File, MoreThanFifteenThousandPointsAreCutSilently) {
  // The header says 20000; 15000 pairs are read and the line after them, which would fail, is not.
  const auto pattern = ReadFixture(Header(20000, "1000.", "1.") + Pairs(1, 15000) + "letters!\n");
  ASSERT_EQ(pattern->pointCount, 15000);
  EXPECT_FLOAT_EQ(pattern->intensity[15000], 150000.0f);
  EXPECT_FLOAT_EQ(pattern->esd[15000], 15000.0f);
}

TEST(ReadType2File, ZeroPointsReadsNoDataRecord) {
  const auto pattern = ReadFixture(Header(0, "500.", "5."));
  EXPECT_EQ(pattern->pointCount, 0);
}

TEST(ReadType2File, UnreadableOrMissingRecordsAreFatal) {
  struct Case {
    const char* what;
    std::string contents;
    records::InputFault fault;
  };
  const Case cases[] = {
      {"letters in a data record", Header(3, "500.", "5.") + "    12.0     1.0    abc.     1.0\n",
       records::InputFault::UnreadableField},
      {"file ends before the last pair", Header(6, "500.", "5.") + Pairs(1, 5),
       records::InputFault::EndOfInput},
      {"no header record", "GSAS title\n", records::InputFault::EndOfInput},
      {"letters in the point count", "title\nBANK 1      x12", records::InputFault::UnreadableField},
      {"negative point count", Header(-4, "500.", "5.") + Pairs(1, 4), records::InputFault::UnreadableField},
  };
  for (const Case& c : cases) {
    support::ScratchDirectory directory;
    directory.WriteFile("bad.raw", c.contents);
    PatternStore pattern;
    records::TextFileReader file;
    ASSERT_TRUE(file.Open(directory.PathOf("bad.raw")));
    try {
      ReadType2File(file, pattern);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const records::FatalInputError& error) {
      EXPECT_EQ(error.fault(), c.fault) << c.what << ": " << error.report();
      EXPECT_NE(error.report().find("bad.raw"), std::string::npos) << error.report();
    }
    EXPECT_EQ(pattern.pointCount, 0) << c.what;
  }
}

}  // namespace
}  // namespace input
