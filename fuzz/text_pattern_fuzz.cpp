// Fuzz target of the plain text pattern reader and the type-1 writer that text-to-pattern chains:
// the input is the text file. A text that is accepted is written as input type 1 with esds, and
// the type-1 reader must read back every point with the intensity and esd given (within what 8
// columns show), the first two-theta, and zero intensities for the padding of the last record.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "input/read_text_pattern.h"
#include "input/read_type1_file.h"
#include "input/write_type1_file.h"
#include "records/text_file.h"

namespace {

constexpr const char* kTargetName = "text_pattern_fuzz";
constexpr const char* kPatternFile = "converted.dat";

// A value written in 8 columns keeps at least 6 significant digits or 6 decimals.
bool ReadsBackAs(float read, double given) {
  return std::fabs(static_cast<double>(read) - given) <= 1.0e-5 * std::fabs(given) + 1.0e-6;
}

void CheckReadBack(const input::TextPattern& text) {
  static input::PatternStore pattern;
  pattern.pointCount = 0;
  fuzz::QuietConsole console("");
  records::TextFileReader file;
  fuzz::Check(file.Open(kPatternFile), kTargetName, "converted file cannot be opened");
  fuzz::Check(input::ReadType1File(console.console(), file, true, pattern), kTargetName,
              "the header of the converted file cannot be read");
  const int count = static_cast<int>(text.intensity.size());
  const int read = count + input::Type1PaddingPoints(count);
  fuzz::Check(
      pattern.pointCount == read || (read > input::kMaxPatternPoints - 10 && pattern.pointCount == 15000),
      kTargetName, "point count read back differs");
  const double toleranceDeg =
      input::kStepToleranceFraction * text.stepDeg + 1.0e-6 * std::fabs(text.twoThetaDeg[0]);
  fuzz::Check(std::fabs(pattern.twoThetaDeg[1] - text.twoThetaDeg[0]) <= toleranceDeg, kTargetName,
              "first two-theta read back differs");
  for (int i = 1; i <= count && i <= pattern.pointCount; ++i) {
    fuzz::Check(ReadsBackAs(pattern.intensity[i], text.intensity[i - 1]), kTargetName,
                "intensity read back differs");
    const double esd = text.esd.empty() ? input::CountingEsd(text.intensity[i - 1]) : text.esd[i - 1];
    fuzz::Check(ReadsBackAs(pattern.esd[i], esd), kTargetName, "esd read back differs");
  }
  for (int i = count + 1; i <= pattern.pointCount; ++i) {
    fuzz::Check(pattern.intensity[i] == 0.0f, kTargetName, "padding point not zero");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterScratchDirectory();
  std::string bytes(fuzz::AsText(data, size));
  std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "r");
  if (stream == nullptr) return 0;
  input::TextPattern text;
  const bool refused = input::ReadTextPattern(stream, input::kMaxPatternPoints, text).has_value();
  std::fclose(stream);
  if (refused) return 0;
  if (input::CheckEvenRisingSteps(text)) return 0;
  records::TextFileWriter out;
  fuzz::Check(out.Open(kPatternFile, records::TextFileWriter::Mode::Replace), kTargetName,
              "cannot create the file");
  const bool written = !input::WriteType1Pattern(out, text, "fuzz", input::Type1Esds::FromPattern);
  out.Close();
  if (written) CheckReadBack(text);
  return 0;
}
