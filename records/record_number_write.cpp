// Record notation: real numbers on output, by the fast path where it is certain and by the exact
// conversion elsewhere.
#include "records/record_number_write.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace records::detail {
namespace {

// Room for the fixed form of a number whose field fits a record: sign, up to a record's width of
// integer digits, the point and up to a record's width of decimals, plus one digit of carry.
// The scratch buffers of this size are left uninitialised: every use writes the characters it
// reads, and clearing them per field would dominate the cost of a field.
constexpr int kNumberBufferSize = 2 * kMaxRecordColumns + 8;
// Exponents beyond two digits do not fit the E form.
constexpr int kMaxTwoDigitExponent = 99;

// ---------------------------------------------------------------------------------------------
// The exact conversion.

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

// ---------------------------------------------------------------------------------------------
// The fast path.

// The powers of ten that a double holds exactly.
constexpr int kMaxExactPowerOfTen = 22;
constexpr std::array<double, kMaxExactPowerOfTen + 1> kPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Scaled magnitudes stay below 2^50, where a double still resolves eighths: its integer part and
// fraction are exact, and a fraction near 0.5 is not lost in its last place.
constexpr double kMaxScaledMagnitude = 0x1p50;
// One rounded multiplication or division is off by at most half a unit in the last place, at most
// 2^-53 of the result; the fast path keeps twice that away from every half-integer.
constexpr double kScaledRoundingMargin = 0x1p-52;
// Most significant digits the fast path gives: the search for the exponent scales by up to ten
// times 10^digits, which must stay below kMaxScaledMagnitude.
constexpr int kMaxFastSignificantDigits = 14;
constexpr std::array<std::uint64_t, kMaxFastSignificantDigits + 1> kIntegerPowersOfTen = {
    1ull,           10ull,           100ull,           1000ull,           10000ull,
    100000ull,      1000000ull,      10000000ull,      100000000ull,      1000000000ull,
    10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull};
// floor(b * 1233 / 4096) <= floor(b * log10 2) for b >= 0, floor(b * 1234 / 4096) for b < 0.
constexpr int kLog10Of2Below = 1233;
constexpr int kLog10Of2Above = 1234;
constexpr int kLog10Of2Shift = 12;
constexpr int kDoubleExponentBias = 1023;
constexpr int kDoubleSignificandBits = 52;

// |x| * 10^power rounded to the nearest integer, when that rounding is certain. False when the
// power is not exact in a double, when the product is out of range, or when it lies within its
// rounding error of a half-integer: a tie or a value next to one.
bool RoundScaledMagnitude(double magnitude, int power, std::uint64_t& rounded) {
  if (power > kMaxExactPowerOfTen || power < -kMaxExactPowerOfTen) return false;
  const double scaled = power >= 0 ? magnitude * kPowersOfTen[power] : magnitude / kPowersOfTen[-power];
  if (!(scaled < kMaxScaledMagnitude)) return false;  // NaN and infinities too
  const auto whole = static_cast<std::uint64_t>(scaled);
  const double fraction = scaled - static_cast<double>(whole);  // exact below 2^53
  if (std::fabs(fraction - 0.5) <= scaled * kScaledRoundingMargin) return false;
  rounded = whole + (fraction > 0.5 ? 1 : 0);
  return true;
}

// "00" to "99", for two digits per division.
constexpr std::array<char, 200> MakeDigitPairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr std::array<char, 200> kDigitPairs = MakeDigitPairs();

// Writes the decimal digits of `value`, at least `minDigits` of them (leading zeros); returns
// their count. `out` needs room for 20 digits or minDigits, whichever is more.
int DecimalDigits(std::uint64_t value, int minDigits, char* out) {
  std::array<char, 20> reversed;
  int count = 0;
  while (value >= 10) {  // both digits count: more digits follow, or the pair is at least 10
    const auto pair = static_cast<std::size_t>(value % 100) * 2;
    value /= 100;
    reversed[count++] = kDigitPairs[pair + 1];
    reversed[count++] = kDigitPairs[pair];
  }
  if (value != 0 || count == 0) reversed[count++] = static_cast<char>('0' + value);
  int length = 0;
  for (; length < minDigits - count; ++length) out[length] = '0';
  while (count > 0) out[length++] = reversed[--count];
  return length;
}

// RoundedFixedText by the scaled integer: the same text, or -1 when the fast path is not certain.
int FastRoundedFixedText(double x, int decimals, char* out) {
  std::uint64_t rounded = 0;
  if (!RoundScaledMagnitude(std::fabs(x), decimals, rounded)) return -1;
  std::array<char, kMaxExactPowerOfTen + 2> digits;
  const int digitCount = DecimalDigits(rounded, decimals + 1, digits.data());
  const int integerDigits = digitCount - decimals;
  int length = 0;
  if (std::signbit(x)) out[length++] = '-';
  for (int i = 0; i < integerDigits; ++i) out[length++] = digits[i];
  if (decimals > 0) out[length++] = '.';
  for (int i = integerDigits; i < digitCount; ++i) out[length++] = digits[i];
  return length;
}

// An exponent e with 10^(e-1) <= |x|, one or two less than the e with 10^(e-1) <= |x| < 10^e or
// equal to it, never more; |x| finite and not zero. From the binary exponent b, |x| >= 2^b.
int DecimalExponentAtMost(double magnitude) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const int binaryExponent = static_cast<int>(bits >> kDoubleSignificandBits) - kDoubleExponentBias;
  const int factor = binaryExponent >= 0 ? kLog10Of2Below : kLog10Of2Above;
  return ((binaryExponent * factor) >> kLog10Of2Shift) + 1;
}

