// Preloaded into a converter by the signal tests: the Nth rename of a temporary file (name with
// ".part-"; N from STEPFIT_TEST_PAUSE_AT_RENAME, default 1) writes "paused at rename" to standard
// output and waits there for a signal, so that the signal comes at a known point, while the
// temporary file exists. Every other rename goes on to the C library's.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kMarker[] = "paused at rename\n";

int PauseAtRename() {
  const char* value = std::getenv("STEPFIT_TEST_PAUSE_AT_RENAME");
  return value == nullptr ? 1 : std::atoi(value);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static int temporaryRenames = 0;
  if (std::strstr(from, ".part-") != nullptr && ++temporaryRenames == PauseAtRename()) {
    if (write(STDOUT_FILENO, kMarker, sizeof kMarker - 1) < 0) _exit(126);
    for (;;) pause();
  }
  using Rename = int (*)(const char*, const char*);
  static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return next(from, to);
}
