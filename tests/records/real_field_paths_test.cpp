// The fast path of the real fields against the exact conversion, character for character, on
// seeded random values: bit patterns over the whole range of doubles and of floats, the magnitudes
// the files hold, decimal values and their neighbours, exact ties and their neighbours, the edges
// of the asterisks and of the fixed range of Gw.d, zeros of either sign. Each value is written
// under a layout of the files and under random Fw.d, Ew.d and Gw.d. STEPFIT_REAL_FIELD_VALUES sets
// the number of values (default 100000; a million run in a few seconds).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "records/record_number_write.h"

namespace records::detail {
namespace {

constexpr int kDefaultValueCount = 100000;

struct RealFormat {
  ItemKind kind;
  int width;
  int decimals;
};

std::string Field(const RealFormat& format, double x, RealFieldPath path, bool& fast) {
  std::string field(static_cast<std::size_t>(format.width), '?');
  fast = WriteRealField(format.kind, x, format.width, format.decimals, field.data(), path);
  return field;
}

const char* KindName(ItemKind kind) {
  return kind == ItemKind::Fixed ? "F" : kind == ItemKind::Exponent ? "E" : "G";
}

// Counts the fields compared and those the fast path made; keeps the first mismatches.
class PathComparison {
 public:
  void Compare(const RealFormat& format, double x) {
    bool fast = false;
    bool exactIsFast = false;
    const std::string fastField = Field(format, x, RealFieldPath::Fast, fast);
    const std::string exactField = Field(format, x, RealFieldPath::Exact, exactIsFast);
    ++compared_;
    fastCount_ += fast ? 1 : 0;
    exactClaimedFast_ += exactIsFast ? 1 : 0;
    if (fastField != exactField && mismatches_.size() < 10) {
      char value[40];
      std::snprintf(value, sizeof value, "%.17g", x);
      mismatches_.push_back(std::string(KindName(format.kind)) + std::to_string(format.width) + "." +
                            std::to_string(format.decimals) + " of " + value + ": fast '" + fastField +
                            "', exact '" + exactField + "'");
    }
    mismatchCount_ += fastField != exactField ? 1 : 0;
  }
  long compared() const { return compared_; }
  long fastCount() const { return fastCount_; }
  long mismatchCount() const { return mismatchCount_; }
  long exactClaimedFast() const { return exactClaimedFast_; }
  std::string Report() const {
    std::string report;
    for (const std::string& line : mismatches_) report += line + "\n";
    return report;
  }

 private:
  long compared_ = 0;
  long fastCount_ = 0;
  long mismatchCount_ = 0;
  long exactClaimedFast_ = 0;
  std::vector<std::string> mismatches_;
};

int ValueCount() {
  const char* text = std::getenv("STEPFIT_REAL_FIELD_VALUES");
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : kDefaultValueCount;
}

// The real layouts of the exchange files and the listings.
constexpr RealFormat kFileFormats[] = {
    {ItemKind::Fixed, 8, 1},    {ItemKind::Fixed, 10, 4},   {ItemKind::Fixed, 13, 5},
    {ItemKind::Fixed, 19, 7},   {ItemKind::Fixed, 10, 8},   {ItemKind::Fixed, 11, 5},
    {ItemKind::Fixed, 10, 6},   {ItemKind::Fixed, 6, 1},    {ItemKind::Fixed, 10, 0},
    {ItemKind::Fixed, 12, 4},   {ItemKind::General, 15, 8}, {ItemKind::General, 15, 6},
    {ItemKind::Exponent, 14, 8}};

// Draws the values of the comparison: one of several families per value.
class ValueSource {
 public:
  explicit ValueSource(std::uint64_t seed) : random_(seed) {}

  double Next() {
    switch (Uniform(0, 9)) {
      case 0:
        return AnyDouble();
      case 1:
        return AnyFloat();
      case 2:
      case 3:
        return Signed(static_cast<float>(LogUniform(-7.0, 7.0)));  // the files' floats
      case 4:
        return Signed(LogUniform(-30.0, 30.0));
      case 5:
        return Neighbour(Signed(static_cast<double>(Uniform(0, 99999999)) / std::pow(10.0, Uniform(0, 12))));
      case 6:
        return Neighbour(Signed(BinaryTie()));
      case 7:
        return Neighbour(Signed(AsteriskEdge()));
      case 8:
        return Neighbour(
            Signed(std::pow(10.0, Uniform(-20, 20)) * (1.0 - 0.5 * std::pow(10.0, -Uniform(1, 16)))));
      default:
        return Uniform(0, 1) == 0 ? 0.0 : -0.0;
    }
  }

  // A random Fw.d, Ew.d or Gw.d: widths up to 40, decimals up to 22 (Ew.d and Gw.d from 1).
  RealFormat RandomFormat() {
    const int kind = Uniform(0, 2);
    const int width = Uniform(1, 40);
    if (kind == 0) return {ItemKind::Fixed, width, Uniform(0, std::min(width, 22))};
    return {kind == 1 ? ItemKind::Exponent : ItemKind::General, width, Uniform(1, 18)};
  }
  RealFormat FileFormat() { return kFileFormats[Uniform(0, std::size(kFileFormats) - 1)]; }

