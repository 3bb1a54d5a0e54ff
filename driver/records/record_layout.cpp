#include "driver/records/record_layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "driver/records/fatal_input_error.h"

namespace records {
namespace {

using Item = RecordLayout::Item;
using ItemKind = RecordLayout::ItemKind;

constexpr int kMaxGroupDepth = 8;
constexpr int kMaxRecordColumns = static_cast<int>(kMaxRecordLength);
// Largest repeat count, width or column a layout may name.
constexpr int kMaxLayoutNumber = kMaxRecordColumns;
// Room for the fixed form of a number whose field fits a record: sign, up to a record's width of
// integer digits, the point and up to a record's width of decimals, plus one digit of carry.
// The scratch buffers of this size and of a record's length are left uninitialised: every use
// writes the characters it reads, and clearing them per field would dominate the cost of a field.
constexpr int kNumberBufferSize = 2 * kMaxRecordColumns + 8;
// Exponents beyond two digits do not fit the E form.
constexpr int kMaxTwoDigitExponent = 99;
// Read exponents are clamped here; anything this large is out of range for a double anyway.
constexpr int kExponentClamp = 100000;

bool TakesValue(ItemKind kind) {
  switch (kind) {
    case ItemKind::Integer:
    case ItemKind::Fixed:
    case ItemKind::Exponent:
    case ItemKind::General:
    case ItemKind::Text:
    case ItemKind::Remaining:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing a layout.

class LayoutParser {
 public:
  LayoutParser(std::string_view text, std::array<Item, RecordLayout::kMaxItems>& items, int& itemCount,
               std::array<char, RecordLayout::kMaxLiteralChars>& literals, int& literalCount,
               int& reversionIndex)
      : text_(text),
        items_(items),
        itemCount_(itemCount),
        literals_(literals),
        literalCount_(literalCount),
        reversionIndex_(reversionIndex) {}

  void Parse() {
    ParseList(0);
    if (pos_ < text_.size()) Fail("unmatched ')'");
  }

 private:
  [[noreturn]] void Fail(const char* what) const {
    throw std::invalid_argument("record layout \"" + std::string(text_) + "\": " + what + " at column " +
                                std::to_string(pos_ + 1));
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  char PeekUpper() const {
    const char c = Peek();
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  void SkipBlanks() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  // An unsigned number, or -1 when none stands here.
  int OptionalNumber() {
    SkipBlanks();
    if (!IsDigit(Peek())) return -1;
    int value = 0;
    while (IsDigit(Peek())) {
      value = value * 10 + (Peek() - '0');
      if (value > kMaxLayoutNumber) Fail("number too large");
      ++pos_;
    }
    return value;
  }
  int RequiredNumber(int minimum, const char* what) {
    const int value = OptionalNumber();
    if (value < 0) Fail(what);
    if (value < minimum) Fail("number too small");
    return value;
  }

  int AddItem(ItemKind kind) {
    if (itemCount_ >= RecordLayout::kMaxItems) Fail("too many items");
    items_[itemCount_] = Item{kind};
    return itemCount_++;
  }

  void ParseList(int depth) {
    bool expectSeparator = false;  // an item was just parsed: a comma, slash or end must follow
    bool commaAllowed = false;
    bool lastWasComma = false;
    while (true) {
      SkipBlanks();
      if (AtEnd() || Peek() == ')') {
        if (lastWasComma) Fail("item missing after ','");
        return;
      }
      if (Peek() == ',') {
        if (!commaAllowed) Fail("unexpected ','");
        ++pos_;
        commaAllowed = expectSeparator = false;
        lastWasComma = true;
        continue;
      }
      lastWasComma = false;
      const std::size_t itemStart = pos_;
      const bool isSlash = ParseItem(depth, expectSeparator, itemStart);
      expectSeparator = !isSlash;
      commaAllowed = true;
    }
  }

  // Parses one item; true when it was a slash (which needs no comma around it).
  bool ParseItem(int depth, bool expectSeparator, std::size_t itemStart) {
    const int repeat = OptionalNumber();
    const bool hasRepeat = repeat >= 0;
    if (hasRepeat && repeat == 0) Fail("repeat count of 0");
    SkipBlanks();
    const char c = PeekUpper();
    if (c == '/') {
      ++pos_;
      const int index = AddItem(ItemKind::Slash);
      items_[index].repeat = hasRepeat ? repeat : 1;
      return true;
    }
    if (expectSeparator) {
      pos_ = itemStart;
      Fail("',' missing between items");
    }
    if (AtEnd()) Fail("item missing after repeat count");
    if (hasRepeat && (c == 'T' || c == 'Q' || c == '"' || c == '\'')) Fail("repeat count not allowed here");
    ++pos_;
    switch (c) {
      case 'I': {
        const int index = AddItem(ItemKind::Integer);
        items_[index].width = RequiredNumber(1, "width missing");
        items_[index].repeat = hasRepeat ? repeat : 1;
        break;
      }
      case 'F':
      case 'E':
      case 'G':
        ParseRealItem(c, hasRepeat ? repeat : 1);
        break;
      case 'A': {
        const int index = AddItem(ItemKind::Text);
        const int width = OptionalNumber();
        if (width == 0) Fail("width of 0");
        items_[index].width = width < 0 ? 0 : width;
        items_[index].repeat = hasRepeat ? repeat : 1;
        break;
      }
      case 'X': {
        const int index = AddItem(ItemKind::Skip);
        items_[index].width = hasRepeat ? repeat : 1;
        break;
      }
      case 'T': {
        const int index = AddItem(ItemKind::Tab);
        items_[index].width = RequiredNumber(1, "column missing");
        break;
      }
      case 'Q': {
        AddItem(ItemKind::Remaining);
        break;
      }
      case '"':
      case '\'': {
        ParseLiteral(c);
        break;
      }
      case '(':
        ParseGroup(depth, hasRepeat ? repeat : 1);
        break;
      default:
        --pos_;
        Fail("unknown item");
    }
    return false;
  }

  void ParseRealItem(char letter, int repeat) {
    const ItemKind kind = letter == 'F'   ? ItemKind::Fixed
                          : letter == 'E' ? ItemKind::Exponent
                                          : ItemKind::General;
    const int index = AddItem(kind);
    items_[index].width = RequiredNumber(1, "width missing");
    SkipBlanks();
    if (Peek() != '.') Fail("'.' missing");
    ++pos_;
    items_[index].decimals = RequiredNumber(kind == ItemKind::Fixed ? 0 : 1, "decimals missing");
    items_[index].repeat = repeat;
  }

  // A literal in quotes; a doubled quote inside stands for one.
  void ParseLiteral(char quote) {
    const int index = AddItem(ItemKind::Literal);
    items_[index].literalStart = literalCount_;
    while (true) {
      if (AtEnd()) Fail("literal not closed");
      const char c = text_[pos_++];
      if (c == quote) {
        if (Peek() != quote) break;
        ++pos_;
      }
      if (literalCount_ >= RecordLayout::kMaxLiteralChars) Fail("literals too long");
      literals_[literalCount_++] = c;
    }
    items_[index].literalLength = literalCount_ - items_[index].literalStart;
  }

  void ParseGroup(int depth, int repeat) {
    if (depth + 1 >= kMaxGroupDepth) Fail("groups nested too deep");
    const int open = AddItem(ItemKind::GroupOpen);
    items_[open].repeat = repeat;
    if (depth == 0) reversionIndex_ = open;
    ParseList(depth + 1);
    if (Peek() != ')') Fail("')' missing");
    ++pos_;
    const int close = AddItem(ItemKind::GroupClose);
    items_[open].match = close;
    items_[close].match = open;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::array<Item, RecordLayout::kMaxItems>& items_;
  int& itemCount_;
  std::array<char, RecordLayout::kMaxLiteralChars>& literals_;
  int& literalCount_;
  int& reversionIndex_;
};

// ---------------------------------------------------------------------------------------------
// Walking a layout: items in order, repeat counts and groups expanded.

class LayoutWalker {
 public:
  explicit LayoutWalker(const RecordLayout& layout)
      : items_(layout.items()), reversionIndex_(layout.reversionIndex()) {}

  // The next single item, or nullptr when the layout is used up.
  const Item* Next() {
    while (index_ < static_cast<int>(items_.size())) {
      const Item& item = items_[index_];
      if (item.kind == ItemKind::GroupOpen) {
        loops_[depth_++] = Loop{index_, item.repeat};
        ++index_;
        continue;
      }
      if (item.kind == ItemKind::GroupClose) {
        Loop& loop = loops_[depth_ - 1];
        if (--loop.remaining > 0) {
          index_ = loop.openIndex + 1;
        } else {
          --depth_;
          ++index_;
        }
        continue;
      }
      if (++repeatDone_ >= item.repeat) {
        repeatDone_ = 0;
        ++index_;
      }
      return &item;
    }
    return nullptr;
  }

  // Restarts at the last top-level group (or the beginning) after the layout was used up.
  void Revert() {
    index_ = reversionIndex_;
    repeatDone_ = 0;
    depth_ = 0;
  }

 private:
  struct Loop {
    int openIndex;
    int remaining;
  };
  std::span<const Item> items_;
  int reversionIndex_;
  int index_ = 0;
  int repeatDone_ = 0;
  std::array<Loop, kMaxGroupDepth> loops_{};
  int depth_ = 0;
};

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

RecordLayout::RecordLayout(std::string_view layoutText) {
  LayoutParser(layoutText, items_, itemCount_, literals_, literalCount_, reversionIndex_).Parse();
}

void WriteRecords(RecordSink& sink, const RecordLayout& layout, std::span<const RecordValue> values) {
  RunWriteStatement(sink, layout, values);
}

void WriteRecords(RecordSink& sink, const RecordLayout& layout, std::initializer_list<RecordValue> values) {
  RunWriteStatement(sink, layout, {values.begin(), values.size()});
}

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

std::size_t FormatRecord(std::span<char> buffer, const RecordLayout& layout,
                         std::initializer_list<RecordValue> values) {
  FirstRecordSink sink(buffer);
  RunWriteStatement(sink, layout, {values.begin(), values.size()});
  return sink.length();
}

}  // namespace records
