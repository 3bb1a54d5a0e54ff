// The command line of stepfit.
#pragma once

#include <string>

#include "plot/plot_state.h"

namespace driver {

struct CommandLine {
  bool refineOnly = false;         // --refine: one refinement on the job file of the working directory
  bool showHelp = false;           // --help
  bool autoSession = false;        // --auto: regions and peaks chosen by the program, no window
  float peakThresholdEsds = 0.0f;  // --threshold: significance of a peak found by --auto; 0: the default
  plot::PlotDeviceOptions devices;
  std::string error;  // non-empty when the command line cannot be used
};

CommandLine ParseCommandLine(int argc, char** argv);
// The text --help prints.
const char* UsageText();

}  // namespace driver
