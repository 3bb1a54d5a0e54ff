// Entry of stepfit: parses the command line, runs the session or the refinement command, and
// turns the ways out of a run into exit statuses:
//   0    the run ended by Stop (or the automatic session or the refinement command ran to its
//        end) with every record written
//   1    output was lost: records a listing could not take (named on the console), or the console
//   2    a fatal input error, a file that must exist and does not, or one that cannot be
//        written; with --refine, a run that diverged; in a batch of refinements
//        (--refine DIR ...), any job that was not refined; a session refused because another
//        stepfit is working in the directory
//        in a series (--auto FILE FILE ...), any pattern whose run did not end with 0, or a
//        series table that cannot be written
//   64   a command line that cannot be used
//   70   a fault of the program itself (an exception nothing handles), reported on the console (--ka2 L2
//   included, when the dialogue asks no wavelength) 128 + n  ended by signal n (SIGINT, SIGTERM, SIGHUP)
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "driver/command_line.h"
#include "driver/main_driver.h"
#include "driver/pattern_series.h"
#include "records/console.h"
#include "records/directory_lock.h"
#include "records/fatal_input_error.h"
#include "records/lost_records.h"
#include "records/temporary_files.h"
#include "refine/refine_command.h"

namespace {
constexpr int kExitUsage = 64;

constexpr char kWorkingDirectory[] = ".";
constexpr std::string_view kWorkingDirectoryShown = "this directory";

// Every run that writes the exchange files of the working directory holds its lock to the end, so
// that two never work on one set of them: a session is refused at once while another stepfit
// works here, a refinement waits its turn. A batch of refinements (--refine DIR ...) locks each
// directory in turn instead. False when the session is refused.
bool LockWorkingDirectory(const driver::CommandLine& commandLine, records::DirectoryLock& lock) {
  if (commandLine.refineOnly) {
    if (commandLine.refineDirectories.empty()) {
      records::TakeDirectoryLockInTurn(lock, kWorkingDirectory, kWorkingDirectoryShown);
    }
    return true;
  }
  // A run with --out works in that directory and locks it when it enters it.
  if (!commandLine.outputs.directory.empty()) return true;
  switch (lock.TryTake(kWorkingDirectory)) {
    case records::DirectoryLock::Outcome::Taken:
      return true;
    case records::DirectoryLock::Outcome::HeldElsewhere:
      std::fputs("stepfit: another stepfit is working in this directory\n", stderr);
      return false;
    case records::DirectoryLock::Outcome::Unavailable:
      records::ReportUnlockableDirectory(kWorkingDirectoryShown, lock.ErrorNumber());
      return true;
  }
  return true;
}

// The session or the refinement command, up to Stop or a fatal error; returns the exit status.
int RunUntilItEnds(const driver::CommandLine& commandLine, records::Console& console,
                   records::LostRecords& lost) {
  try {
    if (!commandLine.refineOnly) {
      driver::RunMainDriver(commandLine, console, lost);
    } else if (commandLine.refineDirectories.empty()) {
      if (refine::RunRefineCommand(console) != 0) return records::kExitFatalInput;  // the run diverged
    } else if (refine::RunRefineCommand(console, commandLine.refineDirectories) != 0) {
      return records::kExitFatalInput;  // a job of the batch was not refined
    }
  } catch (const driver::OptionRefused& refused) {
    std::fprintf(stderr, "stepfit: %s\n", refused.message.c_str());
    return kExitUsage;
  } catch (const records::StopProgram&) {
    return records::kExitStop;
  } catch (const driver::UnusableOption& refusal) {
    std::fprintf(stderr, "stepfit: %s\n", refusal.what());
    return kExitUsage;
  } catch (const records::FatalInputError& error) {
    console.Message(error.report());
    return records::kExitFatalInput;
  } catch (const std::exception& fault) {
    // Nothing leaves the program without a word: the files close complete as the stack unwinds.
    console.Message(std::string("**** Internal error: ") + fault.what() + " ****");
    return records::kExitInternalError;
  }
  return records::kExitStop;
}

void ReportLostRecords(records::Console& console, const records::LostRecords& lost) {
  std::array<char, 2 * records::kMaxFileName> text{};
  for (int i = 0; i < lost.fileCount; ++i) {
    records::LostRecordsReport(lost, i, text);
    console.Message(text.data());
  }
}

// Without a console the end is told on standard error.
void ReportConsoleLost(const records::ConsoleLost& lostConsole, const records::LostRecords& lost) {
  std::fprintf(stderr, "stepfit: the console cannot be written (%s): the program ends\n",
               std::strerror(lostConsole.errorNumber));
  std::array<char, 2 * records::kMaxFileName> text{};
  for (int i = 0; i < lost.fileCount; ++i) {
    records::LostRecordsReport(lost, i, text);
    std::fprintf(stderr, "stepfit: %s\n", text.data());
  }
}

// Runs to the end and tells the user what was lost; a fatal error keeps its own status.
int RunAndReport(const driver::CommandLine& commandLine, records::Console& console) {
  records::LostRecords lost;
  try {
    int status = RunUntilItEnds(commandLine, console, lost);
    ReportLostRecords(console, lost);
    if (status == records::kExitStop && records::AnyRecordsLost(lost)) status = records::kExitOutputLost;
    console.Finish();
    return status;
  } catch (const records::ConsoleLost& lostConsole) {
    ReportConsoleLost(lostConsole, lost);
    return records::kExitOutputLost;
  }
}
// One pattern, as the command line asks it: the working directory's lock, the console, the run.
int RunSinglePattern(const driver::CommandLine& commandLine) {
  records::DirectoryLock lock;  // taken before anything is written, held to the end
  if (!LockWorkingDirectory(commandLine, lock)) return records::kExitFatalInput;
  records::Console console;
  return RunAndReport(commandLine, console);
}
}  // namespace

int main(int argc, char** argv) {
  const driver::CommandLine commandLine = driver::ParseCommandLine(argc, argv);
  if (commandLine.showHelp) {
    std::fputs(driver::UsageText(), stdout);
    return 0;
  }
  if (commandLine.showVersion) {
    std::fputs(driver::VersionText(), stdout);
    return 0;
  }
  if (!commandLine.error.empty()) {
    if (commandLine.errorIsRefusedValue) {
      std::fprintf(stderr, "stepfit: %s\n", commandLine.error.c_str());
    } else {
      std::fprintf(stderr, "stepfit: %s\n\n%s", commandLine.error.c_str(), driver::UsageText());
    }
    return kExitUsage;
  }
  records::InstallEndingSignalHandlers();
  if (!commandLine.seriesFiles.empty()) return driver::RunPatternSeries(commandLine, RunSinglePattern);
  return RunSinglePattern(commandLine);
}
