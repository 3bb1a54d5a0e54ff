#include "input/read_text_pattern.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "records/text_file.h"

namespace input {
namespace {

constexpr std::string_view kSeparators = " \t,;\r";
constexpr std::string_view kBlanks = " \t\r";
constexpr int kMaxColumns = 3;
// A UTF-8 byte-order mark, which some programs put at the start of a text file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr double kLowestTwoThetaDeg = 0.0;
constexpr double kHighestTwoThetaDeg = 180.0;

std::string FormatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.8g", value);
  return text;
}

bool IsComment(std::string_view line) {
  const std::size_t first = line.find_first_not_of(kBlanks);
  return first != std::string_view::npos && (line[first] == '#' || line[first] == '!');
}

bool IsBlank(std::string_view line) { return line.find_first_not_of(kBlanks) == std::string_view::npos; }

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// The comment's text without its marker.
std::string_view CommentText(std::string_view line) {
  const std::size_t marker = line.find_first_not_of(kBlanks);
  return Trimmed(line.substr(marker + 1));
}

// Splits a line at runs of separators. Returns the number of fields, which may exceed the
// capacity of fields (only the first ones are kept).
int SplitFields(std::string_view line, std::string_view (&fields)[kMaxColumns + 1]) {
  int count = 0;
  std::size_t pos = line.find_first_not_of(kSeparators);
  while (pos != std::string_view::npos) {
    const std::size_t end = line.find_first_of(kSeparators, pos);
    const std::string_view field = line.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (count <= kMaxColumns) fields[count] = field;
    ++count;
    pos = end == std::string_view::npos ? end : line.find_first_not_of(kSeparators, end);
  }
  return count;
}

enum class FieldKind { Number, NotFinite, Word };

// Reads a whole field as a decimal number ("+" allowed; no hexadecimal); independent of the locale.
// A number beyond the range of a double is infinite; one too small for it reads as zero.
FieldKind ParseNumber(std::string_view field, double& value) {
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return FieldKind::Word;
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value);
  if (stop != end || (error != std::errc() && error != std::errc::result_out_of_range))
    return FieldKind::Word;
  if (error == std::errc::result_out_of_range) value = std::strtod(std::string(field).c_str(), nullptr);
  return std::isfinite(value) ? FieldKind::Number : FieldKind::NotFinite;
}

// The median of the steps between successive points (the lower middle one of an even count).
double MedianStep(const std::vector<double>& twoThetaDeg) {
  std::vector<double> steps;
  for (std::size_t i = 1; i < twoThetaDeg.size(); ++i) steps.push_back(twoThetaDeg[i] - twoThetaDeg[i - 1]);
  const auto middle = steps.begin() + static_cast<std::ptrdiff_t>((steps.size() - 1) / 2);
  std::nth_element(steps.begin(), middle, steps.end());
  return *middle;
}

const char* ColumnName(int column) {
  static const char* const kNames[kMaxColumns] = {"two-theta", "intensity", "esd"};
  return kNames[column];
}

// A field as a fault message shows it: at most kShownFieldLength characters, anything that is not
// printable as '?'.
std::string Shown(std::string_view field) {
  constexpr std::size_t kShownFieldLength = 24;
  std::string shown;
  for (const char c : field.substr(0, kShownFieldLength)) shown += (c >= ' ' && c <= '~') ? c : '?';
  if (field.size() > kShownFieldLength) shown += "...";
  return shown;
}

TextPatternFault Fault(int lineNumber, std::string message) { return {lineNumber, std::move(message)}; }

TextPatternFault LongLine(int lineNumber) {
  return Fault(lineNumber, "longer than " + std::to_string(records::kMaxRecordLength - 1) + " characters");
}

// The fields of one line that is neither blank nor a comment, read as numbers where they can be.
struct LineFields {
  int count = 0;    // all fields of the line, also those beyond kMaxColumns
  int checked = 0;  // the first ones, at most kMaxColumns, read below
  std::string_view text[kMaxColumns + 1];
  double value[kMaxColumns] = {};
  FieldKind kind[kMaxColumns] = {};

  explicit LineFields(std::string_view line) {
    count = SplitFields(line, text);
    checked = std::min(count, kMaxColumns);
    for (int column = 0; column < checked; ++column) kind[column] = ParseNumber(text[column], value[column]);
  }
  bool AllWords() const {
    for (int column = 0; column < checked; ++column) {
      if (kind[column] != FieldKind::Word) return false;
    }
    return true;
  }
};

// A field that is not a finite number, or a column count that does not fit.
std::optional<TextPatternFault> CheckFields(const LineFields& fields, int expectedCount, int lineNumber) {
  for (int column = 0; column < fields.checked; ++column) {
    const std::string name = ColumnName(column);
    if (fields.kind[column] == FieldKind::Word) {
      return Fault(lineNumber, "the " + name + " \"" + Shown(fields.text[column]) + "\" is not a number");
    }
    if (fields.kind[column] == FieldKind::NotFinite)
      return Fault(lineNumber, "the " + name + " is NaN or infinite");
  }
  if (fields.count < 2 || fields.count > kMaxColumns) {
    return Fault(lineNumber, std::to_string(fields.count) + (fields.count == 1 ? " column" : " columns") +
                                 "; expected two-theta, intensity and an optional esd");
  }
  if (expectedCount != 0 && fields.count != expectedCount) {
    return Fault(lineNumber, std::to_string(fields.count) + " columns where the lines before have " +
                                 std::to_string(expectedCount));
  }
  return std::nullopt;
}

