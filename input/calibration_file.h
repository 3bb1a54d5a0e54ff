// The channel calibration of input type 4: Ch0 and Deg/Ch from the text file "psdcalib.cal",
// written as two numbers in free format.
//
// Free format: each number in any ordinary form (12, -3, 0.5, .5, 5., 1.5E-2, 1.5e+2, 2D0, with
// an optional sign), separated by blanks, tabs, one comma, or line ends; the read goes on over as
// many records as it needs and reads nothing after the last number it wants.
#pragma once

#include <span>
#include <string_view>

#include "input/startup_dialogue.h"
#include "records/record_layout.h"

namespace input {

inline constexpr std::string_view kCalibrationFileName = "psdcalib.cal";

// Reads values.size() numbers in free format from the source. Stops at the first item that is
// not a number, or at the end of the source; the values read before that stand and the rest are
// left as they were. Returns how many were read.
int ReadFreeFormatReals(records::RecordSource& source, std::span<float> values);

// Opens the calibration file; false when it does not exist. When it does, sets the channel-axis
// flag to 0 and Ch0 and Deg/Ch to 0, then reads them; a read that fails keeps what it got.
bool ReadCalibrationFile(std::string_view fileName, ReaderState& readers);

}  // namespace input
