// Writes a plain text pattern (input/read_text_pattern.h) as input type 1, the Korbet format that
// stepfit reads: the title, the "start step end" header in 3F8.2, then records of ten intensities
// in 10F8.0, each followed by its ten esds when esds are written. Every number is written with as
// many decimals as its 8 columns hold, always with a decimal point in the header (a header field
// without one would take implied decimals), so that it reads back as the value given.
//
// Input type 1 holds whole records of ten points: a pattern whose point count is not a multiple of
// ten ends with a shorter record, and stepfit reads its missing fields as points of zero intensity
// after the last point (Type1PaddingPoints tells how many).
#pragma once

#include <optional>
#include <string_view>

#include "input/read_text_pattern.h"
#include "records/record_layout.h"

namespace input {

enum class Type1Esds {
  FromPattern,  // the pattern's esd column, or sqrt(max(intensity, 1)) when it has none
  None,         // intensity records only
};

// Esd of a point given without one: the counting statistics of its intensity, at least 1.
double CountingEsd(double intensity);

// The points stepfit adds after the last one to fill the last record of ten.
int Type1PaddingPoints(int pointCount);

// Writes the records to the sink, or refuses (writing nothing) when a value does not fit its
// field: a start or step that 8 columns cannot hold within kStepToleranceFraction of the step, a
// start and step (as 8 columns hold them) that would make stepfit place some point more than 0.1
// step from its two-theta, or an intensity or esd of more than 8 digits. pattern.stepDeg must be set
// (CheckEvenRisingSteps); title is cut to 80 characters.
std::optional<TextPatternFault> WriteType1Pattern(records::RecordSink& sink, const TextPattern& pattern,
                                                  std::string_view title, Type1Esds esds);

}  // namespace input
