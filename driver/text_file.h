// Sequential text files of fixed-column records, one record per line, no control characters.
// Both classes own their FILE* and close it when they go out of scope, so a file is complete on
// every way out, including the unwinding of a fatal input error. C stdio is used because it
// allocates nothing through operator new.
#pragma once

#include <array>
#include <cstdio>
#include <span>
#include <string_view>

#include "driver/record_layout.h"

namespace driver {

inline constexpr std::size_t kMaxFileName = 255;

// Reads one line of a C stream into the buffer without its line end ("\n", and a "\r" before it
// from files made on other systems). A line longer than the buffer keeps its first part and the
// rest is skipped; the length is at most kMaxRecordLength. False at the end of the stream.
bool ReadTextLine(std::FILE* file, std::span<char> buffer, std::size_t& length);

// Reads records from an existing text file.
class TextFileReader : public RecordSource {
 public:
  TextFileReader() = default;
  ~TextFileReader() override { Close(); }
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // Opens the file; false when it does not exist or cannot be read. A name made only of blanks is
  // a file that does not exist. Trailing blanks of the name are dropped.
  bool Open(std::string_view name);
  // Opens the file; a missing file is a fatal input error.
  void OpenOrFail(std::string_view name);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  ReadStatus NextRecord(std::string_view& record) override;
  std::string_view SourceName() const override { return {name_.data(), nameLength_}; }
  int RecordNumber() const override { return recordNumber_; }

 private:
  std::FILE* file_ = nullptr;
  std::array<char, kMaxFileName + 1> name_{};
  std::size_t nameLength_ = 0;
  int recordNumber_ = 0;
  std::array<char, kMaxRecordLength + 2> line_{};
};

// Writes records to a text file.
//  - Replace: the file is created anew (an earlier file of that name is replaced); every record is
//    flushed as it is written, so a listing holds every record written before any way out.
//  - ReplaceWhole: the records go to a temporary file beside it ("name.part"), and Commit renames
//    it over the name, so readers never see a half-written file. Closing without Commit removes
//    the temporary file and leaves any earlier file alone.
class TextFileWriter : public RecordSink {
 public:
  enum class Mode { Replace, ReplaceWhole };
  TextFileWriter() = default;
  ~TextFileWriter() override { Close(); }
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  // False when the file cannot be created.
  bool Open(std::string_view name, Mode mode);
  void OpenOrFail(std::string_view name, Mode mode);
  // ReplaceWhole only: flush, close and rename into place. False when that fails.
  bool Commit();
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  // True once a record could not be written whole (a full disk, a lost device); sticks until the
  // file is opened again.
  bool HasFailed() const { return failed_; }

  void PutRecord(std::string_view record) override;

 private:
  std::FILE* file_ = nullptr;
  Mode mode_ = Mode::Replace;
  bool failed_ = false;
  std::array<char, kMaxFileName + 1> name_{};
  std::array<char, kMaxFileName + 8> partName_{};
};

}  // namespace driver
