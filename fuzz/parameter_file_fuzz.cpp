// Fuzz target of the parameter-file reader. Input: the parameter count (one byte), the count of
// calculated points (two bytes, little-endian), then the file "VORN.PRM;1". Counts beyond the
// capacities, a short file or an unreadable value are fatal input errors naming the file.
#include <cstdint>

#include "fuzz/fuzz_scratch.h"
#include "records/fatal_input_error.h"
#include "refine/parameter_file.h"

namespace {
constexpr const char* kTargetName = "parameter_file_fuzz";
constexpr std::size_t kCountBytes = 3;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static refine::ParameterFileContents contents;
  if (size < kCountBytes) return 0;
  fuzz::EnterScratchDirectory();
  const int parameterCount = data[0];
  const int calculatedCount = data[1] | (data[2] << 8);
  fuzz::WriteScratchFile(refine::kParameterFileName, fuzz::AsText(data + kCountBytes, size - kCountBytes));
  try {
    refine::ReadParameterFile(parameterCount, calculatedCount, contents);
  } catch (const records::FatalInputError& error) {
    fuzz::Check(error.report().find(refine::kParameterFileName) != std::string::npos, kTargetName,
                "fatal report does not name the file");
  }
  return 0;
}
