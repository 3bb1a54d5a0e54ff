// Child processes for the tests that drive a real window: a plain spawn, and a program whose
// standard input and output are pipes the test writes replies to and reads prompts from.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace support {

// Starts arguments[0] (looked up on PATH) with the given arguments in directory ("": the test's
// own). A descriptor of -1 leaves that standard stream as the test has it. Returns the child's id.
pid_t Spawn(const std::vector<std::string>& arguments, int stdinFd, int stdoutFd, int stderrFd,
            const std::string& directory = "");

// Where a piped child's standard error goes.
enum class ErrorStream { kInherited, kWithOutput };

// A program with its standard input and output on pipes; killed (SIGKILL) if still running at the end.
class PipedProcess {
 public:
  // Each wait for text, and the wait for the end, gives up after stepTimeout.
  PipedProcess(const std::vector<std::string>& arguments, std::chrono::milliseconds stepTimeout,
               const std::string& directory = "", ErrorStream errors = ErrorStream::kInherited);
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  // Waits until the output after the last match holds text; false after the timeout or at the end
  // of the output.
  bool WaitFor(const std::string& text);
  // The rest of the line that follows the last match.
  std::string RestOfLine();
  // Writes text to the standard input as it stands (no line end is added).
  void Write(const std::string& text);
  // The exit status once the program ends, reading its output meanwhile; -1 when it was killed by a
  // signal or did not end within the step timeout.
  int WaitForExit();
  // Everything read from the standard output so far.
  const std::string& output() const { return output_; }

 private:
  std::chrono::milliseconds stepTimeout_;
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string output_;
  std::size_t searchFrom_ = 0;
};

}  // namespace support
