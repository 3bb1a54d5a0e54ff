#include "tools/converter_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input/pattern_store.h"
#include "records/file_open.h"

namespace converter {
namespace {

void Say(std::string_view program, const std::string& name, const std::string& reason) {
  std::fprintf(stderr, "%.*s: %s: %s\n", static_cast<int>(program.size()), program.data(), name.c_str(),
               reason.c_str());
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the output name may be replaced: nothing stands there (a creation that fails says
// why), or a regular file that is not the open input. A link is refused whatever it points to:
// /dev/stdout is one, to the terminal, a pipe or the file the output was redirected to.
bool OutputMayBeReplaced(std::string_view program, const std::string& output, std::FILE* input,
                         const std::string& inputName) {
  struct stat standing {};
  if (lstat(output.c_str(), &standing) != 0) return true;
  if (S_ISLNK(standing.st_mode)) {
    Say(program, output, "is a link; it is left as it is");
    return false;
  }
  if (!S_ISREG(standing.st_mode)) {
    Say(program, output, "exists and is not a regular file; it is left as it is");
    return false;
  }
  struct stat read {};
  if (fstat(fileno(input), &read) == 0 && SameFile(standing, read)) {
    Say(program, output, "is the input " + inputName + " itself; it is left as it is");
    return false;
  }
  return true;
}

bool ReadPattern(std::string_view program, std::FILE* file, const std::string& name,
                 input::TextPattern& pattern) {
  auto fault = input::ReadTextPattern(file, input::kMaxPatternPoints, pattern);
  if (std::ferror(file)) {
    Say(program, name, std::string("cannot read: ") + std::strerror(errno));
    return false;
  }
  if (!fault) fault = input::CheckEvenRisingSteps(pattern);
  if (fault) Say(program, name + " line " + std::to_string(fault->lineNumber), fault->message);
  return !fault;
}

}  // namespace

bool ReadInputPattern(std::string_view program, const std::string& input,
                      std::span<const std::string> outputs, input::TextPattern& pattern) {
  int failure = 0;
  std::FILE* file = records::OpenRegularFileForReading(input.c_str(), "r", &failure);
  if (file == nullptr) {
    Say(program, input, std::string("cannot open: ") + records::ReadFailureText(failure));
    return false;
  }
  bool usable = true;
  for (const std::string& output : outputs) {
    if (usable && !output.empty()) usable = OutputMayBeReplaced(program, output, file, input);
  }
  usable = usable && ReadPattern(program, file, input, pattern);
  std::fclose(file);
  return usable;
}

}  // namespace converter
