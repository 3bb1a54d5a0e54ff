// Record notation: reading numbers and records through a parsed layout.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "records/fatal_input_error.h"
#include "records/record_layout.h"
#include "records/record_layout_items.h"

namespace records {
namespace {

using namespace detail;  // the item types, the shared limits and the layout walker

// The scratch buffers of a record's length are left uninitialised: every use writes the characters
// it reads, and clearing them per field would dominate the cost of a field.

// Read exponents are clamped here; anything this large is out of range for a double anyway.
constexpr int kExponentClamp = 100000;

// ---------------------------------------------------------------------------------------------
// Numbers on input.

// The characters of a field without its blanks.
struct CompactField {
  std::array<char, kMaxRecordLength> text;
  int length = 0;
};

CompactField WithoutBlanks(std::string_view field) {
  CompactField compact;
  for (const char c : field) {
    if (c != ' ' && compact.length < kMaxRecordColumns) compact.text[compact.length++] = c;
  }
  return compact;
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

bool ParseIntegerField(std::string_view field, long long& value) {
  const CompactField compact = WithoutBlanks(field);
  value = 0;
  if (compact.length == 0) return true;
  int i = 0;
  const bool negative = compact.text[0] == '-';
  if (compact.text[0] == '-' || compact.text[0] == '+') ++i;
  if (i == compact.length) return false;
  constexpr long long kLimit = 1LL << 40;  // far beyond any int; keeps the sum from overflowing
  for (; i < compact.length; ++i) {
    if (!IsDigitChar(compact.text[i])) return false;
    value = std::min(kLimit, value * 10 + (compact.text[i] - '0'));
  }
  if (negative) value = -value;
  return true;
}

// A real number of a field, rewritten as a plain decimal text for from_chars: [-]digits[.digits]e<exp>.
// Blanks are ignored; a field without a point takes its last `decimals` digits as decimals; the
// exponent may be written E, D or Q with or without a sign, or as a bare sign ("1.5+2"). A comma,
// letters or asterisks make the field unreadable. Returns the text length, 0 for an all-blank
// field, -1 for an unreadable one.
int NormalizedRealText(std::string_view field, int decimals, char* out) {
  const CompactField compact = WithoutBlanks(field);
  if (compact.length == 0) return 0;
  const char* c = compact.text.data();
  const char* end = c + compact.length;
  int length = 0;
  if (*c == '-' || *c == '+') {
    if (*c == '-') out[length++] = '-';
    ++c;
  }
  int mantissaDigits = 0;
  bool hasPoint = false;
  for (; c < end; ++c) {
    if (IsDigitChar(*c)) {
      out[length++] = *c;
      ++mantissaDigits;
    } else if (*c == '.' && !hasPoint) {
      out[length++] = '.';
      hasPoint = true;
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) return -1;
  int exponent = 0;
  if (c < end) {
    const char letter = *c;
    if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd' || letter == 'Q' || letter == 'q')
      ++c;
    else if (letter != '+' && letter != '-')
      return -1;
    bool negativeExponent = false;
    if (c < end && (*c == '+' || *c == '-')) negativeExponent = *c++ == '-';
    if (c == end) return -1;
    for (; c < end; ++c) {
      if (!IsDigitChar(*c)) return -1;
      exponent = std::min(kExponentClamp, exponent * 10 + (*c - '0'));
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (!hasPoint) exponent -= decimals;
  out[length++] = 'e';
  const auto result = std::to_chars(out + length, out + length + 12, exponent);
  return static_cast<int>(result.ptr - out);
}

// Power of ten of the first significant digit of a non-zero normalized text: tells a number too
// small for its target from one too large.
int DecimalOrder(std::string_view text) {
  const std::size_t exponentAt = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + exponentAt + 1, text.data() + text.size(), exponent);
  const std::string_view mantissa = text.substr(0, exponentAt);
  const std::size_t point = mantissa.find('.');
  const int integerEnd = static_cast<int>(point == std::string_view::npos ? mantissa.size() : point);
  const int first = static_cast<int>(mantissa.find_first_of("123456789"));
  const int position = first < integerEnd ? integerEnd - first - 1 : integerEnd - first;
  return position + exponent;
}

template <typename Real>
bool ParseRealField(std::string_view field, int decimals, Real& value) {
  std::array<char, kMaxRecordLength + 16> text;
  const int length = NormalizedRealText(field, decimals, text.data());
  if (length < 0) return false;
  if (length == 0) {
    value = 0;
    return true;
  }
  Real parsed = 0;
  const auto result = std::from_chars(text.data(), text.data() + length, parsed, std::chars_format::general);
  if (result.ptr != text.data() + length) return false;
  if (result.ec == std::errc::result_out_of_range && DecimalOrder({text.data(), std::size_t(length)}) < 0) {
    // A number below the smallest the target holds is zero, as it would be after any arithmetic.
    value = text[0] == '-' ? -Real(0) : Real(0);
    return true;
  }
  if (result.ec != std::errc()) return false;
  value = parsed;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading records.

struct ReadOutcome {
  ReadStatus status = ReadStatus::Ok;
  int firstColumn = 0;  // of the unreadable field
  int lastColumn = 0;
};

class RecordReader {
 public:
  explicit RecordReader(RecordSource& source) : source_(source) {}
  bool NextRecord() {
    column_ = 0;
    return source_.NextRecord(record_) == ReadStatus::Ok;
  }
  void MoveTo(int column) { column_ = std::clamp(column, 0, kMaxRecordColumns); }
  int column() const { return column_; }
  int Remaining() const { return std::max(0, static_cast<int>(record_.size()) - column_); }
  // The next `width` columns, padded with blanks beyond the record's end.
  std::string_view TakeField(int width, std::array<char, kMaxRecordLength>& buffer) {
    width = std::min(width, kMaxRecordColumns);
    for (int i = 0; i < width; ++i) {
      const std::size_t at = static_cast<std::size_t>(column_ + i);
      buffer[i] = at < record_.size() ? record_[at] : ' ';
    }
    column_ += width;
    return {buffer.data(), static_cast<std::size_t>(width)};
  }

 private:
  RecordSource& source_;
  std::string_view record_;
  int column_ = 0;
};

// Aw into a text target of size n: w >= n takes the rightmost n characters, w < n fills the first w
// and blanks the rest. A without w reads as many characters as the target holds.
void ReadTextValue(RecordReader& reader, const Item& item, std::span<char> target) {
  std::array<char, kMaxRecordLength> buffer;
  const int size = static_cast<int>(target.size());
  const int width = item.width == 0 ? size : item.width;
  const std::string_view field = reader.TakeField(width, buffer);
  const int fieldLength = static_cast<int>(field.size());
  std::fill(target.begin(), target.end(), ' ');
  if (fieldLength >= size) {
    std::copy(field.end() - size, field.end(), target.begin());
  } else {
    std::copy(field.begin(), field.end(), target.begin());
  }
}

bool ReadNumericValue(RecordReader& reader, const Item& item, const RecordTarget& target) {
  std::array<char, kMaxRecordLength> buffer;
  const std::string_view field = reader.TakeField(item.width, buffer);
  if (item.kind == ItemKind::Integer) {
    long long value = 0;
    if (!ParseIntegerField(field, value)) return false;
    switch (target.kind) {
      case RecordTarget::Kind::Integer:
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return false;
        *target.integer = static_cast<int>(value);
        return true;
      case RecordTarget::Kind::Real:
        *target.real = static_cast<float>(value);
        return true;
      case RecordTarget::Kind::Wide:
        *target.wide = static_cast<double>(value);
        return true;
      default:
        return false;
    }
  }
  switch (target.kind) {
    case RecordTarget::Kind::Real:
      return ParseRealField(field, item.decimals, *target.real);
    case RecordTarget::Kind::Wide:
      return ParseRealField(field, item.decimals, *target.wide);
    default:
      return false;
  }
}

// Reads one value under a value-taking item; false when the field cannot be read into the target.
bool ReadValue(RecordReader& reader, const Item& item, const RecordTarget& target) {
  if (item.kind == ItemKind::Remaining) {
    if (target.kind != RecordTarget::Kind::Integer) return false;
    *target.integer = reader.Remaining();
    return true;
  }
  if (item.kind == ItemKind::Text) {
    if (target.kind != RecordTarget::Kind::Text) {
      std::array<char, kMaxRecordLength> buffer;
      reader.TakeField(item.width, buffer);
      return false;
    }
    ReadTextValue(reader, item, target.text);
    return true;
  }
  return ReadNumericValue(reader, item, target);
}

ReadOutcome RunReadStatement(RecordSource& source, const RecordLayout& layout,
                             std::span<const RecordTarget> targets) {
  ReadOutcome outcome;
  RecordReader reader(source);
  if (!reader.NextRecord()) {
    outcome.status = ReadStatus::EndOfInput;
    return outcome;
  }
  LayoutWalker walker(layout);
  std::size_t next = 0;
  bool valueSinceRestart = false;
  while (true) {
    const Item* item = walker.Next();
    if (item == nullptr) {
      if (next >= targets.size() || !valueSinceRestart) break;
      if (!reader.NextRecord()) {
        outcome.status = ReadStatus::EndOfInput;
        break;
      }
      walker.Revert();
      valueSinceRestart = false;
      continue;
    }
    if (TakesValue(item->kind)) {
      if (next >= targets.size()) break;
      const int firstColumn = reader.column() + 1;
      if (!ReadValue(reader, *item, targets[next++])) {
        outcome.status = ReadStatus::BadField;
        outcome.firstColumn = firstColumn;
        outcome.lastColumn = std::max(firstColumn, reader.column());
        break;
      }
      valueSinceRestart = true;
    } else if (item->kind == ItemKind::Slash) {
      if (!reader.NextRecord()) {
        outcome.status = ReadStatus::EndOfInput;
        break;
      }
    } else if (item->kind == ItemKind::Skip) {
      reader.MoveTo(reader.column() + item->width);
    } else if (item->kind == ItemKind::Tab) {
      reader.MoveTo(item->width - 1);
    } else if (item->kind == ItemKind::Literal) {
      reader.MoveTo(reader.column() + item->literalLength);  // a literal's columns are passed over
    }
  }
  return outcome;
}

void ThrowReadFailure(const RecordSource& source, const ReadOutcome& outcome) {
  std::string detail =
      "record " + std::to_string(source.RecordNumber() + (outcome.status == ReadStatus::EndOfInput ? 1 : 0));
  if (outcome.status == ReadStatus::EndOfInput) {
    throw FatalInputError(InputFault::EndOfInput, source.SourceName(), detail + " missing");
  }
  detail += ", columns " + std::to_string(outcome.firstColumn) + "-" + std::to_string(outcome.lastColumn);
  throw FatalInputError(InputFault::UnreadableField, source.SourceName(), detail);
}

}  // namespace

ReadStatus ReadRecords(RecordSource& source, const RecordLayout& layout,
                       std::span<const RecordTarget> targets) {
  return RunReadStatement(source, layout, targets).status;
}

ReadStatus ReadRecords(RecordSource& source, const RecordLayout& layout,
                       std::initializer_list<RecordTarget> targets) {
  return RunReadStatement(source, layout, {targets.begin(), targets.size()}).status;
}

void ReadRecordsOrFail(RecordSource& source, const RecordLayout& layout,
                       std::span<const RecordTarget> targets) {
  const ReadOutcome outcome = RunReadStatement(source, layout, targets);
  if (outcome.status != ReadStatus::Ok) ThrowReadFailure(source, outcome);
}

void ReadRecordsOrFail(RecordSource& source, const RecordLayout& layout,
                       std::initializer_list<RecordTarget> targets) {
  ReadRecordsOrFail(source, layout, std::span<const RecordTarget>(targets.begin(), targets.size()));
}

}  // namespace records
