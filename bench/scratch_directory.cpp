/*
 * Picks a base directory, creates a uniquely named directory in it and reports the location on
 * standard error. The choice is made afresh on each call, while the report appears only after the
 * first success.
 */
#include "bench/scratch_directory.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace bench {
namespace {

// statfs's f_type of a tmpfs.
constexpr long kTmpfsMagic = 0x01021994;

std::filesystem::path ScratchBase() {
  // An empty value counts as unset. A named directory is not tested here; if it is unusable,
  // creating the scratch directory fails and reports why.
  if (const char* named = std::getenv(kScratchBaseVariable); named != nullptr && named[0] != '\0')
    return named;
  const std::filesystem::path memory = "/dev/shm";
  std::error_code error;
  if (std::filesystem::is_directory(memory, error) && access(memory.c_str(), W_OK) == 0) return memory;
  return std::filesystem::temp_directory_path(error);
}

bool IsTmpfs(const std::filesystem::path& directory) {
  // The struct keyword is needed because the function statfs hides the type of the same name.
  struct statfs status {};
  return statfs(directory.c_str(), &status) == 0 && static_cast<long>(status.f_type) == kTmpfsMagic;
}

// Says once per program where the scratch directories are and whether they are in memory.
void AnnounceBase(const std::filesystem::path& base) {
  static bool announced = false;
  if (announced) return;
  announced = true;
  if (IsTmpfs(base)) {
    std::fprintf(stderr, "scratch directories in %s (tmpfs; %s=DIR works in DIR instead)\n", base.c_str(),
                 kScratchBaseVariable);
  } else {
    std::fprintf(stderr, "scratch directories in %s (not a tmpfs: the disk's writeback is timed too)\n",
                 base.c_str());
  }
}

}  // namespace

std::filesystem::path MakeScratchDirectory(std::string_view prefix) {
  const std::filesystem::path base = ScratchBase();
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
  // afterwards holds the path returned below.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "scratch directory: cannot make %s: %s\n", pattern.c_str(), std::strerror(errno));
    return {};
  }
  AnnounceBase(base);
  return pattern;
}

}  // namespace bench
