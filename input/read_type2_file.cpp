#include "input/read_type2_file.h"

#include <algorithm>
#include <array>

#include "records/fatal_input_error.h"
#include "records/record_layout.h"

namespace input {
namespace {

using records::RecordLayout;

constexpr int kValuesPerRecord = 10;
constexpr float kHundredthsToDegrees = 0.01f;
constexpr double kHundredthsPerDegree = 100.0;

// Reads the intensity/esd pairs of points 1 .. pointCount, ten values to a record, the last record
// holding what is left: the records one statement of 2 x pointCount values reads.
void ReadIntensityEsdPairs(records::TextFileReader& file, int pointCount, PatternStore& pattern) {
  static const RecordLayout kDataRecord("10F8.0");
  std::array<float, kValuesPerRecord> values{};
  const std::array<records::RecordTarget, kValuesPerRecord> targets{
      values[0], values[1], values[2], values[3], values[4],
      values[5], values[6], values[7], values[8], values[9]};
  const int valueCount = 2 * pointCount;
  for (int first = 0; first < valueCount; first += kValuesPerRecord) {
    const int inRecord = std::min(kValuesPerRecord, valueCount - first);
    records::ReadRecordsOrFail(file, kDataRecord,
                               std::span(targets.data(), static_cast<std::size_t>(inRecord)));
    for (int k = 0; k < inRecord; ++k) {
      const int value = first + k;  // 0-based: even values are intensities, odd ones esds
      const int point = value / 2 + 1;
      (value % 2 == 0 ? pattern.intensity : pattern.esd)[point] = values[k];
    }
  }
}

}  // namespace

void ReadType2File(records::TextFileReader& file, PatternStore& pattern) {
  static const RecordLayout kTitleRecord("A80");
  // The point count, an unused integer, start and step, then the step again in 64 bits.
  static const RecordLayout kHeaderRecord("8X,2I8,7X,2F10.2,T42,F10.2");
  records::ReadRecordsOrFail(file, kTitleRecord, {pattern.title});
  int pointCount = 0;
  int unusedCount = 0;
  float startHundredths = 0.0f;
  float stepHundredths = 0.0f;
  double headerStepHundredths = 0.0;
  records::ReadRecordsOrFail(
      file, kHeaderRecord, {pointCount, unusedCount, startHundredths, stepHundredths, headerStepHundredths});
  if (pointCount < 0) {
    throw records::FatalInputError(records::InputFault::UnreadableField, file.SourceName(),
                                   "record 2: the number of points is negative");
  }
  pointCount = std::min(pointCount, kMaxPatternPoints);

  ReadIntensityEsdPairs(file, pointCount, pattern);
  for (int i = 1; i <= pointCount; ++i) {
    pattern.twoThetaDeg[i] =
        (startHundredths + static_cast<float>(i - 1) * stepHundredths) * kHundredthsToDegrees;
  }
  pattern.pointCount = pointCount;
  pattern.stepDeg = headerStepHundredths / kHundredthsPerDegree;
  file.Close();
}

}  // namespace input
