// Whole-program test harness: runs the built stepfit binary in a fresh temporary working directory,
// with the user's replies piped to its standard input, and hands back what it wrote.
//
//   support::StepfitSession session;                   // creates an empty scratch directory
//   session.WriteFile("pattern.dat", fixtureText);     // fixtures go into that directory
//   const support::StepfitRun run = session.Run(support::Replies({"1", "n", "pattern.dat"}));
//   EXPECT_EQ(run.exitStatus, 0);
//   EXPECT_THAT(run.transcript, ...);                  // everything written to standard output
//   const std::string listing = session.ReadFile("VORN.out;1");
//
// Standard input is closed once the replies have been written, so a run that asks for more replies
// than it was given meets the end of input. A run that does not end within the timeout, or writes
// more than the output limit (a prompt looping on end of input), is killed with SIGKILL, the current test
// fails, and the result says so (timedOut / outputLimitHit, exitStatus kNotExited). The child's environment
// is the test's own plus LaunchOptions::environment; arguments are passed as they stand, without a shell. The
// directory and everything in it is removed when the session goes out of scope, unless the environment
// variable STEPFIT_KEEP_TEST_DIRS is set (then its path is printed to stderr).
//
// Each session owns its own directory, so tests using it may run in parallel.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/replies.h"
#include "tests/support/scratch_directory.h"

namespace support {

// exitStatus of a run that did not exit by itself (killed by a signal or by the harness).
inline constexpr int kNotExited = -1;

struct LaunchOptions {
  std::string program;                   // empty: the stepfit binary (the harness's own tests use others)
  std::vector<std::string> arguments;    // after the program name, e.g. {"--cursor", "picks.txt"}
  std::vector<std::string> environment;  // extra "NAME=value" entries; "NAME=" sets it empty
  std::vector<std::string> unsetEnvironment;  // names removed from the child's environment
  int timeoutSeconds = 30;
  std::size_t outputLimitBytes = 16u << 20;  // standard output and standard error together
  // Interrupts the session: once standard output has shown signalAfterText signalAfterOccurrence
  // times, signalNumber (e.g. SIGINT) is sent. Until then standard input stays open after the
  // replies, so the program waits at the question that follows them instead of meeting the end
  // of input. Empty: no signal.
  std::string signalAfterText;
  int signalAfterOccurrence = 1;
  int signalNumber = 0;
  int signalDelayMilliseconds = 0;  // waited between seeing the text and sending the signal
  // A file-size limit in bytes for the child, as `ulimit -f` sets it (RLIMIT_FSIZE); 0: none.
  std::size_t fileSizeLimitBytes = 0;
};

struct StepfitRun {
  int exitStatus = kNotExited;    // the status passed to exit(), or kNotExited
  int termSignal = 0;             // the signal that ended the child, 0 when it exited
  bool timedOut = false;          // killed by the harness after LaunchOptions::timeoutSeconds
  bool outputLimitHit = false;    // killed by the harness after LaunchOptions::outputLimitBytes
  bool signalSent = false;        // LaunchOptions::signalNumber was sent
  long maxResidentKilobytes = 0;  // the child's peak resident memory
  std::string transcript;         // standard output
  std::string errors;             // standard error

  // One line describing how the run ended, for assertion messages.
  std::string Describe() const;
};

// A scratch directory plus the binary that runs in it.
class StepfitSession : public ScratchDirectory {
 public:
  using ScratchDirectory::ScratchDirectory;
  // Runs stepfit with its working directory set to path(); blocks until it ends or is killed.
  StepfitRun Run(std::string_view standardInput, const LaunchOptions& options = {}) const;
};

// Path of the stepfit binary under test.
const char* StepfitBinary();

// The part of a transcript up to and including the end of the given occurrence (1 = first) of
// marker, or the whole transcript when there are fewer. Lets a test compare the dialogue it is
// about exactly while later steps of the program go on after it.
std::string_view TranscriptThrough(std::string_view transcript, std::string_view marker, int occurrence = 1);

}  // namespace support
