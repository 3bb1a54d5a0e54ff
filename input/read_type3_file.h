// Input type 3 (T9K raw data): title, fixed header block, then one point per record, normalised to
// the monitor counts of the first data record read in the run.
#pragma once

#include "input/pattern_store.h"
#include "input/startup_dialogue.h"
#include "records/console.h"
#include "records/text_file.h"

namespace input {

// Reads an open file, appends its points after those already in the store, and closes it.
void ReadType3File(records::Console& console, records::TextFileReader& file, PatternStore& pattern,
                   ReaderState& readers);

}  // namespace input
