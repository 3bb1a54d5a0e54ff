// text-to-pattern: converts a plain text pattern (.xy, .xye, .csv: two-theta, intensity and an
// optional esd per line) into an input-type-1 file that stepfit reads as it stands.
//
// OUT is written whole or not at all: the records go to a temporary file beside it, which is
// renamed over OUT once complete; Ctrl-C, SIGTERM or SIGHUP remove the temporary file. A pattern
// that cannot be converted is refused with one line naming the file and the line, and OUT is left
// as it was; so is an OUT that is not a regular file or is IN itself.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "input/pattern_store.h"
#include "input/read_text_pattern.h"
#include "input/write_type1_file.h"
#include "records/temporary_files.h"
#include "records/text_file.h"
#include "tools/converter_files.h"

namespace {

constexpr char kProgram[] = "text-to-pattern";
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 64;

constexpr char kUsage[] =
    "usage: text-to-pattern [--no-esd] IN OUT\n"
    "\n"
    "Converts IN, a text pattern with one point per line (two-theta in degrees, intensity and an\n"
    "optional esd, separated by blanks, tabs, commas or semicolons), into OUT, a pattern of input\n"
    "type 1 for stepfit. Lines starting with # or ! are comments, blank lines are skipped, and one\n"
    "leading header line of words is allowed; a UTF-8 byte-order mark is skipped. The two-theta\n"
    "values lie within 0 to 180 degrees and rise in even steps (each within 0.1 % of the median\n"
    "step), and esds are above zero; 2 to 15000 points. IN is a regular file with lines of at most\n"
    "1023 characters. The start and step that the 8 columns of the header hold must place every\n"
    "point within 0.1 step of its two-theta.\n"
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
    "OUT is written under a temporary name beside it and renamed when complete. An OUT that\n"
    "exists and is not a regular file (a link, a device, a directory), or is IN itself, is\n"
    "refused.\n"
    "\n"
    "Exit status: 0 when OUT was written, 1 when IN was refused or OUT could not be written,\n"
    "64 for an unusable command line, 128 + n when ended by signal n (130 Ctrl-C, 143 SIGTERM,\n"
    "129 SIGHUP).\n";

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

// Reads and checks IN, refusing an OUT that must not be replaced; false when refused (said why).
bool ReadPattern(const Options& options, input::TextPattern& pattern) {
  const std::string outputs[] = {options.output};
  return converter::ReadInputPattern(kProgram, options.input, outputs, pattern);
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
  records::InstallEndingSignalHandlers();
  input::TextPattern pattern;
  if (!ReadPattern(options, pattern)) return kExitRefused;
  if (!WritePattern(options, pattern)) return kExitRefused;
  Report(options, pattern);
  return 0;
}
