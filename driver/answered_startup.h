// The start-up of stepfit --auto FILE: the pattern, the run options and the asymmetry settings
// taken from the command line instead of the start-up dialogue and the asymmetry questions.
#pragma once

#include "driver/auto_options.h"
#include "driver/region_setup.h"
#include "input/pattern_store.h"
#include "input/run_options.h"
#include "input/startup_dialogue.h"
#include "records/console.h"

namespace driver {

// Reads FILE and fills the options and the settings from the answers; the console is told in two
// lines what was read and what the run will do. A starting fwhm below two steps of the pattern,
// and esds asked of a type that has none, throw OptionRefused.
void StartFromAnswers(records::Console& console, const StartupAnswers& answers, input::PatternStore& pattern,
                      input::RunOptions& options, input::ReaderState& readers, AsymmetrySettings& asymmetry);

}  // namespace driver
