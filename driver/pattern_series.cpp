#include "driver/pattern_series.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "driver/peak_csv.h"
#include "records/directory_lock.h"
#include "records/fatal_input_error.h"
#include "records/temporary_files.h"
#include "driver/series_outputs.h"

namespace driver {
namespace {

constexpr char kRunSummaryPrefix[] = "Automatic fit done: ";

std::string PatternDirectory(const CommandLine& series, const SeriesPattern& pattern) {
  return (std::filesystem::path(series.outputs.directory) / pattern.name).string();
}

// The command line a child runs: the single pattern into its own directory, with its own table;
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

// In the child: its console (standard output and error) goes to DIR/NAME/transcript.txt, and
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
  if (nothingToRead >= 0) dup2(nothingToRead, STDIN_FILENO);
  dup2(descriptor, STDOUT_FILENO);
  dup2(descriptor, STDERR_FILENO);
  return true;
}

[[noreturn]] void RunChild(const CommandLine& series, const SeriesPattern& pattern,
                           const SeriesPattern* startingFrom, const sigset_t& childMask,
                           SinglePatternRun runOne) {
  sigprocmask(SIG_SETMASK, &childMask, nullptr);
  const CommandLine child = ChildCommandLine(series, pattern, startingFrom);
  if (!RedirectConsole(child.outputs.directory)) {
    std::fprintf(stderr, "stepfit: %s: the transcript cannot be created: %s\n",
                 child.outputs.directory.c_str(), std::strerror(errno));
    std::_Exit(records::kExitFatalInput);
  }
  std::exit(runOne(child));
}

// The regions accepted and planned, from the last line of the automatic session in the transcript.
void ReadRegionTally(const std::string& transcriptFile, SeriesPattern& pattern) {
  std::ifstream file(transcriptFile, std::ios::binary);
  for (std::string line; std::getline(file, line);) {
    const std::size_t at = line.find(kRunSummaryPrefix);
    if (at == std::string::npos) continue;
    int accepted = 0;
    int planned = 0;
    if (std::sscanf(line.c_str() + at + std::strlen(kRunSummaryPrefix), "%d of %d", &accepted, &planned) ==
        2) {
      pattern.regionsAccepted = accepted;
      pattern.regionsPlanned = planned;
    }
  }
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

int ExitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return records::kExitSignalBase + WTERMSIG(waitStatus);
  return records::kExitFatalInput;
}

// A child has ended: what it found, from the files it left.
void NotePatternEnded(const CommandLine& series, SeriesPattern& pattern, int waitStatus) {
  pattern.exitStatus = ExitStatusOf(waitStatus);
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

// The children of a series and the patterns they fit.
struct SeriesRun {
  const CommandLine& line;
  SinglePatternRun runOne;
  std::vector<SeriesPattern> patterns;
  std::vector<pid_t> childOf;  // per pattern; 0: not started or ended
  int started = 0;
  int ended = 0;
  int printed = 0;  // patterns whose line is printed; in series order
  // A sequential series: the pattern fitted last, which the next one starts from; -1: none yet.
  int lastFitted = -1;
  int nextLineIdentity = 1;
  sigset_t childMask{};
  SeriesProgress progress;
};

void StartNextChild(SeriesRun& run) {
  const int index = run.started++;
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  const SeriesPattern* startingFrom = run.line.sequential && run.lastFitted >= 0
                                          ? &run.patterns[static_cast<std::size_t>(run.lastFitted)]
                                          : nullptr;
  if (pid == 0)
    RunChild(run.line, run.patterns[static_cast<std::size_t>(index)], startingFrom, run.childMask,
             run.runOne);
  if (pid < 0) {
    std::fprintf(stderr, "stepfit: %s cannot be started: %s\n",
                 run.patterns[static_cast<std::size_t>(index)].file.c_str(), std::strerror(errno));
    run.patterns[static_cast<std::size_t>(index)].exitStatus = records::kExitFatalInput;
    ++run.ended;
    return;
  }
  run.childOf[static_cast<std::size_t>(index)] = pid;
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

// Reaps every child that has ended; true when any had.
bool ReapEndedChildren(SeriesRun& run) {
  bool any = false;
  int waitStatus = 0;
  for (pid_t pid; (pid = waitpid(-1, &waitStatus, WNOHANG)) > 0;) {
    for (std::size_t i = 0; i < run.childOf.size(); ++i) {
      if (run.childOf[i] != pid) continue;
      run.childOf[i] = 0;
      NotePatternEnded(run.line, run.patterns[i], waitStatus);
      if (run.line.sequential) FollowSequentialLines(run, static_cast<int>(i));
      NoteProgress(run.progress, run.patterns[i]);
      ++run.ended;
      any = true;
    }
  }
  return any;
}

// Prints the lines of the patterns that have ended, in series order, as far as it can go.
void PrintEndedInOrder(SeriesRun& run) {
  while (run.printed < run.started && run.patterns[static_cast<std::size_t>(run.printed)].exitStatus >= 0) {
    ClearProgressBeforeOutput(run.progress);
    PrintPatternLine(run.line, run.patterns[static_cast<std::size_t>(run.printed)]);
    ++run.printed;
  }
}

// An ending signal reached the series: the running children are passed it and waited for.
int StopChildren(SeriesRun& run, int signalNumber) {
  for (const pid_t pid : run.childOf)
    if (pid > 0) kill(pid, signalNumber);
  for (const pid_t pid : run.childOf)
    if (pid > 0) waitpid(pid, nullptr, 0);
  ClearProgress(run.progress);
  return records::kExitSignalBase + signalNumber;
}

// Keeps at most `workers` children running until every pattern has ended; returns 0, or the exit
// status of an ending signal.
int RunChildren(SeriesRun& run, int workers, const sigset_t& waitedFor) {
  const int total = static_cast<int>(run.patterns.size());
  while (run.ended < total) {
    ReapEndedChildren(run);
    while (run.started < total && run.started - run.ended < workers) StartNextChild(run);
    PrintEndedInOrder(run);
    ShowProgress(run.progress);
    if (run.ended == total) break;
    const timespec progressPeriod{0, kProgressPeriodNs};
    siginfo_t info{};
    const int signalNumber = sigtimedwait(&waitedFor, &info, &progressPeriod);
    if (signalNumber > 0 && signalNumber != SIGCHLD) return StopChildren(run, signalNumber);
  }
  PrintEndedInOrder(run);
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
  SeriesRun run{commandLine, runOne, {}, {}, 0, 0, 0, -1, 1, {}, {}};
  const std::vector<std::string> names = UniqueSeriesNames(commandLine.seriesFiles);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SeriesPattern pattern;
    pattern.file = commandLine.seriesFiles[i];
    pattern.name = names[i];
    run.patterns.push_back(pattern);
  }
  run.childOf.assign(run.patterns.size(), 0);
  StartProgress(run.progress, static_cast<int>(run.patterns.size()));
  // The ending signals and the end of a child are taken by sigtimedwait, not by handlers.
  sigset_t waitedFor;
  sigemptyset(&waitedFor);
  for (const int signalNumber : records::kEndingSignals) sigaddset(&waitedFor, signalNumber);
  sigaddset(&waitedFor, SIGCHLD);
  sigprocmask(SIG_BLOCK, &waitedFor, &run.childMask);
  // A sequential series fits one pattern after the other: each starts from the one before.
  const int workers = commandLine.sequential ? 1 : commandLine.jobs > 0 ? commandLine.jobs : CoresAvailable();
  const int stopped = RunChildren(run, workers, waitedFor);
  sigprocmask(SIG_SETMASK, &run.childMask, nullptr);
  ClearProgress(run.progress);
  if (stopped != 0) return stopped;
  if (!WriteSeriesOutputs(commandLine, run.patterns)) return records::kExitFatalInput;
  return SeriesStatus(run.patterns);
}

}  // namespace driver
