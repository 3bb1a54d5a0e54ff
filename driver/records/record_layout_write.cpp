// Record notation: writing numbers and records through a parsed layout.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "driver/records/record_layout.h"
#include "driver/records/record_layout_items.h"

namespace records {
namespace {

using namespace detail;  // the item types, the shared limits and the layout walker

// Room for the fixed form of a number whose field fits a record: sign, up to a record's width of
// integer digits, the point and up to a record's width of decimals, plus one digit of carry.
// The scratch buffers of this size and of a record's length are left uninitialised: every use
// writes the characters it reads, and clearing them per field would dominate the cost of a field.
constexpr int kNumberBufferSize = 2 * kMaxRecordColumns + 8;
// Exponents beyond two digits do not fit the E form.
constexpr int kMaxTwoDigitExponent = 99;

// ---------------------------------------------------------------------------------------------
// Numbers on output.

// True when rounding |x| to a multiple of 10^power falls exactly halfway between two multiples.
// With |x| = m * 2^f, m odd, that happens only when 2|x| / 10^power is an odd integer: f = power - 1,
// and for positive powers 5^power must also divide m.
bool IsRoundingTie(double x, int power) {
  if (x == 0.0 || !std::isfinite(x)) return false;
  int binaryExponent = 0;
  const double fraction = std::frexp(std::fabs(x), &binaryExponent);
  constexpr int kSignificandBits = 53;
  auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, kSignificandBits));
  int twoPower = binaryExponent - kSignificandBits;
  while ((significand & 1u) == 0) {
    significand >>= 1;
    ++twoPower;
  }
  if (twoPower != power - 1) return false;
  for (int i = 0; i < power; ++i) {
    if (significand % 5 != 0) return false;
    significand /= 5;
  }
  return true;
}

// Adds one unit in the last digit of a decimal text ("-12.99" -> "-13.00"), carrying through the
// digits; a carry out of the first digit inserts a '1' there. The buffer needs one spare char.
void IncrementLastDigit(char* text, int& length) {
  int i = length - 1;
  for (; i >= 0; --i) {
    if (text[i] == '.') continue;
    if (text[i] < '0' || text[i] > '9') break;
    if (text[i] != '9') {
      ++text[i];
      return;
    }
    text[i] = '0';
  }
  const int insertAt = i + 1;
  std::copy_backward(text + insertAt, text + length, text + length + 1);
  text[insertAt] = '1';
  ++length;
}

// x rounded to `decimals` decimals, ties away from zero, in plain fixed form ("-0.13", "2", "0.00").
// Returns the length, or -1 when the buffer is too small.
int RoundedFixedText(double x, int decimals, char* buffer, int bufferSize) {
  const bool tie = IsRoundingTie(x, -decimals);
  // A tie has exactly decimals + 1 decimals, so one more digit shows it exactly.
  const int precision = tie ? decimals + 1 : decimals;
  const auto [end, error] =
      std::to_chars(buffer, buffer + bufferSize - 1, x, std::chars_format::fixed, precision);
  if (error != std::errc()) return -1;
  int length = static_cast<int>(end - buffer);
  if (tie) {
    --length;                     // the exact trailing 5
    if (decimals == 0) --length;  // and the point before it
    IncrementLastDigit(buffer, length);
  }
  return length;
}

// |x| rounded to `digits` significant digits, ties away from zero: the digits go to `out` and the
// result is the exponent e with |x| = 0.DIGITS * 10^e. x must be finite and not zero.
int RoundedSignificantDigits(double x, int digits, char* out) {
  std::array<char, kNumberBufferSize> text;
  const double magnitude = std::fabs(x);
  auto convert = [&](int significant) {
    const auto result = std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                      std::chars_format::scientific, significant - 1);
    return static_cast<int>(result.ptr - text.data());
  };
  auto splitDigits = [&](int length, int& count) {
    count = 0;
    int i = 0;
    for (; i < length && text[i] != 'e'; ++i) {
      if (text[i] != '.') out[count++] = text[i];
    }
    int exponent = 0;
    std::from_chars(text.data() + i + (text[i + 1] == '+' ? 2 : 1), text.data() + length, exponent);
    return exponent;
  };
  int count = 0;
  int exponent = splitDigits(convert(digits), count);
  if (IsRoundingTie(magnitude, exponent - (digits - 1))) {
    splitDigits(convert(digits + 1), count);
    --count;  // the exact trailing 5
    IncrementLastDigit(out, count);
    if (count > digits) {  // 99..95 became 100..00
      --count;
      ++exponent;
    }
  }
  return exponent + 1;
}

// A field of the record under construction.
class FieldWriter {
 public:
  FieldWriter(char* field, int width) : field_(field), width_(width) {}
  void Stars() { std::fill(field_, field_ + width_, '*'); }
  // Right-aligns the text in the field, or fills it with asterisks when it does not fit.
  void RightAligned(const char* text, int length) {
    if (length > width_) return Stars();
    std::fill(field_, field_ + width_ - length, ' ');
    std::copy(text, text + length, field_ + width_ - length);
  }

