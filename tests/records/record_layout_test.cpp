/*
 * Checks record layouts such as F8.1 or 2(I2) in both directions: values to exact record texts,
 * and lines of text to numbers and characters. Output tests collect the records in memory and
 * compare whole strings; input tests feed lines from a list, so no real file takes part. The
 * global operator new and delete are replaced for the whole program, and one test raises a flag
 * around its reads and writes to count allocations. That test has its own sink and source, because
 * the collecting ones allocate themselves. The last tests check the notation the parser accepts
 * and the column it names when it refuses a layout.
 */
#include "records/record_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/fatal_input_error.h"

// Counts the allocations made through operator new while a test asks for it.
namespace {
// Raised only around the statements being measured, so that building layouts and the work of the
// test framework stay out of the count. It is a plain bool, so the counted stretch must run on one
// thread.
bool gCountAllocations = false;
long gAllocations = 0;
}  // namespace

// GCC takes the replaced pair for a mismatch once it inlines them into new-expressions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // The default array form of operator new calls this one, so new[] is counted too; a direct call
  // of malloc is not.
  if (gCountAllocations) ++gAllocations;
  // malloc(0) may return null, which would look like a failure here, while operator new must give
  // a valid pointer even for size 0. One byte is asked for instead.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace records {
namespace {

// Keeps a copy of each record, so the texts can still be compared after WriteRecords has returned.
class CollectingSink : public RecordSink {
 public:
  void PutRecord(std::string_view record) override { records.emplace_back(record); }
  std::vector<std::string> records;
};

// Hands out its lines in order, one per call. The views point into lines_, so a record is good
// only as long as the source lives.
class ListSource : public RecordSource {
 public:
  explicit ListSource(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  ReadStatus NextRecord(std::string_view& record) override {
    // next_ stays put at the end, so further calls keep returning EndOfInput and the record number
    // no longer moves.
    if (next_ >= lines_.size()) return ReadStatus::EndOfInput;
    record = lines_[next_++];
    return ReadStatus::Ok;
  }
  std::string_view SourceName() const override { return "list.dat"; }
  // next_ has already moved past the line handed out, so it equals that line's number counted from
  // 1; before the first read it is 0.
  int RecordNumber() const override { return static_cast<int>(next_); }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

// Runs one whole write statement and returns every record it made, so a test can check the number
// of records as well as their text.
std::vector<std::string> Written(const char* layoutText, std::initializer_list<RecordValue> values) {
  const RecordLayout layout(layoutText);
  CollectingSink sink;
  WriteRecords(sink, layout, values);
  return sink.records;
}

// For layouts that should give a single record. A different count fails the test without stopping
// it, and the empty string returned for no records avoids calling front() on an empty vector.
std::string WrittenOne(const char* layoutText, RecordValue value) {
  const std::vector<std::string> records = Written(layoutText, {value});
  EXPECT_EQ(records.size(), 1u) << layoutText;
  return records.empty() ? std::string() : records.front();
}

// ---- Single fields on output: exact strings.

struct FieldCase {
  const char* layout;
  // Always a double; integers and texts under the various items are checked in a separate test.
  double value;
  const char* expected;
};

class RealFieldOutput : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RealFieldOutput, WritesExactText) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(WrittenOne(c.layout, c.value), c.expected) << c.layout << " of " << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Fixed, RealFieldOutput,
    ::testing::Values(FieldCase{"F8.1", 1.5, "     1.5"}, FieldCase{"F8.1", -1.25, "    -1.3"},
                      FieldCase{"F8.1", 999999.9, "999999.9"}, FieldCase{"F8.1", 1000000.0, "********"},
                      FieldCase{"F8.1", 999999.96, "********"},  // rounds up to 1000000.0
                      FieldCase{"F8.1", -99999.9, "-99999.9"}, FieldCase{"F8.1", -100000.0, "********"},
                      FieldCase{"F5.2", 0.125, " 0.13"},   // exact tie: away from zero
                      FieldCase{"F5.2", -0.125, "-0.13"},  // the 0 stays when it fits
                      FieldCase{"F5.2", 0.375, " 0.38"}, FieldCase{"F4.2", 0.125, "0.13"},
                      FieldCase{"F4.2", -0.125, "-.13"},  // too narrow for the leading 0
                      FieldCase{"F3.2", -0.125, "***"},
                      FieldCase{"F4.2", 2.675, "2.67"},  // stored as 2.67499999...
                      FieldCase{"F4.1", 0.25, " 0.3"}, FieldCase{"F4.1", 0.35, " 0.3"},  // 0.34999...
                      FieldCase{"F5.2", -0.001, "-0.00"}, FieldCase{"F5.2", -0.0, "-0.00"},
                      FieldCase{"F5.2", 0.0, " 0.00"}, FieldCase{"F4.0", 2.5, "  3."},
                      FieldCase{"F4.0", -0.4, " -0."}, FieldCase{"F3.0", 0.0, " 0."},
                      FieldCase{"F10.6", 0.04, "  0.040000"}, FieldCase{"F13.5", 123.456789, "    123.45679"},
                      FieldCase{"F10.3", 1.0e9, "**********"}, FieldCase{"F6.1", 1e300, "******"},
                      FieldCase{"F8.1", std::numeric_limits<double>::quiet_NaN(), "********"},
                      FieldCase{"F8.1", -std::numeric_limits<double>::infinity(), "********"},
                      FieldCase{"F12.4", 5e15 + 0.5, "************"}, FieldCase{"F2.0", 9.5, "**"}));

INSTANTIATE_TEST_SUITE_P(
    Exponent, RealFieldOutput,
    ::testing::Values(FieldCase{"E14.8", 1.5, "0.15000000E+01"}, FieldCase{"E15.8", -1.5, "-0.15000000E+01"},
                      FieldCase{"E14.8", -1.5, "-.15000000E+01"}, FieldCase{"E13.8", -1.5, "*************"},
                      FieldCase{"E10.3", 0.0, " 0.000E+00"}, FieldCase{"E10.3", -0.0, "-0.000E+00"},
                      FieldCase{"E10.3", 999.5, " 0.100E+04"},  // exact tie carries into the exponent
                      FieldCase{"E10.3", 0.00012351, " 0.124E-03"}, FieldCase{"E10.2", 1.0e-99, "  0.10E-98"},
                      FieldCase{"E10.2", 9.9e98, "  0.99E+99"}, FieldCase{"E10.2", 1.0e100, "**********"},
                      FieldCase{"E10.2", 1.0e-101, "**********"},
                      FieldCase{"E10.3", std::numeric_limits<double>::infinity(), "**********"}));

INSTANTIATE_TEST_SUITE_P(
    General, RealFieldOutput,
    ::testing::Values(
        FieldCase{"G15.8", 1.5, "  1.5000000    "}, FieldCase{"G15.8", -1.5, " -1.5000000    "},
        FieldCase{"G15.8", 0.1, " 0.10000000    "}, FieldCase{"G15.8", 12345678.0, "  12345678.    "},
        FieldCase{"G15.8", 123456789.0, " 0.12345679E+09"},
        FieldCase{"G15.8", 99999999.5, " 0.10000000E+09"},    // rounds out of the fixed range
        FieldCase{"G15.8", 0.0999999999, " 0.10000000    "},  // rounds into the fixed range
        FieldCase{"G15.8", 0.0999999, " 0.99999900E-01"}, FieldCase{"G15.8", 0.0, "  0.0000000    "},
        FieldCase{"G15.8", 1234.5, "  1234.5000    "}, FieldCase{"G15.6", 1.0 / 3.0, "   0.333333    "},
        FieldCase{"G15.8", 2.0e-5, " 0.20000000E-04"},
        FieldCase{"G15.8", std::numeric_limits<double>::quiet_NaN(), "***************"}));

// The value is rounded once, from the exact stored value: a float widened to double keeps its exact
// binary value, so rounding it must not go through a shorter decimal form first.
TEST(RecordLayoutOutput, RoundsTheExactFloatValueOnce) {
  // 0.345f is 0.344999998807907..., so two decimals give 0.34, not the 0.35 that rounding "0.345" would.
  EXPECT_EQ(WrittenOne("F5.2", 0.345f), " 0.34");
  // 1.5f is exact: a genuine tie under F3.0 goes away from zero.
  EXPECT_EQ(WrittenOne("F3.0", 1.5f), " 2.");
  // 8.125 is exact: a tie at three decimals rounds up, also under G.
  EXPECT_EQ(WrittenOne("G15.3", 8.125), "       8.13    ");
  // 0.15 is 0.1499999999999999944...: below the tie.
  EXPECT_EQ(WrittenOne("F4.1", 0.15), " 0.1");
}

TEST(RecordLayoutOutput, IntegersAndTexts) {
  EXPECT_EQ(WrittenOne("I3", 7), "  7");
  EXPECT_EQ(WrittenOne("I3", -12), "-12");
  EXPECT_EQ(WrittenOne("I3", 1000), "***");
  EXPECT_EQ(WrittenOne("I3", -100), "***");
  EXPECT_EQ(WrittenOne("I1", 0), "0");
  EXPECT_EQ(WrittenOne("A5", "ab"), "   ab");    // a shorter value is right-aligned
  EXPECT_EQ(WrittenOne("A3", "abcdef"), "abc");  // a longer one gives its first w characters
  EXPECT_EQ(WrittenOne("A", "abc  "), "abc  ");  // A without w: the whole value, blanks included
  EXPECT_EQ(WrittenOne("F8.2", 3), "    3.00");  // an integer under a real item
  EXPECT_EQ(WrittenOne("I4", 2.5), "****");      // a real under an integer item
  EXPECT_EQ(WrittenOne("F6.2", "x"), "******");  // a text under a numeric item
}

// ---- Whole statements on output.

struct StatementCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores only.
  const char* name;
  const char* layout;
  std::vector<RecordValue> values;
  // One string per record, in order and without line ends; an empty string is an empty record,
  // which is not the same as no record.
  std::vector<std::string> expected;
};

