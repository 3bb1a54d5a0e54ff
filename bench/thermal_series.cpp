#include "bench/thermal_series.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "bench/bench_noise.h"

namespace bench {
namespace {

// The sums h^2 + k^2 + l^2 a primitive cubic cell has (7, 15 are none), each one line.
constexpr int kCubicLineKeys[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20};
// The integrated intensities of the cubic lines at the start lie between these, log-uniformly.
constexpr double kLowestIntensity = 1500.0;
constexpr double kHighestIntensity = 20000.0;
// The isotropic displacement parameter B (square angstrom) at the first pattern and the last.
constexpr double kFirstBSquareAngstrom = 0.5;
constexpr double kLastBSquareAngstrom = 1.5;
// The width law fwhm^2 = U tan^2 + V tan + W (degrees squared) of every line, and eta rising
// linearly from the scan's start to its end.
constexpr double kWidthU = 0.01;
constexpr double kWidthV = -0.005;
constexpr double kWidthW = 0.006;
constexpr double kEtaAtStart = 0.3;
constexpr double kEtaAtEnd = 0.6;
// The background at the scan's end, as a fraction above its start.
constexpr double kBackgroundRise = 0.3;
// Where the forming phase's line and the impurity's stand at the first pattern, and their full
// intensities; their cells expand as the cubic one does.
constexpr double kAppearingFirstDeg = 48.0;
constexpr double kAppearingIntensity = 6000.0;
constexpr double kVanishingFirstDeg = 33.3;
constexpr double kVanishingIntensity = 5000.0;
// No line nearer to the scan's ends than this.
constexpr double kEndMarginDeg = 1.0;

double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
double Degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// The pattern's place in the series, from 0 at the first to 1 at the last.
double SeriesFraction(const ThermalSeriesPlan& plan, int index) {
  return plan.patternCount > 1 ? static_cast<double>(index) / (plan.patternCount - 1) : 0.0;
}

// The cells' growth at pattern index: 1 at the first pattern.
double ExpansionAt(const ThermalSeriesPlan& plan, int index) {
  return 1.0 + plan.expansionFraction * SeriesFraction(plan, index);
}

// Two-theta of a spacing; NaN where the wavelength does not diffract from it.
double TwoThetaDeg(const ThermalSeriesPlan& plan, double dAngstrom) {
  return Degrees(2.0 * std::asin(plan.wavelengthAngstrom / (2.0 * dAngstrom)));
}

double SpacingAngstrom(const ThermalSeriesPlan& plan, double twoThetaDeg) {
  return plan.wavelengthAngstrom / (2.0 * std::sin(Radians(0.5 * twoThetaDeg)));
}

// A line at twoThetaDeg of the given intensity, the width law's fwhm and eta there, weakened by
// the Debye-Waller factor exp(-2 B s^2), s = sin(theta) / wavelength, of pattern index.
TrueLine LineAt(const ThermalSeriesPlan& plan, int index, double twoThetaDeg, double intensity) {
  const double tanTheta = std::tan(Radians(0.5 * twoThetaDeg));
  const double sOverAngstrom = std::sin(Radians(0.5 * twoThetaDeg)) / plan.wavelengthAngstrom;
  const double bSquareAngstrom =
      kFirstBSquareAngstrom + (kLastBSquareAngstrom - kFirstBSquareAngstrom) * SeriesFraction(plan, index);
  TrueLine line;
  line.positionDeg = twoThetaDeg;
  line.intensity = intensity * std::exp(-2.0 * bSquareAngstrom * sOverAngstrom * sOverAngstrom);
  line.fwhmDeg = std::sqrt(kWidthU * tanTheta * tanTheta + kWidthV * tanTheta + kWidthW);
  line.eta =
      kEtaAtStart + (kEtaAtEnd - kEtaAtStart) * (twoThetaDeg - plan.startDeg) / (plan.endDeg - plan.startDeg);
  return line;
}

bool InsideScan(const ThermalSeriesPlan& plan, double twoThetaDeg) {
  return twoThetaDeg >= plan.startDeg + kEndMarginDeg && twoThetaDeg <= plan.endDeg - kEndMarginDeg;
}

// The fraction of its full intensity the forming phase's line has: rising over rampPatterns from
// appearingFrom; 0 before.
double AppearingShare(const ThermalSeriesPlan& plan, int index) {
  if (index < plan.appearingFrom) return 0.0;
  return std::fmin(1.0, static_cast<double>(index - plan.appearingFrom + 1) / plan.rampPatterns);
}

// The fraction of its full intensity the impurity's line has: fading over the rampPatterns before
// vanishingFrom; 0 from there on.
double VanishingShare(const ThermalSeriesPlan& plan, int index) {
  if (index >= plan.vanishingFrom) return 0.0;
  return std::fmin(1.0, static_cast<double>(plan.vanishingFrom - index) / (plan.rampPatterns + 1));
}

void AddLine(ThermalPattern& pattern, std::vector<TrueLine>& lines, const TrueLine& line, int key) {
  lines.push_back(line);
  pattern.lineKeys.push_back(key);
}

// The lines of pattern index, in the order of their keys.
std::vector<TrueLine> SeriesLines(const ThermalSeriesPlan& plan, int index, ThermalPattern& pattern) {
  Noise choices(plan.seed);
  const double expansion = ExpansionAt(plan, index);
  std::vector<TrueLine> lines;
  for (const int key : kCubicLineKeys) {
    const double intensity =
        kLowestIntensity * std::pow(kHighestIntensity / kLowestIntensity, choices.Uniform());
    const double twoThetaDeg =
        TwoThetaDeg(plan, plan.firstLatticeAngstrom * expansion / std::sqrt(static_cast<double>(key)));
    if (InsideScan(plan, twoThetaDeg))
      AddLine(pattern, lines, LineAt(plan, index, twoThetaDeg, intensity), key);
  }
  const double appearingDeg = TwoThetaDeg(plan, SpacingAngstrom(plan, kAppearingFirstDeg) * expansion);
  if (AppearingShare(plan, index) > 0.0) {
    AddLine(pattern, lines,
            LineAt(plan, index, appearingDeg, kAppearingIntensity * AppearingShare(plan, index)),
            kAppearingLineKey);
  }
  const double vanishingDeg = TwoThetaDeg(plan, SpacingAngstrom(plan, kVanishingFirstDeg) * expansion);
  if (VanishingShare(plan, index) > 0.0) {
    AddLine(pattern, lines,
            LineAt(plan, index, vanishingDeg, kVanishingIntensity * VanishingShare(plan, index)),
            kVanishingLineKey);
  }
  return lines;
}

// The keys of the drawn pattern's lines, which DrawScan has put in rising two-theta.
std::vector<int> KeysInPatternOrder(const std::vector<TrueLine>& drawn, const std::vector<TrueLine>& planned,
                                    const std::vector<int>& plannedKeys) {
  std::vector<int> keys;
  for (const TrueLine& line : drawn) {
    for (std::size_t k = 0; k < planned.size(); ++k) {
      if (static_cast<float>(planned[k].positionDeg) == static_cast<float>(line.positionDeg)) {
        keys.push_back(plannedKeys[k]);
        break;
      }
    }
  }
  return keys;
}

}  // namespace

ThermalPattern ThermalSeriesPattern(const ThermalSeriesPlan& plan, int index) {
  ThermalPattern result;
  const std::vector<TrueLine> lines = SeriesLines(plan, index, result);
  std::array<char, 96> title{};
  std::snprintf(title.data(), title.size(), "thermal expansion %d of %d: a = %.5f A", index + 1,
                plan.patternCount, plan.firstLatticeAngstrom * ExpansionAt(plan, index));
  ScanPlan scan;
  scan.title = title.data();
  scan.startDeg = plan.startDeg;
  scan.stepDeg = plan.stepDeg;
  scan.pointCount = static_cast<int>(std::lround((plan.endDeg - plan.startDeg) / plan.stepDeg)) + 1;
  scan.backgroundCounts = plan.backgroundCounts;
  scan.backgroundRiseFraction = kBackgroundRise;
  scan.noiseSeed = plan.seed * 0x9E3779B97F4A7C15ull + static_cast<unsigned long long>(index);
  result.pattern = DrawScan(scan, lines);
  result.lineKeys = KeysInPatternOrder(result.pattern.lines, lines, result.lineKeys);
  return result;
}

std::string ThermalSeriesFileName(int index) {
  std::array<char, 32> name{};
  std::snprintf(name.data(), name.size(), "t%03d.dat", index + 1);
  return name.data();
}

}  // namespace bench
