#include "input/read_type3_file.h"

#include <array>

#include "records/record_layout.h"

namespace input {
namespace {

using records::ReadStatus;
using records::RecordLayout;

constexpr int kRecordsBeforeHeaderValues = 4;  // records 2-5
constexpr int kRecordsAfterScanLine = 3;       // records 14-16

void SkipRecords(records::TextFileReader& file, int count) {
  static const RecordLayout kUnusedRecord("A80");
  Text80 unused{};
  for (int k = 0; k < count; ++k) records::ReadRecordsOrFail(file, kUnusedRecord, {unused});
}

// Title, the unused records and the seven header values; any failure is a fatal input error.
void ReadHeader(records::TextFileReader& file, PatternStore& pattern) {
  static const RecordLayout kTitleRecord("A80");
  static const RecordLayout kHeaderValue("23X,F11.0");
  static const RecordLayout kScanLine("22X,A8,4X,A9");
  records::ReadRecordsOrFail(file, kTitleRecord, {pattern.title});
  SkipRecords(file, kRecordsBeforeHeaderValues);
  // Start, end and step angles and four more values: not used, but each must read as a number.
  float headerValues[7] = {};
  records::ReadRecordsOrFail(file, kHeaderValue,
                             {headerValues[0], headerValues[1], headerValues[2], headerValues[3],
                              headerValues[4], headerValues[5], headerValues[6]});
  std::array<char, 8> scanDate{};
  std::array<char, 9> scanTime{};
  records::ReadRecordsOrFail(file, kScanLine, {scanDate, scanTime});
  SkipRecords(file, kRecordsAfterScanLine);
}

struct DataRecord {
  float twoThetaDeg = 0.0f;
  float secondValue = 0.0f;  // must be positive; zero or less ends the data
  float counts = 0.0f;
  float monitorCounts = 0.0f;
};

bool ReadDataRecord(records::TextFileReader& file, DataRecord& record) {
  static const RecordLayout kDataRecord("2F10.3,2F15.0");
  return records::ReadRecords(
             file, kDataRecord,
             {record.twoThetaDeg, record.secondValue, record.counts, record.monitorCounts}) == ReadStatus::Ok;
}

}  // namespace

void ReadType3File(records::Console& console, records::TextFileReader& file, PatternStore& pattern,
                   ReaderState& readers) {
  static const RecordLayout kTooMany(R"(" ***** Too Many Data for Arrays *** ")");
  static const RecordLayout kZeroMonitor(R"(" ***** Points Skipped for Zero Monitor Counts:",I6," *****")");
  ReadHeader(file, pattern);
  int zeroMonitorPoints = 0;
  DataRecord record;
  while (ReadDataRecord(file, record)) {
    if (record.secondValue <= 0.0f) break;
    // Such a point has no scale: it is left out rather than given an invented intensity.
    if (record.monitorCounts == 0.0f) {
      ++zeroMonitorPoints;
      continue;
    }
    if (pattern.pointCount + 1 > kMaxPatternPoints) {
      console.Write(kTooMany, {});
      pattern.pointCount = kMaxPatternPoints;
      break;
    }
    ++pattern.pointCount;
    if (readers.monitorReference == 0.0f) readers.monitorReference = record.monitorCounts;
    pattern.twoThetaDeg[pattern.pointCount] = record.twoThetaDeg;
    pattern.intensity[pattern.pointCount] = (readers.monitorReference / record.monitorCounts) * record.counts;
  }
  file.Close();
  if (zeroMonitorPoints > 0) console.Write(kZeroMonitor, {zeroMonitorPoints});
}

}  // namespace input
