// Fuzz target of the type-2 (GSAS) reader: the input is the file. An unreadable record or an
// early end is a fatal input error naming the file; otherwise at most 15000 points are stored.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/pattern_checks.h"
#include "input/read_type2_file.h"
#include "records/fatal_input_error.h"
#include "records/text_file.h"

namespace {

constexpr const char* kTargetName = "type2_file_fuzz";
constexpr const char* kPatternFile = "gsas.dat";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static input::PatternStore pattern;
  fuzz::EnterScratchDirectory();
  fuzz::WriteScratchFile(kPatternFile, fuzz::AsText(data, size));
  pattern.pointCount = 0;
  records::TextFileReader file;
  fuzz::Check(file.Open(kPatternFile), kTargetName, "pattern file cannot be opened");
  try {
    input::ReadType2File(file, pattern);
    fuzz::Check(!file.IsOpen(), kTargetName, "file left open");
  } catch (const records::FatalInputError& error) {
    fuzz::Check(error.report().find(kPatternFile) != std::string::npos, kTargetName,
                "fatal report does not name the file");
  }
  fuzz::CheckPointCount(pattern, kTargetName);
  return 0;
}
