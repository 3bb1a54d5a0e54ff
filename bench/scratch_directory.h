// Where the benchmarks that write files do their work: in memory by default, so that they time
// the program and not the disk's writeback. The base is the directory that STEPFIT_BENCH_DIR
// names (a disk, to time the files as a user's disk takes them), else /dev/shm (tmpfs) when it
// can be written, else the temporary directory. Each benchmark makes fresh directories there and
// removes them at the end; the first one made says on standard error where they are and whether
// that is a tmpfs.
#pragma once

#include <filesystem>
#include <string_view>

namespace bench {

// The environment variable that names a base directory instead of /dev/shm.
inline constexpr const char* kScratchBaseVariable = "STEPFIT_BENCH_DIR";

// A fresh directory "BASE/PREFIX-XXXXXX"; empty when it cannot be made (the reason is on standard
// error).
std::filesystem::path MakeScratchDirectory(std::string_view prefix);

}  // namespace bench
