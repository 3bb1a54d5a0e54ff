// The main driver: sequences the whole interactive run, from the start-up dialogue to the exit key.
#pragma once

#include "driver/command_line.h"
#include "driver/console.h"

namespace driver {

// Runs the interactive session, or with --auto the automatic one after the same start-up. Returns
// normally only where the run ends without Stop (the end of an automatic session); Stop and fatal
// input errors leave by their exceptions.
void RunMainDriver(const CommandLine& commandLine, Console& console);

}  // namespace driver
