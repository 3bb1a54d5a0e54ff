// A pattern file named on the command line, read without the start-up dialogue: a file of input
// types 1 to 4, or a plain text pattern (.xy, .xye, .csv, .dat) read by the text-pattern reader with
// its checks. The type is given, or found from the file's content.
//
// A file that cannot be used is a fatal input error naming the file (and, for a text pattern,
// the line where the fault shows).
#pragma once

#include <string_view>

#include "input/pattern_store.h"
#include "input/startup_dialogue.h"
#include "records/console.h"

namespace input {

enum class PatternFileType { FromContent, Type1, Type2, Type3, Type4, Text };

// Whether the points get esds.
enum class EsdChoice {
  AsTheFileHas,  // type 1: yes, as the dialogue's default; types 2 and 3-column text: theirs;
                 // 2-column text: the counting esds sqrt(max(I, 1)); types 3 and 4: none
  Use,           // as AsTheFileHas, but types 3 and 4 cannot have them
  Ignore,        // no esds: every point is weighted by its intensity
};

// Input type 4 reads the channel calibration from this file of the working directory.
inline constexpr std::string_view kFrameCalibrationFile = "psdcalib.cal";

// The type of the file from its first records: a binary frame (K, then bytes that are not text),
// a GSAS header ("BANK" in record 2), a Korbet header (three numbers in record 2 and a record of
// ten intensities after it), a T9K file (four numbers in record 17), and text otherwise. A file
// that cannot be opened is a fatal input error.
PatternFileType FindPatternFileType(std::string_view fileName);

// "input type 1" .. "input type 4", "a text pattern".
const char* PatternFileTypeName(PatternFileType type);

// Reads the file into the store (the file name and title included) as the dialogue's readers
// do. esds is Use or AsTheFileHas for types 3 and 4 only as AsTheFileHas means it: no esds.
void LoadPatternFile(records::Console& console, std::string_view fileName, PatternFileType type,
                     EsdChoice esds, PatternStore& pattern, ReaderState& readers);

}  // namespace input