class StatementOutput : public ::testing::TestWithParam<StatementCase> {};

TEST_P(StatementOutput, WritesExactRecords) {
  const StatementCase& c = GetParam();
  const RecordLayout layout(c.layout);
  CollectingSink sink;
  // The values sit in a vector, so this goes through the span form of WriteRecords; Written covers
  // the initializer list form.
  WriteRecords(sink, layout, std::span<const RecordValue>(c.values));
  EXPECT_EQ(sink.records, c.expected) << c.layout;
}

// Literals and skips are written until a value item finds no value: "n=",I3,"  m=",I3 with one
// value stops after "  m=". When values outlast the layout, the record ends and the layout resumes
// at its last outermost group, repeat count included, or at its start if it has no group. So
// "head",2(I2),"|" with 1 to 5 gives "head 1 2|", " 3 4|" and " 5", the last without its bar. In
// I1,2(I1,2("-")) the return goes to the outer 2( and not to the nested one, giving "12--3--" and
// "4--5--".
INSTANTIATE_TEST_SUITE_P(
    Records, StatementOutput,
    ::testing::Values(
        StatementCase{"LiteralsOnly",
                      R"(" PARAMETER",6X,"VALUE",7X,"SIGMA",5X,"DELTA/SIGMA")",
                      {},
                      {" PARAMETER      VALUE       SIGMA     DELTA/SIGMA"}},
        // 1.2345 is stored as 1.23449999...: three decimals give 1.234.
        StatementCase{"GofLine",
                      R"(5X,"LEAST-SQUARES RESULTS: GOF = ",F10.3)",
                      {1.2345},
                      {"     LEAST-SQUARES RESULTS: GOF =      1.234"}},
        StatementCase{"GofTooLarge",
                      R"(5X,"LEAST-SQUARES RESULTS: GOF = ",F10.3)",
                      {1.0e6},
                      {"     LEAST-SQUARES RESULTS: GOF = **********"}},
        StatementCase{"TabTo10",
                      R"(" LOW BG",T10,3F13.5)",
                      {1.0, 0.5, -0.25},
                      {" LOW BG        1.00000      0.50000     -0.25000"}},
        StatementCase{"TabLeftOverwrites", R"("abcdef",T3,"X")", {}, {"abXdef"}},
        StatementCase{"TabPastEndLeavesBlanks", R"("ab",T6,I1)", {4}, {"ab   4"}},
        StatementCase{"TrailingSkipBelongsToTheRecord", R"("ab",3X)", {}, {"ab   "}},
        StatementCase{"ParameterLineTrailingLiteral",
                      R"(6X,A,T37,F19.7,"     1.0")",
                      {"LOW  BKGD", 12.5},
                      {"      LOW  BKGD                              12.5000000     1.0"}},
        StatementCase{"OneTextItemTwoValues", "A", {"first", "second"}, {"first", "second"}},
        StatementCase{"StopsAtValueItemWithoutValue", R"("n=",I3,"  m=",I3)", {5}, {"n=  5  m="}},
        StatementCase{"NoValuesWritesLeadingLiterals", R"(5X,"title:",A)", {}, {"     title:"}},
        StatementCase{"SlashEndsRecord", R"(I2,/,I2)", {1, 2}, {" 1", " 2"}},
        StatementCase{"SlashAfterLastValue", R"(I2,/)", {1}, {" 1", ""}},
        StatementCase{"EmptyLayoutWritesEmptyRecord", "", {}, {""}},
        StatementCase{"TenPerRecord",
                      "10F8.1",
                      {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0},
                      {"     1.0     2.0     3.0     4.0     5.0     6.0     7.0     8.0     9.0    10.0",
                       "    11.0    12.0"}},
        StatementCase{
            "ReversionToLastGroup", R"("head",2(I2),"|")", {1, 2, 3, 4, 5}, {"head 1 2|", " 3 4|", " 5"}},
        StatementCase{"ReversionKeepsGroupRepeatAndNesting",
                      R"(I1,2(I1,2("-")))",
                      {1, 2, 3, 4, 5},
                      {"12--3--", "4--5--"}},
        StatementCase{"ReversionWithoutGroupRestartsAtStart", R"("x",I2)", {1, 2}, {"x 1", "x 2"}},
        StatementCase{"HeaderRecord",
                      "I3,3X,3I3,3F11.5,2I1,2F6.1",
                      {25, 25, 4, 8, 30.0, 0.02, 30.48, 1, 0, 200.0, 5.0},
                      {" 25    25  4  8   30.00000    0.02000   30.48000"
                       "10 200.0   5.0"}},
        StatementCase{"PeakTableRow",
                      "3F10.5,2X,F10.8,2F12.4,3X,F8.6",
                      {30.0, 0.00123, 2.97794, 0.11276432, 12345.6789, 12.3, 0.04},
                      {"  30.00000   0.00123   2.97794  0.11276432  12345.6789     12.3000   0.040000"}}),
    [](const ::testing::TestParamInfo<StatementCase>& info) { return std::string(info.param.name); });

