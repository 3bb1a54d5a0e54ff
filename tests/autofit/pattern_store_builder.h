// In-memory patterns for the peak search and region planning tests: pseudo-Voigt peaks of known
// position, intensity and fwhm on a straight background, exact or with Gaussian noise of
// sqrt(counts) from a fixed seed.
#pragma once

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "input/pattern_store.h"

namespace patterntest {

// Position in degrees and integrated intensity in counts summed over the steps, as in the
// whole-program tests' patterns.
struct Peak {
  double positionDeg;
  double integratedIntensity;
  double fwhmDeg = 0.0;  // its own width; 0 for the recipe's
};

struct PatternRecipe {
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

inline double MeanCounts(const PatternRecipe& recipe, double twoThetaDeg) {
  const double gaussC = 2.0 * std::sqrt(std::log(2.0));
  double mean = recipe.backgroundCounts + recipe.backgroundSlopePerDeg * (twoThetaDeg - recipe.firstDeg);
  for (const Peak& peak : recipe.peaks) {
    const double fwhmDeg = peak.fwhmDeg > 0.0 ? peak.fwhmDeg : recipe.fwhmDeg;
    const double x = (twoThetaDeg - peak.positionDeg) / fwhmDeg;
    const double shape =
        (1.0 - recipe.eta) * gaussC / std::sqrt(M_PI) * std::exp(-(gaussC * x) * (gaussC * x)) +
        recipe.eta * 2.0 / M_PI / (1.0 + 4.0 * x * x);
    mean += peak.integratedIntensity * recipe.stepDeg / fwhmDeg * shape;
  }
  return mean;
}

inline std::unique_ptr<input::PatternStore> MakePattern(const PatternRecipe& recipe) {
  auto pattern = std::make_unique<input::PatternStore>();
  std::mt19937 generator(recipe.seed);
  std::normal_distribution<double> unitNormal(0.0, 1.0);
  pattern->pointCount = recipe.pointCount;
  pattern->esdsPresent = recipe.esdsPresent ? 1 : 0;
  pattern->title.fill(' ');
  for (int i = 1; i <= recipe.pointCount; ++i) {
    const double twoThetaDeg = recipe.firstDeg + (i - 1) * recipe.stepDeg;
    const double mean = MeanCounts(recipe, twoThetaDeg);
    const double counts = recipe.noisy ? std::round(mean + std::sqrt(mean) * unitNormal(generator)) : mean;
    pattern->twoThetaDeg[i] = static_cast<float>(twoThetaDeg);
    pattern->intensity[i] = static_cast<float>(counts);
    pattern->esd[i] =
        static_cast<float>(recipe.constantEsd > 0.0 ? recipe.constantEsd : std::sqrt(std::max(counts, 1.0)));
  }
  return pattern;
}

}  // namespace patterntest
