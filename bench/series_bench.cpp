// A series of generated patterns fitted by one stepfit --auto --out DIR FILE... process: patterns
// per second on one worker (--jobs 1) and on every core the benchmark may use (its affinity; pin it
// with taskset -c to choose them). The patterns (every family of bench/synthetic_patterns.h in
// turn, kSeriesLength of them) are written once for all the runs, as input type 1 with esds, into the scratch
// directory of bench/scratch_directory.h: a tmpfs unless STEPFIT_BENCH_DIR names another place.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/scratch_directory.h"
#include "bench/synthetic_patterns.h"

#ifndef STEPFIT_BINARY
#error "STEPFIT_BINARY must name the stepfit program"
#endif

namespace {

constexpr int kSeriesLength = 240;
constexpr int kAllCores = 0;  // the benchmark's argument for "every core available"

struct SeriesFiles {
  std::filesystem::path directory;
  std::vector<std::string> names;
};

SeriesFiles WriteSeries() {
  SeriesFiles series{bench::MakeScratchDirectory("stepfit-series-bench"), {}};
  if (series.directory.empty()) return series;
  const std::vector<bench::FamilyInfo>& families = bench::SyntheticFamilies();
  for (int i = 0; i < kSeriesLength; ++i) {
    const auto pattern =
        bench::GeneratePattern(families[static_cast<std::size_t>(i) % families.size()].name, i);
    const std::string name = "pattern" + std::to_string(i + 1) + ".dat";
    if (!pattern || !bench::WriteType1File(*pattern, (series.directory / name).string()).empty()) return {};
    series.names.push_back(name);
  }
  return series;
}

int CoresAvailable() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  return sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
}

// Runs the whole series in one stepfit process; its exit status, or -1 when it did not exit.
int RunSeries(const SeriesFiles& series, int jobs) {
  std::vector<std::string> arguments = {STEPFIT_BINARY, "--auto", "--out",
                                        "runs",         "--jobs", std::to_string(jobs)};
  arguments.insert(arguments.end(), series.names.begin(), series.names.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int nothing = open("/dev/null", O_RDWR);
    if (chdir(series.directory.c_str()) != 0 || nothing < 0) _exit(127);
    dup2(nothing, STDIN_FILENO);
    dup2(nothing, STDOUT_FILENO);
    execv(STEPFIT_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Written once for every benchmark and repetition; removed at the end of main.
SeriesFiles& TheSeries() {
  static SeriesFiles series = WriteSeries();
  return series;
}

void BM_SeriesOfGeneratedPatterns(benchmark::State& state) {
  const SeriesFiles& series = TheSeries();
  if (series.names.empty()) {
    state.SkipWithError("the series cannot be written");
    return;
  }
  const int jobs = state.range(0) == kAllCores ? CoresAvailable() : static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Status 2 is a pattern that failed; the series still ran to its end.
    const int status = RunSeries(series, jobs);
    if (status != 0 && status != 2) {
      state.SkipWithError("the series did not run to its end");
      break;
    }
  }
  state.counters["workers"] = jobs;
  state.counters["patterns_per_s"] =
      benchmark::Counter(static_cast<double>(kSeriesLength) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SeriesOfGeneratedPatterns)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(kAllCores)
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
