// Input type 2 (GSAS format): title, header with point count, start and step in hundredths of a
// degree, then intensity/esd pairs. Any unreadable record or early end is a fatal input error.
#pragma once

#include "input/pattern_store.h"
#include "records/text_file.h"

namespace input {

// Reads an open file whole and closes it.
void ReadType2File(records::TextFileReader& file, PatternStore& pattern);

}  // namespace input
