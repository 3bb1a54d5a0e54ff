// Long lists of reals written or read through a layout of a few real items per record ("10F8.1",
// "8G15.8"), one record at a time, so that a list of a thousand values needs no list of its own.
// The records are exactly those of one statement carrying the whole list: the layout restarts for
// every record and the last record holds the rest.
#pragma once

#include <array>

#include "records/record_layout.h"

namespace refine {

inline constexpr int kMaxRealsPerRecord = 10;

class RealRecordWriter {
 public:
  // perRecord: number of real items of the layout, 1 .. kMaxRealsPerRecord.
  RealRecordWriter(records::RecordSink& sink, const records::RecordLayout& layout, int perRecord);
  void Put(float value);
  // Writes the last, partly filled record (nothing when the list ended on a full record).
  void Finish();

 private:
  records::RecordSink& sink_;
  const records::RecordLayout& layout_;
  int perRecord_;
  int pending_ = 0;
  std::array<float, kMaxRealsPerRecord> values_{};
};

class RealRecordReader {
 public:
  // totalCount: number of values of the whole list; records are read as the values are taken.
  // A missing record or an unreadable field is a fatal input error naming the source and record.
  RealRecordReader(records::RecordSource& source, const records::RecordLayout& layout, int perRecord,
                   int totalCount);
  float Get();

 private:
  void ReadNextRecord();

  records::RecordSource& source_;
  const records::RecordLayout& layout_;
  int perRecord_;
  int remaining_;
  int available_ = 0;
  int next_ = 0;
  std::array<float, kMaxRealsPerRecord> values_{};
};

}  // namespace refine
