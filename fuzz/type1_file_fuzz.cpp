// Fuzz target of the type-1 (Korbet) reader: the input is the file, written to the scratch
// directory and read with and without esds. The reader may refuse the header; it never stores
// more than 15000 points, and always a multiple of ten.
#include <cstdint>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/pattern_checks.h"
#include "input/read_type1_file.h"
#include "records/text_file.h"

namespace {

constexpr const char* kTargetName = "type1_file_fuzz";
constexpr const char* kPatternFile = "korbet.dat";
constexpr int kValuesPerRecord = 10;

void ReadOnce(bool fileHasEsds) {
  static input::PatternStore pattern;
  pattern.pointCount = 0;
  fuzz::QuietConsole console("");
  records::TextFileReader file;
  fuzz::Check(file.Open(kPatternFile), kTargetName, "pattern file cannot be opened");
  input::ReadType1File(console.console(), file, fileHasEsds, pattern);
  fuzz::Check(!file.IsOpen(), kTargetName, "file left open");
  fuzz::CheckPointCount(pattern, kTargetName);
  fuzz::Check(pattern.pointCount % kValuesPerRecord == 0, kTargetName, "point count not a multiple of ten");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterScratchDirectory();
  fuzz::WriteScratchFile(kPatternFile, fuzz::AsText(data, size));
  ReadOnce(true);
  ReadOnce(false);
  return 0;
}
