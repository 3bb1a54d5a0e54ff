#include "driver/pattern_series.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "driver/peak_csv.h"
#include "driver/series_outputs.h"
#include "driver/series_workers.h"
#include "records/directory_lock.h"
#include "records/fatal_input_error.h"
#include "records/temporary_files.h"

namespace driver {
namespace {

constexpr char kRunSummaryPrefix[] = "Automatic fit done: ";
constexpr std::streamoff kTranscriptTailBytes = 4096;

std::string PatternDirectory(const CommandLine& series, const SeriesPattern& pattern) {
  return (std::filesystem::path(series.outputs.directory) / pattern.name).string();
}

// The command line of one pattern's run: the single pattern into its own directory, with its own table;
// in a sequential series, started from the table of the pattern fitted last (none: a fresh search).
CommandLine ChildCommandLine(const CommandLine& series, const SeriesPattern& pattern,
                             const SeriesPattern* startingFrom) {
  CommandLine child = series;
  // Absolute: the child reads it once it works in its own directory.
  if (startingFrom != nullptr) {
    child.startingLinesCsv =
        std::filesystem::absolute(PatternDirectory(series, *startingFrom) + "/" + kSeriesCsvName).string();
  }
  child.seriesFiles.clear();
  child.startup.patternFile = pattern.file;
  child.outputs.directory = PatternDirectory(series, pattern);
  child.outputs.csvFile = child.outputs.directory + "/" + kSeriesCsvName;
  child.outputs.plotFile.clear();
  return child;
}

// In the worker: its console (standard output and error) goes to DIR/NAME/transcript.txt, and
// nothing is read from standard input. False, with errno, when that file cannot be made.
bool RedirectConsole(const std::string& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    errno = error.value();
    return false;
  }
  // A table left by an earlier run must not be taken for this run's.
  unlink((directory + "/" + kSeriesCsvName).c_str());
  const std::string transcript = directory + "/" + kSeriesTranscriptName;
  const int descriptor =
      open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  const int nothingToRead = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothingToRead >= 0) {
    dup2(nothingToRead, STDIN_FILENO);
    close(nothingToRead);
  }
  dup2(descriptor, STDOUT_FILENO);
  dup2(descriptor, STDERR_FILENO);
  close(descriptor);
  return true;
}

// What a worker gives each pattern back when the pattern is done: the console and the working
// directory it had before, so that the next pattern starts as the first did.
class WorkerState {
 public:
  WorkerState()
      : input_(dup(STDIN_FILENO)),
        output_(dup(STDOUT_FILENO)),
        errors_(dup(STDERR_FILENO)),
        directory_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  WorkerState(const WorkerState&) = delete;
  WorkerState& operator=(const WorkerState&) = delete;
  ~WorkerState() {
    std::fflush(nullptr);
    Restore(input_, STDIN_FILENO);
    Restore(output_, STDOUT_FILENO);
    Restore(errors_, STDERR_FILENO);
    if (directory_ >= 0) {
      if (fchdir(directory_) != 0) std::perror("stepfit: the series' directory cannot be entered again");
      close(directory_);
    }
  }

 private:
  static void Restore(int kept, int descriptor) {
    if (kept < 0) return;
    dup2(kept, descriptor);
    close(kept);
  }
  int input_;
  int output_;
  int errors_;
  int directory_;
};

// One pattern in a worker, as it would be fitted alone; its exit status.
int FitPatternInWorker(const CommandLine& series, const SeriesPattern& pattern,
                       const SeriesPattern* startingFrom, SinglePatternRun runOne) {
  const CommandLine child = ChildCommandLine(series, pattern, startingFrom);
  const WorkerState before;
  if (!RedirectConsole(child.outputs.directory)) {
    const int error = errno;
    std::fprintf(stderr, "stepfit: %s: the transcript cannot be created: %s\n",
                 child.outputs.directory.c_str(), std::strerror(error));
    return records::kExitFatalInput;
  }
  return runOne(child);
}

