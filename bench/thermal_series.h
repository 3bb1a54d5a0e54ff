// A generated sequential series of a thermal expansion: the patterns of a primitive cubic phase
// heated step by step. Its lattice parameter grows linearly with the pattern's place in the series,
// so every line moves smoothly to lower two-theta, by more at higher angle; its intensities fall
// slowly as the thermal vibration (a Debye-Waller factor) grows. Part way, the one line of a phase
// that forms appears, rising over a few patterns, and later the one line of an impurity phase that
// decomposes fades away. The widths follow one width law throughout. Each true line carries the
// key of the line it is (the same through the series), so that a fit's line identities can be
// checked against the truth.
#pragma once

#include <string>
#include <vector>

#include "bench/synthetic_patterns.h"

namespace bench {

struct ThermalSeriesPlan {
  int patternCount = 200;
  double firstLatticeAngstrom = 5.0;
  double expansionFraction = 0.015;  // the lattice parameter's growth from the first to the last
  double wavelengthAngstrom = kKAlpha1Angstrom;
  double startDeg = 20.0;
  double endDeg = 80.0;
  double stepDeg = 0.02;
  double backgroundCounts = 100.0;
  int appearingFrom = 80;   // the first pattern (from 0) the forming phase's line is in
  int vanishingFrom = 130;  // the first pattern (from 0) without the impurity's line
  int rampPatterns = 4;     // patterns over which a line rises to its height or fades from it
  unsigned long long seed = 2026;
};

// The keys of the lines that are not the cubic phase's (whose keys are h^2 + k^2 + l^2).
inline constexpr int kAppearingLineKey = 1001;
inline constexpr int kVanishingLineKey = 1002;

struct ThermalPattern {
  SyntheticPattern pattern;   // its lines in rising two-theta
  std::vector<int> lineKeys;  // the key of each line of pattern.lines
};

// Pattern index (from 0) of the series; every line stands inside the scan by at least 1 degree.
ThermalPattern ThermalSeriesPattern(const ThermalSeriesPlan& plan, int index);

// The file name of pattern index: "t001.dat", "t002.dat", ... in series order.
std::string ThermalSeriesFileName(int index);

}  // namespace bench