// A two-theta that no diffractometer reaches, or an esd that would give its point no weight or an
// infinite one.
std::optional<TextPatternFault> CheckValues(const LineFields& fields, int lineNumber) {
  const double twoThetaDeg = fields.value[0];
  if (twoThetaDeg < kLowestTwoThetaDeg || twoThetaDeg > kHighestTwoThetaDeg) {
    return Fault(lineNumber, "the two-theta " + FormatNumber(twoThetaDeg) + " is outside 0 to 180 degrees");
  }
  if (fields.count == kMaxColumns && !(fields.value[2] > 0.0)) {
    return Fault(lineNumber, "the esd " + FormatNumber(fields.value[2]) + " is not above zero");
  }
  return std::nullopt;
}

class PatternLineReader {
 public:
  PatternLineReader(int maxPoints, TextPattern& pattern) : maxPoints_(maxPoints), pattern_(pattern) {}

  std::optional<TextPatternFault> Take(std::string_view line, int lineNumber) {
    if (IsBlank(line)) return std::nullopt;
    if (IsComment(line)) {
      if (pattern_.firstComment.empty()) pattern_.firstComment = CommentText(line);
      return std::nullopt;
    }
    const LineFields fields(line);
    if (!headerSeen_ && pattern_.twoThetaDeg.empty() && fields.AllWords()) {
      headerSeen_ = true;  // the one header line of words allowed before the data
      return std::nullopt;
    }
    if (auto fault = CheckFields(fields, pattern_.columnCount, lineNumber)) return fault;
    if (auto fault = CheckValues(fields, lineNumber)) return fault;
    if (static_cast<int>(pattern_.twoThetaDeg.size()) == maxPoints_) {
      return Fault(lineNumber, "more than " + std::to_string(maxPoints_) + " points");
    }
    pattern_.columnCount = fields.count;
    pattern_.twoThetaDeg.push_back(fields.value[0]);
    pattern_.intensity.push_back(fields.value[1]);
    if (fields.count == kMaxColumns) pattern_.esd.push_back(fields.value[2]);
    pattern_.lineNumber.push_back(lineNumber);
    return std::nullopt;
  }

 private:
  int maxPoints_;
  TextPattern& pattern_;
  bool headerSeen_ = false;
};

}  // namespace

std::optional<TextPatternFault> ReadTextPattern(std::FILE* text, int maxPoints, TextPattern& pattern) {
  pattern = TextPattern{};
  PatternLineReader reader(maxPoints, pattern);
  std::array<char, records::kMaxRecordLength + 1> buffer{};
  std::size_t length = 0;
  int lineNumber = 0;
  while (records::ReadTextLine(text, buffer, length)) {
    ++lineNumber;
    // The reader cuts every line at kMaxRecordLength: a line that reaches it may have lost its end.
    if (length >= records::kMaxRecordLength) return LongLine(lineNumber);
    std::string_view line(buffer.data(), length);
    if (lineNumber == 1 && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    if (auto fault = reader.Take(line, lineNumber)) return fault;
  }
  if (static_cast<int>(pattern.twoThetaDeg.size()) < kMinTextPatternPoints) {
    const std::size_t count = pattern.twoThetaDeg.size();
    return TextPatternFault{lineNumber, std::to_string(count) + (count == 1 ? " point" : " points") +
                                            "; at least " + std::to_string(kMinTextPatternPoints) +
                                            " are needed"};
  }
  return std::nullopt;
}

std::optional<TextPatternFault> CheckEvenRisingSteps(TextPattern& pattern) {
  const std::vector<double>& twoTheta = pattern.twoThetaDeg;
  const std::size_t count = twoTheta.size();
  for (std::size_t i = 1; i < count; ++i) {
    if (!(twoTheta[i] > twoTheta[i - 1])) {
      return TextPatternFault{pattern.lineNumber[i], "two-theta " + FormatNumber(twoTheta[i]) +
                                                         " does not rise above the " +
                                                         FormatNumber(twoTheta[i - 1]) + " before it"};
    }
  }
  // Steps are judged against the median step, so that a gap or a jump is found at its own line;
  // the mean step, which spreads the rounding of every two-theta, is the pattern's step.
  const double medianStepDeg = MedianStep(twoTheta);
  for (std::size_t i = 1; i < count; ++i) {
    const double stepDeg = twoTheta[i] - twoTheta[i - 1];
    if (std::fabs(stepDeg - medianStepDeg) > kStepToleranceFraction * medianStepDeg) {
      return TextPatternFault{pattern.lineNumber[i], "uneven step: " + FormatNumber(stepDeg) +
                                                         " degrees where the median step is " +
                                                         FormatNumber(medianStepDeg)};
    }
  }
  pattern.stepDeg = (twoTheta[count - 1] - twoTheta[0]) / static_cast<double>(count - 1);
  return std::nullopt;
}

}  // namespace input
