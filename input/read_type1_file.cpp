/*
 * Reads an input type 1 pattern: a title record, a header with start, step and end angle, then
 * intensities in records of ten, each followed by a record of ten esds when the caller says the
 * file has them. The header alone fixes how many records are asked for and every two-theta; the
 * file supplies only intensities and esds. Points past the end angle stay in the store and are
 * counted as padding.
 */
#include "input/read_type1_file.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "records/record_layout.h"

namespace input {
namespace {

using records::ReadStatus;
using records::RecordLayout;

constexpr int kValuesPerRecord = 10;
// More records than this cannot be stored anyway: the point limit ends the reading first.
constexpr int kMaxIntensityRecords = kMaxPatternPoints / kValuesPerRecord + 1;

using RecordValues = std::array<float, kValuesPerRecord>;

// Reads one record of ten values; on any failure the values are not to be used.
bool ReadTenValues(records::TextFileReader& file, RecordValues& values) {
  static const RecordLayout kTenValues("10F8.0");
  return records::ReadRecords(file, kTenValues,
                              {values[0], values[1], values[2], values[3], values[4], values[5], values[6],
                               values[7], values[8], values[9]}) == ReadStatus::Ok;
}

void StoreValues(const RecordValues& values, int firstPoint, std::array<float, kPatternArraySize + 1>& into) {
  for (int k = 0; k < kValuesPerRecord; ++k) into[firstPoint + k] = values[k];
}

bool PointLimitReached(int pointCount) { return pointCount + kValuesPerRecord > kMaxPatternPoints; }

}  // namespace

// Start 10, step 0.02 and end 12 give 100 steps, so about 100.5 * 0.1 + 1 = 11.05, cut to 11
// records or 110 points. An end more than half a step short of the start gives 0.
int Type1RecordCount(float startDeg, float stepDeg, float endDeg) {
  if (stepDeg == 0.0f) return 0;
  // Rounded number of steps, then one record per ten points; computed in single precision.
  const float records = ((endDeg - startDeg) / stepDeg + 0.5f) * 0.1f + 1.0f;
  if (std::isnan(records) || std::isinf(records) || records < 1.0f) return 0;
  // Capping before the conversion keeps a huge quotient out of the int cast, where it would be
  // undefined.
  if (records >= static_cast<float>(kMaxIntensityRecords)) return kMaxIntensityRecords;
  return static_cast<int>(records);
}

float Type1TwoTheta(float startDeg, float stepDeg, int point) {
  return startDeg + static_cast<float>(point - 1) * stepDeg;
}

// For the 100 steps of 10 to 12 by 0.02 this gives 101 points, both ends counted. The record count
// is tested first because it already rejects a zero step and a quotient that is not finite.
int Type1MeasuredPointCount(float startDeg, float stepDeg, float endDeg) {
  if (Type1RecordCount(startDeg, stepDeg, endDeg) == 0) return 0;
  const float steps = (endDeg - startDeg) / stepDeg + 0.5f;
  if (steps >= static_cast<float>(kMaxPatternPoints)) return kMaxPatternPoints;
  return static_cast<int>(steps) + 1;
}

bool ReadType1File(records::Console& console, records::TextFileReader& file, bool fileHasEsds,
                   PatternStore& pattern) {
  // T9 goes back to column 9, so the step field is read twice, as a float and as a double.
  static const RecordLayout kTitleRecord("A80");
  // Start, step and end, then the step again in 64 bits: the pattern's own step for the jobs.
  static const RecordLayout kHeaderRecord("3F8.2,T9,F8.2");
  static const RecordLayout kReadError(R"(" ***** Error Reading File *****")");
  static const RecordLayout kTooMany(R"(" ***** Too Many Data for Arrays *** ")");

  float startDeg = 0.0f;
  float stepDeg = 0.0f;
  float endDeg = 0.0f;
  double headerStepDeg = 0.0;
  const bool headerRead =
      records::ReadRecords(file, kTitleRecord, {pattern.title}) == ReadStatus::Ok &&
      records::ReadRecords(file, kHeaderRecord, {startDeg, stepDeg, endDeg, headerStepDeg}) == ReadStatus::Ok;
  if (!headerRead) {
    console.Write(kReadError, {});
    file.Close();
    return false;
  }

  pattern.pointCount = 0;
  pattern.stepDeg = headerStepDeg;
  pattern.paddingPointCount = 0;
  const int recordCount = Type1RecordCount(startDeg, stepDeg, endDeg);
  RecordValues intensities{};
  RecordValues esds{};
  for (int record = 1; record <= recordCount; ++record) {
    if (!ReadTenValues(file, intensities)) break;
    // The count grows only after both records are read, so intensities whose esds fail are
    // dropped. A short file still succeeds with the points before the break.
    if (fileHasEsds && !ReadTenValues(file, esds)) break;
    StoreValues(intensities, pattern.pointCount + 1, pattern.intensity);
    if (fileHasEsds) StoreValues(esds, pattern.pointCount + 1, pattern.esd);
    pattern.pointCount += kValuesPerRecord;
    if (PointLimitReached(pattern.pointCount)) break;
  }
  file.Close();

  for (int i = 1; i <= pattern.pointCount; ++i) {
    pattern.twoThetaDeg[i] = Type1TwoTheta(startDeg, stepDeg, i);
  }
  const int measured = Type1MeasuredPointCount(startDeg, stepDeg, endDeg);
  // With 110 points stored and 101 measured, 9 are padding; a file that ended early would go
  // negative, hence the floor of zero.
  pattern.paddingPointCount = std::max(0, pattern.pointCount - measured);
  if (PointLimitReached(pattern.pointCount)) console.Write(kTooMany, {});
  return true;
}

}  // namespace input
