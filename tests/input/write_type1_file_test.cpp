// Input type 1 as written from a plain text pattern: what the type-1 reader reads back from it
// (every value as given, the two-theta grid, the padding of the last record of ten), and the
// values refused because their 8 columns cannot hold them.
#include "input/write_type1_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "input/read_type1_file.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/scripted_console.h"

namespace input {
namespace {

class RecordText : public records::RecordSink {
 public:
  void PutRecord(std::string_view record) override {
    text += record;
    text += '\n';
    ++records;
  }
  std::string text;
  int records = 0;
};

TextPattern EvenPattern(double startDeg, double stepDeg, std::vector<double> intensity,
                        std::vector<double> esd = {}) {
  TextPattern pattern;
  pattern.columnCount = esd.empty() ? 2 : 3;
  for (std::size_t i = 0; i < intensity.size(); ++i) {
    pattern.twoThetaDeg.push_back(startDeg + static_cast<double>(i) * stepDeg);
    pattern.lineNumber.push_back(static_cast<int>(i) + 1);
  }
  pattern.intensity = std::move(intensity);
  pattern.esd = std::move(esd);
  pattern.stepDeg = stepDeg;
  return pattern;
}

std::unique_ptr<PatternStore> ReadBack(const std::string& fileText, bool withEsds, std::string& screen) {
  support::ScratchDirectory directory;
  directory.WriteFile("pattern.dat", fileText);
  support::ScriptedConsole script("");
  records::TextFileReader file;
  EXPECT_TRUE(file.Open(directory.PathOf("pattern.dat")));
  auto store = std::make_unique<PatternStore>();
  EXPECT_TRUE(ReadType1File(script.console(), file, withEsds, *store));
  screen = script.Output();
  return store;
}

// Relative agreement of a value read back with the one given; values printed in 7 characters
// keep at least 6 significant digits.
::testing::AssertionResult ReadsBackAs(float read, double given) {
  const double tolerance = 5.0e-6 * std::fmax(std::fabs(given), 1.0e-3);
  if (std::fabs(read - given) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << read << " read back for " << given;
}

TEST(WriteType1Pattern, TheTypeOneReaderReadsEveryValueBack) {
  struct Case {
    const char* name;
    TextPattern pattern;
    Type1Esds esds;
  };
  std::vector<double> many;
  for (int i = 0; i < 25; ++i) many.push_back(100.0 + 37.25 * i);
  const Case cases[] = {
      {"whole records, esd column", EvenPattern(27.0, 0.02, many, std::vector<double>(25, 2.5)),
       Type1Esds::FromPattern},
      {"counting esds", EvenPattern(10.0, 0.05, {0.0, 0.4, 1.0, 2.0, 121.0, -7.5, 1.0e6}),
       Type1Esds::FromPattern},
      {"no esds", EvenPattern(5.0, 0.1, many), Type1Esds::None},
      {"an instrument's step", EvenPattern(10.0065, 0.0131303, many), Type1Esds::FromPattern},
      {"a fine step at high angle", EvenPattern(120.0, 0.001, many), Type1Esds::None},
      {"wide and precise values",
       EvenPattern(2.0, 0.5, {12345678.0, -999999.0, 1234.5678, 0.000123, 99999.99},
                   {9999999.0, 0.5, 0.0, 3.0, 1.0e-3}),
       Type1Esds::FromPattern},
  };
  for (const Case& c : cases) {
    RecordText written;
    const auto fault = WriteType1Pattern(written, c.pattern, "Converted pattern", c.esds);
    ASSERT_FALSE(fault) << c.name << ": " << fault->message;
    const bool withEsds = c.esds == Type1Esds::FromPattern;
    std::string screen;
    const auto store = ReadBack(written.text, withEsds, screen);
    const int count = static_cast<int>(c.pattern.intensity.size());
    ASSERT_EQ(store->pointCount, count + Type1PaddingPoints(count)) << c.name << "\n" << written.text;
    EXPECT_EQ(store->pointCount % 10, 0) << c.name;
    EXPECT_EQ(std::string(store->title.data(), 17), "Converted pattern") << c.name;
    EXPECT_EQ(screen, "") << c.name;
    for (int i = 1; i <= count; ++i) {
      const double twoThetaDeg = c.pattern.twoThetaDeg[i - 1];
      EXPECT_NEAR(store->twoThetaDeg[i], twoThetaDeg, 1.0e-3 * c.pattern.stepDeg + 1.0e-7 * twoThetaDeg)
          << c.name << " point " << i;
      EXPECT_TRUE(ReadsBackAs(store->intensity[i], c.pattern.intensity[i - 1])) << c.name << " point " << i;
      if (!withEsds) continue;
      const double esd =
          c.pattern.esd.empty() ? CountingEsd(c.pattern.intensity[i - 1]) : c.pattern.esd[i - 1];
      EXPECT_TRUE(ReadsBackAs(store->esd[i], esd)) << c.name << " point " << i;
    }
    for (int i = count + 1; i <= store->pointCount; ++i) EXPECT_EQ(store->intensity[i], 0.0f) << c.name;
  }
}

TEST(WriteType1Pattern, LooksLikeAFileWrittenByHand) {
  RecordText written;
  ASSERT_FALSE(WriteType1Pattern(written, EvenPattern(27.0, 0.02, {67.0, 69.0, 54.5}, {8.2, 8.3, 7.3}),
                                 "Pair", Type1Esds::FromPattern));
  EXPECT_EQ(written.text,
            "Pair\n"
            "   27.00    0.02   27.04\n"
            "    67.0    69.0    54.5\n"
            "     8.2     8.3     7.3\n");
}

// A pattern of count points whose steps are stepDeg x (1 + skew) in the first half and
// stepDeg x (1 - skew) in the second: each step is within the reader's tolerance of the median,
// yet the points in the middle lie skew x count / 2 steps off the even grid through the ends.
TextPattern BowedPattern(double startDeg, double stepDeg, double skew, int count) {
  TextPattern pattern = EvenPattern(startDeg, stepDeg, std::vector<double>(count, 1.0));
  for (int i = 1; i < count; ++i) {
    const double factor = i <= count / 2 ? 1.0 + skew : 1.0 - skew;
    pattern.twoThetaDeg[i] = pattern.twoThetaDeg[i - 1] + stepDeg * factor;
  }
  pattern.stepDeg = (pattern.twoThetaDeg.back() - pattern.twoThetaDeg.front()) / (count - 1);
  return pattern;
}

TEST(WriteType1Pattern, RefusesAValueItsFieldCannotHoldAndWritesNothing) {
  struct Case {
    const char* name;
    TextPattern pattern;
    int lineNumber;
    std::string message;
  };
  const Case cases[] = {
      {"start", EvenPattern(12345.6789, 0.001, {1, 2}), 1,
       "the start two-theta 12345.6789 does not fit the 8 columns of input type 1"},
      {"step", EvenPattern(1.0, 1.23e-7, {1, 2}), 2,
       "the two-theta step 1.23e-07 does not fit the 8 columns of input type 1"},
      {"intensity", EvenPattern(1.0, 0.1, {1, 2, 3, 123456789.0}), 4,
       "the intensity 123456789 does not fit the 8 columns of input type 1"},
      {"esd", EvenPattern(1.0, 0.1, {1, 2, 3}, {1, -12345678.0, 1}), 2,
       "the esd -12345678 does not fit the 8 columns of input type 1"},
      // stepfit places point i at start + (i - 1) x step as the header holds them, in single
      // precision; every point must come within 0.1 step of its two-theta.
      {"a step whose last digits do not fit",
       EvenPattern(20.0, 0.0001234567, std::vector<double>(14990, 1.0)),
       14985,  // where single precision puts the last points farthest off
       "the two-theta step 0.0001234567 does not fit the 8 columns of input type 1: written as .0001235, it "
       "puts this point at 21.8505249 degrees, 5.3 steps from its 21.8498752"},
      {"steps that bow away from the even grid", BowedPattern(20.0, 0.01, 4.0e-4, 2001), 1001,
       "the two-theta step 0.01 does not fit the 8 columns of input type 1: written as 0.01, it puts this "
       "point at 30 degrees, 0.4 steps from its 30.004"},
  };
  for (const Case& c : cases) {
    RecordText written;
    const auto fault = WriteType1Pattern(written, c.pattern, "t", Type1Esds::FromPattern);
    ASSERT_TRUE(fault) << c.name;
    EXPECT_EQ(fault->lineNumber, c.lineNumber) << c.name;
    EXPECT_EQ(fault->message, c.message) << c.name;
    EXPECT_EQ(written.records, 0) << c.name;
  }
}

}  // namespace
}  // namespace input
