// Writer of binary sequential record files in the form that BinaryRecordFile reads: the leading
// K, each record as 129-blocks of 128 bytes and one final block of 0 to 128 bytes, the end marker
// 130 after the last record. Used by the tests and by the text-to-frame tool. The records go to a
// new file under a unique temporary name beside the name, which Finish renames over the name: a
// link at the name is replaced, never followed, and an earlier file stays until the new one is
// complete.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "input/pattern_store.h"
#include "records/file_open.h"

namespace input {

class BinaryRecordWriter {
 public:
  BinaryRecordWriter() = default;
  // Closing without Finish removes the temporary file; any earlier file of the name stays.
  ~BinaryRecordWriter() { Close(); }
  BinaryRecordWriter(const BinaryRecordWriter&) = delete;
  BinaryRecordWriter& operator=(const BinaryRecordWriter&) = delete;

  // Creates the temporary file and writes the leading K; false when that fails.
  bool Open(std::string_view name);
  // Writes one record; false once any write has failed.
  bool WriteRecord(std::span<const std::uint8_t> data);
  // Writes the end marker, closes and renames the file over the name; false when any write, the
  // flush, the close or the rename failed (the temporary file is then removed).
  bool Finish();
  void Close();
  // errno of the first failure to create, write or put the file in place; 0 when none.
  int ErrorNumber() const { return errorNumber_; }

 private:
  static constexpr std::size_t kMaxNameLength = 255;

  bool PutBlock(int lengthByte, std::span<const std::uint8_t> data);
  void ForgetTemporary();
  void NoteFailure(bool failed);

  std::FILE* file_ = nullptr;
  bool failed_ = false;
  int errorNumber_ = 0;
  int temporarySlot_ = -1;
  std::array<char, kMaxNameLength + 1> name_{};
  std::array<char, kMaxNameLength + records::kTemporarySuffixLength + 1> temporaryName_{};
};

// A detector frame as input type 4 reads it: record 1 the title (80 bytes, blank-padded or cut),
// record 2 an 18-byte field and two 4-byte fields (zeros) then the detector two-theta, record 3
// the channel count, record 4 the counts of channels 1, 2, ...
struct DetectorFrame {
  std::string_view title;
  float detectorTwoThetaDeg = 0.0f;
  std::span<const std::int32_t> counts;
  bool hasDetectorTwoTheta = true;  // false: record 2 ends before the detector two-theta
};

// Writes the frame to the file; false when the file cannot be written or counts exceed what one
// frame can hold (kMaxPatternPoints). errorNumber, when given, receives the system's reason of a
// failure to write (0 for none).
bool WriteDetectorFrame(std::string_view name, const DetectorFrame& frame, int* errorNumber = nullptr);

}  // namespace input
