// text-to-pattern: converts a plain text pattern (.xy, .xye, .csv: two-theta, intensity and an
// optional esd per line) into an input-type-1 file that stepfit reads as it stands.
//
// OUT is written whole or not at all: the records go to a temporary file beside it, which is
// renamed over OUT once complete. A pattern that cannot be converted is refused with one line
// naming the file and the line, and OUT is left as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/records/text_file.h"
#include "input/pattern_store.h"
#include "input/read_text_pattern.h"
#include "input/write_type1_file.h"

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 64;

constexpr char kUsage[] =
    "usage: text-to-pattern [--no-esd] IN OUT\n"
    "\n"
    "Converts IN, a text pattern with one point per line (two-theta in degrees, intensity and an\n"
    "optional esd, separated by blanks, tabs, commas or semicolons), into OUT, a pattern of input\n"
    "type 1 for stepfit. Lines starting with # or ! are comments, blank lines are skipped, and one\n"
    "leading header line of words is allowed. The two-theta values must rise in even steps (each\n"
    "within 0.1 % of the median step); 2 to 15000 points.\n"
    "\n"
    "The title of OUT is IN's first comment, or IN's file name when it has none. OUT carries esds:\n"
    "the third column, or sqrt(max(intensity, 1)) when there is none; answer yes to stepfit's esd\n"
    "question. Input type 1 holds records of ten points: when the point count is not a multiple\n"
    "of ten, stepfit reads points of zero intensity after the last one to fill the last record.\n"
    "\n"
    "  --no-esd   write no esds (answer no to stepfit's esd question; stepfit then weights each\n"
    "             point by its intensity)\n"
    "  --help     show this text\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 when IN was refused or OUT could not be written,\n"
    "64 for an unusable command line.\n";

struct Options {
  std::string input;
  std::string output;
  bool withEsds = true;
  bool help = false;
  std::string error;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--no-esd") {
      options.withEsds = false;
    } else if (arg.starts_with("-") && arg != "-") {
      options.error = "unknown option " + std::string(arg);
      return options;
    } else {
      files.emplace_back(arg);
    }
  }
  if (!options.help && files.size() != 2) {
    options.error = "expected IN and OUT";
    return options;
  }
  if (files.size() == 2) {
    options.input = files[0];
    options.output = files[1];
  }
  return options;
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void Refuse(const std::string& file, const input::TextPatternFault& fault) {
  std::fprintf(stderr, "text-to-pattern: %s line %d: %s\n", file.c_str(), fault.lineNumber,
               fault.message.c_str());
}

// Reads and checks IN; false when it was refused (the message has been written).
bool ReadPattern(const std::string& name, input::TextPattern& pattern) {
  std::ifstream file(name, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "text-to-pattern: %s: cannot open: %s\n", name.c_str(), std::strerror(errno));
    return false;
  }
  auto fault = input::ReadTextPattern(file, input::kMaxPatternPoints, pattern);
  if (!fault && file.bad()) {
    std::fprintf(stderr, "text-to-pattern: %s: cannot read: %s\n", name.c_str(), std::strerror(errno));
    return false;
  }
  if (!fault) fault = input::CheckEvenRisingSteps(pattern);
  if (fault) Refuse(name, *fault);
  return !fault;
}

// Writes OUT whole; false when the pattern was refused or OUT could not be written.
bool WritePattern(const Options& options, const input::TextPattern& pattern) {
  const std::string title =
      pattern.firstComment.empty() ? std::string(BaseName(options.input)) : pattern.firstComment;
  if (options.output.size() > records::kMaxFileName) {
    std::fprintf(stderr, "text-to-pattern: %s: name longer than %zu characters\n", options.output.c_str(),
                 records::kMaxFileName);
    return false;
  }
  records::TextFileWriter out;
  if (!out.Open(options.output, records::TextFileWriter::Mode::ReplaceWhole)) {
    std::fprintf(stderr, "text-to-pattern: %s: cannot create: %s\n", options.output.c_str(),
                 std::strerror(out.ErrorNumber()));
    return false;
  }
  const input::Type1Esds esds = options.withEsds ? input::Type1Esds::FromPattern : input::Type1Esds::None;
  if (const auto fault = input::WriteType1Pattern(out, pattern, title, esds)) {
    Refuse(options.input, *fault);
    return false;  // the temporary file is removed when out closes
  }
  if (!out.Commit()) {
    std::fprintf(stderr, "text-to-pattern: %s: cannot write: %s\n", options.output.c_str(),
                 std::strerror(out.ErrorNumber()));
    return false;
  }
  return true;
}

void Report(const Options& options, const input::TextPattern& pattern) {
  const int pointCount = static_cast<int>(pattern.twoThetaDeg.size());
  std::printf("%s: %d points, %.8g to %.8g degrees in steps of %.8g, %s\n", options.output.c_str(),
              pointCount, pattern.twoThetaDeg.front(), pattern.twoThetaDeg.back(), pattern.stepDeg,
              options.withEsds ? "with esds" : "without esds");
  const int padding = input::Type1PaddingPoints(pointCount);
  if (padding > 0) {
    std::printf("note: stepfit reads %d points of zero intensity after the last one (records of ten)\n",
                padding);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "text-to-pattern: %s\n\n%s", options.error.c_str(), kUsage);
    return kExitUsage;
  }
  input::TextPattern pattern;
  if (!ReadPattern(options.input, pattern)) return kExitRefused;
  if (!WritePattern(options, pattern)) return kExitRefused;
  Report(options, pattern);
  return 0;
}
