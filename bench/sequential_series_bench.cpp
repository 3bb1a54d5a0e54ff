// The generated thermal expansion of bench/thermal_series.h, 200 patterns of 3001 points, fitted by
// one stepfit --auto process: --sequential (each pattern from the one before, on one worker) against
// the same patterns each fitted afresh on one worker (--jobs 1). Patterns per second. The patterns
// are written once for all the runs, as input type 1 with esds, into the scratch directory of
// bench/scratch_directory.h: a tmpfs unless STEPFIT_BENCH_DIR names another place.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/scratch_directory.h"
#include "bench/thermal_series.h"

#ifndef STEPFIT_BINARY
#error "STEPFIT_BINARY must name the stepfit program"
#endif

extern char** environ;

namespace {

enum class Start { Sequential = 0, Afresh = 1 };

struct ThermalSeriesFiles {
  std::filesystem::path directory;
  std::vector<std::string> paths;
};

ThermalSeriesFiles WriteThermalSeries() {
  ThermalSeriesFiles series{bench::MakeScratchDirectory("stepfit-sequential-bench"), {}};
  if (series.directory.empty()) return series;
  const bench::ThermalSeriesPlan plan;
  for (int i = 0; i < plan.patternCount; ++i) {
    const std::string path = (series.directory / bench::ThermalSeriesFileName(i)).string();
    if (!bench::WriteType1File(bench::ThermalSeriesPattern(plan, i).pattern, path).empty()) return {};
    series.paths.push_back(path);
  }
  return series;
}

// Written once for every benchmark and repetition; removed at the end of main.
ThermalSeriesFiles& TheSeries() {
  static ThermalSeriesFiles series = WriteThermalSeries();
  return series;
}

// One stepfit over the whole series, its output to /dev/null; its exit status, -1 when it did not
// exit.
int FitSeries(const ThermalSeriesFiles& series, Start start) {
  const std::string out = (series.directory / "runs").string();
  std::vector<std::string> arguments = {STEPFIT_BINARY, "--auto", "--out", out};
  if (start == Start::Sequential) {
    arguments.push_back("--sequential");
  } else {
    arguments.insert(arguments.end(), {"--jobs", "1"});
  }
  arguments.insert(arguments.end(), series.paths.begin(), series.paths.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, STEPFIT_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void BM_ThermalExpansionSeries(benchmark::State& state) {
  const ThermalSeriesFiles& series = TheSeries();
  if (series.paths.empty()) {
    state.SkipWithError("the series cannot be written");
    return;
  }
  const Start start = static_cast<Start>(state.range(0));
  for (auto _ : state) {
    if (FitSeries(series, start) != 0) {
      state.SkipWithError("the series did not end with status 0");
      break;
    }
  }
  state.counters["patterns_per_s"] =
      benchmark::Counter(static_cast<double>(series.paths.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThermalExpansionSeries)
    ->ArgName("afresh")
    ->Arg(static_cast<int>(Start::Sequential))
    ->Arg(static_cast<int>(Start::Afresh))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!TheSeries().directory.empty()) std::filesystem::remove_all(TheSeries().directory);
  return 0;
}
