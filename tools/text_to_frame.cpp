// text-to-frame: turns a two-column text pattern ("two-theta intensity" per line) into a detector
// frame file that stepfit reads as input type 4, so that a frame can be made to try that reader.
//
// The frame holds the intensities as whole counts, channel 1 being the first point; its detector
// two-theta is the first point's two-theta. With the calibration Ch0 = 1 and Deg/Ch = the step,
// which the tool prints (and writes with --calibration), stepfit maps channel i back to
// first + step x (i - 1).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "input/binary_record_writer.h"
#include "input/pattern_store.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;
constexpr int kMaxLineLength = 1024;
// Steps may differ from the mean step by this fraction of it (rounding in the text file).
constexpr double kStepTolerance = 1.0e-3;

constexpr char kUsage[] =
    "Usage: text-to-frame [options] INPUT OUTPUT\n"
    "\n"
    "Reads INPUT, a text pattern with one point per line: two-theta (degrees) and intensity,\n"
    "separated by blanks. Empty lines and lines beginning with # are skipped. The two-theta values\n"
    "must rise or fall in even steps. Writes OUTPUT, a detector frame for input type 4 of stepfit:\n"
    "channel i holds the intensity of point i rounded to a whole count, and the detector two-theta\n"
    "is the two-theta of point 1. At most 15000 points.\n"
    "\n"
    "The calibration that maps the channels back (Ch0 = 1, Deg/Ch = the step) is printed.\n"
    "\n"
    "Options:\n"
    "  --title TEXT          title of the frame (at most 80 characters; default: the INPUT name)\n"
    "  --calibration FILE    also write the calibration to FILE, e.g. psdcalib.cal\n"
    "  --no-detector-angle   leave the detector two-theta out of the frame (stepfit then asks)\n"
    "  --help                show this text\n";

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

struct Pattern {
  std::vector<double> twoThetaDeg;
  std::vector<double> intensity;
};

bool IsSkipped(const char* line) {
  const char* first = line + std::strspn(line, " \t\r\n");
  return *first == '\0' || *first == '#';
}

// Parses "two-theta intensity" with nothing else on the line.
bool ParsePoint(const char* line, double& twoThetaDeg, double& intensity) {
  char* end = nullptr;
  errno = 0;
  twoThetaDeg = std::strtod(line, &end);
  if (end == line) return false;
  const char* rest = end;
  intensity = std::strtod(rest, &end);
  if (end == rest || errno == ERANGE) return false;
  return end[std::strspn(end, " \t\r\n")] == '\0' && std::isfinite(twoThetaDeg) && std::isfinite(intensity);
}

bool ReadPattern(const std::string& name, Pattern& pattern) {
  std::FILE* file = std::fopen(name.c_str(), "r");
  if (file == nullptr) {
    std::fprintf(stderr, "text-to-frame: cannot open %s: %s\n", name.c_str(), std::strerror(errno));
    return false;
  }
  char line[kMaxLineLength + 2];
  bool ok = true;
  for (int lineNumber = 1; ok && std::fgets(line, sizeof line, file) != nullptr; ++lineNumber) {
    double twoThetaDeg = 0.0;
    double intensity = 0.0;
    if (std::strchr(line, '\n') == nullptr && !std::feof(file)) {
      std::fprintf(stderr, "text-to-frame: %s line %d: longer than %d characters\n", name.c_str(), lineNumber,
                   kMaxLineLength);
      ok = false;
    } else if (IsSkipped(line)) {
      continue;
    } else if (!ParsePoint(line, twoThetaDeg, intensity)) {
      std::fprintf(stderr, "text-to-frame: %s line %d: expected two numbers, two-theta and intensity\n",
                   name.c_str(), lineNumber);
      ok = false;
    } else if (pattern.twoThetaDeg.size() == static_cast<std::size_t>(input::kMaxPatternPoints)) {
      std::fprintf(stderr, "text-to-frame: %s: more than %d points\n", name.c_str(),
                   input::kMaxPatternPoints);
      ok = false;
    } else {
      pattern.twoThetaDeg.push_back(twoThetaDeg);
      pattern.intensity.push_back(intensity);
    }
  }
  std::fclose(file);
  if (ok && pattern.twoThetaDeg.size() < 2) {
    std::fprintf(stderr, "text-to-frame: %s: fewer than two points\n", name.c_str());
    ok = false;
  }
  return ok;
}

// The mean step, when every step is within the tolerance of it and not zero.
bool EvenStep(const Pattern& pattern, double& stepDeg) {
  const std::size_t count = pattern.twoThetaDeg.size();
  stepDeg = (pattern.twoThetaDeg[count - 1] - pattern.twoThetaDeg[0]) / static_cast<double>(count - 1);
  if (stepDeg == 0.0) return false;
  for (std::size_t i = 1; i < count; ++i) {
    const double step = pattern.twoThetaDeg[i] - pattern.twoThetaDeg[i - 1];
    if (std::fabs(step - stepDeg) > kStepTolerance * std::fabs(stepDeg)) {
      std::fprintf(stderr, "text-to-frame: the step between points %zu and %zu is %g, not about %g\n", i,
                   i + 1, step, stepDeg);
      return false;
    }
  }
  return true;
}

bool ToCounts(const Pattern& pattern, std::vector<std::int32_t>& counts, int& roundedCount) {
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

bool WriteCalibration(const std::string& name, double stepDeg) {
  std::FILE* file = std::fopen(name.c_str(), "w");
  if (file == nullptr) {
    std::fprintf(stderr, "text-to-frame: cannot create %s: %s\n", name.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fprintf(file, "1 %.9g\n", stepDeg) > 0;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) std::fprintf(stderr, "text-to-frame: cannot write %s\n", name.c_str());
  return written && closed;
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
  Pattern pattern;
  double stepDeg = 0.0;
  std::vector<std::int32_t> counts;
  int roundedCount = 0;
  if (!ReadPattern(options.input, pattern) || !EvenStep(pattern, stepDeg) ||
      !ToCounts(pattern, counts, roundedCount)) {
    return kExitFailure;
  }
  const float detectorTwoThetaDeg = static_cast<float>(pattern.twoThetaDeg[0]);
  const input::DetectorFrame frame{options.title, detectorTwoThetaDeg, counts, options.detectorAngle};
  if (!input::WriteDetectorFrame(options.output, frame)) {
    std::fprintf(stderr, "text-to-frame: cannot write %s\n", options.output.c_str());
    return kExitFailure;
  }
  if (!options.calibration.empty() && !WriteCalibration(options.calibration, stepDeg)) return kExitFailure;
  if (roundedCount > 0)
    std::fprintf(stderr, "text-to-frame: %d intensities rounded to whole counts\n", roundedCount);
  std::printf("%s: %zu channels, detector two-theta %.9g\n", options.output.c_str(), counts.size(),
              static_cast<double>(detectorTwoThetaDeg));
  std::printf("calibration: Ch0 = 1, Deg/Ch = %.9g\n", stepDeg);
  return 0;
}
