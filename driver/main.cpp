// Entry of stepfit: parses the command line, runs the session or the refinement command, and
// turns the two ways out of a run (Stop, fatal input error) into exit statuses. A batch of
// refinements (--refine DIR ...) exits with the fatal input status when any job was not refined.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/fatal_input_error.h"
#include "driver/main_driver.h"
#include "refine/refine_command.h"

namespace {
constexpr int kExitUsage = 64;
// A run ended by a signal exits with 128 + the signal number, as a shell reports it.
constexpr int kExitSignalBase = 128;

// Temporary files of the exchange files being written (TextFileWriter::ReplaceWhole), which an
// interrupt may leave behind; the real names only ever hold complete files.
constexpr const char* kExchangePartFiles[] = {"VORN.INP;1.part", "VORN.PRM;1.part", "VORN.LST;1.part"};

// Ends the program at once on Ctrl-C or SIGTERM. The listings are flushed record by record, so
// they already hold everything written; only async-signal-safe calls are made here.
extern "C" void EndOnSignal(int signalNumber) {
  for (const char* name : kExchangePartFiles) unlink(name);
  _exit(kExitSignalBase + signalNumber);
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = EndOnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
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
    std::fprintf(stderr, "stepfit: %s\n\n%s", commandLine.error.c_str(), driver::UsageText());
    return kExitUsage;
  }
  InstallSignalHandlers();
  driver::Console console;
  try {
    if (commandLine.refineOnly && !commandLine.refineDirectories.empty()) {
      const int faultCount = refine::RunRefineCommand(console, commandLine.refineDirectories);
      console.Finish();
      return faultCount == 0 ? 0 : driver::kExitFatalInput;
    }
    if (commandLine.refineOnly) {
      refine::RunRefineCommand(console);
    } else {
      driver::RunMainDriver(commandLine, console);
    }
  } catch (const driver::StopProgram&) {
    console.Finish();
    return driver::kExitStop;
  } catch (const driver::FatalInputError& error) {
    console.Message(error.report());
    console.Finish();
    return driver::kExitFatalInput;
  }
  console.Finish();
  return 0;
}
