// Input type 4: one position-sensitive-detector frame (a binary sequential record file), its
// channels mapped to two-theta by the calibration file "psdcalib.cal" or by typed values.
//
// The frame's records (little-endian numbers, byte offsets from the start of each record):
//   1  the title, 80 characters
//   2  an 18-byte field and two 4-byte fields (not used), then the detector two-theta in degrees
//      (32-bit real) at offset 26; the record may end before it
//   3  the channel count (32-bit integer), 0 to kMaxPatternPoints
//   4  the counts of channels 1, 2, ... (32-bit integers), as many as record 3 says
#pragma once

#include <cstddef>

#include "input/binary_record_file.h"
#include "input/pattern_store.h"
#include "input/startup_dialogue.h"
#include "records/console.h"

namespace input {

inline constexpr std::size_t kFrameTitleBytes = kTextLength;
inline constexpr std::size_t kDetectorTwoThetaOffset = 18 + 4 + 4;
inline constexpr std::size_t kFrameRecord2Bytes = kDetectorTwoThetaOffset + 4;
inline constexpr std::size_t kChannelCountBytes = 4;
inline constexpr std::size_t kBytesPerCount = 4;

// Runs the calibration step and the frame question; returns only when a frame has been read whole.
void ReadType4Frame(records::Console& console, PatternStore& pattern, ReaderState& readers);

// The record steps of a frame, on a file opened past its K (shared with the fuzz target).
// Record 1 into the title; a record shorter than 80 bytes, or none, is a fatal input error.
void ReadFrameTitle(BinaryRecordFile& frame, Text80& title);
// Record 2; false when it cannot supply the detector two-theta, or supplies a NaN or infinity
// (the angle is then left unchanged).
bool ReadDetectorTwoTheta(BinaryRecordFile& frame, float& detectorTwoThetaDeg);
// Records 3 and 4 into intensity 1 .. count, and the count into the point count. False when
// either record cannot be read or the count lies outside 0 .. kMaxPatternPoints; the point count
// is then left unchanged.
bool ReadChannelCounts(BinaryRecordFile& frame, PatternStore& pattern);

}  // namespace input
