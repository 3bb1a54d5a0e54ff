// The whole automatic session on examples/cubic.dat as one process: from the start of stepfit
// --auto, through the start-up dialogue, peak search and every region's runs, to the end of the
// peak table. Each iteration starts the built program in a scratch directory with the replies on
// standard input and waits for it to end. The scratch directory is that of
// bench/scratch_directory.h: a tmpfs unless STEPFIT_BENCH_DIR names another place.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/scratch_directory.h"

#ifndef STEPFIT_BINARY
#error "STEPFIT_BINARY must name the stepfit program"
#endif
#ifndef STEPFIT_SOURCE_DIR
#error "STEPFIT_SOURCE_DIR must name the project's source directory"
#endif

namespace {

// Type 1 with esds, a peak table, no stepping, the default starting fwhm, no asymmetry.
constexpr const char* kReplies = "1\n\ncubic.dat\ny\n1.5406\n0\n\n\n\n";

std::filesystem::path MakeSessionDirectory() {
  const std::filesystem::path directory = bench::MakeScratchDirectory("stepfit-auto-bench");
  if (directory.empty()) return {};
  std::filesystem::copy_file(std::filesystem::path(STEPFIT_SOURCE_DIR) / "examples" / "cubic.dat",
                             directory / "cubic.dat");
  std::ofstream(directory / "replies.txt") << kReplies;
  return directory;
}

// Runs stepfit --auto in the directory; its exit status, or -1 when it did not exit normally.
int RunAutoSession(const std::filesystem::path& directory) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    const int replies = open("replies.txt", O_RDONLY);
    const int transcript = open("/dev/null", O_WRONLY);
    if (replies < 0 || transcript < 0) _exit(127);
    dup2(replies, STDIN_FILENO);
    dup2(transcript, STDOUT_FILENO);
    execl(STEPFIT_BINARY, STEPFIT_BINARY, "--auto", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void BM_AutoSessionOnCubicExample(benchmark::State& state) {
  const std::filesystem::path directory = MakeSessionDirectory();
  if (directory.empty()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  for (auto _ : state) {
    if (RunAutoSession(directory) != 0) {
      state.SkipWithError("stepfit --auto did not end with status 0");
      break;
    }
  }
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_AutoSessionOnCubicExample)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