// The regions accepted and planned, from the last summary line of the automatic session in text.
bool ReadRegionTallyIn(const std::string& text, SeriesPattern& pattern) {
  const std::size_t at = text.rfind(kRunSummaryPrefix);
  if (at == std::string::npos) return false;
  int accepted = 0;
  int planned = 0;
  if (std::sscanf(text.c_str() + at + std::strlen(kRunSummaryPrefix), "%d of %d", &accepted, &planned) != 2)
    return false;
  pattern.regionsAccepted = accepted;
  pattern.regionsPlanned = planned;
  return true;
}

// The regions accepted and planned, from the transcript. The summary is among its last lines, so
// only its end is read unless the summary is not there: a transcript runs to hundreds of kB, and
// the series reads one each time a pattern ends.
void ReadRegionTally(const std::string& transcriptFile, SeriesPattern& pattern) {
  std::ifstream file(transcriptFile, std::ios::binary | std::ios::ate);
  if (!file) return;
  const std::streamoff size = file.tellg();
  const std::streamoff tailStart = size > kTranscriptTailBytes ? size - kTranscriptTailBytes : 0;
  std::string tail(static_cast<std::size_t>(size - tailStart), '\0');
  file.seekg(tailStart);
  file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  if (ReadRegionTallyIn(tail, pattern) || tailStart == 0) return;
  std::string whole(static_cast<std::size_t>(size), '\0');
  file.seekg(0);
  file.read(whole.data(), size);
  ReadRegionTallyIn(whole, pattern);
}

// The first line of the transcript that reports a fault ("****" or "stepfit:"), or empty.
std::string FirstFault(const std::string& transcriptFile) {
  std::ifstream file(transcriptFile, std::ios::binary);
  for (std::string line; std::getline(file, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (line.compare(start, 4, "****") == 0 || line.compare(start, 8, "stepfit:") == 0)
      return line.substr(start);
  }
  return {};
}

// A pattern has ended: what it found, from the files it left.
void NotePatternEnded(const CommandLine& series, SeriesPattern& pattern, int exitStatus) {
  pattern.exitStatus = exitStatus;
  const std::string directory = PatternDirectory(series, pattern);
  pattern.linesFound = static_cast<int>(CsvRows(directory + "/" + kSeriesCsvName).size());
  ReadRegionTally(directory + "/" + kSeriesTranscriptName, pattern);
}

// "NAME: 12 lines, 15 of 16 regions accepted, 1 left out, ok", or the fault that ended it.
void PrintPatternLine(const CommandLine& series, const SeriesPattern& pattern) {
  std::string regions = "no regions fitted";
  if (pattern.regionsPlanned >= 0) {
    regions = std::to_string(pattern.regionsAccepted) + " of " + std::to_string(pattern.regionsPlanned) +
              " regions accepted, " + std::to_string(pattern.regionsPlanned - pattern.regionsAccepted) +
              " left out";
  }
  std::string outcome = "ok";
  if (pattern.exitStatus != records::kExitStop) {
    outcome = "failed (status " + std::to_string(pattern.exitStatus) + ")";
    const std::string fault = FirstFault(PatternDirectory(series, pattern) + "/" + kSeriesTranscriptName);
    if (!fault.empty()) outcome += ": " + fault;
  }
  std::string vanished;
  for (const int identity : pattern.vanishedLines)
    vanished += (vanished.empty() ? ", vanished: line " : ", line ") + std::to_string(identity);
  std::printf("%s: %d lines, %s%s, %s\n", pattern.name.c_str(), pattern.linesFound, regions.c_str(),
              vanished.c_str(), outcome.c_str());
  std::fflush(stdout);
}

// Takes DIR's lock for the whole series, so that two series never write into one DIR.
bool LockSeriesDirectory(const std::string& directory, records::DirectoryLock& lock) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    std::printf("**** Output error: %s cannot be created: %s ****\n", directory.c_str(),
                std::strerror(error.value()));
    return false;
  }
  switch (lock.TryTake(directory.c_str())) {
    case records::DirectoryLock::Outcome::Taken:
      return true;
    case records::DirectoryLock::Outcome::HeldElsewhere:
      std::printf("**** Output error: %s is in use: another stepfit is working in it ****\n",
                  directory.c_str());
      return false;
    case records::DirectoryLock::Outcome::Unavailable:
      records::ReportUnlockableDirectory(directory, lock.ErrorNumber());
      return true;
  }
  return true;
}

