// A series of generated patterns fitted by one stepfit --auto --out DIR FILE... process: patterns
// per second on one worker (--jobs 1) and on every core the benchmark may use (its affinity; pin it
// with taskset -c to choose them), their ratio, and the memory of the workers early and late in
// the series. The patterns (every family of bench/synthetic_patterns.h in turn, drawn at one point
// count) are written once for all the runs, as input type 1 with esds, into the scratch directory
// of bench/scratch_directory.h, and the series writes its outputs there too: a tmpfs unless
// STEPFIT_BENCH_DIR names another place.
//   series_bench [--series_patterns=N] [--series_points=N] [Google Benchmark options]
// The defaults are the long series, 10,000 patterns of 3,000 points; --series_patterns=300 is a
// quick check. A compute-only reference (every process drawing patterns in memory, no files, no
// shared state) shows what speed-up the cores give to work that shares nothing: the ceiling a
// series can reach on this machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/scratch_directory.h"
#include "bench/synthetic_patterns.h"

#ifndef STEPFIT_BINARY
#error "STEPFIT_BINARY must name the stepfit program"
#endif

namespace {

constexpr int kAllCores = 0;  // the benchmark's argument for "every core available"
constexpr int kLongSeriesPatterns = 10'000;
constexpr int kPointsPerPattern = 3'000;
constexpr char kPatternsOption[] = "--series_patterns=";
constexpr char kPointsOption[] = "--series_points=";
// The workers' memory is looked at this often; "early" and "late" are the first and the last
// tenth of a run's time.
constexpr auto kMemorySamplePeriod = std::chrono::milliseconds(5);
constexpr double kEarlyLateFraction = 0.1;

struct SeriesSize {
  int patterns = kLongSeriesPatterns;
  int points = kPointsPerPattern;
};

SeriesSize& TheSize() {
  static SeriesSize size;
  return size;
}

// Takes the series' own options out of argv; false, said on standard error, for a bad value.
bool TakeSeriesOptions(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    int* value = argument.starts_with(kPatternsOption) ? &TheSize().patterns
                 : argument.starts_with(kPointsOption) ? &TheSize().points
                                                       : nullptr;
    if (value == nullptr) {
      argv[kept++] = argv[i];
      continue;
    }
    *value = std::atoi(argument.data() + argument.find('=') + 1);
    if (*value < 1) {
      std::fprintf(stderr, "series_bench: %s needs a positive number\n", argv[i]);
      return false;
    }
  }
  argc = kept;
  return true;
}

struct SeriesFiles {
  std::filesystem::path directory;
  std::vector<std::string> names;
};

std::string PatternName(int index) { return "pattern" + std::to_string(index + 1) + ".dat"; }

// Writes the patterns index, index + stride, ...; empty, or what went wrong first.
std::string WriteEveryStrideth(const SeriesSize& size, const std::filesystem::path& directory, int index,
                               int stride) {
  const std::vector<bench::FamilyInfo>& families = bench::SyntheticFamilies();
  for (int i = index; i < size.patterns; i += stride) {
    const std::string& family = families[static_cast<std::size_t>(i) % families.size()].name;
    const auto pattern = bench::GeneratePatternOfPoints(family, i, size.points);
    if (!pattern) return family + ": no such family";
    const std::string fault = bench::WriteType1File(*pattern, (directory / PatternName(i)).string());
    if (!fault.empty()) return fault;
  }
  return {};
}

int CoresAvailable() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  return sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
}

// The patterns are drawn and written by one process per core (a process, since the file writer
// keeps one table of its temporaries per process): 10,000 take minutes on one.
SeriesFiles WriteSeries(const SeriesSize& size) {
  SeriesFiles series{bench::MakeScratchDirectory("stepfit-series-bench"), {}};
  if (series.directory.empty()) return series;
  const int writers = CoresAvailable();
  std::vector<pid_t> children;
  std::fflush(nullptr);
  for (int w = 0; w < writers; ++w) {
    const pid_t child = fork();
    if (child == 0) {
      const std::string fault = WriteEveryStrideth(size, series.directory, w, writers);
      if (!fault.empty()) std::fprintf(stderr, "series_bench: %s\n", fault.c_str());
      std::fflush(nullptr);
      _exit(fault.empty() ? 0 : 1);
    }
    if (child > 0) children.push_back(child);
  }
  bool written = static_cast<int>(children.size()) == writers;
  for (const pid_t child : children) {
    int status = 0;
    written = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && written;
  }
  if (!written) return series;  // no names: the runs are skipped, the directory removed
  for (int i = 0; i < size.patterns; ++i) series.names.push_back(PatternName(i));
  std::fprintf(stderr, "series_bench: %d patterns of %d points in %s\n", size.patterns, size.points,
               series.directory.c_str());
  return series;
}