 private:
  char* field_;
  int width_;
};

void WriteIntegerField(FieldWriter& field, long long value) {
  std::array<char, 24> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  field.RightAligned(text.data(), static_cast<int>(result.ptr - text.data()));
}

// Fw.d: the integer part "0" of a magnitude below 1 is left out only when the field is too narrow.
void WriteFixedField(FieldWriter& field, double x, int width, int decimals) {
  if (!std::isfinite(x) || decimals + 1 > width || std::fabs(x) >= std::pow(10.0, width))
    return field.Stars();
  std::array<char, kNumberBufferSize> text;
  int length = RoundedFixedText(x, decimals, text.data(), static_cast<int>(text.size()));
  if (length < 0) return field.Stars();
  if (decimals == 0) text[length++] = '.';
  const int signLength = text[0] == '-' ? 1 : 0;
  const bool zeroIntegerPart = text[signLength] == '0' && text[signLength + 1] == '.';
  if (zeroIntegerPart && length > width) {
    std::copy(text.data() + signLength + 1, text.data() + length, text.data() + signLength);
    --length;
  }
  field.RightAligned(text.data(), length);
}

// Ew.d: [-]0.DDDDE+XX; the leading "0" is left out only when the field is too narrow.
void WriteExponentField(FieldWriter& field, double x, int width, int decimals) {
  if (!std::isfinite(x)) return field.Stars();
  std::array<char, kNumberBufferSize> text;
  int length = 0;
  if (std::signbit(x)) text[length++] = '-';
  text[length++] = '0';
  text[length++] = '.';
  int exponent = 0;
  if (x == 0.0) {
    std::fill(text.data() + length, text.data() + length + decimals, '0');
  } else {
    exponent = RoundedSignificantDigits(x, decimals, text.data() + length);
  }
  length += decimals;
  if (std::abs(exponent) > kMaxTwoDigitExponent) return field.Stars();
  text[length++] = 'E';
  text[length++] = exponent < 0 ? '-' : '+';
  text[length++] = static_cast<char>('0' + std::abs(exponent) / 10);
  text[length++] = static_cast<char>('0' + std::abs(exponent) % 10);
  if (length > width) {
    const int zeroAt = std::signbit(x) ? 1 : 0;
    std::copy(text.data() + zeroAt + 1, text.data() + length, text.data() + zeroAt);
    --length;
  }
  field.RightAligned(text.data(), length);
}

// Gw.d: the fixed form with d significant digits in w-4 columns and 4 blanks when the value rounded
// to d significant digits lies in [0.1, 10^d); the E form otherwise. Zero takes the fixed form with
// d-1 decimals ("0.0000000" for G15.8), which reads back exactly like the E form.
void WriteGeneralField(char* fieldStart, double x, int width, int decimals) {
  FieldWriter field(fieldStart, width);
  constexpr int kTrailingBlanks = 4;
  if (!std::isfinite(x)) return field.Stars();
  int fixedDecimals = -1;
  if (x == 0.0) {
    fixedDecimals = decimals - 1;
  } else {
    std::array<char, kNumberBufferSize> digits;
    const int exponent = RoundedSignificantDigits(x, decimals, digits.data());
    if (exponent >= 0 && exponent <= decimals) fixedDecimals = decimals - exponent;
  }
  if (fixedDecimals < 0) return WriteExponentField(field, x, width, decimals);
  if (width < kTrailingBlanks + 1) return field.Stars();
  FieldWriter fixedPart(fieldStart, width - kTrailingBlanks);
  WriteFixedField(fixedPart, x, width - kTrailingBlanks, fixedDecimals);
  std::fill(fieldStart + width - kTrailingBlanks, fieldStart + width, ' ');
}

// ---------------------------------------------------------------------------------------------
// Building output records.

// The record under construction: columns passed over by X and T become blanks of the record.
class RecordBuilder {
 public:
  void Start() {
    length_ = 0;
    column_ = 0;
  }
  void MoveTo(int column) {
    column_ = std::clamp(column, 0, kMaxRecordColumns);
    if (column_ > length_) {
      std::fill(text_.data() + length_, text_.data() + column_, ' ');
      length_ = column_;
    }
  }
  int column() const { return column_; }
  // Reserves the next `width` columns (cut at the record's end) and returns where they start.
  char* Reserve(int& width) {
    width = std::min(width, kMaxRecordColumns - column_);
    char* start = text_.data() + column_;
    MoveTo(column_ + width);
    return start;
  }
  void Put(std::string_view text) {
    int width = static_cast<int>(text.size());
    char* start = Reserve(width);
    std::copy(text.data(), text.data() + width, start);
  }
  std::string_view View() const { return {text_.data(), static_cast<std::size_t>(length_)}; }