// The workers of a series and the patterns they fit.
struct SeriesRun {
  const CommandLine& line;
  SinglePatternRun runOne;
  std::vector<SeriesPattern> patterns;
  SeriesWorkers pool;
  WorkerFit fit;  // what a worker does with a pattern
  int started = 0;
  int ended = 0;
  int printed = 0;  // patterns whose line is printed; in series order
  // A sequential series: the pattern fitted last, which the next one starts from; -1: none yet.
  int lastFitted = -1;
  int nextLineIdentity = 1;
  SeriesProgress progress;
};

void HandOutNextPattern(SeriesRun& run) {
  const int index = run.started++;
  const WorkerTask task{index, run.line.sequential ? run.lastFitted : -1};
  if (HandOut(run.pool, task, run.fit)) return;
  std::fprintf(stderr, "stepfit: %s cannot be started: %s\n",
               run.patterns[static_cast<std::size_t>(index)].file.c_str(), std::strerror(errno));
  run.patterns[static_cast<std::size_t>(index)].exitStatus = records::kExitFatalInput;
  ++run.ended;
}

void HandOutUpTo(SeriesRun& run, int workers) {
  const int total = static_cast<int>(run.patterns.size());
  while (run.started < total && BusyWorkers(run.pool) < workers) HandOutNextPattern(run);
}

// A pattern of a sequential series has ended: its lines take the identities of the lines of the
// pattern it started from, and it is the start of the next one when it was fitted.
void FollowSequentialLines(SeriesRun& run, int index) {
  SeriesPattern& pattern = run.patterns[static_cast<std::size_t>(index)];
  if (pattern.exitStatus != records::kExitStop) return;
  pattern.lines = LinesOfTable(PatternDirectory(run.line, pattern) + "/" + kSeriesCsvName);
  const std::vector<TrackedLine> none;
  const std::vector<TrackedLine>& previous =
      run.lastFitted >= 0 ? run.patterns[static_cast<std::size_t>(run.lastFitted)].lines : none;
  pattern.vanishedLines = FollowLines(previous, pattern.lines, run.nextLineIdentity);
  run.lastFitted = index;
}

// What the ended patterns found, from the files they left.
void NoteEndedPatterns(SeriesRun& run, const std::vector<WorkerResult>& results) {
  for (const WorkerResult& result : results) {
    SeriesPattern& pattern = run.patterns[static_cast<std::size_t>(result.pattern)];
    NotePatternEnded(run.line, pattern, result.exitStatus);
    if (run.line.sequential) FollowSequentialLines(run, result.pattern);
    NoteProgress(run.progress, pattern);
    ++run.ended;
  }
}

// Prints the lines of the patterns that have ended, in series order, as far as it can go.
void PrintEndedInOrder(SeriesRun& run) {
  while (run.printed < run.started && run.patterns[static_cast<std::size_t>(run.printed)].exitStatus >= 0) {
    ClearProgressBeforeOutput(run.progress);
    PrintPatternLine(run.line, run.patterns[static_cast<std::size_t>(run.printed)]);
    ++run.printed;
  }
}