// The integer digits of a number rounded to `digits` significant digits and its exponent e:
// |x| = 0.DIGITS * 10^e, the digits an integer in [10^(digits-1), 10^digits).
struct SignificantDigits {
  std::uint64_t digits = 0;
  int exponent = 0;
};

// RoundedSignificantDigits by scaled integers: the same digits and exponent, or false when the
// fast path is not certain. |x| is scaled by 10^(digits-e) from an exponent e that is never too
// large, so the rounded product has at least `digits` digits; a product above 10^digits means e
// was too small, and it goes up by one. A product of exactly 10^digits carries into the exponent
// (|x| lies just below 10^e or just at it, and rounds to 10^e either way).
bool FastSignificantDigits(double magnitude, int digits, SignificantDigits& result) {
  if (digits < 1 || digits > kMaxFastSignificantDigits) return false;
  const std::uint64_t lowest = kIntegerPowersOfTen[digits - 1];
  const std::uint64_t carried = kIntegerPowersOfTen[digits];
  int power = digits - DecimalExponentAtMost(magnitude);
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::uint64_t rounded = 0;
    if (!RoundScaledMagnitude(magnitude, power, rounded) || rounded < lowest) return false;
    if (rounded == carried) {
      result = {lowest, digits - power + 1};
      return true;
    }
    if (rounded < carried) {
      result = {rounded, digits - power};
      return true;
    }
    --power;
  }
  return false;
}

// The significant digits of x (finite, not zero) as text at `out`, and their exponent; true when
// the fast path gave them.
bool SignificantDigitText(double x, int digits, RealFieldPath path, char* out, int& exponent) {
  SignificantDigits fast;
  if (path == RealFieldPath::Fast && FastSignificantDigits(std::fabs(x), digits, fast)) {
    DecimalDigits(fast.digits, digits, out);
    exponent = fast.exponent;
    return true;
  }
  exponent = RoundedSignificantDigits(x, digits, out);
  return false;
}

// ---------------------------------------------------------------------------------------------
// The three kinds of field.

// Fw.d: the integer part "0" of a magnitude below 1 is left out only when the field is too narrow.
// The fast text needs no range test first: a magnitude of 10^w or more never fits w columns.
bool WriteFixedField(FieldWriter& field, double x, int width, int decimals, RealFieldPath path) {
  if (!std::isfinite(x) || decimals + 1 > width) {
    field.Stars();
    return false;
  }
  std::array<char, kNumberBufferSize> text;
  int length = path == RealFieldPath::Fast ? FastRoundedFixedText(x, decimals, text.data()) : -1;
  const bool fast = length >= 0;
  if (!fast) {
    if (std::fabs(x) >= std::pow(10.0, width)) {
      field.Stars();
      return false;
    }
    length = RoundedFixedText(x, decimals, text.data(), static_cast<int>(text.size()));
    if (length < 0) {
      field.Stars();
      return false;
    }
  }
  if (decimals == 0) text[length++] = '.';
  const int signLength = text[0] == '-' ? 1 : 0;
  const bool zeroIntegerPart = text[signLength] == '0' && text[signLength + 1] == '.';
  if (zeroIntegerPart && length > width) {
    std::copy(text.data() + signLength + 1, text.data() + length, text.data() + signLength);
    --length;
  }
  field.RightAligned(text.data(), length);
  return fast;
}

