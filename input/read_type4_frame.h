// Input type 4: one position-sensitive-detector frame (a binary sequential record file), its
// channels mapped to two-theta by the calibration file "psdcalib.cal" or by typed values.
#pragma once

#include "driver/console.h"
#include "input/pattern_store.h"
#include "input/startup_dialogue.h"

namespace input {

// Runs the calibration step and the frame question; returns only when a frame has been read whole.
void ReadType4Frame(driver::Console& console, PatternStore& pattern, ReaderState& readers);

}  // namespace input
