// The main driver: sequences the whole interactive run, from the start-up dialogue to the exit key.
#pragma once

#include "driver/command_line.h"
#include "records/console.h"
#include "records/lost_records.h"

namespace driver {

// Runs the interactive session, or with --auto the automatic one after the same start-up. Returns
// normally only where the run ends without Stop (the end of an automatic session); Stop and fatal
// input errors leave by their exceptions. On every way out, the records that the results listing
// and the peak table could not take are added to `lost`.
void RunMainDriver(const CommandLine& commandLine, records::Console& console, records::LostRecords& lost);

}  // namespace driver
