// Fuzz target of the automatic session (stepfit --auto) as the program runs it: the input chooses
// a pattern (random lines on a background, at any place, edges included, with noise; a flat
// pattern; an empty or one-point one; a point count that leaves the last record padded), a
// starting fwhm and a threshold. The pattern is written as a type-1 file with esds in the scratch
// directory, and the main driver runs the whole automatic session on it with the real engine.
// It must end normally (or stop on a pattern with nothing to fit), and every row of the peak table
// must hold numbers, never asterisks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/command_line.h"
#include "driver/main_driver.h"
#include "fuzz/fuzz_scratch.h"
#include "records/fatal_input_error.h"
#include "records/lost_records.h"

namespace {

constexpr const char* kTargetName = "auto_session_fuzz";
constexpr const char* kPatternFile = "auto.dat";
constexpr const char* kPeakTable = "VORN.pks";
constexpr int kPeakTableHeaderRecords = 8;
constexpr int kValuesPerRecord = 10;

// Takes the fuzz input byte by byte; zeros once it is used up.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned Byte() { return next_ < size_ ? data_[next_++] : 0u; }
  unsigned Word() { return Byte() << 8 | Byte(); }
  double Fraction() { return Word() / 65535.0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

struct Line {
  double positionDeg = 0.0;
  double integratedIntensity = 0.0;
  double fwhmDeg = 0.1;
  double eta = 0.5;
};

struct Recipe {
  int pointCount = 0;
  double firstDeg = 20.0;
  double stepDeg = 0.02;
  double backgroundCounts = 100.0;
  bool noisy = true;
  std::uint32_t seed = 1;
  int lineCount = 0;
  Line lines[16];
};

Recipe ReadRecipe(ByteReader& bytes) {
  Recipe recipe;
  static const double kSteps[] = {0.01, 0.02, 0.05};
  const unsigned kind = bytes.Byte() % 4;
  recipe.pointCount =
      kind == 0 ? static_cast<int>(bytes.Byte() % 3) : 20 + static_cast<int>(bytes.Word() % 1500);
  recipe.stepDeg = kSteps[bytes.Byte() % 3];
  recipe.firstDeg = 5.0 + bytes.Byte() % 100;
  recipe.backgroundCounts = kind == 1 ? 0.0 : std::pow(10.0, 4.0 * bytes.Fraction());
  recipe.noisy = kind != 1 || bytes.Byte() % 2 == 1;
  recipe.seed = bytes.Word() + 1;
  recipe.lineCount = kind < 2 ? 0 : static_cast<int>(bytes.Byte() % 16);
  const double spanDeg = (recipe.pointCount - 1) * recipe.stepDeg;
  for (int k = 0; k < recipe.lineCount; ++k) {
    Line& line = recipe.lines[k];
    line.positionDeg = recipe.firstDeg + spanDeg * bytes.Fraction();
    line.integratedIntensity = std::pow(10.0, 1.0 + 5.0 * bytes.Fraction());
    line.fwhmDeg = recipe.stepDeg * (1.0 + 60.0 * bytes.Fraction());
    line.eta = bytes.Fraction();
  }
  return recipe;
}

double PseudoVoigt(double x, double eta) {
  const double gaussC = 2.0 * std::sqrt(std::log(2.0));
  return (1.0 - eta) * gaussC / std::sqrt(M_PI) * std::exp(-(gaussC * x) * (gaussC * x)) +
         eta * 2.0 / M_PI / (1.0 + 4.0 * x * x);
}

// Gaussian noise from a small deterministic generator (Box-Muller on a linear congruential one).
double UnitNormal(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  const double u1 = (state >> 8) / 16777216.0 + 1.0e-9;
  state = state * 1664525u + 1013904223u;
  const double u2 = (state >> 8) / 16777216.0;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

double Counts(const Recipe& recipe, double twoThetaDeg, std::uint32_t& state) {
  double mean = recipe.backgroundCounts;
  for (int k = 0; k < recipe.lineCount; ++k) {
    const Line& line = recipe.lines[k];
    mean += line.integratedIntensity * recipe.stepDeg / line.fwhmDeg *
            PseudoVoigt((twoThetaDeg - line.positionDeg) / line.fwhmDeg, line.eta);
  }
  const double counts = recipe.noisy ? mean + std::sqrt(mean) * UnitNormal(state) : mean;
  return std::clamp(std::round(counts), 0.0, 9.0e6);
}

// Korbet text with esds; a last record of fewer than ten values is short, as a padded file is.
std::string KorbetText(const Recipe& recipe) {
  std::string text(80, ' ');
  text.replace(0, 17, "fuzzed --auto run");
  char field[64];
  const double lastDeg = recipe.firstDeg + (recipe.pointCount - 1) * recipe.stepDeg;
  std::snprintf(field, sizeof field, "\n%8.2f%8.2f%8.2f\n", recipe.firstDeg, recipe.stepDeg, lastDeg);
  text += field;
  std::uint32_t state = recipe.seed;
  for (int start = 0; start < recipe.pointCount; start += kValuesPerRecord) {
    std::string intensities;
    std::string esds;
    for (int i = start; i < std::min(start + kValuesPerRecord, recipe.pointCount); ++i) {
      const double counts = Counts(recipe, recipe.firstDeg + i * recipe.stepDeg, state);
      std::snprintf(field, sizeof field, "%8.0f", counts);
      intensities += field;
      std::snprintf(field, sizeof field, "%8.1f", std::sqrt(std::max(counts, 1.0)));
      esds += field;
    }
    text += intensities + "\n" + esds + "\n";
  }
  return text;
}

// Type 1 with esds, a peak table, no stepping, the starting fwhm chosen, no asymmetry.
std::string Replies(ByteReader& bytes) {
  static const char* const kStartingFwhm[] = {"", "1", "0.05", "0.5"};
  return std::string("1\n\n") + kPatternFile + "\ny\n1.5406\n0\n\n" + kStartingFwhm[bytes.Byte() % 4] +
         "\n\n";
}

void CheckPeakTable() {
  std::ifstream table(kPeakTable);
  fuzz::Check(table.good(), kTargetName, "no peak table");
  std::string record;
  for (int r = 1; std::getline(table, record); ++r) {
    if (r <= kPeakTableHeaderRecords) continue;
    fuzz::Check(record.find('*') == std::string::npos, kTargetName, "asterisks in a peak-table row");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterScratchDirectory();
  ByteReader bytes(data, size);
  const Recipe recipe = ReadRecipe(bytes);
  fuzz::WriteScratchFile(kPatternFile, KorbetText(recipe));
  std::remove(kPeakTable);
  driver::CommandLine commandLine;
  commandLine.autoSession = true;
  static const float kThresholds[] = {0.0f, 3.0f, 10.0f};
  commandLine.peakThresholdEsds = kThresholds[bytes.Byte() % 3];
  fuzz::QuietConsole console(Replies(bytes));
  records::LostRecords lost;
  try {
    driver::RunMainDriver(commandLine, console.console(), lost);
  } catch (const records::StopProgram&) {
    // Only a pattern with nothing to fit stops before the session.
    fuzz::Check(recipe.pointCount < 2, kTargetName, "the automatic session stopped");
    return 0;
  } catch (const records::FatalInputError& error) {
    std::fprintf(stderr, "%s\n", error.report().c_str());
    fuzz::Check(false, kTargetName, "a fatal input error ended the automatic session");
  }
  CheckPeakTable();
  return 0;
}
