/*
 * Starts a program in a scratch directory and reports how it went. Run prepares the argument and
 * environment arrays, makes three pipes and forks; the child goes into ExecInChild, while the
 * parent enters Converse, one poll loop that feeds the replies, gathers both outputs and sends the
 * optional signal. When Converse returns false the child is killed; either way wait4 then reaps it
 * and gives its status and peak memory together. The StepfitRun is filled in along the way, so a
 * killed run still holds the output gathered so far.
 */
#include "tests/support/run_stepfit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace support {
namespace {

constexpr int kExecFailedStatus = 127;
constexpr std::size_t kReadChunkBytes = 65536;

// A pipe whose two ends are closed on destruction; both ends are close-on-exec.
struct Pipe {
  // -1 marks an end that is not open. Closing sets it again, so the destructor can follow an
  // earlier CloseRead or CloseWrite without closing a descriptor twice.
  int readEnd = -1;
  int writeEnd = -1;
  Pipe() {
    int ends[2];
    // Of these descriptors just the copies made by dup2 survive execve, so the started program
    // holds no spare write end that would keep a pipe from reaching end of file.
    if (pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2: " << std::strerror(errno);
      return;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (readEnd >= 0) close(readEnd);
    readEnd = -1;
  }
  void CloseWrite() {
    if (writeEnd >= 0) close(writeEnd);
    writeEnd = -1;
  }
};

// Writing replies to a child that has already ended must give EPIPE, not end the test process.
void IgnoreBrokenPipes() {
  // The initializer runs once per process. Children inherit the ignored signal, which is why
  // ExecInChild sets it back.
  static const bool ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool IsNamedIn(std::string_view name, const std::vector<std::string>& entries, bool entriesHaveValues) {
  for (const std::string& entry : entries) {
    if ((entriesHaveValues ? NameOf(entry) : std::string_view(entry)) == name) return true;
  }
  return false;
}

// Inherited entries that are to be removed or replaced are left out first, so a replaced name does
// not appear twice. A name listed in both options ends up set, since unsetEnvironment filters the
// inherited entries alone.
std::vector<std::string> ChildEnvironment(const LaunchOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = NameOf(*entry);
    if (IsNamedIn(name, options.unsetEnvironment, false)) continue;
    if (IsNamedIn(name, options.environment, true)) continue;
    entries.emplace_back(*entry);
  }
  for (const std::string& entry : options.environment) entries.push_back(entry);
  return entries;
}

// The null-terminated array execve expects. The pointers lead into strings, which must outlive the
// result and stay unchanged.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecInChild(const Pipe& input, const Pipe& output, const Pipe& errors,
                              const char* directory, char* const* argv, char* const* envp,
                              std::size_t fileSizeLimitBytes) {
  if (dup2(input.readEnd, STDIN_FILENO) < 0 || dup2(output.writeEnd, STDOUT_FILENO) < 0 ||
      dup2(errors.writeEnd, STDERR_FILENO) < 0) {
    _exit(kExecFailedStatus);
  }
  if (fileSizeLimitBytes > 0) {
    rlimit limit{};
    // Read first so that the hard limit is kept; a soft limit above it makes setrlimit fail.
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(fileSizeLimitBytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kExecFailedStatus);
  }
  // An ignored signal stays ignored across execve, so the program would otherwise start with
  // SIGPIPE ignored.
  signal(SIGPIPE, SIG_DFL);
  if (chdir(directory) != 0) {
    static const char kMessage[] = "run_stepfit: cannot enter the scratch directory\n";
    (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    _exit(kExecFailedStatus);
  }
  execve(argv[0], argv, envp);
  static const char kMessage[] = "run_stepfit: cannot execute the stepfit binary\n";
  (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(kExecFailedStatus);
}

// Appends what is available on fd to text; false at end of file (or on an error).
bool DrainInto(int fd, std::string& text) {
  char chunk[kReadChunkBytes];
  const ssize_t count = read(fd, chunk, sizeof chunk);
  if (count > 0) {
    text.append(chunk, static_cast<std::size_t>(count));
    return true;
  }
  // An interrupted or not yet ready read leaves the pipe open for the next poll.
  return count < 0 && (errno == EINTR || errno == EAGAIN);
}

// Overlapping matches count, as the search resumes one character after each hit: "aa" is found
// twice in "aaa".
int Occurrences(std::string_view text, std::string_view marker) {
  int count = 0;
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1))
    ++count;
  return count;
}

// Sends the requested signal once its text has shown often enough; true when it has been sent.
bool SignalWhenDue(pid_t child, const LaunchOptions& options, StepfitRun& run) {
  if (run.signalSent) return true;
  // The whole transcript is searched each time, so a marker split between two reads is still
  // found.
  if (Occurrences(run.transcript, options.signalAfterText) < options.signalAfterOccurrence) return false;
  if (options.signalDelayMilliseconds > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.signalDelayMilliseconds));
  }
  kill(child, options.signalNumber);
  run.signalSent = true;
  return true;
}

