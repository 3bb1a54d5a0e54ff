// The command line of stepfit.
#pragma once

#include <string>

#include "plot/plot_state.h"

namespace driver {

struct CommandLine {
  bool refineOnly = false;  // --refine: one refinement on the job file of the working directory
  bool showHelp = false;    // --help
  plot::PlotDeviceOptions devices;
  std::string error;  // non-empty when the command line cannot be used
};

CommandLine ParseCommandLine(int argc, char** argv);
// The text --help prints.
const char* UsageText();

}  // namespace driver