// The E form from its significant digits: [-]0.DDDDE+XX; the leading "0" is left out only when
// the field is too narrow.
void PutExponentForm(FieldWriter& field, bool negative, const char* digits, int decimals, int exponent,
                     int width) {
  if (std::abs(exponent) > kMaxTwoDigitExponent) return field.Stars();
  std::array<char, kNumberBufferSize> text;
  int length = 0;
  if (negative) text[length++] = '-';
  text[length++] = '0';
  text[length++] = '.';
  std::copy(digits, digits + decimals, text.data() + length);
  length += decimals;
  text[length++] = 'E';
  text[length++] = exponent < 0 ? '-' : '+';
  text[length++] = static_cast<char>('0' + std::abs(exponent) / 10);
  text[length++] = static_cast<char>('0' + std::abs(exponent) % 10);
  if (length > width) {
    const int zeroAt = negative ? 1 : 0;
    std::copy(text.data() + zeroAt + 1, text.data() + length, text.data() + zeroAt);
    --length;
  }
  field.RightAligned(text.data(), length);
}

// Ew.d: d significant digits and a two-digit exponent; zero has the exponent 0.
bool WriteExponentField(FieldWriter& field, double x, int width, int decimals, RealFieldPath path) {
  if (!std::isfinite(x)) {
    field.Stars();
    return false;
  }
  std::array<char, kNumberBufferSize> digits;
  int exponent = 0;
  bool fast = false;
  if (x == 0.0) {
    std::fill(digits.data(), digits.data() + decimals, '0');
  } else {
    fast = SignificantDigitText(x, decimals, path, digits.data(), exponent);
  }
  PutExponentForm(field, std::signbit(x), digits.data(), decimals, exponent, width);
  return fast;
}

// Gw.d: the fixed form with d significant digits in w-4 columns and 4 blanks when the value rounded
// to d significant digits lies in [0.1, 10^d); the E form otherwise. Zero takes the fixed form with
// d-1 decimals ("0.0000000" for G15.8), which reads back exactly like the E form.
bool WriteGeneralField(char* fieldStart, double x, int width, int decimals, RealFieldPath path) {
  FieldWriter field(fieldStart, width);
  constexpr int kTrailingBlanks = 4;
  if (!std::isfinite(x)) {
    field.Stars();
    return false;
  }
  std::array<char, kNumberBufferSize> digits;
  int exponent = 0;
  bool fast = true;
  if (x == 0.0) {
    exponent = 1;  // the fixed form with d-1 decimals
  } else {
    fast = SignificantDigitText(x, decimals, path, digits.data(), exponent);
  }
  if (exponent < 0 || exponent > decimals) {
    PutExponentForm(field, std::signbit(x), digits.data(), decimals, exponent, width);
    return fast;
  }
  if (width < kTrailingBlanks + 1) {
    field.Stars();
    return false;
  }
  FieldWriter fixedPart(fieldStart, width - kTrailingBlanks);
  fast = WriteFixedField(fixedPart, x, width - kTrailingBlanks, decimals - exponent, path) && fast;
  std::fill(fieldStart + width - kTrailingBlanks, fieldStart + width, ' ');
  return fast;
}

}  // namespace

bool WriteRealField(ItemKind kind, double x, int width, int decimals, char* field, RealFieldPath path) {
  FieldWriter writer(field, width);
  switch (kind) {
    case ItemKind::Fixed:
      return WriteFixedField(writer, x, width, decimals, path);
    case ItemKind::Exponent:
      return WriteExponentField(writer, x, width, decimals, path);
    default:
      return WriteGeneralField(field, x, width, decimals, path);
  }
}

}  // namespace records::detail
