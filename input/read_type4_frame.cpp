/*
 * Loads one detector frame in two stages: a channel-to-angle calibration, then a frame whose
 * records supply title, detector angle and counts. The three record functions must run in the
 * order title, angle, counts on one opened frame, because they take its records in sequence. A
 * missing file or unreadable counts lead to another name question, while a missing K or a bad
 * title ends in a fatal input error. The calibration kept in ReaderState and the angle meet at the
 * end, where each channel gets its two-theta.
 */
#include "input/read_type4_frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "input/calibration_file.h"
#include "records/fatal_input_error.h"
#include "records/record_layout.h"

namespace input {
namespace {

using records::FatalInputError;
using records::InputFault;
using records::RecordLayout;

// Views all characters of the fixed-width text, trailing blanks included, without copying; the
// Text80 must outlive the view.
std::string_view TextOf(const Text80& text) { return {text.data(), text.size()}; }

// Detail of an error report, such as "record 1 holds 12 of 80 bytes".
struct ReportDetail {
  std::array<char, 96> text{};
  // The view ends at the first zero byte, so it covers the formatted text and not all 96 bytes. It
  // points into this object and must not outlive it.
  std::string_view view() const { return text.data(); }
};

ReportDetail ShortRecordDetail(int recordNumber, std::size_t bytesHeld, std::size_t bytesNeeded) {
  ReportDetail detail;
  // With 64-bit sizes the longest result is 75 characters, so it fits with its closing zero.
  std::snprintf(detail.text.data(), detail.text.size(), "record %d holds %zu of %zu bytes", recordNumber,
                bytesHeld, bytesNeeded);
  return detail;
}

// Control bytes would break the title's text records (job file, listings); they become blanks.
char TitleCharacter(std::uint8_t byte) {
  constexpr std::uint8_t kFirstPrintable = 0x20;
  constexpr std::uint8_t kDelete = 0x7f;
  // Bytes from 0x80 up pass unchanged; a tab (0x09) becomes a blank.
  return (byte < kFirstPrintable || byte == kDelete) ? ' ' : static_cast<char>(byte);
}

// Ch0 and Deg/Ch from the calibration file, or typed when there is none.
void ObtainCalibration(records::Console& console, ReaderState& readers) {
  if (ReadCalibrationFile(kCalibrationFileName, readers)) return;
  static const RecordLayout kCalibrationPrompt(R"("$Calibration File Not Found, Enter Ch0 and Deg/Ch:")");
  static const RecordLayout kCalibrationReply("2F10.0");
  console.Write(kCalibrationPrompt, {});
  float channelZero = 0.0f;
  float degreesPerChannel = 0.0f;
  console.Read(kCalibrationReply, {channelZero, degreesPerChannel});
  readers.channelZero = channelZero;
  readers.degreesPerChannel = degreesPerChannel;
  // A typed Ch0 of 0 selects the channel axis, and MapChannelsToTwoTheta then ignores the typed
  // Deg/Ch.
  readers.channelAxis = channelZero == 0.0f ? 1 : 0;  // -0 counts as 0
}

void AskFrameName(records::Console& console, PatternStore& pattern) {
  static const RecordLayout kFramePrompt(R"("$Type name of input file:  ")");
  static const RecordLayout kNameReply("Q,A80");
  console.WriteEmptyRecord();
  console.Write(kFramePrompt, {});
  // Takes the value of the layout's Q item; the length is not used further here.
  int typedLength = 0;
  console.Read(kNameReply, {typedLength, pattern.fileName});
}

float AskDetectorTwoTheta(records::Console& console) {
  static const RecordLayout kDetectorPrompt(
      R"("$Data file does not contain Detector 2Theta, Enter Value: ")");
  static const RecordLayout kDetectorReply("F10.0");
  console.Write(kDetectorPrompt, {});
  float detectorTwoThetaDeg = 0.0f;
  console.Read(kDetectorReply, {detectorTwoThetaDeg});
  return detectorTwoThetaDeg;
}

// two-theta(i) = detector two-theta + Deg/Ch x (i - Ch0), or the channel number on the channel axis.
void MapChannelsToTwoTheta(const ReaderState& readers, float detectorTwoThetaDeg, PatternStore& pattern) {
  for (int channel = 1; channel <= pattern.pointCount; ++channel) {
    const float channelNumber = static_cast<float>(channel);
    // With a detector angle of 30, Deg/Ch 0.02 and Ch0 500, channel 1 lands at 30 + 0.02 x (1 -
    // 500) = 20.02 and channel 500 at 30. On the channel axis channel 5 is simply 5, whatever the
    // detector angle.
    pattern.twoThetaDeg[channel] =
        readers.channelAxis == 1
            ? channelNumber
            : detectorTwoThetaDeg + readers.degreesPerChannel * (channelNumber - readers.channelZero);
  }
}

}  // namespace

void ReadFrameTitle(BinaryRecordFile& frame, Text80& title) {
  std::array<std::uint8_t, kFrameTitleBytes> bytes{};
  const RecordRead read = frame.ReadRecordStart(bytes);
  if (read.status == RecordStatus::EndOfFile) {
    throw FatalInputError(InputFault::EndOfInput, frame.Name(), "record 1 (the title) is missing");
  }
  if (read.status == RecordStatus::Damaged) {
    throw FatalInputError(InputFault::UnreadableField, frame.Name(), "record 1 (the title) is damaged");
  }
  // Without this check the zero bytes left in the buffer would turn into blanks, and a cut-off
  // title would pass as a complete one.
  if (read.bytes < kFrameTitleBytes) {
    throw FatalInputError(InputFault::UnreadableField, frame.Name(),
                          ShortRecordDetail(1, read.bytes, kFrameTitleBytes).view());
  }
  std::transform(bytes.begin(), bytes.end(), title.begin(), TitleCharacter);
}

bool ReadDetectorTwoTheta(BinaryRecordFile& frame, float& detectorTwoThetaDeg) {
  std::array<std::uint8_t, kFrameRecord2Bytes> bytes{};
  const RecordRead read = frame.ReadRecordStart(bytes);
  // The angle fills bytes 26 to 29, so the record must hold at least 30. A missing or damaged
  // record is treated like a short one: the caller asks for the angle.
  if (read.status != RecordStatus::Ok || read.bytes < kFrameRecord2Bytes) return false;
  const float angleDeg = DecodeLittleEndianFloat32(std::span(bytes).subspan(kDetectorTwoThetaOffset));
  // A NaN or infinite angle would put every channel at a non-number; it is asked for instead.
  if (!std::isfinite(angleDeg)) return false;
  detectorTwoThetaDeg = angleDeg;
  return true;
}

bool ReadChannelCounts(BinaryRecordFile& frame, PatternStore& pattern) {
  std::array<std::uint8_t, kChannelCountBytes> countField{};
  const RecordRead countRead = frame.ReadRecordStart(countField);
  if (countRead.status != RecordStatus::Ok || countRead.bytes < kChannelCountBytes) return false;
  const std::int32_t channelCount = DecodeLittleEndianInt32(countField);
  // Must come before the conversion to an unsigned size: -1 would become a huge byte count, and a
  // count above the limit would reach past the end of countBytes.
  if (channelCount < 0 || channelCount > kMaxPatternPoints) return false;

  const std::size_t countBytesNeeded = static_cast<std::size_t>(channelCount) * kBytesPerCount;
  // Left uninitialised on purpose of size: only the first countBytesNeeded bytes are decoded, and
  // only once the read has reported that many.
  std::array<std::uint8_t, kMaxPatternPoints * kBytesPerCount> countBytes;
  const std::span<std::uint8_t> destination = std::span(countBytes).first(countBytesNeeded);
  const RecordRead countsRead = frame.ReadRecordStart(destination);
  // A count of 0 needs no bytes, yet record 4 must still read as Ok. The store is written only
  // after this check, so a failure leaves old intensities and point count alone.
  if (countsRead.status != RecordStatus::Ok || countsRead.bytes < countBytesNeeded) return false;

  for (int channel = 1; channel <= channelCount; ++channel) {
    const std::size_t offset = static_cast<std::size_t>(channel - 1) * kBytesPerCount;
    // Channel 3 is decoded from bytes 8 to 11. A float holds whole counts exactly up to 16777216;
    // larger ones may be rounded.
    pattern.intensity[channel] = static_cast<float>(DecodeLittleEndianInt32(destination.subspan(offset)));
  }
  pattern.pointCount = channelCount;
  return true;
}

void ReadType4Frame(records::Console& console, PatternStore& pattern, ReaderState& readers) {
  static const RecordLayout kFileNotFound(R"(" **** File NOT Found. ****")");
  static const RecordLayout kErrorReadingData(R"(" **** Error Reading Data ****")");
  ObtainCalibration(console, readers);
  for (;;) {
    // Each pass starts with a new name and a new file object, while the calibration obtained
    // before the loop stays in force.
    AskFrameName(console, pattern);
    BinaryRecordFile frame;
    const BinaryRecordFile::OpenStatus opened = frame.Open(TextOf(pattern.fileName));
    if (opened == BinaryRecordFile::OpenStatus::NotFound) {
      console.Write(kFileNotFound, {});
      continue;
    }
    if (opened == BinaryRecordFile::OpenStatus::NoMarker) {
      throw FatalInputError(InputFault::UnreadableField, frame.Name(),
                            "not a detector frame (its first byte is not K)");
    }
    ReadFrameTitle(frame, pattern.title);
    float detectorTwoThetaDeg = 0.0f;
    // The typed angle is requested before the counts are read, so a frame whose counts then fail
    // has already cost the user this question.
    if (!ReadDetectorTwoTheta(frame, detectorTwoThetaDeg)) detectorTwoThetaDeg = AskDetectorTwoTheta(console);
    if (!ReadChannelCounts(frame, pattern)) {
      // Title and file name already hold those of the failed frame; the next pass overwrites them.
      console.Write(kErrorReadingData, {});
      continue;
    }
    // Relies on the point count ReadChannelCounts has just set. With 0 or 1 channels there is no
    // step between points, and stepDeg becomes 0.
    MapChannelsToTwoTheta(readers, detectorTwoThetaDeg, pattern);
    // One calibration maps the whole frame: its mean step is the step of every region in it.
    pattern.stepDeg = pattern.pointCount >= 2 ? MeanStepDeg(pattern, 1, pattern.pointCount) : 0.0;
    return;
  }
}

}  // namespace input
