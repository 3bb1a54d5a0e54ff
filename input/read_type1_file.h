// Input type 1 (Korbet format): title, "start step end" header, then records of ten intensities,
// each followed by its ten esds when the file has esds.
#pragma once

#include "input/pattern_store.h"
#include "records/console.h"
#include "records/text_file.h"

namespace input {

// Number of intensity records the header asks for: the integer part of
// ((end - start) / step + 0.5) x 0.1 + 1.0 in single precision. 0 for a step of 0, a result below 1
// (an end before the start) or one that is not finite; counts beyond what the point limit can use
// are cut to that many records.
int Type1RecordCount(float startDeg, float stepDeg, float endDeg);

// Two-theta of point (1-based) as the reader places it: start + (point - 1) x step in single
// precision.
float Type1TwoTheta(float startDeg, float stepDeg, int point);

// Number of points the header's angles span: the rounded number of steps plus one, in single
// precision; 0 where Type1RecordCount is 0.
int Type1MeasuredPointCount(float startDeg, float stepDeg, float endDeg);

// Reads an open file and closes it. The points of the last record past the header's end angle are
// kept, and counted as the pattern's padding. Returns false when the header could not be read (the message
// has been written).
bool ReadType1File(records::Console& console, records::TextFileReader& file, bool fileHasEsds,
                   PatternStore& pattern);

}  // namespace input
