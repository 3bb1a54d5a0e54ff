// Fuzz target of the binary sequential record reader and the frame records built on it.
//
// Each input is taken as a frame file. Two passes:
//  1. Records are read with destination sizes drawn from the input itself and checked against an
//     independent walk over the bytes: same status, same bytes, same record length, never more
//     than the destination, and a damaged or ended file stays so.
//  2. The frame steps (title, detector two-theta, counts) run as the type-4 reader runs them; a
//     fatal input error is an allowed outcome, a point count outside 0..15000 is not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "input/binary_record_file.h"
#include "input/pattern_store.h"
#include "input/read_type4_frame.h"
#include "records/fatal_input_error.h"

namespace {

using input::BinaryRecordFile;
using input::RecordRead;
using input::RecordStatus;

// Destination sizes that matter: empty, one byte, an integer, the title, block boundaries, and
// the largest record read (15000 counts).
constexpr std::size_t kDestinationSizes[] = {0, 1, 4, 26, 30, 80, 127, 128, 129, 256, 257, 60000};
constexpr std::size_t kSizeChoices = sizeof kDestinationSizes / sizeof kDestinationSizes[0];

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "binary_record_fuzz: %s\n", what);
    std::abort();
  }
}

// The expected outcome of one read, walked over the bytes in memory.
struct ModelRecord {
  RecordStatus status;
  std::size_t recordLength;
  std::vector<std::uint8_t> start;
};

class ModelReader {
 public:
  ModelReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  ModelRecord Next(std::size_t destinationSize) {
    if (state_ != RecordStatus::Ok) return {state_, 0, {}};
    ModelRecord record{RecordStatus::Ok, 0, {}};
    for (bool first = true;; first = false) {
      if (pos_ >= size_ || (first && data_[pos_] == 130)) {
        state_ = first ? RecordStatus::EndOfFile : RecordStatus::Damaged;
        return {state_, 0, {}};
      }
      const int leading = data_[pos_];
      const std::size_t length = leading == 129 ? 128 : static_cast<std::size_t>(leading);
      if (leading > 129 || pos_ + 1 + length >= size_ || data_[pos_ + 1 + length] != leading) {
        state_ = RecordStatus::Damaged;
        return {state_, 0, {}};
      }
      for (std::size_t i = 0; i < length && record.start.size() < destinationSize; ++i) {
        record.start.push_back(data_[pos_ + 1 + i]);
      }
      record.recordLength += length;
      pos_ += length + 2;
      if (leading != 129) return record;
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 1;  // after the K
  RecordStatus state_ = RecordStatus::Ok;
};

std::FILE* OpenBytes(const std::uint8_t* data, std::size_t size) {
  return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

void CheckRecordReads(const std::uint8_t* data, std::size_t size) {
  std::FILE* stream = OpenBytes(data, size);
  if (stream == nullptr) return;
  BinaryRecordFile file;
  if (file.Attach(stream, "fuzz input") != BinaryRecordFile::OpenStatus::Ok) return;
  ModelReader model(data, size);
  constexpr std::size_t kGuardBytes = 16;
  static std::uint8_t destination[60000 + kGuardBytes];
  // Every whole record takes at least two bytes, so more reads than bytes means a loop.
  for (std::size_t readCount = 0; readCount <= size; ++readCount) {
    const std::size_t choice = data[(readCount * 7 + 1) % size] % kSizeChoices;
    const std::size_t destinationSize = kDestinationSizes[choice];
    std::memset(destination, 0xA5, destinationSize + kGuardBytes);
    const RecordRead read = file.ReadRecordStart(std::span(destination, destinationSize));
    const ModelRecord expected = model.Next(destinationSize);
    Check(read.status == expected.status, "status differs from the walk over the bytes");
    Check(read.bytes <= destinationSize, "more bytes than the destination holds");
    for (std::size_t i = destinationSize; i < destinationSize + kGuardBytes; ++i) {
      Check(destination[i] == 0xA5, "write past the destination");
    }
    if (read.status != RecordStatus::Ok) {
      Check(file.ReadRecordStart(std::span(destination, 4)).status == read.status,
            "end or damage did not stick");
      return;
    }
    Check(read.recordLength == expected.recordLength, "record length differs");
    Check(read.bytes == expected.start.size(), "bytes supplied differ");
    Check(read.bytes == 0 || std::memcmp(destination, expected.start.data(), read.bytes) == 0,
          "record bytes differ");
  }
  Check(false, "more records than bytes");
}

void CheckFrameSteps(const std::uint8_t* data, std::size_t size) {
  static input::PatternStore pattern;
  std::FILE* stream = OpenBytes(data, size);
  if (stream == nullptr) return;
  BinaryRecordFile file;
  if (file.Attach(stream, "fuzz input") != BinaryRecordFile::OpenStatus::Ok) return;
  pattern.pointCount = 0;
  try {
    input::ReadFrameTitle(file, pattern.title);
  } catch (const records::FatalInputError&) {
    return;
  }
  float detectorTwoThetaDeg = 0.0f;
  input::ReadDetectorTwoTheta(file, detectorTwoThetaDeg);
  const bool read = input::ReadChannelCounts(file, pattern);
  Check(pattern.pointCount >= 0 && pattern.pointCount <= input::kMaxPatternPoints,
        "point count out of range");
  Check(read || pattern.pointCount == 0, "a refused frame changed the point count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen needs a buffer; the empty file is covered by the tests
  CheckRecordReads(data, size);
  CheckFrameSteps(data, size);
  return 0;
}