 private:
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  double LogUniform(double lowPower, double highPower) {
    return std::pow(10.0, std::uniform_real_distribution<double>(lowPower, highPower)(random_));
  }
  double Signed(double x) { return Uniform(0, 1) == 0 ? x : -x; }
  double AnyDouble() {
    double x = 0.0;
    do {
      x = std::bit_cast<double>(random_());
    } while (!std::isfinite(x));
    return x;
  }
  double AnyFloat() {
    float x = 0.0f;
    do {
      x = std::bit_cast<float>(static_cast<std::uint32_t>(random_()));
    } while (!std::isfinite(x));
    return x;
  }
  // An odd multiple of 2^-j: it has j decimals and ends in 5, a tie when rounded to j - 1 decimals
  // (0.125, 2.5, 1234.5, 0.375).
  double BinaryTie() {
    const int j = Uniform(1, 12);
    const double odd = 2.0 * Uniform(0, 5000000) + 1.0;
    return std::ldexp(odd, -j);
  }
  // Where a field turns to asterisks: 10^k less half a unit of the last decimal (999999.95 for F8.1).
  double AsteriskEdge() {
    const int integerDigits = Uniform(0, 12);
    const int decimals = Uniform(0, 9);
    return std::pow(10.0, integerDigits) - 0.5 * std::pow(10.0, -decimals);
  }
  // The value itself or one of its next few doubles up or down.
  double Neighbour(double x) {
    const int steps = Uniform(-3, 3);
    for (int i = 0; i < std::abs(steps); ++i) x = std::nextafter(x, steps > 0 ? INFINITY : -INFINITY);
    return x;
  }

  std::mt19937_64 random_;
};

TEST(RealFieldPaths, FastPathWritesWhatTheExactConversionWrites) {
  ValueSource values(20261220);
  PathComparison comparison;
  const int count = ValueCount();
  for (int i = 0; i < count; ++i) {
    const double x = values.Next();
    comparison.Compare(values.FileFormat(), x);
    comparison.Compare(values.RandomFormat(), x);
    comparison.Compare(values.RandomFormat(), x);
  }
  EXPECT_EQ(comparison.mismatchCount(), 0) << comparison.Report();
  EXPECT_EQ(comparison.exactClaimedFast(), 0);
  // The comparison means something only when the fast path made most fields.
  EXPECT_GT(comparison.fastCount(), comparison.compared() / 2)
      << comparison.fastCount() << " of " << comparison.compared();
  std::printf("%ld fields of %d values compared, %ld by the fast path\n", comparison.compared(), count,
              comparison.fastCount());
}

// Exact ties and the edges named in the layouts' examples always agree, and a tie never takes the
// fast path.
TEST(RealFieldPaths, TiesFallBackToTheExactConversion) {
  struct TieCase {
    RealFormat format;
    double value;
    const char* expected;
  };
  const TieCase cases[] = {
      {{ItemKind::Fixed, 5, 2}, 0.125, " 0.13"},
      {{ItemKind::Fixed, 5, 2}, -0.125, "-0.13"},
      {{ItemKind::Fixed, 4, 0}, 2.5, "  3."},
      {{ItemKind::Fixed, 8, 1}, 1234.25, "  1234.3"},
      {{ItemKind::Fixed, 3, 0}, 99.5, "***"},  // rounds up to 100.
      {{ItemKind::Fixed, 4, 0}, 99.5, "100."},
      {{ItemKind::Fixed, 8, 1}, -99999.75, "-99999.8"},
      {{ItemKind::Exponent, 10, 3}, 999.5, " 0.100E+04"},
      {{ItemKind::General, 15, 3}, 0.03125, "      0.313E-01"},
      {{ItemKind::General, 15, 1}, 2.5, "         3.    "},
      {{ItemKind::General, 15, 8}, 99999999.5, " 0.10000000E+09"},
  };
  for (const TieCase& c : cases) {
    bool fast = false;
    bool exactIsFast = false;
    EXPECT_EQ(Field(c.format, c.value, RealFieldPath::Fast, fast), c.expected) << c.value;
    EXPECT_EQ(Field(c.format, c.value, RealFieldPath::Exact, exactIsFast), c.expected) << c.value;
    EXPECT_FALSE(fast) << c.value;
  }
}

// The fast path makes the significant-digit fields of ordinary values, also where the first guess of
// the decimal exponent from the binary one is one or two too low (1000 to 1023 have binary exponent
// 9, which gives 3 for an exponent of 4).
TEST(RealFieldPaths, OrdinaryValuesTakeTheFastPathWhateverTheExponentGuess) {
  const RealFormat formats[] = {{ItemKind::General, 15, 8}, {ItemKind::Exponent, 14, 8}};
  for (const RealFormat& format : formats) {
    for (double x : {1000.25, 1020.7, 1.0e6 + 0.3, 0.001234, 12.5678, 9.75, -1015.0625}) {
      bool fast = false;
      bool exactIsFast = false;
      EXPECT_EQ(Field(format, x, RealFieldPath::Fast, fast),
                Field(format, x, RealFieldPath::Exact, exactIsFast));
      EXPECT_TRUE(fast) << x << " width " << format.width;
    }
  }
}

}  // namespace
}  // namespace records::detail
