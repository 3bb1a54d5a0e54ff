// Sequential text files of fixed-column records, one record per line, no control characters.
// Both classes own their file and close it when they go out of scope, so a file is complete on
// every way out, including the unwinding of a fatal input error. Reading goes through C stdio,
// writing through the system's descriptors into fixed buffers: neither allocates through
// operator new.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

#include "records/file_open.h"
#include "records/record_layout.h"
#include "records/temporary_files.h"

namespace records {

inline constexpr std::size_t kMaxFileName = 255;

// Reads one line of a C stream into the buffer without its line end ("\n", and a "\r" before it
// from files made on other systems). A line longer than the buffer, however long, keeps its first
// part and the rest is read past up to its line end, as the layouts ignore columns beyond their
// last item; the length is at most kMaxRecordLength. False only at the end of the stream.
bool ReadTextLine(std::FILE* file, std::span<char> buffer, std::size_t& length);

// Reads records from an existing text file.
class TextFileReader : public RecordSource {
 public:
  TextFileReader() = default;
  ~TextFileReader() override { Close(); }
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // Opens the file; false when it does not exist, cannot be read or is not a regular file (a
  // directory, a device, a named pipe). A name made only of blanks is a file that does not exist.
  // Trailing blanks of the name are dropped.
  bool Open(std::string_view name);
  // Opens the file; a file that cannot be opened is a fatal input error, which tells a missing
  // file from one that cannot be read (a directory, a device, no permission) and gives the reason.
  void OpenOrFail(std::string_view name);
  // Why the last Open failed (see OpenRegularFileForReading); 0 after one that succeeded.
  int OpenFailure() const { return openFailure_; }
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
  int openFailure_ = 0;
  std::array<char, kMaxRecordLength + 2> line_{};
};

// Writes records to a text file. The file is always a new regular file created beside the name
// under a unique temporary name and renamed over the name: a link standing at the name is
// replaced (what it points to stays untouched), and no open for writing follows a link.
//  - Replace: the new file takes the name at Open, and each record is written to the system at
//    once, whole or not at all: when the system takes only part of it (a full disk, a file-size
//    limit), the file is cut back to the end of the last whole record and the record is counted
//    as lost; later records are still tried, each on its own line. A listing thus holds every
//    record written before any way out, and only whole records. The records of a group gather
//    in the buffer, with the ending signals held from its beginning to its end, and go to the
//    system in one call when it ends (a group larger than the buffer in one call per buffer);
//    when the system takes less, the file is cut back to the end of the whole records before the
//    group and the group's records are tried one by one, as records outside a group are.
//  - ReplaceWhole: the records go to the temporary file, and Commit renames it over the name, so
//    readers never see a half-written file. Closing without Commit removes the temporary file and
//    leaves any earlier file alone. Commit is Finish (write out and close) then PutInPlace
//    (rename), which CommitPairOrFail takes apart to put two files in place only when both are
//    whole.
class TextFileWriter : public RecordSink {
 public:
  enum class Mode { Replace, ReplaceWhole };
  TextFileWriter() = default;
  ~TextFileWriter() override { Close(); }
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  // False when the file cannot be created; ErrorNumber() then says why.
  bool Open(std::string_view name, Mode mode);
  // As Open; a file that cannot be created is a fatal error naming the file and the reason.
  void OpenOrFail(std::string_view name, Mode mode);
  // ReplaceWhole only: write out, close and rename into place. False when a record could not be
  // written or the file cannot be put in place; the temporary file is then removed.
  bool Commit();
  // As Commit; a failure is a fatal error naming the file and the reason.
  void CommitOrFail();
  // ReplaceWhole only, the two steps of Commit. Finish writes out and closes the temporary file,
  // which keeps its temporary name; PutInPlace then renames it over the name. Each returns false
  // when its step fails, and the temporary file is then removed. Closing a finished file that was
  // not put in place removes the temporary file.
  bool Finish();
  bool PutInPlace();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // True once a record could not be written whole (a full disk, a lost device); sticks until the
  // file is opened again.
  bool HasFailed() const { return failed_; }
  // Records that could not be written since the file was opened.
  int LostRecordCount() const { return lostRecords_; }
  // errno of the last failure to create, write or put the file in place; 0 when none.
  int ErrorNumber() const { return errorNumber_; }
  // The name given to Open, without trailing blanks.
  std::string_view Name() const { return {name_.data(), nameLength_}; }

  void PutRecord(std::string_view record) override;
  void BeginGroup() override;
  void EndGroup() override;

 private:
  static constexpr std::size_t kBufferBytes = 4096;

  bool CreateFile();
  void NoteFailure();
  void PutWholeRecord(std::string_view record);
  void WriteWholeRecord(std::string_view record);
  void GatherRecord(std::string_view record);
  void WriteGatheredRecords();
  void PutBufferedRecord(std::string_view record);
  bool FlushBuffer();
  void DiscardTemporary();

  int fd_ = -1;
  Mode mode_ = Mode::Replace;
  bool failed_ = false;
  int lostRecords_ = 0;
  int errorNumber_ = 0;
  off_t wholeRecordsEnd_ = 0;  // Replace: bytes of the file that hold whole records
  int temporarySlot_ = -1;     // in the list that an ending signal clears
  bool finished_ = false;      // ReplaceWhole: the temporary file is whole and closed, not yet in place
  std::array<char, kMaxFileName + 1> name_{};
  std::size_t nameLength_ = 0;
  std::array<char, kMaxFileName + kTemporarySuffixLength + 1> temporaryName_{};
  std::array<char, kBufferBytes> buffer_{};  // records not yet written: ReplaceWhole, or a group
  std::size_t bufferedBytes_ = 0;
  int groupDepth_ = 0;
  std::optional<EndingSignalsHeld> groupSignalsHeld_;  // Replace: while a group is open
};

// Finishes both files (ReplaceWhole) and puts them in place only when both are whole: when
// either cannot be written, neither is renamed, both temporaries are removed and the earlier pair
// stays. A failure is a fatal error naming the file and the reason. The first file is put in place
// first; should the rename of the second then fail, the first is already in place.
void CommitPairOrFail(TextFileWriter& first, TextFileWriter& second);

}  // namespace records
