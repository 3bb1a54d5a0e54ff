// The main driver: sequences the whole interactive run, from the start-up dialogue to the exit key.
#pragma once

#include "driver/command_line.h"
#include "driver/console.h"

namespace driver {

// Runs the interactive session. Returns normally only where the run ends without Stop; Stop and
// fatal input errors leave by their exceptions.
void RunMainDriver(const CommandLine& commandLine, Console& console);

}  // namespace driver