// Keeps at most `workers` patterns in the workers until every pattern has ended; returns 0, or the
// exit status of an ending signal (the workers are passed it and waited for).
int RunWorkers(SeriesRun& run, int workers) {
  const int total = static_cast<int>(run.patterns.size());
  constexpr int kProgressPeriodMs = static_cast<int>(kProgressPeriodNs / 1'000'000);
  HandOutUpTo(run, workers);
  while (run.ended < total) {
    PrintEndedInOrder(run);
    ShowProgress(run.progress);
    int endingSignal = 0;
    const std::vector<WorkerResult> results = CollectResults(run.pool, kProgressPeriodMs, endingSignal);
    if (endingSignal != 0) {
      StopWorkers(run.pool, endingSignal);
      ClearProgress(run.progress);
      return records::kExitSignalBase + endingSignal;
    }
    // The free workers are given their next patterns before the ended ones' files are read, so that
    // no worker waits for the series; a sequential series' next pattern starts from the one noted.
    if (!run.line.sequential) HandOutUpTo(run, workers);
    NoteEndedPatterns(run, results);
    HandOutUpTo(run, workers);
  }
  FinishWorkers(run.pool);
  PrintEndedInOrder(run);
  ShowProgress(run.progress);
  return 0;
}

int SeriesStatus(const std::vector<SeriesPattern>& patterns) {
  for (const SeriesPattern& pattern : patterns)
    if (pattern.exitStatus != records::kExitStop) return records::kExitFatalInput;
  return records::kExitStop;
}

}  // namespace

std::vector<std::string> UniqueSeriesNames(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const std::string& file : files) {
    std::string base = std::filesystem::path(file).filename().string();
    if (base.empty() || base == "." || base == "..") base = "pattern";
    std::string name = base;
    for (int copy = 2; taken.contains(name); ++copy) name = base + "-" + std::to_string(copy);
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

int CoresAvailable() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof(cores), &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  return count > 0 ? count : 1;
}

int RunPatternSeries(const CommandLine& commandLine, SinglePatternRun runOne) {
  records::DirectoryLock lock;
  if (!LockSeriesDirectory(commandLine.outputs.directory, lock)) return records::kExitFatalInput;
  SeriesRun run{commandLine, runOne, {}, {}, {}, 0, 0, 0, -1, 1, {}};
  const std::vector<std::string> names = UniqueSeriesNames(commandLine.seriesFiles);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SeriesPattern pattern;
    pattern.file = commandLine.seriesFiles[i];
    pattern.name = names[i];
    run.patterns.push_back(pattern);
  }
  run.fit = [&run](const WorkerTask& task) {
    const SeriesPattern* startingFrom =
        task.startingFrom >= 0 ? &run.patterns[static_cast<std::size_t>(task.startingFrom)] : nullptr;
    return FitPatternInWorker(run.line, run.patterns[static_cast<std::size_t>(task.pattern)], startingFrom,
                              run.runOne);
  };
  StartProgress(run.progress, static_cast<int>(run.patterns.size()));
  // The ending signals and the end of a worker are read as data, not taken by handlers.
  sigset_t waitedFor;
  sigemptyset(&waitedFor);
  for (const int signalNumber : records::kEndingSignals) sigaddset(&waitedFor, signalNumber);
  sigaddset(&waitedFor, SIGCHLD);
  sigset_t workerMask;
  sigprocmask(SIG_BLOCK, &waitedFor, &workerMask);
  // A sequential series fits one pattern after the other: each starts from the one before.
  const int workers = commandLine.sequential ? 1 : commandLine.jobs > 0 ? commandLine.jobs : CoresAvailable();
  const int usedWorkers = std::min(workers, static_cast<int>(run.patterns.size()));
  if (!PrepareWorkers(run.pool, std::max(usedWorkers, 1), waitedFor, workerMask)) {
    std::fprintf(stderr, "stepfit: the series cannot wait for its workers: %s\n", std::strerror(errno));
    sigprocmask(SIG_SETMASK, &workerMask, nullptr);
    return records::kExitFatalInput;
  }
  const int stopped = RunWorkers(run, usedWorkers);
  sigprocmask(SIG_SETMASK, &workerMask, nullptr);
  ClearProgress(run.progress);
  if (stopped != 0) return stopped;
  if (!WriteSeriesOutputs(commandLine, run.patterns)) return records::kExitFatalInput;
  return SeriesStatus(run.patterns);
}

}  // namespace driver