pid_t StartSeries(const SeriesFiles& series, int jobs) {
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
  return child;
}

// ---- The workers' memory ----

// A "VmRSS:" or "VmHWM:" line of /proc/PID/status, in kB; 0 when the process has gone.
struct ProcessMemory {
  long residentKb = 0;
  long peakResidentKb = 0;
};

ProcessMemory MemoryOf(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  ProcessMemory memory;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) memory.residentKb = std::atol(line.c_str() + 6);
    if (line.starts_with("VmHWM:")) memory.peakResidentKb = std::atol(line.c_str() + 6);
  }
  return memory;
}

// The largest peak resident size of any worker (a child of the series' process) seen in the first
// and the last tenth of a run, and over the whole run.
struct WorkerMemory {
  long earlyPeakKb = 0;
  long latePeakKb = 0;
  long peakKb = 0;
};

struct MemorySample {
  double seconds = 0.0;
  long peakKb = 0;  // the largest VmHWM among the workers alive at that moment
};

long LargestWorkerPeakKb(pid_t series) {
  const std::string self = std::to_string(series);
  std::ifstream children("/proc/" + self + "/task/" + self + "/children");
  long largest = 0;
  for (std::string pid; children >> pid;) largest = std::max(largest, MemoryOf(pid).peakResidentKb);
  return largest;
}

WorkerMemory Summarise(const std::vector<MemorySample>& samples) {
  WorkerMemory memory;
  if (samples.empty()) return memory;
  const double endSeconds = samples.back().seconds;
  for (const MemorySample& sample : samples) {
    memory.peakKb = std::max(memory.peakKb, sample.peakKb);
    if (sample.seconds <= kEarlyLateFraction * endSeconds)
      memory.earlyPeakKb = std::max(memory.earlyPeakKb, sample.peakKb);
    if (sample.seconds >= (1.0 - kEarlyLateFraction) * endSeconds)
      memory.latePeakKb = std::max(memory.latePeakKb, sample.peakKb);
  }
  return memory;
}

// Samples the workers' memory until the series has ended; its exit status, or -1 when it did not
// exit.
int WatchSeries(pid_t series, WorkerMemory& memory) {
  std::atomic<bool> ended = false;
  std::vector<MemorySample> samples;
  std::thread sampler([&] {
    const auto start = std::chrono::steady_clock::now();
    while (!ended) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const long peakKb = LargestWorkerPeakKb(series);
      if (peakKb > 0) samples.push_back({seconds, peakKb});
      std::this_thread::sleep_for(kMemorySamplePeriod);
    }
  });
  int status = 0;
  const bool exited = waitpid(series, &status, 0) == series && WIFEXITED(status);
  ended = true;
  sampler.join();
  memory = Summarise(samples);
  return exited ? WEXITSTATUS(status) : -1;
}

// ---- The runs and their summary ----

// Written at the first run, once for every benchmark and repetition; removed at the end of main.
std::optional<SeriesFiles>& WrittenSeries() {
  static std::optional<SeriesFiles> series;
  return series;
}

const SeriesFiles& TheSeries() {
  if (!WrittenSeries()) WrittenSeries() = WriteSeries(TheSize());
  return *WrittenSeries();
}

// Seconds of every run, by the number of workers, for the summary at the end.
std::map<int, std::vector<double>>& RunSeconds() {
  static std::map<int, std::vector<double>> seconds;
  return seconds;
}

