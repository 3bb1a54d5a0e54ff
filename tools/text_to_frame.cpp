// text-to-frame: turns a two-column text pattern ("two-theta intensity" per line) into a detector
// frame file that stepfit reads as input type 4, so that a frame can be made to try that reader.
//
// The frame holds the intensities as whole counts, channel 1 being the first point; its detector
// two-theta is the first point's two-theta. With the calibration Ch0 = 1 and Deg/Ch = the step,
// which the tool prints (and writes with --calibration), stepfit maps channel i back to
// first + step x (i - 1).
//
// INPUT is read and checked as text-to-pattern and stepfit read a text pattern (input/read_text_pattern). The
// frame and the calibration file are written whole under temporary names beside their names and renamed when
// complete; Ctrl-C, SIGTERM or SIGHUP remove the temporary files, and an output that is not a regular file or
// is INPUT itself is refused.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "input/binary_record_writer.h"
#include "input/pattern_store.h"
#include "records/temporary_files.h"
#include "records/text_file.h"
#include "tools/converter_files.h"

namespace {

constexpr char kProgram[] = "text-to-frame";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;

constexpr char kUsage[] =
    "Usage: text-to-frame [options] INPUT OUTPUT\n"
    "\n"
    "Reads INPUT, a text pattern with one point per line: two-theta (degrees, 0 to 180) and\n"
    "intensity, separated by blanks, tabs, commas or semicolons; a third column (esds, above zero)\n"
    "is read and not used. Blank lines and lines starting with # or ! are skipped, one leading\n"
    "header line of words is allowed, and a UTF-8 byte-order mark is skipped. INPUT is a regular\n"
    "file with lines of at most 1023 characters. The two-theta values must rise in even steps,\n"
    "each within 0.1 % of the median step, as text-to-pattern and stepfit read them. Writes\n"
    "OUTPUT, a detector frame for input type 4 of stepfit: channel i holds the intensity of point\n"
    "i rounded to a whole count, and the detector two-theta is the two-theta of point 1. 2 to\n"
    "15000 points.\n"
    "\n"
    "The calibration that maps the channels back (Ch0 = 1, Deg/Ch = the step) is printed.\n"
    "OUTPUT and FILE are written under temporary names beside them and renamed when complete;\n"
    "one that exists and is not a regular file (a link, a device, a directory), or is INPUT\n"
    "itself, is refused.\n"
    "\n"
    "Options:\n"
    "  --title TEXT          title of the frame (at most 80 characters; default: the INPUT name)\n"
    "  --calibration FILE    also write the calibration to FILE, e.g. psdcalib.cal\n"
    "  --no-detector-angle   leave the detector two-theta out of the frame (stepfit then asks)\n"
    "  --help                show this text\n"
    "\n"
    "Exit status: 0 when OUTPUT was written, 1 when INPUT was refused or a file could not be\n"
    "written, 64 for an unusable command line, 128 + n when ended by signal n.\n";

struct Options {
  std::string input;
  std::string output;
  std::string title;
  std::string calibration;
  bool detectorAngle = true;
  bool help = false;
  std::string error;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--no-detector-angle") {
      options.detectorAngle = false;
    } else if (arg == "--title" && hasValue) {
      options.title = argv[++i];
    } else if (arg == "--calibration" && hasValue) {
      options.calibration = argv[++i];
    } else if (arg.starts_with("--")) {
      options.error = "unknown option or missing value: " + std::string(arg);
    } else {
      files.emplace_back(arg);
    }
  }
  if (options.help || !options.error.empty()) return options;
  if (files.size() != 2) {
    options.error = "expected INPUT and OUTPUT";
    return options;
  }
  options.input = files[0];
  options.output = files[1];
  if (options.title.empty()) options.title = options.input;
  if (options.title.size() > static_cast<std::size_t>(input::kTextLength)) {
    options.error = "the title has more than 80 characters";
  }
  return options;
}

bool ToCounts(const input::TextPattern& pattern, std::vector<std::int32_t>& counts, int& roundedCount) {
  roundedCount = 0;
  for (std::size_t i = 0; i < pattern.intensity.size(); ++i) {
    const double rounded = std::nearbyint(pattern.intensity[i]);
    if (rounded < std::numeric_limits<std::int32_t>::min() ||
        rounded > std::numeric_limits<std::int32_t>::max()) {
      std::fprintf(stderr, "text-to-frame: the intensity of point %zu does not fit a 32-bit count\n", i + 1);
      return false;
    }
    if (rounded != pattern.intensity[i]) ++roundedCount;
    counts.push_back(static_cast<std::int32_t>(rounded));
  }
  return true;
}

// The calibration as one record "Ch0 Deg/Ch", written whole through a temporary file.
bool WriteCalibration(const std::string& name, double stepDeg) {
  records::TextFileWriter file;
  if (!file.Open(name, records::TextFileWriter::Mode::ReplaceWhole)) {
    std::fprintf(stderr, "text-to-frame: %s: cannot create: %s\n", name.c_str(),
                 std::strerror(file.ErrorNumber()));
    return false;
  }
  char record[64];
  std::snprintf(record, sizeof record, "1 %.9g", stepDeg);
  file.PutRecord(record);
  if (!file.Commit()) {
    std::fprintf(stderr, "text-to-frame: %s: cannot write: %s\n", name.c_str(),
                 std::strerror(file.ErrorNumber()));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "text-to-frame: %s\n\n%s", options.error.c_str(), kUsage);
    return kExitUsage;
  }
  records::InstallEndingSignalHandlers();
  input::TextPattern pattern;
  std::vector<std::int32_t> counts;
  int roundedCount = 0;
  const std::string outputs[] = {options.output, options.calibration};
  if (!converter::ReadInputPattern(kProgram, options.input, outputs, pattern) ||
      !ToCounts(pattern, counts, roundedCount)) {
    return kExitFailure;
  }
  const float detectorTwoThetaDeg = static_cast<float>(pattern.twoThetaDeg[0]);
  const input::DetectorFrame frame{options.title, detectorTwoThetaDeg, counts, options.detectorAngle};
  int errorNumber = 0;
  if (!input::WriteDetectorFrame(options.output, frame, &errorNumber)) {
    std::fprintf(stderr, "text-to-frame: %s: cannot write: %s\n", options.output.c_str(),
                 std::strerror(errorNumber));
    return kExitFailure;
  }
  if (!options.calibration.empty() && !WriteCalibration(options.calibration, pattern.stepDeg)) {
    return kExitFailure;
  }
  if (roundedCount > 0)
    std::fprintf(stderr, "text-to-frame: %d intensities rounded to whole counts\n", roundedCount);
  std::printf("%s: %zu channels, detector two-theta %.9g\n", options.output.c_str(), counts.size(),
              static_cast<double>(detectorTwoThetaDeg));
  std::printf("calibration: Ch0 = 1, Deg/Ch = %.9g\n", pattern.stepDeg);
  return 0;
}
