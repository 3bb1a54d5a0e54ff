// The command line of stepfit.
#pragma once

#include <string>
#include <vector>

#include "driver/auto_options.h"
#include "driver/ka2_option.h"
#include "plot/plot_state.h"

namespace driver {

struct CommandLine {
  bool refineOnly = false;  // --refine: refinements only, no session
  // --refine DIR ...: the directories whose jobs are refined in turn; empty: the working directory
  std::vector<std::string> refineDirectories;
  bool showHelp = false;           // --help
  bool showVersion = false;        // --version
  bool autoSession = false;        // --auto: regions and peaks chosen by the program, no window
  float peakThresholdEsds = 0.0f;  // --threshold: significance of a peak found by --auto; 0: the default
  plot::PlotDeviceOptions devices;
  // --auto FILE FILE ...: a series of patterns, each fitted on its own into --out DIR/NAME
  std::vector<std::string> seriesFiles;
  bool sequential = false;  // --sequential: each pattern of the series starts from the one before
  // A pattern of a sequential series: the table of the pattern it starts from; empty: a fresh search
  std::string startingLinesCsv;
  int jobs = 0;            // --jobs N: the children of a series at one time; 0: the cores available
  StartupAnswers startup;  // --auto FILE and the options that answer the start-up questions
  OutputOptions outputs;   // --out, --csv, --plot
  Ka2Request ka2;          // --ka2 [L2[,R]]: K-alpha-2 companions in every fit
  std::string error;       // non-empty when the command line cannot be used
  // The error is a value refused: one line says it all, without the usage text.
  bool errorIsRefusedValue = false;
};

CommandLine ParseCommandLine(int argc, char** argv);
// The text --help prints.
const char* UsageText();
// The line --version prints: "stepfit X.Y.Z" and a line end.
const char* VersionText();

}  // namespace driver
