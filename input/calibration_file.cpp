#include "input/calibration_file.h"

#include <array>
#include <cctype>
#include <charconv>
#include <system_error>

#include "records/text_file.h"

namespace input {
namespace {

constexpr int kCalibrationValueCount = 2;
// Longer items cannot be an ordinary number of a 32-bit real.
constexpr std::size_t kMaxNumberLength = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsItemEnd(char c) { return IsBlank(c) || c == ','; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::size_t SkipDigits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsDigit(text[pos])) ++pos;
  return pos;
}

// True when the item is [sign] digits [. digits] [exponent letter [sign] digits] with at least
// one mantissa digit; the exponent letter is E or D in either case.
bool IsOrdinaryNumber(std::string_view item) {
  std::size_t pos = 0;
  if (pos < item.size() && (item[pos] == '+' || item[pos] == '-')) ++pos;
  const std::size_t integerEnd = SkipDigits(item, pos);
  std::size_t mantissaDigits = integerEnd - pos;
  pos = integerEnd;
  if (pos < item.size() && item[pos] == '.') {
    const std::size_t fractionEnd = SkipDigits(item, pos + 1);
    mantissaDigits += fractionEnd - (pos + 1);
    pos = fractionEnd;
  }
  if (mantissaDigits == 0) return false;
  if (pos == item.size()) return true;
  if (std::toupper(static_cast<unsigned char>(item[pos])) != 'E' &&
      std::toupper(static_cast<unsigned char>(item[pos])) != 'D') {
    return false;
  }
  ++pos;
  if (pos < item.size() && (item[pos] == '+' || item[pos] == '-')) ++pos;
  const std::size_t exponentEnd = SkipDigits(item, pos);
  return exponentEnd > pos && exponentEnd == item.size();
}

// Converts an ordinary number to the nearest 32-bit real; false when it is not one or is out of
// range.
bool ParseNumber(std::string_view item, float& value) {
  if (item.size() > kMaxNumberLength || !IsOrdinaryNumber(item)) return false;
  std::array<char, kMaxNumberLength> text{};
  std::size_t length = 0;
  for (std::size_t i = 0; i < item.size(); ++i) {
    const char c = item[i];
    if (i == 0 && c == '+') continue;  // from_chars takes no plus sign
    text[length++] = (c == 'd' || c == 'D') ? 'e' : c;
  }
  float parsed = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + length, parsed);
  if (error != std::errc{} || end != text.data() + length) return false;
  value = parsed;
  return true;
}

}  // namespace

int ReadFreeFormatReals(records::RecordSource& source, std::span<float> values) {
  int valuesRead = 0;
  bool commaAllowed = false;  // one comma may follow each number
  std::string_view record;
  while (static_cast<std::size_t>(valuesRead) < values.size()) {
    if (source.NextRecord(record) != records::ReadStatus::Ok) return valuesRead;
    std::size_t pos = 0;
    while (pos < record.size() && static_cast<std::size_t>(valuesRead) < values.size()) {
      if (IsBlank(record[pos])) {
        ++pos;
      } else if (record[pos] == ',') {
        if (!commaAllowed) return valuesRead;
        commaAllowed = false;
        ++pos;
      } else {
        std::size_t end = pos;
        while (end < record.size() && !IsItemEnd(record[end])) ++end;
        if (!ParseNumber(record.substr(pos, end - pos), values[valuesRead])) return valuesRead;
        ++valuesRead;
        commaAllowed = true;
        pos = end;
      }
    }
  }
  return valuesRead;
}

bool ReadCalibrationFile(std::string_view fileName, ReaderState& readers) {
  records::TextFileReader file;
  if (!file.Open(fileName)) return false;
  readers.channelAxis = 0;
  std::array<float, kCalibrationValueCount> calibration{0.0f, 0.0f};
  ReadFreeFormatReals(file, calibration);
  readers.channelZero = calibration[0];
  readers.degreesPerChannel = calibration[1];
  return true;
}

}  // namespace input
