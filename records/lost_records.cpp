/*
 * Copies a writer's name and loss count into a fixed table and later formats one report line per
 * table entry, so the report itself no longer needs the writer.
 */
#include "records/lost_records.h"

#include <algorithm>
#include <cstdio>

namespace records {

void NoteLostRecords(LostRecords& lost, const TextFileWriter& file) {
  if (file.LostRecordCount() == 0 || lost.fileCount >= kMaxFilesWithLosses) return;
  LostRecords::FileLosses& entry = lost.files[lost.fileCount++];
  const std::string_view name = file.Name();
  // A longer name is cut so that the terminating NUL still fits.
  const std::size_t length = std::min(name.size(), entry.name.size() - 1);
  std::copy_n(name.begin(), length, entry.name.begin());
  entry.name[length] = '\0';
  entry.recordCount = file.LostRecordCount();
}

bool AnyRecordsLost(const LostRecords& lost) { return lost.fileCount > 0; }

std::size_t LostRecordsReport(const LostRecords& lost, int index, std::span<char> text) {
  const LostRecords::FileLosses& entry = lost.files[index];
  const int length = std::snprintf(text.data(), text.size(),
                                   "**** %d record%s could not be written to %s and %s missing from it ****",
                                   entry.recordCount, entry.recordCount == 1 ? "" : "s", entry.name.data(),
                                   entry.recordCount == 1 ? "is" : "are");
  // snprintf returns the length the whole line would have had, so a line cut by a 40-byte text
  // counts as 39.
  return length < 0 ? 0 : std::min(static_cast<std::size_t>(length), text.size() - 1);
}

}  // namespace records