void BM_SeriesOfGeneratedPatterns(benchmark::State& state) {
  const SeriesFiles& series = TheSeries();
  if (series.names.empty()) {
    state.SkipWithError("the series cannot be written");
    return;
  }
  const int jobs = state.range(0) == kAllCores ? CoresAvailable() : static_cast<int>(state.range(0));
  WorkerMemory memory;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Status 2 is a pattern that failed; the series still ran to its end.
    const int status = WatchSeries(StartSeries(series, jobs), memory);
    if (status != 0 && status != 2) {
      state.SkipWithError("the series did not run to its end");
      break;
    }
    RunSeconds()[jobs].push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double patterns = static_cast<double>(series.names.size());
  state.counters["workers"] = jobs;
  state.counters["patterns_per_s"] =
      benchmark::Counter(patterns * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["worker_early_kB"] = static_cast<double>(memory.earlyPeakKb);
  state.counters["worker_late_kB"] = static_cast<double>(memory.latePeakKb);
  state.counters["worker_max_kB"] = static_cast<double>(memory.peakKb);
}
BENCHMARK(BM_SeriesOfGeneratedPatterns)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(kAllCores)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- The compute-only reference ----

// Patterns each process draws in memory: about a second of work on one core.
constexpr int kReferencePatternsPerProcess = 1000;

// Draws the patterns in memory; the sum of their counts, so that nothing is optimised away.
double DrawPatternsInMemory(int count) {
  const std::vector<bench::FamilyInfo>& families = bench::SyntheticFamilies();
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const auto pattern = bench::GeneratePatternOfPoints(
        families[static_cast<std::size_t>(i) % families.size()].name, i, TheSize().points);
    if (pattern) sum += pattern->counts.back();
  }
  return sum;
}

// Seconds of every reference run, by the number of processes.
std::map<int, std::vector<double>>& ReferenceSeconds() {
  static std::map<int, std::vector<double>> seconds;
  return seconds;
}

// The same work in each of `processes` forked processes at once; false when one did not end well.
bool RunReference(int processes) {
  std::vector<pid_t> children;
  std::fflush(nullptr);
  for (int p = 0; p < processes; ++p) {
    const pid_t child = fork();
    if (child == 0) _exit(DrawPatternsInMemory(kReferencePatternsPerProcess) >= 0.0 ? 0 : 1);
    if (child > 0) children.push_back(child);
  }
  bool ended = static_cast<int>(children.size()) == processes;
  for (const pid_t child : children) {
    int status = 0;
    ended = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ended;
  }
  return ended;
}

void BM_ComputeOnlyReference(benchmark::State& state) {
  const int processes = state.range(0) == kAllCores ? CoresAvailable() : static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!RunReference(processes)) {
      state.SkipWithError("a reference process did not end well");
      break;
    }
    ReferenceSeconds()[processes].push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["processes"] = processes;
}
BENCHMARK(BM_ComputeOnlyReference)
    ->ArgName("processes")
    ->Arg(1)
    ->Arg(kAllCores)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// "1 worker: 52.1 patterns/s (50.3 .. 53.0, 10 runs)" for every number of workers run, and the
// ratio of the medians of the most workers and of one.
void PrintSpeedUp(int patterns) {
  double oneWorkerRate = 0.0;
  double mostWorkersRate = 0.0;
  int mostWorkers = 0;
  for (const auto& [workers, seconds] : RunSeconds()) {
    const auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
    const double rate = patterns / Median(seconds);
    std::printf("%d worker%s: %.1f patterns/s (%.1f .. %.1f, %zu runs)\n", workers, workers == 1 ? "" : "s",
                rate, patterns / *slowest, patterns / *fastest, seconds.size());
    if (workers == 1) oneWorkerRate = rate;
    if (workers > mostWorkers) {
      mostWorkers = workers;
      mostWorkersRate = rate;
    }
  }
  if (oneWorkerRate > 0.0 && mostWorkers > 1)
    std::printf("speed-up on %d workers: %.2fx (of the medians)\n", mostWorkers,
                mostWorkersRate / oneWorkerRate);
}

// The reference's speed-up: the work of N processes done in the time of one process's work, of
// the medians.
void PrintReferenceSpeedUp() {
  const auto one = ReferenceSeconds().find(1);
  if (one == ReferenceSeconds().end() || ReferenceSeconds().size() < 2) return;
  const auto& [processes, seconds] = *ReferenceSeconds().rbegin();
  std::printf(
      "compute-only reference on %d processes: %.2fx (of the medians, %zu runs): the ceiling of "
      "work that shares nothing\n",
      processes, processes * Median(one->second) / Median(seconds), seconds.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!TakeSeriesOptions(argc, argv)) return 1;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSpeedUp(TheSize().patterns);
  PrintReferenceSpeedUp();
  if (WrittenSeries() && !WrittenSeries()->directory.empty())
    std::filesystem::remove_all(WrittenSeries()->directory);
  return 0;
}
