/*
 * Starts programs with fork and exec and holds scripted conversations with them over pipes. Output
 * gathers in output_, and searchFrom_ marks the end of the last match, so successive waits consume
 * the text in order and RestOfLine carries on where WaitFor stopped. The destructor kills and
 * reaps a child that WaitForExit has not collected.
 */
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

pid_t Spawn(const std::vector<std::string>& arguments, int stdinFd, int stdoutFd, int stderrFd,
            const std::string& directory) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (stdinFd >= 0) dup2(stdinFd, STDIN_FILENO);
    if (stdoutFd >= 0) dup2(stdoutFd, STDOUT_FILENO);
    if (stderrFd >= 0) dup2(stderrFd, STDERR_FILENO);
    // _exit skips the exit handlers and stdio buffers copied from the test by fork, which exit
    // would run and flush a second time.
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

PipedProcess::PipedProcess(const std::vector<std::string>& arguments, std::chrono::milliseconds stepTimeout,
                           const std::string& directory, ErrorStream errors)
    : stepTimeout_(stepTimeout) {
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return;
  pid_ = Spawn(arguments, in[0], out[1], errors == ErrorStream::kWithOutput ? out[1] : -1, directory);
  close(in[0]);
  // While the parent held this write end, read could never report the end of the output.
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

PipedProcess::~PipedProcess() {
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool PipedProcess::WaitFor(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + stepTimeout_;
  for (;;) {
    // A failed search leaves searchFrom_ alone, so text split between two reads is still found
    // once its second half arrives.
    const std::size_t at = output_.find(text, searchFrom_);
    if (at != std::string::npos) {
      searchFrom_ = at + text.size();
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd poller{fromChild_, POLLIN, 0};
    if (poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[1024];
    const ssize_t got = read(fromChild_, chunk, sizeof chunk);
    if (got <= 0) return false;
    output_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string PipedProcess::RestOfLine() {
  const std::size_t start = searchFrom_;
  if (!WaitFor("\n")) return output_.substr(start);
  // With output "Name: x\n" and "Name:" matched, start is 5 and searchFrom_ becomes 8, giving two
  // characters, " x".
  return output_.substr(start, searchFrom_ - 1 - start);
}

void PipedProcess::Write(const std::string& text) {
  ASSERT_EQ(write(toChild_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

int PipedProcess::WaitForExit() {
  const auto deadline = std::chrono::steady_clock::now() + stepTimeout_;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    WaitFor("\x01");  // reads output while waiting, so a full pipe cannot stall the child; never matches
  }
  // The child is reaped and its id may be reused, so the destructor must not signal it.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace support
