// Synthetic step-scan patterns with known truth, for scoring the automatic session: a family of
// patterns (isolated lines, pairs, a dense cluster, a high background, ...) and a seed give one
// pattern, the same on every run. Lines are drawn with stepfit's own profile function (a pseudo-
// Voigt of integrated intensity I, contributing I x step / fwhm x shape at each point), so a refined
// intensity and position compare directly with the truth. Each line has its own fwhm and eta; the
// background is smooth (level, slope, a decay at low angle, an amorphous hump). Counts are the
// expected counts plus counting noise (a normal approximation with esd sqrt(counts)), rounded to
// whole counts and never negative; the esd of a point is sqrt(max(counts, 1)).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The two K-alpha wavelengths in angstrom: a K-alpha-2 line lies where the second diffracts from
// the d of its K-alpha-1 line, with half its intensity.
inline constexpr double kKAlpha1Angstrom = 1.540593;
inline constexpr double kKAlpha2Angstrom = 1.544414;
inline constexpr double kKAlpha2IntensityRatio = 0.5;

// A line is "visible" when its peak height stands at least this many esds of the local noise
// (sqrt of the background under it, at least 1) above the background.
inline constexpr double kVisibleHeightEsds = 5.0;

struct TrueLine {
  double positionDeg = 0.0;
  double intensity = 0.0;  // integrated: the sum of the line's counts over the steps
  double fwhmDeg = 0.0;
  double eta = 0.0;               // Lorentzian fraction
  bool kAlpha2 = false;           // the K-alpha-2 partner of the line before it
  double peakHeightCounts = 0.0;  // the line's own height at its position
  double localNoiseCounts = 0.0;  // sqrt(max(background at the position, 1))
  bool IsVisible() const { return peakHeightCounts >= kVisibleHeightEsds * localNoiseCounts; }
};

struct SyntheticPattern {
  std::string family;
  int seed = 0;
  std::string title;  // at most 80 characters
  double startDeg = 0.0;
  double stepDeg = 0.0;
  std::vector<double> twoThetaDeg;       // start + (i - 1) x step, i = 1 .. point count
  std::vector<double> counts;            // observed: expected counts plus noise
  std::vector<double> esd;               // sqrt(max(counts, 1))
  std::vector<double> backgroundCounts;  // the expected background alone
  std::vector<double> expectedCounts;    // background plus lines, without noise
  std::vector<TrueLine> lines;           // in rising two-theta
  int PointCount() const { return static_cast<int>(twoThetaDeg.size()); }
};

struct FamilyInfo {
  std::string name;
  std::string description;
};

// Every family, in the order the benchmark reports them.
const std::vector<FamilyInfo>& SyntheticFamilies();

// The pattern of one family and seed; nullopt for a family name that does not exist.
std::optional<SyntheticPattern> GeneratePattern(std::string_view family, int seed);

// The same family's lines and background over its range of two-theta, drawn at pointCount points
// (at least 2; the step made to fit, rounded up to 0.001 degrees): patterns of one size from
// every family.
std::optional<SyntheticPattern> GeneratePatternOfPoints(std::string_view family, int seed, int pointCount);

// A step scan on a background that rises linearly from backgroundCounts at its start by
// backgroundRiseFraction of it to its end, and the seed of its counting noise.
struct ScanPlan {
  std::string title;  // at most 80 characters are kept
  double startDeg = 0.0;
  double stepDeg = 0.0;
  int pointCount = 0;
  double backgroundCounts = 0.0;
  double backgroundRiseFraction = 0.0;
  unsigned long long noiseSeed = 0;
};

// The scan with the given lines drawn on it (each line's position, intensity, fwhm and eta; its
// height and local noise are filled in), in rising two-theta, with counting noise.
SyntheticPattern DrawScan(const ScanPlan& scan, const std::vector<TrueLine>& lines);

// Writes the pattern as input type 1 with esds, to a file of that name in the working directory
// or at that path. Empty on success, otherwise what went wrong.
std::string WriteType1File(const SyntheticPattern& pattern, const std::string& path);

}  // namespace bench
