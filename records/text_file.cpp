#include "records/text_file.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "records/fatal_input_error.h"
#include "records/file_open.h"
#include "records/temporary_files.h"

namespace records {
namespace {

// Names come from A80 replies: trailing blanks are not part of the name.
std::string_view WithoutTrailingBlanks(std::string_view name) {
  const std::size_t last = name.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : name.substr(0, last + 1);
}

// Copies the name into a NUL-terminated buffer and returns 0; when it is empty, holds a NUL or
// does not fit, returns the system's reason (ENOENT, EINVAL, ENAMETOOLONG) and leaves length alone.
template <std::size_t N>
int CopyName(std::string_view name, std::array<char, N>& buffer, std::size_t& length) {
  name = WithoutTrailingBlanks(name);
  if (name.empty()) return ENOENT;
  if (name.find('\0') != std::string_view::npos) return EINVAL;
  if (name.size() >= N) return ENAMETOOLONG;
  std::copy(name.begin(), name.end(), buffer.begin());
  buffer[name.size()] = '\0';
  length = name.size();
  return 0;
}

constexpr char kLineEnd = '\n';

// Writes all of the bytes at the offset (offset < 0: at the file's position). False, with errno
// set, when the system takes less; a write that takes nothing counts as a full disk.
bool WriteAllAt(int fd, std::string_view record, bool withLineEnd, off_t offset) {
  const std::size_t total = record.size() + (withLineEnd ? 1 : 0);
  std::size_t done = 0;
  while (done < total) {
    iovec parts[2];
    int partCount = 0;
    if (done < record.size()) {
      parts[partCount++] = {const_cast<char*>(record.data() + done), record.size() - done};
    }
    if (withLineEnd) parts[partCount++] = {const_cast<char*>(&kLineEnd), 1};
    const ssize_t written = offset < 0 ? writev(fd, parts, partCount)
                                       : pwritev(fd, parts, partCount, offset + static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool ReadTextLine(std::FILE* file, std::span<char> buffer, std::size_t& length) {
  // Byte by byte rather than fgets: a NUL byte inside a line must not hide where the line ends.
  // The program has one thread, so the stream's lock is not taken per byte.
  const std::size_t capacity = std::min(buffer.size(), kMaxRecordLength + 1);
  length = 0;
  int c = getc_unlocked(file);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = getc_unlocked(file)) {
    if (length < capacity) buffer[length++] = static_cast<char>(c);
  }
  if (length > 0 && buffer[length - 1] == '\r') --length;
  length = std::min(length, kMaxRecordLength);
  return true;
}

bool TextFileReader::Open(std::string_view name) {
  Close();
  recordNumber_ = 0;
  nameLength_ = 0;
  openFailure_ = CopyName(name, name_, nameLength_);
  if (openFailure_ != 0) return false;
  file_ = OpenRegularFileForReading(name_.data(), "r", &openFailure_);
  return file_ != nullptr;
}

void TextFileReader::OpenOrFail(std::string_view name) {
  if (Open(name)) return;
  if (openFailure_ == ENOENT) throw FatalInputError(InputFault::MissingFile, WithoutTrailingBlanks(name));
  throw FatalInputError(InputFault::UnreadableFile, WithoutTrailingBlanks(name),
                        ReadFailureText(openFailure_));
}

void TextFileReader::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

ReadStatus TextFileReader::NextRecord(std::string_view& record) {
  std::size_t length = 0;
  if (file_ == nullptr || !ReadTextLine(file_, line_, length)) return ReadStatus::EndOfInput;
  ++recordNumber_;
  record = std::string_view(line_.data(), length);
  return ReadStatus::Ok;
}

bool TextFileWriter::Open(std::string_view name, Mode mode) {
  Close();
  mode_ = mode;
  failed_ = false;
  lostRecords_ = 0;
  wholeRecordsEnd_ = 0;
  bufferedBytes_ = 0;
  nameLength_ = 0;
  errorNumber_ = CopyName(name, name_, nameLength_);
  if (errorNumber_ != 0) return false;
  return CreateFile();
}

// A new file under a unique temporary name; in Replace mode it takes the name at once. The ending
// signals wait until the temporary is on the list that their handler clears.
bool TextFileWriter::CreateFile() {
  const EndingSignalsHeld held;
  fd_ = CreateListedTemporary(Name(), temporaryName_.data(), temporaryName_.size(), temporarySlot_);
  if (fd_ < 0) {
    errorNumber_ = errno;
    return false;
  }
  if (mode_ == Mode::ReplaceWhole) return true;
  if (rename(temporaryName_.data(), name_.data()) != 0) {
    errorNumber_ = errno;
    DiscardTemporary();
    return false;
  }
  UnlistTemporary(temporarySlot_);
  temporarySlot_ = -1;
  return true;
}

void TextFileWriter::DiscardTemporary() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  RemoveListedTemporary(temporaryName_.data(), temporarySlot_);
}

void TextFileWriter::OpenOrFail(std::string_view name, Mode mode) {
  if (!Open(name, mode)) {
    throw UnwritableFileError(WithoutTrailingBlanks(name), "cannot be created", errorNumber_);
  }
}

bool TextFileWriter::Commit() { return Finish() && PutInPlace(); }

void TextFileWriter::CommitOrFail() {
  if (!Commit()) throw UnwritableFileError(Name(), "cannot be written", errorNumber_);
}

bool TextFileWriter::Finish() {
  if (fd_ < 0 || mode_ != Mode::ReplaceWhole) {
    if (errorNumber_ == 0) errorNumber_ = EBADF;
    return false;
  }
  if (!failed_ && !FlushBuffer()) NoteFailure();
  if (close(fd_) != 0 && !failed_) NoteFailure();
  fd_ = -1;
  if (failed_) {
    RemoveListedTemporary(temporaryName_.data(), temporarySlot_);
    return false;
  }
  finished_ = true;
  return true;
}

bool TextFileWriter::PutInPlace() {
  if (!finished_) {
    if (errorNumber_ == 0) errorNumber_ = EBADF;
    return false;
  }
  finished_ = false;
  if (rename(temporaryName_.data(), name_.data()) != 0) {
    NoteFailure();
    RemoveListedTemporary(temporaryName_.data(), temporarySlot_);
    return false;
  }
  UnlistTemporary(temporarySlot_);
  temporarySlot_ = -1;
  return true;
}

void CommitPairOrFail(TextFileWriter& first, TextFileWriter& second) {
  const bool firstWhole = first.Finish();
  const bool secondWhole = second.Finish();
  if (!firstWhole || !secondWhole) {
    first.Close();
    second.Close();
    const TextFileWriter& failed = firstWhole ? second : first;
    throw UnwritableFileError(failed.Name(), "cannot be written", failed.ErrorNumber());
  }
  if (!first.PutInPlace()) {
    second.Close();
    throw UnwritableFileError(first.Name(), "cannot be written", first.ErrorNumber());
  }
  if (!second.PutInPlace())
    throw UnwritableFileError(second.Name(), "cannot be written", second.ErrorNumber());
}

void TextFileWriter::Close() {
  if (finished_) {
    finished_ = false;
    RemoveListedTemporary(temporaryName_.data(), temporarySlot_);
  }
  if (fd_ < 0) return;
  if (mode_ == Mode::ReplaceWhole) {
    DiscardTemporary();
    return;
  }
  WriteGatheredRecords();
  // A cut that failed after a lost record is tried once more, so the file ends with a whole record.
  if (failed_) ftruncate(fd_, wholeRecordsEnd_);
  close(fd_);
  fd_ = -1;
}

void TextFileWriter::NoteFailure() {
  failed_ = true;
  errorNumber_ = errno;
}

void TextFileWriter::PutRecord(std::string_view record) {
  if (fd_ < 0) return;
  if (mode_ == Mode::ReplaceWhole) {
    PutBufferedRecord(record);
  } else if (groupDepth_ > 0) {
    GatherRecord(record);
  } else {
    PutWholeRecord(record);
  }
}

void TextFileWriter::BeginGroup() {
  if (groupDepth_++ == 0 && fd_ >= 0 && mode_ == Mode::Replace) groupSignalsHeld_.emplace();
}

void TextFileWriter::EndGroup() {
  if (groupDepth_ == 0 || --groupDepth_ > 0) return;
  if (fd_ >= 0 && mode_ == Mode::Replace) WriteGatheredRecords();
  groupSignalsHeld_.reset();
}

// Replace: the record and its line end go to the system at once, at the end of the whole records,
// with the ending signals held so that their handler never finds half a record in the file.
void TextFileWriter::PutWholeRecord(std::string_view record) {
  const EndingSignalsHeld held;
  WriteWholeRecord(record);
}

// Replace, the ending signals held: one record whole at the end of the whole records, or the file
// cut back there and the record counted as lost.
void TextFileWriter::WriteWholeRecord(std::string_view record) {
  if (WriteAllAt(fd_, record, true, wholeRecordsEnd_)) {
    wholeRecordsEnd_ += static_cast<off_t>(record.size() + 1);
    return;
  }
  NoteFailure();
  ++lostRecords_;
  ftruncate(fd_, wholeRecordsEnd_);
}

// Replace, in a group: the record joins the gathered ones; a full buffer is written out first, and
// a record larger than the buffer goes to the system on its own.
void TextFileWriter::GatherRecord(std::string_view record) {
  const std::size_t recordBytes = record.size() + 1;
  if (bufferedBytes_ + recordBytes > buffer_.size()) WriteGatheredRecords();
  if (recordBytes > buffer_.size()) return WriteWholeRecord(record);
  std::copy(record.begin(), record.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(bufferedBytes_));
  buffer_[bufferedBytes_ + record.size()] = kLineEnd;
  bufferedBytes_ += recordBytes;
}

// Replace, the ending signals held: the gathered records in one call at the end of the whole
// records. When the system takes less, the file is cut back there and the records are written one
// by one, so that the file keeps whole records only and each record not written is counted.
void TextFileWriter::WriteGatheredRecords() {
  const std::string_view gathered(buffer_.data(), bufferedBytes_);
  bufferedBytes_ = 0;
  if (gathered.empty()) return;
  if (WriteAllAt(fd_, gathered, false, wholeRecordsEnd_)) {
    wholeRecordsEnd_ += static_cast<off_t>(gathered.size());
    return;
  }
  ftruncate(fd_, wholeRecordsEnd_);
  for (std::size_t start = 0; start < gathered.size();) {
    const std::size_t end = gathered.find(kLineEnd, start);
    WriteWholeRecord(gathered.substr(start, end - start));
    start = end + 1;
  }
}

// ReplaceWhole: records gather in the buffer; after a failure nothing more is written.
void TextFileWriter::PutBufferedRecord(std::string_view record) {
  if (failed_) {
    ++lostRecords_;
    return;
  }
  const std::size_t recordBytes = record.size() + 1;
  if (bufferedBytes_ + recordBytes > buffer_.size() && !FlushBuffer()) {
    NoteFailure();
    ++lostRecords_;
    return;
  }
  if (recordBytes > buffer_.size()) {
    if (!WriteAllAt(fd_, record, true, -1)) {
      NoteFailure();
      ++lostRecords_;
    }
    return;
  }
  std::copy(record.begin(), record.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(bufferedBytes_));
  buffer_[bufferedBytes_ + record.size()] = kLineEnd;
  bufferedBytes_ += recordBytes;
}

bool TextFileWriter::FlushBuffer() {
  const bool written = WriteAllAt(fd_, std::string_view(buffer_.data(), bufferedBytes_), false, -1);
  bufferedBytes_ = 0;
  return written;
}

}  // namespace records
