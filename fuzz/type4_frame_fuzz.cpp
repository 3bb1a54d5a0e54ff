// Fuzz target of the whole type-4 reader with its dialogue: calibration file, frame question,
// detector question. Input: one flag byte (bit 0: a calibration file exists), one byte giving the
// calibration file's length, the calibration text, then the frame bytes. The console answers the
// calibration question (when there is no file), names the frame, gives a detector two-theta and
// then ends, so a frame that is refused ends in a fatal input error at the end of input.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/pattern_checks.h"
#include "input/calibration_file.h"
#include "input/read_type4_frame.h"
#include "records/fatal_input_error.h"

namespace {

constexpr const char* kTargetName = "type4_frame_fuzz";
constexpr const char* kFrameFile = "frame.frm";
constexpr std::uint8_t kCalibrationPresent = 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static input::PatternStore pattern;
  if (size < 2) return 0;
  fuzz::EnterScratchDirectory();
  const bool calibrationPresent = (data[0] & kCalibrationPresent) != 0;
  const std::string_view rest = fuzz::AsText(data + 2, size - 2);
  const std::string_view calibration = rest.substr(0, data[1]);
  const std::string_view frame = rest.substr(calibration.size());
  if (calibrationPresent) {
    fuzz::WriteScratchFile("psdcalib.cal", calibration);
  } else {
    std::remove("psdcalib.cal");
  }
  fuzz::WriteScratchFile(kFrameFile, frame);

  pattern.pointCount = 0;
  input::ReaderState readers;
  fuzz::QuietConsole console(calibrationPresent ? "frame.frm\n30\n"
                                                : "       512      0.01\nframe.frm\n30\n");
  try {
    input::ReadType4Frame(console.console(), pattern, readers);
  } catch (const records::FatalInputError&) {
    // Damaged title, no K, or the end of the replies after a refused frame.
  }
  fuzz::CheckPointCount(pattern, kTargetName);
  return 0;
}
