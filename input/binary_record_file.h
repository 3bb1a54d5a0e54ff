// Reader of binary sequential record files (the detector frames of input type 4).
//
// Physical form: byte 0 is the letter K. Each record follows as one or more blocks: a length byte
// L, L data bytes, the same length byte L again. L from 0 to 128 is the record's final block;
// L = 129 is a block of 128 data bytes after which the record goes on; a length byte of 130 where
// a record begins marks the end of the file. Numbers inside records are little-endian: 32-bit
// two's-complement integers and 32-bit IEEE singles, whatever the host.
//
// A read takes the start of the next record into the caller's buffer and skips the rest of that
// record, so the next read begins at the following record. Framing that lies (a trailing length
// byte that differs from the leading one, a block cut short by the end of the file, a length byte
// above 130, the end marker inside a record) damages the file: the position of the next record is
// then unknown, so that read and every later one report Damaged. Reads go through C stdio into
// fixed buffers; nothing is allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace input {

inline constexpr std::uint8_t kFrameMarker = 'K';
inline constexpr int kMaxFinalBlockLength = 128;
inline constexpr int kContinuedBlockLength = 129;  // 128 data bytes, the record goes on
inline constexpr int kEndOfFileLength = 130;
inline constexpr int kBlockDataCapacity = 128;

enum class RecordStatus {
  Ok,         // a whole record was read; `bytes` of its start were copied
  EndOfFile,  // no record left (the end marker, or the physical end where a record would begin)
  Damaged,    // the framing cannot be trusted from here on
};

struct RecordRead {
  RecordStatus status = RecordStatus::Ok;
  std::size_t bytes = 0;         // bytes copied into the destination: min(record length, destination size)
  std::size_t recordLength = 0;  // data bytes the whole record held (Ok only)
};

class BinaryRecordFile {
 public:
  enum class OpenStatus { Ok, NotFound, NoMarker };

  BinaryRecordFile() = default;
  ~BinaryRecordFile() { Close(); }
  BinaryRecordFile(const BinaryRecordFile&) = delete;
  BinaryRecordFile& operator=(const BinaryRecordFile&) = delete;

  // Opens the file by name (trailing blanks dropped; a name of blanks only does not exist) and
  // checks the leading K. NotFound: it cannot be opened, or it is not a regular file (a device or
  // a named pipe is refused at once, without waiting on it). NoMarker:
  // it is open but its first byte is not K (an empty file included); the file stays open.
  OpenStatus Open(std::string_view name);
  // Takes over an open stream positioned at byte 0 (tests, the fuzz target) and checks the K.
  OpenStatus Attach(std::FILE* stream, std::string_view name);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  std::string_view Name() const { return {name_.data(), nameLength_}; }
  // Number of records read so far, whole or not (the record number of the last read).
  int RecordNumber() const { return recordNumber_; }

  // Reads the next record: its first bytes fill `destination`, the rest is skipped.
  RecordRead ReadRecordStart(std::span<std::uint8_t> destination);

 private:
  OpenStatus CheckMarker();
  // Copies what fits of one block's data into the destination and skips the rest; false when the
  // file ends inside the block.
  bool ReadBlockData(int dataLength, std::span<std::uint8_t> destination, std::size_t& copied);

  static constexpr std::size_t kMaxNameLength = 255;

  std::FILE* file_ = nullptr;
  std::array<char, kMaxNameLength + 1> name_{};
  std::size_t nameLength_ = 0;
  RecordStatus state_ = RecordStatus::Ok;  // Ok until the end or damage is met
  int recordNumber_ = 0;
  std::array<std::uint8_t, kBlockDataCapacity> skipBuffer_{};
};

// Little-endian field decoding and encoding; `bytes` must hold at least 4 bytes.
std::int32_t DecodeLittleEndianInt32(std::span<const std::uint8_t> bytes);
float DecodeLittleEndianFloat32(std::span<const std::uint8_t> bytes);
void EncodeLittleEndianInt32(std::int32_t value, std::span<std::uint8_t> bytes);
void EncodeLittleEndianFloat32(float value, std::span<std::uint8_t> bytes);

}  // namespace input
