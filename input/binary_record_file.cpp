/*
 * Opens a marked binary file, walks its length-framed blocks and hands out the start of one record
 * per call. Open passes its stream to Attach, which resets the state and checks the marker,
 * leaving the stream at the first length byte. ReadRecordStart then joins blocks until a final
 * one, using ReadBlockData to copy or skip. The state it shares with the marker check is sticky:
 * after the end or damage, later reads return that status without touching the stream.
 */
#include "input/binary_record_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "records/file_open.h"

namespace input {
namespace {

std::string_view WithoutTrailingBlanks(std::string_view name) {
  const std::size_t last = name.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : name.substr(0, last + 1);
}

}  // namespace

BinaryRecordFile::OpenStatus BinaryRecordFile::Open(std::string_view name) {
  Close();
  const std::string_view trimmed = WithoutTrailingBlanks(name);
  // An overlong name is refused, not cut, so the zero-filled path below always keeps a terminating
  // null.
  if (trimmed.empty() || trimmed.size() > kMaxNameLength) return OpenStatus::NotFound;
  std::array<char, kMaxNameLength + 1> path{};
  std::copy(trimmed.begin(), trimmed.end(), path.begin());
  std::FILE* stream = records::OpenRegularFileForReading(path.data(), "rb");
  if (stream == nullptr) return OpenStatus::NotFound;
  return Attach(stream, trimmed);
}

BinaryRecordFile::OpenStatus BinaryRecordFile::Attach(std::FILE* stream, std::string_view name) {
  Close();
  file_ = stream;
  nameLength_ = std::min(name.size(), kMaxNameLength);
  std::copy_n(name.begin(), nameLength_, name_.begin());
  name_[nameLength_] = '\0';
  state_ = RecordStatus::Ok;
  recordNumber_ = 0;
  return CheckMarker();
}

BinaryRecordFile::OpenStatus BinaryRecordFile::CheckMarker() {
  if (std::fgetc(file_) == kFrameMarker) return OpenStatus::Ok;
  // The stream stays open, but the state makes every later read report Damaged.
  state_ = RecordStatus::Damaged;
  return OpenStatus::NoMarker;
}

void BinaryRecordFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool BinaryRecordFile::ReadBlockData(int dataLength, std::span<std::uint8_t> destination,
                                     std::size_t& copied) {
  const std::size_t wanted = static_cast<std::size_t>(dataLength);
  // copied never exceeds the destination size, so the subtraction cannot wrap; once the
  // destination is full, fits is 0 and the whole block is skipped.
  const std::size_t fits = std::min(wanted, destination.size() - copied);
  if (fits > 0 && std::fread(destination.data() + copied, 1, fits, file_) != fits) return false;
  copied += fits;
  const std::size_t skipped = wanted - fits;
  return skipped == 0 || std::fread(skipBuffer_.data(), 1, skipped, file_) == skipped;
}

RecordRead BinaryRecordFile::ReadRecordStart(std::span<std::uint8_t> destination) {
  if (file_ == nullptr) return {RecordStatus::Damaged, 0, 0};
  if (state_ != RecordStatus::Ok) return {state_, 0, 0};
  // Counted before reading, so a damaged record or the read that meets the end also raises the
  // number.
  ++recordNumber_;
  std::size_t copied = 0;
  std::size_t recordLength = 0;
  // With a 100-byte destination, a 300-byte record arrives as lengths 129, 129 and 44: 100 bytes
  // are copied, 28, 128 and 44 are skipped, and recordLength ends at 300.
  for (bool firstBlock = true;; firstBlock = false) {
    const int leading = std::fgetc(file_);
    if (firstBlock && (leading == EOF || leading == kEndOfFileLength)) {
      state_ = RecordStatus::EndOfFile;
      return {RecordStatus::EndOfFile, 0, 0};
    }
    // EOF is negative and would pass the upper bound alone, so it is tested separately.
    const bool lengthValid = leading != EOF && leading <= kContinuedBlockLength;
    const int dataLength = leading == kContinuedBlockLength ? kBlockDataCapacity : leading;
    if (!lengthValid || !ReadBlockData(dataLength, destination, copied) || std::fgetc(file_) != leading) {
      state_ = RecordStatus::Damaged;
      return {RecordStatus::Damaged, copied, 0};
    }
    recordLength += static_cast<std::size_t>(dataLength);
    if (leading != kContinuedBlockLength) return {RecordStatus::Ok, copied, recordLength};
  }
}

std::int32_t DecodeLittleEndianInt32(std::span<const std::uint8_t> bytes) {
  // The lowest byte comes first: 2C 01 00 00 gives 0x12C, which is 300.
  const std::uint32_t word =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return std::bit_cast<std::int32_t>(word);
}

float DecodeLittleEndianFloat32(std::span<const std::uint8_t> bytes) {
  return std::bit_cast<float>(DecodeLittleEndianInt32(bytes));
}

void EncodeLittleEndianInt32(std::int32_t value, std::span<std::uint8_t> bytes) {
  const std::uint32_t word = std::bit_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

void EncodeLittleEndianFloat32(float value, std::span<std::uint8_t> bytes) {
  EncodeLittleEndianInt32(std::bit_cast<std::int32_t>(value), bytes);
}

}  // namespace input
