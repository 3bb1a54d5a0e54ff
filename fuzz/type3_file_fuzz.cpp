// Fuzz target of the type-3 (T9K raw data) reader: the input is cut in two files, read one after
// the other into one store as the start-up dialogue joins them. A header that cannot be read is a
// fatal input error naming the file; the store never holds more than 15000 points, and a second
// file never takes points away.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/pattern_checks.h"
#include "input/read_type3_file.h"
#include "records/fatal_input_error.h"
#include "records/text_file.h"

namespace {

constexpr const char* kTargetName = "type3_file_fuzz";
constexpr const char* kFileNames[] = {"scan1.dat", "scan2.dat"};

// False when the file ended the reading with a fatal input error.
bool ReadOneFile(const char* name, input::PatternStore& pattern, input::ReaderState& readers) {
  fuzz::QuietConsole console("");
  records::TextFileReader file;
  fuzz::Check(file.Open(name), kTargetName, "pattern file cannot be opened");
  const int countBefore = pattern.pointCount;
  try {
    input::ReadType3File(console.console(), file, pattern, readers);
  } catch (const records::FatalInputError& error) {
    fuzz::Check(error.report().find(name) != std::string::npos, kTargetName,
                "fatal report does not name the file");
    return false;
  }
  fuzz::Check(!file.IsOpen(), kTargetName, "file left open");
  fuzz::Check(pattern.pointCount >= countBefore, kTargetName, "a file took points away");
  fuzz::CheckPointCount(pattern, kTargetName);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static input::PatternStore pattern;
  fuzz::EnterScratchDirectory();
  // The first byte says where the first file ends.
  const std::string_view text = fuzz::AsText(data, size);
  const std::size_t firstLength = size == 0 ? 0 : (size - 1) * data[0] / 255;
  const std::string_view body = text.substr(size == 0 ? 0 : 1);
  fuzz::WriteScratchFile(kFileNames[0], body.substr(0, firstLength));
  fuzz::WriteScratchFile(kFileNames[1], body.substr(firstLength));
  pattern.pointCount = 0;
  input::ReaderState readers;
  if (ReadOneFile(kFileNames[0], pattern, readers)) ReadOneFile(kFileNames[1], pattern, readers);
  return 0;
}
