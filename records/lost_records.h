// Records that the listings could not take, counted per file while the program runs and reported
// when it ends, so that a lost result never looks like success.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "records/text_file.h"

namespace records {

// Files whose losses are kept: the results listing and the peak table, with room to spare.
inline constexpr int kMaxFilesWithLosses = 4;

struct LostRecords {
  struct FileLosses {
    std::array<char, kMaxFileName + 1> name{};
    int recordCount = 0;
  };
  std::array<FileLosses, kMaxFilesWithLosses> files{};
  int fileCount = 0;
};

// Adds the records the file has lost since it was opened; a file that lost none is not noted.
void NoteLostRecords(LostRecords& lost, const TextFileWriter& file);
bool AnyRecordsLost(const LostRecords& lost);
// The report line of file `index` (from 0): "**** 3 records could not be written to VORN.out;1
// and are missing from it ****". Returns its length; the text is NUL-terminated.
std::size_t LostRecordsReport(const LostRecords& lost, int index, std::span<char> text);

}  // namespace records
