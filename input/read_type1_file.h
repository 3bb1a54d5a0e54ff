// Input type 1 (Korbet format): title, "start step end" header, then records of ten intensities,
// each followed by its ten esds when the file has esds.
#pragma once

#include "driver/console.h"
#include "driver/text_file.h"
#include "input/pattern_store.h"

namespace input {

// Reads an open file and closes it. Returns false when the header could not be read (the message
// has been written).
bool ReadType1File(driver::Console& console, driver::TextFileReader& file, bool fileHasEsds, PatternStore& pattern);

}  // namespace input
