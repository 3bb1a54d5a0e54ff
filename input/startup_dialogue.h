// The start-up dialogue: banner, input-type menu, file-name questions, the readers, and the
// option questions. Fills the pattern store and the run options once, at program start.
#pragma once

#include "input/pattern_store.h"
#include "input/run_options.h"
#include "records/console.h"

namespace input {

// Kept by the type-3 reader across the files of one run (monitor reference) and by the type-4
// reader (calibration); all zero at program start.
struct ReaderState {
  float monitorReference = 0.0f;
  float channelZero = 0.0f;        // Ch0
  float degreesPerChannel = 0.0f;  // Deg/Ch
  int channelAxis = 0;             // 1: two-theta is the channel number
};

// May end the program (throws records::StopProgram) as the dialogue prescribes.
void RunStartupDialogue(records::Console& console, PatternStore& pattern, RunOptions& options,
                        ReaderState& readers);

}  // namespace input
