/*
 * Writes length-framed records to a temporary file and puts it in place only when complete. Open
 * must come first, then the records, then Finish; WriteRecord cuts data into blocks and PutBlock
 * frames each one. The first failure is remembered and blocks further writes, so Finish can judge
 * the whole file by one flag. WriteDetectorFrame drives this sequence for a frame and reports the
 * saved errno.
 */
#include "input/binary_record_writer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "input/binary_record_file.h"
#include "input/read_type4_frame.h"
#include "records/file_open.h"
#include "records/temporary_files.h"

namespace input {

bool BinaryRecordWriter::Open(std::string_view name) {
  Close();
  failed_ = false;
  errorNumber_ = 0;
  if (name.empty() || name.size() > kMaxNameLength) {
    errorNumber_ = name.empty() ? ENOENT : ENAMETOOLONG;
    return false;
  }
  std::copy(name.begin(), name.end(), name_.begin());
  name_[name.size()] = '\0';
  const int fd =
      records::CreateListedTemporary(name, temporaryName_.data(), temporaryName_.size(), temporarySlot_);
  if (fd < 0) {
    errorNumber_ = errno;
    return false;
  }
  file_ = fdopen(fd, "wb");
  // fdopen did not take over the descriptor, so it is closed here; errno is saved first because
  // the cleanup calls may change it.
  if (file_ == nullptr) {
    errorNumber_ = errno;
    close(fd);
    ForgetTemporary();
    return false;
  }
  NoteFailure(std::fputc(kFrameMarker, file_) == EOF);
  return !failed_;
}

void BinaryRecordWriter::NoteFailure(bool failed) {
  // Only the first failure records errno, so later errors during cleanup do not hide the cause.
  if (!failed || failed_) return;
  failed_ = true;
  errorNumber_ = errno;
}

void BinaryRecordWriter::ForgetTemporary() {
  records::RemoveListedTemporary(temporaryName_.data(), temporarySlot_);
}

bool BinaryRecordWriter::PutBlock(int lengthByte, std::span<const std::uint8_t> data) {
  if (file_ == nullptr || failed_) return false;
  // An empty record is just two zero length bytes; fwrite is skipped for it.
  NoteFailure(std::fputc(lengthByte, file_) == EOF ||
              (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) ||
              std::fputc(lengthByte, file_) == EOF);
  return !failed_;
}

bool BinaryRecordWriter::WriteRecord(std::span<const std::uint8_t> data) {
  // Exactly 128 remaining bytes still fit a final block, so 256 bytes become lengths 129 and 128,
  // and 300 bytes become 129, 129 and 44.
  while (data.size() > static_cast<std::size_t>(kMaxFinalBlockLength)) {
    if (!PutBlock(kContinuedBlockLength, data.first(kBlockDataCapacity))) return false;
    data = data.subspan(kBlockDataCapacity);
  }
  return PutBlock(static_cast<int>(data.size()), data);
}

bool BinaryRecordWriter::Finish() {
  if (file_ == nullptr) return false;
  if (!failed_) NoteFailure(std::fputc(kEndOfFileLength, file_) == EOF || std::fflush(file_) != 0);
  // The stream is closed even after a failure, and before the rename, so an error that shows up
  // only on closing keeps the earlier file in place.
  NoteFailure(std::fclose(file_) != 0);
  file_ = nullptr;
  if (!failed_) NoteFailure(std::rename(temporaryName_.data(), name_.data()) != 0);
  const bool placed = !failed_;
  if (placed) {
    // The rename has used up the temporary name, so its slot is released without removing a file.
    records::UnlistTemporary(temporarySlot_);
    temporarySlot_ = -1;
  } else {
    ForgetTemporary();
  }
  return placed;
}

void BinaryRecordWriter::Close() {
  // After Finish the stream is null, so the destructor's call does nothing to the file just
  // placed.
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  ForgetTemporary();
}

namespace {

// The four records of a frame, then the end marker and the rename.
bool WriteFrameRecords(BinaryRecordWriter& writer, const DetectorFrame& frame) {
  std::array<std::uint8_t, kFrameTitleBytes> title{};
  title.fill(' ');
  std::copy_n(frame.title.begin(), std::min(frame.title.size(), title.size()), title.begin());

  std::array<std::uint8_t, kFrameRecord2Bytes> record2{};
  EncodeLittleEndianFloat32(frame.detectorTwoThetaDeg, std::span(record2).subspan(kDetectorTwoThetaOffset));

  std::array<std::uint8_t, kChannelCountBytes> channelCount{};
  EncodeLittleEndianInt32(static_cast<std::int32_t>(frame.counts.size()), channelCount);

  // Sized for the largest frame; the caller has already refused more counts than this holds.
  std::array<std::uint8_t, kMaxPatternPoints * kBytesPerCount> countBytes{};
  for (std::size_t i = 0; i < frame.counts.size(); ++i) {
    EncodeLittleEndianInt32(frame.counts[i], std::span(countBytes).subspan(i * kBytesPerCount));
  }

  // Ending record 2 at the offset leaves the two-theta field out entirely, rather than writing it
  // as zero.
  const std::size_t record2Length = frame.hasDetectorTwoTheta ? record2.size() : kDetectorTwoThetaOffset;
  // The first failed write stops the chain before Finish; the writer's destructor then removes the
  // temporary file.
  return writer.WriteRecord(title) && writer.WriteRecord(std::span(record2).first(record2Length)) &&
         writer.WriteRecord(channelCount) &&
         writer.WriteRecord(std::span(countBytes).first(frame.counts.size() * kBytesPerCount)) &&
         writer.Finish();
}

}  // namespace

bool WriteDetectorFrame(std::string_view name, const DetectorFrame& frame, int* errorNumber) {
  if (errorNumber != nullptr) *errorNumber = 0;
  // Refused before anything is created, so errorNumber stays 0 although the result is false.
  if (frame.counts.size() > static_cast<std::size_t>(kMaxPatternPoints)) return false;
  BinaryRecordWriter writer;
  const bool written = writer.Open(name) && WriteFrameRecords(writer, frame);
  if (errorNumber != nullptr) *errorNumber = writer.ErrorNumber();
  return written;
}

}  // namespace input
