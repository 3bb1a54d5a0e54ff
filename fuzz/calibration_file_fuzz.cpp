// Fuzz target of the channel calibration file "psdcalib.cal": the input is the file. Reading it
// never fails the program: what can be read stands, and the rest stays 0.
#include <cstdint>

#include "fuzz/fuzz_scratch.h"
#include "input/calibration_file.h"

namespace {
constexpr const char* kTargetName = "calibration_file_fuzz";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterScratchDirectory();
  fuzz::WriteScratchFile("psdcalib.cal", fuzz::AsText(data, size));
  input::ReaderState readers;
  readers.channelAxis = 1;
  readers.channelZero = 7.0f;
  readers.degreesPerChannel = 7.0f;
  fuzz::Check(input::ReadCalibrationFile(input::kCalibrationFileName, readers), kTargetName,
              "calibration file not found");
  fuzz::Check(readers.channelAxis == 0, kTargetName, "channel axis kept with a calibration file");
  fuzz::Check(readers.channelZero != 7.0f || readers.degreesPerChannel != 7.0f || size > 0, kTargetName,
              "an empty file left earlier values");
  return 0;
}