// Feeds standard input and collects both outputs until the child closes them, the deadline passes
// or the output limit is reached. Returns false when the child must be killed.
bool Converse(pid_t child, Pipe& input, Pipe& output, Pipe& errors, std::string_view standardInput,
              const LaunchOptions& options, StepfitRun& run) {
  const bool interrupting = !options.signalAfterText.empty() && options.signalNumber != 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  std::size_t written = 0;
  // A blocking write could stall on a full pipe while the child itself waits for its output to be
  // read, and neither would go on. Non-blocking writes send what fits and leave the rest for the
  // next POLLOUT.
  if (input.writeEnd >= 0) fcntl(input.writeEnd, F_SETFL, O_NONBLOCK);
  if (standardInput.empty() && !interrupting) input.CloseWrite();
  while (output.readEnd >= 0 || errors.readEnd >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      run.timedOut = true;
      return false;
    }
    pollfd watched[3];
    int watchedCount = 0;
    auto watch = [&](int fd, short events) {
      if (fd >= 0) watched[watchedCount++] = pollfd{fd, events, 0};
    };
    if (written < standardInput.size()) watch(input.writeEnd, POLLOUT);
    watch(output.readEnd, POLLIN);
    watch(errors.readEnd, POLLIN);
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The cast drops fractions of a millisecond; the extra one keeps the last wait from becoming a
    // zero timeout that spins until the deadline.
    const int ready = poll(watched, static_cast<nfds_t>(watchedCount), static_cast<int>(remaining) + 1);
    if (ready < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      return false;
    }
    for (int i = 0; i < watchedCount && ready > 0; ++i) {
      const pollfd& entry = watched[i];
      if (entry.revents == 0) continue;
      if (entry.fd == input.writeEnd) {
        const ssize_t count =
            write(input.writeEnd, standardInput.data() + written, standardInput.size() - written);
        if (count > 0) written += static_cast<std::size_t>(count);
        // The child has ended or closed its input: the remaining replies are dropped, but its
        // output is still collected.
        const bool childClosedInput = count < 0 && errno != EAGAIN && errno != EINTR;
        if (childClosedInput || (written == standardInput.size() && !interrupting)) input.CloseWrite();
      } else if (entry.fd == output.readEnd) {
        if (!DrainInto(output.readEnd, run.transcript)) output.CloseRead();
      } else if (entry.fd == errors.readEnd) {
        if (!DrainInto(errors.readEnd, run.errors)) errors.CloseRead();
      }
    }
    // A program that survives the signal then meets the end of input instead of waiting for more
    // replies.
    if (interrupting && SignalWhenDue(child, options, run)) input.CloseWrite();
    if (run.transcript.size() + run.errors.size() > options.outputLimitBytes) {
      run.outputLimitHit = true;
      return false;
    }
  }
  return true;
}

void RecordHowItEnded(int waitStatus, StepfitRun& run) {
  if (WIFEXITED(waitStatus)) {
    run.exitStatus = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    run.termSignal = WTERMSIG(waitStatus);
  }
}

}  // namespace

std::string StepfitRun::Describe() const {
  std::ostringstream text;
  // The harness's own reasons come first, because a child it killed would otherwise be described
  // by SIGKILL alone.
  if (timedOut) {
    text << "killed after the timeout";
  } else if (outputLimitHit) {
    text << "killed after writing more than the output limit";
  } else if (termSignal != 0) {
    text << "ended by signal " << termSignal << " (" << strsignal(termSignal) << ")";
  } else {
    text << "exit status " << exitStatus;
  }
  text << "; standard error: \"" << errors << "\"";
  return text.str();
}

const char* StepfitBinary() { return STEPFIT_BINARY; }

StepfitRun StepfitSession::Run(std::string_view standardInput, const LaunchOptions& options) const {
  IgnoreBrokenPipes();
  StepfitRun run;
  // The arrays are built before the fork, since the child may not allocate memory between fork and
  // exec.
  std::vector<std::string> arguments{options.program.empty() ? std::string(StepfitBinary())
                                                             : options.program};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment = ChildEnvironment(options);
  const std::vector<char*> argv = PointersTo(arguments);
  const std::vector<char*> envp = PointersTo(environment);

  Pipe input, output, errors;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return run;
  }
  if (child == 0) {
    ExecInChild(input, output, errors, path().c_str(), argv.data(), envp.data(), options.fileSizeLimitBytes);
  }
  // An output write end left open here would hold back end of file, and an open input read end
  // would keep a write to a finished child from failing with EPIPE.
  input.CloseRead();
  output.CloseWrite();
  errors.CloseWrite();

  if (!Converse(child, input, output, errors, standardInput, options, run)) kill(child, SIGKILL);
  input.CloseWrite();
  output.CloseRead();
  errors.CloseRead();
  int waitStatus = 0;
  rusage usage{};
  while (wait4(child, &waitStatus, 0, &usage) < 0 && errno == EINTR) {
  }
  RecordHowItEnded(waitStatus, run);
  run.maxResidentKilobytes = usage.ru_maxrss;
  if (run.timedOut || run.outputLimitHit) {
    // The child may have exited by itself just before SIGKILL reached it, so a status recorded
    // above is discarded.
    run.exitStatus = kNotExited;
    ADD_FAILURE() << "stepfit " << run.Describe() << "\ntranscript so far:\n"
                  << run.transcript.substr(0, 4000);
  }
  return run;
}

// Matches do not overlap here. For "ab:x ab:y", marker "ab:" and occurrence 2, from goes 0, 3, 8
// and the first 8 characters are returned, as a view into the caller's text.
std::string_view TranscriptThrough(std::string_view transcript, std::string_view marker, int occurrence) {
  std::size_t from = 0;
  for (int found = 0; found < occurrence; ++found) {
    const std::size_t at = transcript.find(marker, from);
    if (at == std::string_view::npos) return transcript;
    from = at + marker.size();
  }
  return transcript.substr(0, from);
}

}  // namespace support
