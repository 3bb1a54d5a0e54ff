/*
 * Moves a long list of reals through a buffer of at most one record. Put writes the buffer out as
 * soon as it is full, so the caller must end with Finish or lose a partly filled record. Get reads
 * the next record once the buffered values are used up. The sink or source and the layout are held
 * by reference and must outlive the object.
 */
#include "refine/real_records.h"

#include <algorithm>
#include <span>
#include <stdexcept>

namespace refine {
namespace {

int CheckedPerRecord(int perRecord) {
  if (perRecord < 1 || perRecord > kMaxRealsPerRecord)
    throw std::invalid_argument("reals per record out of range");
  return perRecord;
}

}  // namespace

RealRecordWriter::RealRecordWriter(records::RecordSink& sink, const records::RecordLayout& layout,
                                   int perRecord)
    : sink_(sink), layout_(layout), perRecord_(CheckedPerRecord(perRecord)) {}

void RealRecordWriter::Put(float value) {
  values_[pending_++] = value;
  if (pending_ == perRecord_) Finish();
}

void RealRecordWriter::Finish() {
  if (pending_ == 0) return;
  std::array<records::RecordValue, kMaxRealsPerRecord> record{0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                              0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k < pending_; ++k) record[k] = records::RecordValue(values_[k]);
  // The span stops at pending_, so the filler zeros never reach the sink.
  records::WriteRecords(sink_, layout_, std::span<const records::RecordValue>(record.data(), pending_));
  pending_ = 0;
}

RealRecordReader::RealRecordReader(records::RecordSource& source, const records::RecordLayout& layout,
                                   int perRecord, int totalCount)
    : source_(source), layout_(layout), perRecord_(CheckedPerRecord(perRecord)), remaining_(totalCount) {}

float RealRecordReader::Get() {
  if (next_ == available_) ReadNextRecord();
  return values_[next_++];
}

void RealRecordReader::ReadNextRecord() {
  // With 8 per record, 19 values are read as 8, 8 and 3. The lower bound of 1 makes a Get beyond
  // totalCount ask the source for another record.
  available_ = std::clamp(remaining_, 1, perRecord_);
  remaining_ -= available_;
  next_ = 0;
  values_.fill(0.0f);
  auto& v = values_;
  const std::array<records::RecordTarget, kMaxRealsPerRecord> targets{v[0], v[1], v[2], v[3], v[4],
                                                                      v[5], v[6], v[7], v[8], v[9]};
  records::ReadRecordsOrFail(source_, layout_,
                             std::span<const records::RecordTarget>(targets.data(), available_));
}

}  // namespace refine
