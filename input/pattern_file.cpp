#include "input/pattern_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "input/binary_record_file.h"
#include "input/calibration_file.h"
#include "input/read_text_pattern.h"
#include "input/read_type1_file.h"
#include "input/read_type2_file.h"
#include "input/read_type3_file.h"
#include "input/read_type4_frame.h"
#include "input/write_type1_file.h"
#include "records/fatal_input_error.h"
#include "records/file_open.h"
#include "records/text_file.h"

namespace input {
namespace {

using records::FatalInputError;
using records::InputFault;

// The records the type is told from: a T9K file's first data record is record 17.
constexpr int kRecordsLookedAt = 17;
constexpr int kT9kFirstDataRecord = 17;
constexpr int kT9kValuesPerRecord = 4;
constexpr int kKorbetHeaderValues = 3;
// Input type 1 is read in fixed fields of 8 columns, which a written number may fill to the brim.
constexpr std::size_t kKorbetFieldWidth = 8;
// A binary frame shows bytes that are no text within its first records (the zeros of record 2).
constexpr std::size_t kFrameBytesLookedAt = 512;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

OpenFile OpenOrFail(std::string_view fileName) {
  const std::string name(fileName);
  OpenFile file(records::OpenRegularFileForReading(name.c_str(), "rb"));
  if (!file) throw FatalInputError(InputFault::MissingFile, fileName);
  return file;
}

bool LooksLikeFrame(std::FILE* file) {
  std::array<unsigned char, kFrameBytesLookedAt> bytes{};
  const std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file);
  if (count == 0 || bytes[0] != 'K') return false;
  return std::any_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count),
                     [](unsigned char b) { return b < 0x20 && b != '\n' && b != '\r' && b != '\t'; });
}

// Numbers in a record separated by blanks, tabs, commas or semicolons; -1 when a field is no number.
int NumberCount(const std::string& record) {
  std::string spaced = record;
  std::replace_if(
      spaced.begin(), spaced.end(), [](char c) { return c == ',' || c == ';' || c == '\t'; }, ' ');
  std::istringstream fields(spaced);
  std::string field;
  int count = 0;
  while (fields >> field) {
    char* end = nullptr;
    std::strtod(field.c_str(), &end);
    if (end != field.c_str() + field.size()) return -1;
    ++count;
  }
  return count;
}

// Numbers in a record read as fields of 8 columns, the way input type 1 is read; -1 when a field
// holds no number or a blank field comes before a number.
int FixedFieldNumberCount(const std::string& record) {
  int count = 0;
  bool blankFieldSeen = false;
  for (std::size_t first = 0; first < record.size(); first += kKorbetFieldWidth) {
    const int fieldNumbers = NumberCount(record.substr(first, kKorbetFieldWidth));
    if (fieldNumbers < 0 || fieldNumbers > 1) return -1;
    if (fieldNumbers == 0) {
      blankFieldSeen = true;
      continue;
    }
    if (blankFieldSeen) return -1;
    ++count;
  }
  return count;
}

// Values of a type-1 record: split at blanks, or, where a number fills its 8 columns and touches
// the next, in fixed fields.
int KorbetValueCount(const std::string& record) {
  const int blankSeparated = NumberCount(record);
  return blankSeparated >= 0 ? blankSeparated : FixedFieldNumberCount(record);
}

std::vector<std::string> FirstRecords(std::FILE* file) {
  std::vector<std::string> records;
  std::array<char, records::kMaxRecordLength + 2> line{};
  std::size_t length = 0;
  while (static_cast<int>(records.size()) < kRecordsLookedAt && records::ReadTextLine(file, line, length)) {
    records.emplace_back(line.data(), length);
  }
  return records;
}

PatternFileType TypeOfRecords(const std::vector<std::string>& records) {
  if (records.size() >= 2 && records[1].starts_with("BANK")) return PatternFileType::Type2;
  if (records.size() >= 3 && KorbetValueCount(records[1]) == kKorbetHeaderValues &&
      KorbetValueCount(records[2]) > kKorbetHeaderValues) {
    return PatternFileType::Type1;
  }
  if (static_cast<int>(records.size()) >= kT9kFirstDataRecord &&
      NumberCount(records[kT9kFirstDataRecord - 1]) == kT9kValuesPerRecord && NumberCount(records[1]) < 0) {
    return PatternFileType::Type3;
  }
  return PatternFileType::Text;
}

Text80 BlankPadded(std::string_view text) {
  Text80 padded;
  padded.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), padded.size()), padded.begin());
  return padded;
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void LoadKorbet(records::Console& console, std::string_view fileName, bool withEsds, PatternStore& pattern) {
  records::TextFileReader file;
  file.OpenOrFail(fileName);
  if (!ReadType1File(console, file, withEsds, pattern)) {
    throw FatalInputError(InputFault::UnreadableField, fileName,
                          "record 2 (start, step, end) cannot be read");
  }
  pattern.esdsPresent = withEsds ? 1 : 0;
}

void LoadGsas(std::string_view fileName, bool withEsds, PatternStore& pattern) {
  records::TextFileReader file;
  file.OpenOrFail(fileName);
  ReadType2File(file, pattern);
  pattern.esdsPresent = withEsds ? 1 : 0;
}