 private:
  std::array<char, kMaxRecordLength> text_;
  int length_ = 0;
  int column_ = 0;
};

double RealOf(const RecordValue& value) {
  return value.kind == RecordValue::Kind::Integer ? static_cast<double>(value.integer) : value.real;
}

// Writes one value under a value-taking item. A value of the wrong kind shows as asterisks.
void WriteValue(RecordBuilder& record, const Item& item, const RecordValue& value) {
  if (item.kind == ItemKind::Text) {
    const std::string_view text = value.kind == RecordValue::Kind::Text ? value.text : std::string_view("*");
    if (item.width == 0) return record.Put(text);
    // Aw: a shorter value is right-aligned after blanks; a longer one gives its first w characters.
    int width = item.width;
    char* start = record.Reserve(width);
    const int shown = std::min(width, static_cast<int>(text.size()));
    const int lead = std::max(0, item.width - static_cast<int>(text.size()));
    std::fill(start, start + width, ' ');
    for (int i = 0; i < shown && lead + i < width; ++i) start[lead + i] = text[i];
    return;
  }
  if (item.kind == ItemKind::Remaining) return;  // Q has no output form
  std::array<char, kMaxRecordLength> field;
  FieldWriter fieldWriter(field.data(), item.width);
  if (value.kind == RecordValue::Kind::Text) {
    fieldWriter.Stars();
  } else if (item.kind == ItemKind::Integer) {
    if (value.kind == RecordValue::Kind::Integer) {
      WriteIntegerField(fieldWriter, value.integer);
    } else {
      fieldWriter.Stars();
    }
  } else if (item.kind == ItemKind::Fixed) {
    WriteFixedField(fieldWriter, RealOf(value), item.width, item.decimals);
  } else if (item.kind == ItemKind::Exponent) {
    WriteExponentField(fieldWriter, RealOf(value), item.width, item.decimals);
  } else {
    WriteGeneralField(field.data(), RealOf(value), item.width, item.decimals);
  }
  record.Put({field.data(), static_cast<std::size_t>(item.width)});
}

// Carries out an item that takes no value.
void WritePositioningItem(RecordBuilder& record, const RecordLayout& layout, const Item& item) {
  switch (item.kind) {
    case ItemKind::Skip:
      record.MoveTo(record.column() + item.width);
      break;
    case ItemKind::Tab:
      record.MoveTo(item.width - 1);
      break;
    case ItemKind::Literal:
      record.Put(layout.literal(item));
      break;
    default:
      break;
  }
}

// Runs one write statement; `sink` receives each record.
void RunWriteStatement(RecordSink& sink, const RecordLayout& layout, std::span<const RecordValue> values) {
  RecordBuilder record;
  record.Start();
  LayoutWalker walker(layout);
  std::size_t next = 0;
  bool valueSinceRestart = false;
  while (true) {
    const Item* item = walker.Next();
    if (item == nullptr) {
      // A layout without value items cannot take the remaining values: the statement ends.
      if (next >= values.size() || !valueSinceRestart) break;
      sink.PutRecord(record.View());
      record.Start();
      walker.Revert();
      valueSinceRestart = false;
      continue;
    }
    if (TakesValue(item->kind)) {
      if (next >= values.size()) break;
      WriteValue(record, *item, values[next++]);
      valueSinceRestart = true;
    } else if (item->kind == ItemKind::Slash) {
      sink.PutRecord(record.View());
      record.Start();
    } else {
      WritePositioningItem(record, layout, *item);
    }
  }
  sink.PutRecord(record.View());
}

// Keeps the first record of a statement, for FormatRecord.
class FirstRecordSink : public RecordSink {
 public:
  explicit FirstRecordSink(std::span<char> buffer) : buffer_(buffer) {}
  void PutRecord(std::string_view record) override {
    if (taken_) return;
    taken_ = true;
    length_ = std::min(record.size(), buffer_.size());
    std::copy(record.data(), record.data() + length_, buffer_.data());
  }
  std::size_t length() const { return length_; }

 private:
  std::span<char> buffer_;
  bool taken_ = false;
  std::size_t length_ = 0;
};

}  // namespace

void WriteRecords(RecordSink& sink, const RecordLayout& layout, std::span<const RecordValue> values) {
  RunWriteStatement(sink, layout, values);
}

void WriteRecords(RecordSink& sink, const RecordLayout& layout, std::initializer_list<RecordValue> values) {
  RunWriteStatement(sink, layout, {values.begin(), values.size()});
}

std::size_t FormatRecord(std::span<char> buffer, const RecordLayout& layout,
                         std::initializer_list<RecordValue> values) {
  FirstRecordSink sink(buffer);
  RunWriteStatement(sink, layout, {values.begin(), values.size()});
  return sink.length();
}

}  // namespace records
