/*
 * Reads text files record by record and writes them in one of two ways. A reader hands out views
 * into its own line buffer and counts records from 1. A writer in Replace mode writes straight to
 * the named file and flushes each record, while in ReplaceWhole mode it fills a ".part" file that
 * takes the real name only through Commit. Closing without Commit therefore drops the new contents
 * and leaves an earlier file as it was.
 */
#include "driver/text_file.h"

#include <sys/stat.h>

#include <algorithm>

#include "driver/fatal_input_error.h"

namespace driver {
namespace {

// Names come from A80 replies: trailing blanks are not part of the name.
std::string_view WithoutTrailingBlanks(std::string_view name) {
  const std::size_t last = name.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : name.substr(0, last + 1);
}

// Copies the name into a NUL-terminated buffer; false when it is empty or does not fit.
template <std::size_t N>
bool CopyName(std::string_view name, std::array<char, N>& buffer, std::size_t& length) {
  name = WithoutTrailingBlanks(name);
  // One place is kept for the closing NUL, so a buffer of 81 holds names of up to 80 characters. A
  // NUL inside the name is refused because fopen would stop there and open a different file.
  if (name.empty() || name.size() >= N || name.find('\0') != std::string_view::npos) return false;
  std::copy(name.begin(), name.end(), buffer.begin());
  buffer[name.size()] = '\0';
  length = name.size();
  return true;
}

// Opening a directory for reading can succeed, and it would then pass for an empty file. A failing
// fstat counts as no directory.
bool IsDirectory(std::FILE* file) {
  struct stat status {};
  return fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool ReadTextLine(std::FILE* file, std::span<char> buffer, std::size_t& length) {
  // Byte by byte rather than fgets: a NUL byte inside a line must not hide where the line ends.
  // The program has one thread, so the stream's lock is not taken per byte.
  const std::size_t capacity = std::min(buffer.size(), kMaxRecordLength + 1);
  length = 0;
  int c = getc_unlocked(file);
  // False only when not a single byte is left: an empty line gives true with length 0, and a last
  // line without a newline still counts.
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
  if (!CopyName(name, name_, nameLength_)) {
    nameLength_ = 0;
    return false;
  }
  file_ = std::fopen(name_.data(), "r");
  if (file_ != nullptr && IsDirectory(file_)) Close();
  return file_ != nullptr;
}

void TextFileReader::OpenOrFail(std::string_view name) {
  if (!Open(name)) throw FatalInputError(InputFault::MissingFile, WithoutTrailingBlanks(name));
}

void TextFileReader::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

ReadStatus TextFileReader::NextRecord(std::string_view& record) {
  std::size_t length = 0;
  if (file_ == nullptr || !ReadTextLine(file_, line_, length)) return ReadStatus::EndOfInput;
  ++recordNumber_;
  // The view points into line_, so it holds only until the next record is read.
  record = std::string_view(line_.data(), length);
  return ReadStatus::Ok;
}

bool TextFileWriter::Open(std::string_view name, Mode mode) {
  Close();
  mode_ = mode;
  failed_ = false;
  std::size_t nameLength = 0;
  if (!CopyName(name, name_, nameLength)) return false;
  if (mode == Mode::Replace) {
    file_ = std::fopen(name_.data(), "w");
    return file_ != nullptr;
  }
  static constexpr std::string_view kPartSuffix = ".part";
  // "a.csv" becomes "a.csv.part", with the NUL at index 5 + 5 = 10. Being in the same directory as
  // the target, the file can simply be renamed.
  std::copy(name_.begin(), name_.begin() + nameLength, partName_.begin());
  std::copy(kPartSuffix.begin(), kPartSuffix.end(), partName_.begin() + nameLength);
  partName_[nameLength + kPartSuffix.size()] = '\0';
  file_ = std::fopen(partName_.data(), "w");
  return file_ != nullptr;
}

void TextFileWriter::OpenOrFail(std::string_view name, Mode mode) {
  if (!Open(name, mode)) {
    throw FatalInputError(InputFault::MissingFile, WithoutTrailingBlanks(name), "cannot be created");
  }
}

bool TextFileWriter::Commit() {
  if (file_ == nullptr || mode_ != Mode::ReplaceWhole) return false;
  // Earlier write errors stay set in the stream, so this one check covers all records. The result
  // of fclose counts too, because a write error may show only there.
  const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!written || !closed) {
    std::remove(partName_.data());
    return false;
  }
  return std::rename(partName_.data(), name_.data()) == 0;
}

void TextFileWriter::Close() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  // The file was not committed, so its unfinished contents are removed.
  if (mode_ == Mode::ReplaceWhole) std::remove(partName_.data());
}

void TextFileWriter::PutRecord(std::string_view record) {
  if (file_ == nullptr) return;
  const bool written =
      std::fwrite(record.data(), 1, record.size(), file_) == record.size() && std::fputc('\n', file_) != EOF;
  // Replace mode hands each record to the system at once; ReplaceWhole leaves the flush to Commit.
  // A failure is remembered in failed_ until the next Open.
  const bool flushed = mode_ != Mode::Replace || std::fflush(file_) == 0;
  if (!written || !flushed) failed_ = true;
}

}  // namespace driver