// 75 values at eight per record are nine full records and one with three values.
TEST(RecordLayoutOutput, EightPerRecordOfSeventyFiveValuesGivesTenRecords) {
  std::vector<RecordValue> values;
  for (int i = 1; i <= 75; ++i) values.emplace_back(static_cast<double>(i));
  const RecordLayout layout("8G15.8");
  CollectingSink sink;
  WriteRecords(sink, layout, std::span<const RecordValue>(values));
  ASSERT_EQ(sink.records.size(), 10u);
  // A full record is 8 fields of 15 columns, 120 characters. The last one holds 45 and is not
  // padded to the length of the others.
  for (int r = 0; r < 9; ++r) EXPECT_EQ(sink.records[r].size(), 8u * 15u) << "record " << r + 1;
  EXPECT_EQ(sink.records[9], "  73.000000      74.000000      75.000000    ");
}

TEST(RecordLayoutOutput, TwentyFiveIntensitiesGiveTenTenFive) {
  std::vector<RecordValue> values;
  // Multiples of 1.5 in this range are exact in a float, so no rounding enters the expected text.
  // The third record starts with the 21st value, 31.5.
  for (int i = 1; i <= 25; ++i) values.emplace_back(static_cast<float>(i) * 1.5f);
  const RecordLayout layout("10F8.1");
  CollectingSink sink;
  WriteRecords(sink, layout, std::span<const RecordValue>(values));
  ASSERT_EQ(sink.records.size(), 3u);
  EXPECT_EQ(sink.records[0].size(), 80u);
  EXPECT_EQ(sink.records[1].size(), 80u);
  EXPECT_EQ(sink.records[2], "    31.5    33.0    34.5    36.0    37.5");
}

