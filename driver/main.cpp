// Entry of stepfit: parses the command line, runs the session or the refinement command, and
// turns the two ways out of a run (Stop, fatal input error) into exit statuses.
#include <cstdio>

#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/fatal_input_error.h"
#include "driver/main_driver.h"

namespace {
constexpr int kExitUsage = 64;
}

int main(int argc, char** argv) {
  const driver::CommandLine commandLine = driver::ParseCommandLine(argc, argv);
  if (commandLine.showHelp) {
    std::fputs(driver::UsageText(), stdout);
    return 0;
  }
  if (!commandLine.error.empty()) {
    std::fprintf(stderr, "stepfit: %s\n\n%s", commandLine.error.c_str(), driver::UsageText());
    return kExitUsage;
  }
  driver::Console console;
  try {
    driver::RunMainDriver(commandLine, console);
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
