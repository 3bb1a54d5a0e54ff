// In-memory patterns for the peak search and region planning tests: pseudo-Voigt peaks of known
// position, intensity and fwhm on a straight background, exact or with Gaussian noise of
// sqrt(counts) from a fixed seed.
#pragma once

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "input/pattern_store.h"
#include "tests/driver/session_fixture.h"

namespace patterntest {

// Position in degrees and integrated intensity in counts summed over the steps, as in the
// whole-program tests' patterns.
using Peak = sessiontest::TruePeak;

struct PatternSpec {
  double firstDeg = 20.0;
  double stepDeg = 0.02;
  int pointCount = 3000;
  double fwhmDeg = 0.1;
  double eta = 0.5;
  double backgroundCounts = 100.0;
  double backgroundSlopePerDeg = 0.0;
  std::vector<Peak> peaks;
  bool noisy = true;
  unsigned seed = 1;
  bool esdsPresent = true;
  double constantEsd = 0.0;  // > 0: every esd is this value instead of sqrt(counts)
};

inline double MeanCounts(const PatternSpec& spec, double twoThetaDeg) {
  const double gaussC = 2.0 * std::sqrt(std::log(2.0));
  double mean = spec.backgroundCounts + spec.backgroundSlopePerDeg * (twoThetaDeg - spec.firstDeg);
  for (const Peak& peak : spec.peaks) {
    const double x = (twoThetaDeg - peak.positionDeg) / spec.fwhmDeg;
    const double shape =
        (1.0 - spec.eta) * gaussC / std::sqrt(M_PI) * std::exp(-(gaussC * x) * (gaussC * x)) +
        spec.eta * 2.0 / M_PI / (1.0 + 4.0 * x * x);
    mean += peak.integratedIntensity * spec.stepDeg / spec.fwhmDeg * shape;
  }
  return mean;
}

inline std::unique_ptr<input::PatternStore> MakePattern(const PatternSpec& spec) {
  auto pattern = std::make_unique<input::PatternStore>();
  std::mt19937 generator(spec.seed);
  std::normal_distribution<double> unitNormal(0.0, 1.0);
  pattern->pointCount = spec.pointCount;
  pattern->esdsPresent = spec.esdsPresent ? 1 : 0;
  pattern->title.fill(' ');
  for (int i = 1; i <= spec.pointCount; ++i) {
    const double twoThetaDeg = spec.firstDeg + (i - 1) * spec.stepDeg;
    const double mean = MeanCounts(spec, twoThetaDeg);
    const double counts = spec.noisy ? std::round(mean + std::sqrt(mean) * unitNormal(generator)) : mean;
    pattern->twoThetaDeg[i] = static_cast<float>(twoThetaDeg);
    pattern->intensity[i] = static_cast<float>(counts);
    pattern->esd[i] =
        static_cast<float>(spec.constantEsd > 0.0 ? spec.constantEsd : std::sqrt(std::max(counts, 1.0)));
  }
  return pattern;
}

}  // namespace patterntest