// Writes into a buffer of the caller's instead of a sink, and returns the number of characters put
// there.
TEST(RecordLayoutOutput, FormatRecordKeepsOnlyTheFirstRecord) {
  const RecordLayout layout(R"("FWHM =",F8.4)");
  std::array<char, 40> buffer{};
  // The layout has room for one value, so 7.0 would start a second record; that record is dropped.
  const std::size_t length = FormatRecord(buffer, layout, {0.04321, 7.0});
  EXPECT_EQ(std::string(buffer.data(), length), "FWHM =  0.0432");
  std::array<char, 5> small{};
  // The whole text has 14 characters. A buffer of five takes the first five and the result is 5,
  // the length written and not the length that was needed.
  EXPECT_EQ(FormatRecord(small, layout, {1.0}), 5u);
  EXPECT_EQ(std::string(small.data(), 5), "FWHM ");
}

// ---- Input.

struct ReadCase {
  const char* name;
  const char* layout;
  // One element per record, without line ends. A case may hold more lines than its layout reads.
  std::vector<std::string> lines;
  std::vector<double> expected;  // one per float target
};

class RealInput : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RealInput, ReadsValues) {
  const ReadCase& c = GetParam();
  const RecordLayout layout(c.layout);
  ListSource source(c.lines);
  // No case expects -999, so a target that the read skipped shows up, and a blank field has to
  // store its 0.0 actively.
  std::vector<float> values(c.expected.size(), -999.0f);
  std::vector<RecordTarget> targets;
  // Each target refers to an element of values, so that vector must have its final size before
  // this loop and must not grow afterwards.
  for (float& value : values) targets.emplace_back(value);
  ASSERT_EQ(ReadRecords(source, layout, std::span<const RecordTarget>(targets)), ReadStatus::Ok);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Compared exactly, with no tolerance. The expected double is narrowed to float here, which is
    // good enough for these short decimals; the case where that detour changes the result has its
    // own test below.
    EXPECT_EQ(values[i], static_cast<float>(c.expected[i])) << c.layout << " value " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RealInput,
    ::testing::Values(
        ReadCase{"ThreeFieldsOneBlank",
                 "3F8.0",
                 {"     1.5"
                  "        "
                  "       3"},
                 {1.5, 0.0, 3.0}},
        ReadCase{"ShortLinePaddedWithBlanks", "3F8.0", {"2.5"}, {2.5, 0.0, 0.0}},
        ReadCase{"EmptyLineReadsZeros", "3F8.0", {""}, {0.0, 0.0, 0.0}},
        ReadCase{"BlanksInsideRunTogether", "F8.0", {"1 2 . 5"}, {12.5}},
        ReadCase{"ImpliedOneDecimal", "F8.1", {"15"}, {1.5}},
        ReadCase{"ImpliedTwoDecimals", "F8.2", {"1000"}, {10.0}},
        ReadCase{"ImpliedThreeDecimals", "F10.3", {"125"}, {0.125}},
        ReadCase{"ImpliedSixDecimals", "F10.6", {"154"}, {0.000154}},
        ReadCase{"PointOverridesImplied", "F10.6", {"1.54"}, {1.54}},
        ReadCase{"ExponentLetter", "F10.2", {"1.5E2"}, {150.0}},
        ReadCase{"ExponentWithImpliedDecimals", "F10.1", {"15E1"}, {15.0}},
        ReadCase{"ExponentWithoutLetter", "F10.0", {"1.5+2"}, {150.0}},
        ReadCase{"NegativeExponentWithoutLetter", "F10.0", {"1.5-2"}, {0.015}},
        ReadCase{"ExponentD", "F10.0", {"1.5D2"}, {150.0}},
        ReadCase{"ExponentLowercaseSigned", "E12.4", {"  -2.5e-3"}, {-0.0025}},
        ReadCase{"GeneralReadsWrittenG158Whole",
                 "2G15.6",
                 {"  1.2345679    "
                  " 0.12345679E+09"},
                 {1.2345679, 123456790.0}},
        ReadCase{"LeadingPlus", "F6.0", {"  +4.5"}, {4.5}},
        ReadCase{"SkipAndTab", "F4.0,2X,F4.0,T3,F2.0", {"1.0 xx2.0 "}, {1.0, 2.0, 0.0}},
        ReadCase{"TabPositioning", "T10,F5.0", {"garbage! 12.5"}, {12.5}},
        ReadCase{
            "ReversionReadsFurtherRecords", "2F8.0", {"     1.0     2.0  9", "     3.0"}, {1.0, 2.0, 3.0}},
        ReadCase{"TargetsEndInsideARecord", "10F8.0", {"     1.0     2.0", "     3.0"}, {1.0, 2.0, 0.0}},
        ReadCase{"SlashGoesToNextRecord", "F4.0,/,F4.0", {"1.0", "2.0"}, {1.0, 2.0}},
        ReadCase{"TooSmallForAFloatReadsAsZero", "2F10.0", {"   1.0E-50  -2.5D-99"}, {0.0, 0.0}},
        ReadCase{"SmallestFloatStillReads", "F20.0", {"1.4E-45"}, {1.4e-45}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Each target type gets the correctly rounded value of the decimal text itself: a float target
// must not go through a double first (double rounding).
TEST(RecordLayoutInput, ConvertsDirectlyToEachPrecision) {
  // 1.00000005960464477539062500000001 lies just above the midpoint of two floats; rounded to double
  // first it lands exactly on the midpoint, which would then round to the even float 1.0f.
  const RecordLayout layout("F40.0");
  // The same text twice, because each of the two statements consumes a record.
  ListSource source({"1.00000005960464477539062500000001", "1.00000005960464477539062500000001"});
  float single = 0.0f;
  double wide = 0.0;
  ASSERT_EQ(ReadRecords(source, layout, {single}), ReadStatus::Ok);
  ASSERT_EQ(ReadRecords(source, layout, {wide}), ReadStatus::Ok);
  // The next float above 1.0, which is the nearest one to the text, since the text lies just above
  // the midpoint.
  EXPECT_EQ(single, std::nextafter(1.0f, 2.0f));
  // This double is the midpoint itself: the digits that put the text above it are lost at this
  // precision.
  EXPECT_EQ(wide, 1.0000000596046448);
  EXPECT_NE(static_cast<float>(wide), single);  // the trap: double then float gives 1.0f
}

TEST(RecordLayoutInput, NegativeZeroKeepsItsSign) {
  const RecordLayout layout("F10.6");
  ListSource source({"-0.0"});
  // Starts away from zero, so the negative zero can only come from the read.
  float value = 1.0f;
  ASSERT_EQ(ReadRecords(source, layout, {value}), ReadStatus::Ok);
  // -0.0 and 0.0 compare equal, so this line cannot see the sign; the signbit check after it does.
  EXPECT_EQ(value, 0.0f);
  EXPECT_TRUE(std::signbit(value));
}

TEST(RecordLayoutInput, IntegersAndBlankColumns) {
  // A header written with I3,3X,3I3,3F11.5,2I1,2F6.1 and read with 5I3,3F11.5,2I1,3F6.1.
  const RecordLayout writeLayout("I3,3X,3I3,3F11.5,2I1,2F6.1");
  CollectingSink sink;
  // The 3X leaves columns 4 to 6 blank. The reading layout has an I3 there, which turns them into
  // the 0 in counts[1].
  WriteRecords(sink, writeLayout, {25, 25, 4, 9, 30.0f, 0.02f, 30.48f, 1, 1, 200.0f, 5.0f});
  ListSource source(sink.records);
  std::array<int, 5> counts{};
  std::array<float, 3> angles{};
  std::array<int, 2> flags{};
  // Preset to a value that is not in the record. sizes[2] is not passed as a target, so it must
  // still be -1 after the read.
  std::array<float, 3> sizes{-1.0f, -1.0f, -1.0f};
  const RecordLayout readLayout("5I3,3F11.5,2I1,3F6.1");
  ASSERT_EQ(ReadRecords(source, readLayout,
                        {counts[0], counts[1], counts[2], counts[3], counts[4], angles[0], angles[1],
                         angles[2], flags[0], flags[1], sizes[0], sizes[1]}),
            ReadStatus::Ok);
  EXPECT_EQ(counts, (std::array<int, 5>{25, 0, 25, 4, 9}));
  // Five decimals are enough for these floats to come back exactly, so the text loses nothing on
  // the way.
  EXPECT_EQ(angles, (std::array<float, 3>{30.0f, 0.02f, 30.48f}));
  EXPECT_EQ(flags, (std::array<int, 2>{1, 1}));
  EXPECT_EQ(sizes, (std::array<float, 3>{200.0f, 5.0f, -1.0f}));  // the third F6.1 takes nothing
}

TEST(RecordLayoutInput, EightyI1ReadsANineCharacterFlagRecord) {
  const RecordLayout layout("80I1");
  // The second line is there to be left alone: unused items of the layout must not make the
  // statement fetch another record.
  ListSource source({"110110111", "next"});
  std::array<int, 40> flags{};
  // 7 appears nowhere in the record, so the zeros expected from column 10 on must have been stored
  // by the read.
  flags.fill(7);
  // 40 targets for a layout of 80 items: the statement ends with the last target, not with the
  // layout.
  std::vector<RecordTarget> targets(flags.begin(), flags.end());
  ASSERT_EQ(ReadRecords(source, layout, std::span<const RecordTarget>(targets)), ReadStatus::Ok);
  const std::array<int, 9> expected{1, 1, 0, 1, 1, 0, 1, 1, 1};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(flags[k], expected[k]) << "column " << k + 1;
  for (int k = 9; k < 40; ++k) EXPECT_EQ(flags[k], 0) << "column " << k + 1;
  EXPECT_EQ(source.RecordNumber(), 1);  // the statement took one record only
}

TEST(RecordLayoutInput, IntegerFields) {
  const RecordLayout layout("I5");
  // I5 takes five columns, so the sixth digit of "123456" is ignored and not reported. Blanks are
  // dropped even after a sign, which makes "+ 1 2" read as 12, and an empty line reads as 0.
  const std::vector<std::pair<std::string, int>> cases{{"    2", 2}, {"2", 2},          {" -1", -1},
                                                       {"", 0},      {"123456", 12345}, {"+ 1 2", 12}};
  for (const auto& [line, expected] : cases) {
    ListSource source({line});
    // None of the expected results is -7, so a value left untouched fails the comparison.
    int value = -7;
    ASSERT_EQ(ReadRecords(source, layout, {value}), ReadStatus::Ok) << '"' << line << '"';
    EXPECT_EQ(value, expected) << '"' << line << '"';
  }
}

TEST(RecordLayoutInput, UnreadableFieldsAreBadFields) {
  // A comma inside a numeric field makes it unreadable rather than guessing where the number ends.
  const std::vector<std::pair<const char*, std::string>> cases{
      {"I5", "x"},     {"I5", "1.5"},      {"I5", "-"},           {"I3", "***"},  {"F10.6", "abc"},
      {"F10.6", "*"},  {"F10.6", "1,5"},   {"F10.6", "1.5E"},     {"F10.6", "."}, {"F10.6", "1.2.3"},
      {"F8.0", "1e+"}, {"F10.0", "1E999"}, {"I12", "99999999999"}};
  // Besides malformed text, a number too large for its target is a bad field: 1E999 for a float,
  // 99999999999 for an int. A number too small for a float is not; it reads as zero. The asterisks
  // that output leaves for a value that does not fit cannot be read back either.
  for (const auto& [layoutText, line] : cases) {
    const RecordLayout layout(layoutText);
    ListSource source({line});
    if (layoutText[0] == 'I') {
      int value = 0;
      EXPECT_EQ(ReadRecords(source, layout, {value}), ReadStatus::BadField)
          << layoutText << " '" << line << "'";
    } else {
      float value = 0.0f;
      EXPECT_EQ(ReadRecords(source, layout, {value}), ReadStatus::BadField)
          << layoutText << " '" << line << "'";
    }
  }
}

TEST(RecordLayoutInput, TextFields) {
  std::array<char, 4> target{};
  const auto readInto = [&](const char* layoutText, std::string line) {
    ListSource source({std::move(line)});
    // The marks show that the read sets all four characters, the blank padding included.
    target.fill('?');
    // EXPECT and not ASSERT, because a fatal check returns without a value and this lambda returns
    // a string.
    EXPECT_EQ(ReadRecords(source, RecordLayout(layoutText), {target}), ReadStatus::Ok);
    return std::string(target.data(), target.size());
  };
  EXPECT_EQ(readInto("A2", "abcdef"), "ab  ");  // shorter field: left-justified, blank-padded
  // Reading a field wider than the target keeps its right end, while writing a text longer than
  // its field keeps the left end: A3 of "abcdef" writes "abc".
  EXPECT_EQ(readInto("A6", "abcdef"), "cdef");  // longer field: its rightmost characters
  EXPECT_EQ(readInto("A", "abcdef"), "abcd");   // A: as many as the target holds
  EXPECT_EQ(readInto("A", "a"), "a   ");        // padded beyond the record's end
  EXPECT_EQ(readInto("2X,A1", "abcdef"), "c   ");
}

TEST(RecordLayoutInput, QGivesTheTypedLengthThenA80TheText) {
  // Q stores how many characters are left in the record and consumes none, so A80 still starts at
  // column 1.
  const RecordLayout layout("Q,A80");
  std::array<char, 80> name{};
  int length = -1;
  ListSource source({"pattern.dat"});
  ASSERT_EQ(ReadRecords(source, layout, {length, name}), ReadStatus::Ok);
  EXPECT_EQ(length, 11);
  EXPECT_EQ(std::string(name.data(), 11), "pattern.dat");
  EXPECT_EQ(std::string(name.data() + 11, 69), std::string(69, ' '));

  ListSource empty({""});
  // The same length and name are used again, so the text of the first reply must be overwritten
  // with blanks and not just left in place.
  ASSERT_EQ(ReadRecords(empty, layout, {length, name}), ReadStatus::Ok);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(std::string(name.data(), 80), std::string(80, ' '));

  // Q counts from the current position.
  ListSource later({"abcdef"});
  // Two of the six characters are skipped before Q, so four remain.
  ASSERT_EQ(ReadRecords(later, RecordLayout("2X,Q"), {length}), ReadStatus::Ok);
  EXPECT_EQ(length, 4);
}

TEST(RecordLayoutInput, EndOfInput) {
  float a = 0.0f, b = 0.0f;
  ListSource none({});
  EXPECT_EQ(ReadRecords(none, RecordLayout("F8.0"), {a}), ReadStatus::EndOfInput);
  ListSource one({"     1.0"});
  // The second target makes the layout start again, which asks for a record the source does not
  // have. Targets filled before that keep their values, so a caller cannot take EndOfInput to mean
  // that nothing was read.
  EXPECT_EQ(ReadRecords(one, RecordLayout("F8.0"), {a, b}), ReadStatus::EndOfInput);
  EXPECT_EQ(a, 1.0f);  // filled before the missing record
  ListSource slash({"1"});
  // Here the slash asks for the missing record, with one F item on either side of it.
  EXPECT_EQ(ReadRecords(slash, RecordLayout("F4.0,/,F4.0"), {a, b}), ReadStatus::EndOfInput);
}

TEST(RecordLayoutInput, ReadOrFailNamesSourceRecordAndColumns) {
  float a = 0.0f, b = 0.0f;
  ListSource source({"     1.0", "     2.0     x.0"});
  // Takes record 1, so that the bad field is met in record 2 and the report must follow the
  // source's count.
  ReadRecordsOrFail(source, RecordLayout("F8.0"), {a});
  try {
    // The first field, "     2.0", is fine. The second covers columns 9 to 16 and holds "x.0", and
    // the report must name exactly those columns.
    ReadRecordsOrFail(source, RecordLayout("2F8.0"), {a, b});
    // Reached only if nothing was thrown; without it a read that wrongly succeeds would pass the
    // test.
    FAIL() << "no error";
  } catch (const FatalInputError& error) {
    EXPECT_EQ(error.fault(), InputFault::UnreadableField);
    EXPECT_NE(error.report().find("list.dat"), std::string::npos) << error.report();
    EXPECT_NE(error.report().find("record 2"), std::string::npos) << error.report();
    EXPECT_NE(error.report().find("columns 9-16"), std::string::npos) << error.report();
  }
  try {
    // The record with the bad field counts as consumed, so the list is now at its end. The report
    // names record 3, the one that was wanted, although the source last handed out record 2.
    ReadRecordsOrFail(source, RecordLayout("F8.0"), {a});
    FAIL() << "no error";
  } catch (const FatalInputError& error) {
    EXPECT_EQ(error.fault(), InputFault::EndOfInput);
    EXPECT_NE(error.report().find("record 3"), std::string::npos) << error.report();
  }
}

// ---- Nothing allocates while records are written or read.

class FixedSink : public RecordSink {
 public:
  // Only counts, since storing the text as CollectingSink does would allocate during the
  // measurement.
  void PutRecord(std::string_view record) override {
    ++records;
    totalLength += record.size();
  }
  int records = 0;
  std::size_t totalLength = 0;
};

// Looks at lines that belong to the caller and copies none of them, so the array behind the span
// must outlive the source.
class FixedSource : public RecordSource {
 public:
  explicit FixedSource(std::span<const std::string_view> lines) : lines_(lines) {}
  ReadStatus NextRecord(std::string_view& record) override {
    if (next_ >= lines_.size()) return ReadStatus::EndOfInput;
    record = lines_[next_++];
    return ReadStatus::Ok;
  }
  std::string_view SourceName() const override { return "fixed"; }
  int RecordNumber() const override { return static_cast<int>(next_); }

 private:
  std::span<const std::string_view> lines_;
  std::size_t next_ = 0;
};

TEST(RecordLayoutAllocation, WritingAndReadingAllocateNothing) {
  // The layouts are built before the flag goes up, so what parsing allocates is not part of the
  // claim.
  const RecordLayout parameterLine(R"(6X,A,T37,F19.7,"     1.0")");
  const RecordLayout parameterFile("8G15.8");
  const RecordLayout exponent("2E14.6,I5,F8.1");
  const RecordLayout header("5I3,3F11.5,2I1,3F6.1");
  const RecordLayout nameReply("Q,A80");
  // String views of literals, so preparing the input needs no heap. The first line is a header
  // with counts, angles and flags, the second a typed name.
  const std::array<std::string_view, 2> lines{
      " 25    25  4  8   30.00000    0.02000   30.4800010 200.0   5.0", "pattern.dat"};
  std::array<int, 7> counts{};
  std::array<float, 5> reals{};
  std::array<char, 80> name{};
  int typed = 0;
  FixedSink sink;
  FixedSource source(lines);

  gAllocations = 0;
  gCountAllocations = true;
  WriteRecords(sink, parameterLine, {"LOW  BKGD", 12.5f});
  // Ten values under eight items make two records, so writing goes through a return to the start
  // of the layout while allocations are counted.
  WriteRecords(sink, parameterFile, {1.5, 0.0, -2.5e-7, 1.0e12, 3.25f, 0.125, 7.0, 8.0, 9.0, 0.1});
  WriteRecords(sink, exponent, {1.5, -0.0, 42, 0.125});
  // The results are kept in variables and checked later, because the framework's own checks could
  // allocate while the flag is up.
  const ReadStatus headerStatus =
      ReadRecords(source, header,
                  {counts[0], counts[1], counts[2], counts[3], counts[4], reals[0], reals[1], reals[2],
                   counts[5], counts[6], reals[3], reals[4]});
  const ReadStatus nameStatus = ReadRecords(source, nameReply, {typed, name});
  // Must come before the first EXPECT, for the same reason.
  gCountAllocations = false;

  EXPECT_EQ(gAllocations, 0);
  // One parameter line, two records of G fields and one of the exponent layout.
  EXPECT_EQ(sink.records, 4);
  EXPECT_EQ(headerStatus, ReadStatus::Ok);
  EXPECT_EQ(nameStatus, ReadStatus::Ok);
  EXPECT_EQ(counts[0], 25);
  // The last target of the header, so a right value here means that the fields before it took
  // their proper widths.
  EXPECT_EQ(reals[4], 5.0f);
  EXPECT_EQ(typed, 11);
}

// ---- Layout parsing.

TEST(RecordLayoutParse, AcceptsTheNotation) {
  // Item letters may be in lower case, blanks may stand around items and commas, and a slash needs
  // no commas. Either kind of quote can enclose a literal, and doubling it puts one such quote
  // into the text.
  const RecordLayout layout(R"( 5x , "it's ""quoted""" , 2(i3 , f8.1) / a , 'x''y' )");
  CollectingSink sink;
  // The group takes 1, 2.0, 3 and 4.0 in the first record; after the slash, "z" goes to the item a
  // and the literal x'y follows it.
  WriteRecords(sink, layout, {1, 2.0, 3, 4.0, "z"});
  EXPECT_EQ(sink.records, (std::vector<std::string>{R"(     it's "quoted"  1     2.0  3     4.0)", "zx'y"}));
}

// Columns count from 1. When something is missing at the end, the column named is the one after
// the last character: "F8" lacks its decimals at column 3 and "2(I3" its closing parenthesis at
// column 5. For a stray character it is that character's own column, as in "I3 F8.1", where the
// comma is missing at column 4. The last two cases, a very large width and deeply nested groups,
// only require that some column is named.
TEST(RecordLayoutParse, RejectsMalformedLayoutsNamingTheColumn) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {"F8", "column 3"},      {"F8.", "column 4"},      {"I", "column 2"},
      {"I3 F8.1", "column 4"}, {"I3,,F8.1", "column 4"}, {",I3", "column 1"},
      {"I3,", "column 4"},     {"2(I3", "column 5"},     {"I3)", "column 3"},
      {"\"open", "column 6"},  {"Z5", "column 1"},       {"0X", "column 2"},
      {"3T10", "column 2"},    {"T0", "column 3"},       {"A0", "column 3"},
      {"E10.0", "column 6"},   {"I99999", "column"},     {"1((((((((I1))))))))", "column"}};
  for (const auto& [text, where] : cases) {
    try {
      RecordLayout layout(text);
      // Does not end the test, so the remaining layouts are still tried after one is wrongly
      // accepted.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(where), std::string::npos) << text << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace records
