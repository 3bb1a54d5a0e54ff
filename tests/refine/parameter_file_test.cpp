/*
 * Checks that parameter records survive being written and read back. A fixed set of parameters, a
 * GOF and calculated points is written to memory as text, where the layout can be checked column
 * by column, and is then read through a source that splits the same text into records. The last
 * test reads a real file in a private working directory and expects wrong counts or a missing file
 * to end in a fatal error. The arrays are filled and compared from index 1, so element 0 takes no
 * part.
 */
#include "refine/parameter_file.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "records/fatal_input_error.h"
#include "tests/refine/refine_test_support.h"

namespace refine {
namespace {

using refine_test::PrivateWorkingDirectory;
using refine_test::SplitLines;
using refine_test::StringSink;
using refine_test::StringSource;
using refine_test::WriteFileText;

// What one write takes, all zero until filled except the GOF, whose eight digits use the full
// precision of a field.
struct WrittenFile {
  profile::ParameterVector value{};
  SlotReals shift{};
  SlotReals esd{};
  PointReals calculated{};
  float gof = 1.2345678f;
};

// Eight parameters and fifty points, with values of every magnitude G15.8 meets.
std::unique_ptr<WrittenFile> EightParametersFiftyPoints() {
  auto file = std::make_unique<WrittenFile>();
  const float values[] = {0.0f, 123.45678f, -0.00012345678f, 0.04f, 1.3f, 98765.432f, 20.123456f,
                          0.0f, -7.5f};
  // Even-numbered shifts are zero, as are value 7 and esd 7, so zeros are written among nonzero
  // fields.
  for (int i = 1; i <= 8; ++i) {
    file->value[i] = values[i];
    file->shift[i] = i % 2 == 0 ? 0.0f : values[i] * 1e-3f;
    file->esd[i] = i == 7 ? 0.0f : 0.01f * static_cast<float>(i);
  }
  for (int j = 1; j <= 50; ++j) file->calculated[j] = 100.0f + 3.25f * static_cast<float>(j);
  return file;
}

std::string Write(const WrittenFile& file, int parameterCount, int pointCount) {
  StringSink sink;
  WriteParameterRecords(sink, parameterCount, file.value, file.shift, file.esd, file.gof, pointCount,
                        file.calculated);
  // The newline ends each record, so SplitLines and StringSource give back the same records.
  std::string text;
  for (const std::string& record : sink.records) text += record + "\n";
  return text;
}

TEST(WriteParameterRecords, SeventyFiveValuesFillTenRecordsOfEightFields) {
  const std::vector<std::string> records = SplitLines(Write(*EightParametersFiftyPoints(), 8, 50));
  // Eight parameters take three fields each, then come the GOF and 50 points: 24 + 1 + 50 = 75,
  // which is nine full records and one of three fields.
  ASSERT_EQ(records.size(), 10u);
  for (int r = 0; r < 9; ++r) EXPECT_EQ(records[r].size(), 8u * 15u) << r;
  EXPECT_EQ(records[9].size(), 3u * 15u);
  // G15.8: fixed form for 0.1 <= |x| < 10^8 with four blanks after, exponent form otherwise.
  EXPECT_EQ(records[0].substr(0, 15), "  123.45678    ");
  // Value, shift and esd of one parameter stand together: this is shift 1, 123.45678 * 0.001, and
  // the fourth field is already value 2.
  EXPECT_EQ(records[0].substr(15, 15), " 0.12345678    ");
  EXPECT_EQ(records[0].substr(30, 15), " 0.99999998E-02");  // 0.01f widened exactly
  EXPECT_EQ(records[0].substr(45, 15), "-0.12345678E-03");
}

// A value that is not finite would be written as asterisks; it is written as the largest 32-bit
// real of its sign instead, and reads back as that.
TEST(WriteParameterRecords, ValuesThatAreNotFiniteAreWrittenAsTheLargestReal) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  constexpr float kLargest = std::numeric_limits<float>::max();
  auto written = EightParametersFiftyPoints();
  written->value[2] = kInfinity;
  written->shift[3] = -kInfinity;
  written->esd[4] = std::numeric_limits<float>::quiet_NaN();
  written->gof = kInfinity;
  written->calculated[7] = -kInfinity;
  const std::string text = Write(*written, 8, 50);
  EXPECT_EQ(text.find('*'), std::string::npos) << text;
  StringSource source(text);
  auto contents = std::make_unique<ParameterFileContents>();
  ReadParameterRecords(source, 8, 50, *contents);
  EXPECT_EQ(contents->value[2], kLargest);
  EXPECT_EQ(contents->shift[3], -kLargest);
  // A NaN is expected back as the positive largest real.
  EXPECT_EQ(contents->esd[4], kLargest);
  EXPECT_EQ(contents->gof, kLargest);
  EXPECT_EQ(contents->calculated[7], -kLargest);
  EXPECT_FLOAT_EQ(contents->calculated[8], written->calculated[8]);
}

TEST(ReadParameterRecords, ReadsTheWrittenPrecisionBack) {
  const auto written = EightParametersFiftyPoints();
  StringSource source(Write(*written, 8, 50));
  auto contents = std::make_unique<ParameterFileContents>();
  ReadParameterRecords(source, 8, 50, *contents);
  // Eight significant digits do not pin down every 32-bit real, so the comparison allows a few
  // units in the last place.
  for (int i = 1; i <= 8; ++i) {
    EXPECT_FLOAT_EQ(contents->value[i], written->value[i]) << i;
    EXPECT_FLOAT_EQ(contents->shift[i], written->shift[i]) << i;
    EXPECT_FLOAT_EQ(contents->esd[i], written->esd[i]) << i;
  }
  EXPECT_FLOAT_EQ(contents->gof, written->gof);
  for (int j = 1; j <= 50; ++j) EXPECT_FLOAT_EQ(contents->calculated[j], written->calculated[j]) << j;
}

TEST(ReadParameterRecords, TheFitDisplayReadsOnlyTheParametersAndTheGof) {
  const auto written = EightParametersFiftyPoints();
  StringSource source(Write(*written, 8, 50));
  auto contents = std::make_unique<ParameterFileContents>();
  // The GOF follows 24 parameter fields and so opens record 4, which has to be read although its
  // other seven fields are points.
  ReadParameterRecords(source, 8, 0, *contents);
  EXPECT_FLOAT_EQ(contents->gof, written->gof);
  EXPECT_EQ(contents->calculated[1], 0.0f);
  EXPECT_EQ(source.RecordNumber(), 4);  // 25 values: four records, the rest left unread
}

TEST(ReadParameterFile, MissingShortOrOversizedAreFatal) {
  PrivateWorkingDirectory directory;
  auto contents = std::make_unique<ParameterFileContents>();
  // Returns the fault a read ends with. The value returned when nothing is thrown differs from
  // each fault expected below, so such a read fails the comparison as well.
  const auto fault = [&](int parameterCount, int calculatedCount) {
    try {
      ReadParameterFile(parameterCount, calculatedCount, *contents);
    } catch (const records::FatalInputError& error) {
      EXPECT_NE(error.report().find(kParameterFileName), std::string::npos) << error.report();
      return error.fault();
    }
    ADD_FAILURE() << "read without complaint";
    return records::InputFault::UnreadableField;
  };
  // Has to run before the file is written, while the new directory is still empty.
  EXPECT_EQ(fault(8, 50), records::InputFault::MissingFile);
  WriteFileText(kParameterFileName, Write(*EightParametersFiftyPoints(), 8, 50));
  EXPECT_EQ(fault(8, 60), records::InputFault::EndOfInput);  // an eleventh record needed
  // The file holds 75 values, while these two requests need 124 and 1026, so the capacity has to
  // be checked before the records run out.
  EXPECT_EQ(fault(41, 0), records::InputFault::CapacityExceeded);
  EXPECT_EQ(fault(8, 1001), records::InputFault::CapacityExceeded);
  ReadParameterFile(8, 50, *contents);
  EXPECT_FLOAT_EQ(contents->calculated[50], 262.5f);
}

}  // namespace
}  // namespace refine
