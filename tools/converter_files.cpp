#include "tools/converter_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "driver/records/file_open.h"

namespace converter {
namespace {

void Say(std::string_view program, const std::string& name, const std::string& reason) {
  std::fprintf(stderr, "%.*s: %s: %s\n", static_cast<int>(program.size()), program.data(), name.c_str(),
               reason.c_str());
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::FILE* OpenInput(std::string_view program, const std::string& name) {
  int failure = 0;
  std::FILE* file = records::OpenRegularFileForReading(name.c_str(), "r", &failure);
  if (file == nullptr) Say(program, name, std::string("cannot open: ") + records::ReadFailureText(failure));
  return file;
}

bool OutputMayBeReplaced(std::string_view program, const std::string& output, std::FILE* input,
                         const std::string& inputName) {
  struct stat standing {};
  if (stat(output.c_str(), &standing) != 0) return true;  // free; a creation that fails says why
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

}  // namespace converter