void LoadT9k(records::Console& console, std::string_view fileName, PatternStore& pattern,
             ReaderState& readers) {
  records::TextFileReader file;
  file.OpenOrFail(fileName);
  ReadType3File(console, file, pattern, readers);
  pattern.esdsPresent = 0;
}

// The frame's channels mapped by the calibration file; without it, or without the detector
// two-theta in the frame, there is nobody to ask.
void LoadFrame(std::string_view fileName, PatternStore& pattern, ReaderState& readers) {
  if (!ReadCalibrationFile(kFrameCalibrationFile, readers)) {
    throw FatalInputError(InputFault::MissingFile, kFrameCalibrationFile,
                          "a frame read without the dialogue needs its calibration (Ch0 and Deg/Ch)");
  }
  BinaryRecordFile frame;
  if (frame.Open(fileName) != BinaryRecordFile::OpenStatus::Ok) {
    throw FatalInputError(InputFault::UnreadableField, fileName,
                          "not a detector frame (its first byte is not K)");
  }
  ReadFrameTitle(frame, pattern.title);
  float detectorTwoThetaDeg = 0.0f;
  if (!ReadDetectorTwoTheta(frame, detectorTwoThetaDeg)) {
    throw FatalInputError(InputFault::UnreadableField, fileName, "record 2 holds no detector two-theta");
  }
  if (!ReadChannelCounts(frame, pattern)) {
    throw FatalInputError(InputFault::UnreadableField, fileName,
                          "records 3 and 4 (the counts) cannot be read");
  }
  for (int channel = 1; channel <= pattern.pointCount; ++channel) {
    const float channelNumber = static_cast<float>(channel);
    pattern.twoThetaDeg[channel] =
        detectorTwoThetaDeg + readers.degreesPerChannel * (channelNumber - readers.channelZero);
  }
  // One calibration maps the whole frame: its mean step is the step of every region in it.
  pattern.stepDeg = pattern.pointCount >= 2 ? MeanStepDeg(pattern, 1, pattern.pointCount) : 0.0;
  pattern.esdsPresent = 0;
}

// The points on the even grid of the first two-theta and the mean step, in single precision as
// input type 1 computes them, so that a text pattern and its conversion to type 1 fit alike; the
// mean step in 64 bits is the pattern's own step.
void StoreTextPattern(const TextPattern& text, EsdChoice esds, PatternStore& pattern) {
  const float startDeg = static_cast<float>(text.twoThetaDeg.front());
  const float stepDeg = static_cast<float>(text.stepDeg);
  pattern.pointCount = static_cast<int>(text.twoThetaDeg.size());
  pattern.stepDeg = text.stepDeg;
  pattern.esdsPresent = esds == EsdChoice::Ignore ? 0 : 1;
  for (int i = 1; i <= pattern.pointCount; ++i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    pattern.twoThetaDeg[i] = startDeg + static_cast<float>(i - 1) * stepDeg;
    pattern.intensity[i] = static_cast<float>(text.intensity[k]);
    pattern.esd[i] = static_cast<float>(text.esd.empty() ? CountingEsd(text.intensity[k]) : text.esd[k]);
  }
}

void LoadText(std::string_view fileName, EsdChoice esds, PatternStore& pattern) {
  const OpenFile text = OpenOrFail(fileName);
  TextPattern read;
  std::optional<TextPatternFault> fault = ReadTextPattern(text.get(), kMaxPatternPoints, read);
  if (!fault) fault = CheckEvenRisingSteps(read);
  if (fault) {
    throw FatalInputError(InputFault::UnreadableField, fileName,
                          "line " + std::to_string(fault->lineNumber) + ": " + fault->message);
  }
  pattern.title = BlankPadded(read.firstComment.empty() ? BaseName(fileName) : read.firstComment);
  StoreTextPattern(read, esds, pattern);
}

}  // namespace

PatternFileType FindPatternFileType(std::string_view fileName) {
  const OpenFile file = OpenOrFail(fileName);
  if (LooksLikeFrame(file.get())) return PatternFileType::Type4;
  std::rewind(file.get());
  return TypeOfRecords(FirstRecords(file.get()));
}

const char* PatternFileTypeName(PatternFileType type) {
  switch (type) {
    case PatternFileType::Type1:
      return "input type 1";
    case PatternFileType::Type2:
      return "input type 2";
    case PatternFileType::Type3:
      return "input type 3";
    case PatternFileType::Type4:
      return "input type 4";
    case PatternFileType::Text:
    case PatternFileType::FromContent:
      break;
  }
  return "a text pattern";
}

void LoadPatternFile(records::Console& console, std::string_view fileName, PatternFileType type,
                     EsdChoice esds, PatternStore& pattern, ReaderState& readers) {
  if (type == PatternFileType::FromContent) type = FindPatternFileType(fileName);
  pattern.pointCount = 0;
  pattern.fileName = BlankPadded(fileName);
  const bool withEsds = esds != EsdChoice::Ignore;
  switch (type) {
    case PatternFileType::Type1:
      return LoadKorbet(console, fileName, withEsds, pattern);
    case PatternFileType::Type2:
      return LoadGsas(fileName, withEsds, pattern);
    case PatternFileType::Type3:
      return LoadT9k(console, fileName, pattern, readers);
    case PatternFileType::Type4:
      return LoadFrame(fileName, pattern, readers);
    case PatternFileType::Text:
    case PatternFileType::FromContent:
      return LoadText(fileName, esds, pattern);
  }
}

}  // namespace input
