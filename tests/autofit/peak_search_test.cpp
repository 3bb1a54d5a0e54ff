#include "autofit/peak_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tests/autofit/pattern_store_builder.h"

namespace {

using patterntest::MakePattern;
using patterntest::PatternRecipe;

// Height above the background of a peak of the builder: intensity * step / fwhm * shape(0).
double TopHeight(const PatternRecipe& recipe, double integratedIntensity) {
  const double gaussTop = 2.0 * std::sqrt(std::log(2.0) / M_PI);
  const double lorentzTop = 2.0 / M_PI;
  return integratedIntensity * recipe.stepDeg / recipe.fwhmDeg *
         ((1.0 - recipe.eta) * gaussTop + recipe.eta * lorentzTop);
}

struct Search {
  std::unique_ptr<autofit::PeakSearchWork> work = std::make_unique<autofit::PeakSearchWork>();
  std::unique_ptr<autofit::PeakSearchResult> result = std::make_unique<autofit::PeakSearchResult>();

  const autofit::PeakSearchResult& Run(const input::PatternStore& pattern, float thresholdEsds,
                                       float fwhmHintDeg) {
    autofit::FindPeaks(pattern, {1, pattern.pointCount, true, true}, thresholdEsds, fwhmHintDeg, *work,
                       *result);
    return *result;
  }
};

struct NoiseCase {
  unsigned seed;
  bool esdsPresent;
  double slopePerDeg;
  float fwhmHintDeg;
};

class PureNoiseTest : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(PureNoiseTest, FindsNothingAtTheDefaultThreshold) {
  PatternRecipe recipe;
  recipe.seed = GetParam().seed;
  recipe.esdsPresent = GetParam().esdsPresent;
  recipe.backgroundSlopePerDeg = GetParam().slopePerDeg;
  const auto pattern = MakePattern(recipe);
  Search search;
  const autofit::PeakSearchResult& found =
      search.Run(*pattern, autofit::kDefaultPeakSignificance, GetParam().fwhmHintDeg);
  EXPECT_EQ(found.count, 0) << "first at " << found.peaks[1].positionDeg << " with "
                            << found.peaks[1].significance << " esds";
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, PureNoiseTest,
                         ::testing::Values(NoiseCase{1, true, 0.0, 0.0f}, NoiseCase{2, true, -1.5, 0.0f},
                                           NoiseCase{3, false, 0.0, 0.0f}, NoiseCase{4, false, 2.0, 0.1f},
                                           NoiseCase{5, true, 0.0, 0.1f}, NoiseCase{6, true, 0.0, 0.4f}));

// The significance of a peak grows in proportion to its intensity (a straight background adds
// nothing to a second derivative), so a probe peak tells the intensities that stand just above
// and just below the threshold.
TEST(PeakSearchTest, APeakJustAboveTheThresholdIsFoundAndOneJustBelowIsNot) {
  constexpr float kThreshold = 8.0f;
  constexpr float kFwhmDeg = 0.1f;
  PatternRecipe recipe;
  recipe.noisy = false;
  recipe.constantEsd = 10.0;
  recipe.peaks = {{40.0, 1000.0}};
  Search search;
  const autofit::PeakSearchResult& probe = search.Run(*MakePattern(recipe), kThreshold, kFwhmDeg);
  ASSERT_EQ(probe.count, 1);
  const double intensityPerEsd = 1000.0 / probe.peaks[1].significance;

  recipe.peaks = {{30.0, 1.05 * kThreshold * intensityPerEsd}, {60.0, 0.95 * kThreshold * intensityPerEsd}};
  const autofit::PeakSearchResult& found = search.Run(*MakePattern(recipe), kThreshold, kFwhmDeg);
  ASSERT_EQ(found.count, 1);
  EXPECT_NEAR(found.peaks[1].positionDeg, 30.0, 0.005);
  EXPECT_GE(found.peaks[1].significance, kThreshold);
}

// An isolated peak, an overlapping pair 2.6 fwhm apart, and a weak peak: each found once, with its
// position, height and width, and the fwhm measured from them; from the pattern's esds or, without
// them, from the counts.
TEST(PeakSearchTest, EstimatesPositionHeightAndWidthOfIsolatedAndOverlappingPeaks) {
  for (const bool esdsPresent : {true, false}) {
    SCOPED_TRACE(esdsPresent ? "with esds" : "without esds");
    PatternRecipe recipe;
    recipe.esdsPresent = esdsPresent;
    recipe.peaks = {{30.0, 10000.0}, {40.0, 10000.0}, {40.26, 4000.0}, {60.0, 1500.0}};
    const auto pattern = MakePattern(recipe);
    Search search;
    const autofit::PeakSearchResult& found = search.Run(*pattern, autofit::kDefaultPeakSignificance, 0.0f);
    ASSERT_EQ(found.count, 4);
    EXPECT_NEAR(found.fwhmDeg, 0.1, 0.015);
    for (int k = 1; k <= 4; ++k) {
      const patterntest::Peak& truth = recipe.peaks[static_cast<std::size_t>(k - 1)];
      SCOPED_TRACE(truth.positionDeg);
      EXPECT_NEAR(found.peaks[k].positionDeg, truth.positionDeg, 0.01);
      EXPECT_NEAR(found.peaks[k].heightCounts, TopHeight(recipe, truth.integratedIntensity),
                  0.2 * TopHeight(recipe, truth.integratedIntensity));
      EXPECT_NEAR(pattern->twoThetaDeg[found.peaks[k].topPoint], truth.positionDeg, 0.011);
    }
    EXPECT_NEAR(found.peaks[1].widthDeg, 0.1, 0.02);
  }
}

// Near the top of a weak peak the significance is flat enough for its noise to make two maxima a
// few points apart, both above the threshold; without a dip of the threshold between them they
// are one peak.
TEST(PeakSearchTest, NoiseOnTheTopOfAWeakPeakMakesNoSecondPeak) {
  PatternRecipe recipe;
  for (int k = 0; k < 25; ++k) recipe.peaks.push_back({21.0 + 2.3 * k, 400.0});
  for (unsigned seed = 1; seed <= 4; ++seed) {
    recipe.seed = seed;
    Search search;
    const autofit::PeakSearchResult& found =
        search.Run(*MakePattern(recipe), autofit::kDefaultPeakSignificance, 0.1f);
    int foundNearTruth = 0;
    for (int k = 1; k <= found.count; ++k) {
      const double fromGrid = std::remainder(found.peaks[k].positionDeg - 21.0, 2.3);
      if (std::fabs(fromGrid) < 0.05) ++foundNearTruth;
    }
    EXPECT_EQ(foundNearTruth, found.count) << "seed " << seed << ": a peak found away from every true one";
    EXPECT_LE(found.count, 25) << "seed " << seed;
    EXPECT_GE(found.count, 15) << "seed " << seed << ": the peaks should mostly stand out";
  }
}

// Lines 5 and 6 esds high, 5 steps wide: the second derivative sees them at about their height in
// esds, at the threshold or below it; the filter matched to their shape sees them clearly. Each is
// found once, near its place, beside a strong line that sets the width, and nothing else is.
TEST(PeakSearchTest, WeakLinesFiveEsdsHighAreFound) {
  constexpr double kEsd = 10.0;
  PatternRecipe recipe;
  recipe.constantEsd = kEsd;
  const double unitHeight = TopHeight(recipe, 1.0);
  recipe.peaks = {{30.0, 50.0 * kEsd / unitHeight}};
  const std::vector<double> weakPositionsDeg = {40.0, 50.0, 60.0, 70.0};
  for (std::size_t k = 0; k < weakPositionsDeg.size(); ++k) {
    const double heightEsds = k % 2 == 0 ? 5.0 : 6.0;
    recipe.peaks.push_back({weakPositionsDeg[k], heightEsds * kEsd / unitHeight});
  }
  for (const bool noisy : {false, true}) {
    recipe.noisy = noisy;
    for (unsigned seed = 1; seed <= (noisy ? 3u : 1u); ++seed) {
      recipe.seed = seed;
      Search search;
      const autofit::PeakSearchResult& found =
          search.Run(*MakePattern(recipe), autofit::kDefaultPeakSignificance, 0.0f);
      ASSERT_EQ(found.count, 5) << (noisy ? "noisy, seed " : "exact, seed ") << seed;
      for (int k = 2; k <= 5; ++k) {
        // A starting position for the fit: at this height noise moves the top by up to about half a fwhm.
        EXPECT_NEAR(found.peaks[k].positionDeg, weakPositionsDeg[static_cast<std::size_t>(k - 2)], 0.06)
            << (noisy ? "noisy, seed " : "exact, seed ") << seed;
        EXPECT_GE(found.peaks[k].significance, autofit::kDefaultPeakSignificance);
      }
    }
  }
}

// Lines three and four steps from the ends of the data lie inside the filter's half-width: the
// filter cut to the points there are finds them, for a measured and a given fwhm, on several seeds.
TEST(PeakSearchTest, LinesNextToTheEndsOfTheDataAreFound) {
  PatternRecipe recipe;
  recipe.pointCount = 1000;
  recipe.peaks = {{20.06, 15000.0}, {30.0, 10000.0}, {0.0, 15000.0}};
  recipe.peaks[2].positionDeg = recipe.firstDeg + (recipe.pointCount - 1) * recipe.stepDeg - 0.08;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    recipe.seed = seed;
    for (const float fwhmHintDeg : {0.0f, 0.1f}) {
      Search search;
      const autofit::PeakSearchResult& found =
          search.Run(*MakePattern(recipe), autofit::kDefaultPeakSignificance, fwhmHintDeg);
      ASSERT_EQ(found.count, 3) << "seed " << seed << " fwhm " << fwhmHintDeg;
      EXPECT_NEAR(found.peaks[1].positionDeg, recipe.peaks[0].positionDeg, 0.02);
      EXPECT_NEAR(found.peaks[3].positionDeg, recipe.peaks[2].positionDeg, 0.02);
    }
  }
}

// A line 0.35 fwhm inside the start of the data has its background read on itself: its width
// comes out too narrow (0.06 for 0.1 on some seeds, though both halves are reached) and is not
// taken as measured in full, so that it does not bend the width law. The lines well inside are.
TEST(PeakSearchTest, TheWidthOfALineBesideAnEndIsNotMeasuredInFull) {
  PatternRecipe recipe;
  recipe.pointCount = 1000;
  recipe.peaks = {{20.035, 3000.0}, {25.0, 10000.0}, {30.0, 10000.0}};
  for (unsigned seed = 1; seed <= 3; ++seed) {
    recipe.seed = seed;
    Search search;
    const autofit::PeakSearchResult& found =
        search.Run(*MakePattern(recipe), autofit::kDefaultPeakSignificance, 0.0f);
    ASSERT_EQ(found.count, 3) << "seed " << seed;
    EXPECT_FALSE(found.peaks[1].widthInFull) << "seed " << seed << ": width " << found.peaks[1].widthDeg;
    for (int k = 2; k <= 3; ++k) {
      EXPECT_TRUE(found.peaks[k].widthInFull) << "seed " << seed << ", line " << k;
      EXPECT_NEAR(found.peaks[k].widthDeg, 0.1, 0.02) << "seed " << seed << ", line " << k;
    }
  }
}

// The width probe does not follow the threshold: at a low threshold noise does not set the
// filter's width, so the broad lines found at a higher one are found again, and more.
TEST(PeakSearchTest, ALowerThresholdFindsAtLeastWhatAHigherOneFinds) {
  PatternRecipe recipe;
  recipe.fwhmDeg = 0.5;
  for (int k = 0; k < 6; ++k) recipe.peaks.push_back({26.0 + 8.0 * k, 20000.0});
  for (unsigned seed = 1; seed <= 3; ++seed) {
    recipe.seed = seed;
    const auto pattern = MakePattern(recipe);
    int higherCount = 0;
    for (const float thresholdEsds : {10.0f, 5.0f, 3.0f}) {
      Search search;
      const autofit::PeakSearchResult& found = search.Run(*pattern, thresholdEsds, 0.0f);
      int trueFound = 0;
      for (int k = 1; k <= found.count; ++k) {
        if (std::fabs(std::remainder(found.peaks[k].positionDeg - 26.0, 8.0)) < 0.1) ++trueFound;
      }
      EXPECT_EQ(trueFound, 6) << "seed " << seed << " threshold " << thresholdEsds;
      EXPECT_GE(found.count, higherCount) << "seed " << seed << " threshold " << thresholdEsds;
      EXPECT_NEAR(found.fwhmDeg, 0.5, 0.1) << "seed " << seed << " threshold " << thresholdEsds;
      higherCount = found.count;
    }
  }
}

// Weak lines (3 to 6 esds high) beside strong ones on noise: every line that a threshold finds, a
// lower one finds again (a line within half a fwhm), whichever filter finds it.
TEST(PeakSearchTest, ALowerThresholdFindsEveryWeakLineAHigherOneFinds) {
  PatternRecipe recipe;
  recipe.constantEsd = 10.0;
  const double unitHeight = TopHeight(recipe, 1.0);
  for (int k = 0; k < 24; ++k) {
    const double heightEsds = k % 6 == 0 ? 60.0 : 3.0 + 0.6 * (k % 6);
    recipe.peaks.push_back({22.0 + 2.3 * k, heightEsds * recipe.constantEsd / unitHeight});
  }
  for (unsigned seed = 1; seed <= 4; ++seed) {
    recipe.seed = seed;
    const auto pattern = MakePattern(recipe);
    Search higher;
    Search lower;
    higher.Run(*pattern, 5.0f, 0.0f);
    for (const float lowerThreshold : {4.0f, 3.0f}) {
      const autofit::PeakSearchResult& found = lower.Run(*pattern, lowerThreshold, 0.0f);
      for (int k = 1; k <= higher.result->count; ++k) {
        const float positionDeg = higher.result->peaks[k].positionDeg;
        bool foundAgain = false;
        for (int m = 1; m <= found.count; ++m) {
          foundAgain = foundAgain || std::fabs(found.peaks[m].positionDeg - positionDeg) < 0.05f;
        }
        EXPECT_TRUE(foundAgain) << "seed " << seed << ": the line at " << positionDeg << " is lost at "
                                << lowerThreshold;
      }
    }
  }
}

// Adds the recipe's lines, without noise, to the pattern's counts, and sets counting esds.
void AddNoiselessLines(const PatternRecipe& lines, input::PatternStore& pattern) {
  for (int i = 1; i <= pattern.pointCount; ++i) {
    pattern.intensity[i] +=
        static_cast<float>(std::round(patterntest::MeanCounts(lines, pattern.twoThetaDeg[i])));
    pattern.esd[i] = std::sqrt(std::max(pattern.intensity[i], 1.0f));
  }
}

// A line eight times broader than its sharp neighbours (a second phase) is found by a wider
// filter and kept with its own expected width; the sharp lines keep theirs.
TEST(PeakSearchTest, ABroadLineBesideSharpOnesIsFoundWithItsOwnWidth) {
  PatternRecipe sharp;
  sharp.peaks = {{30.0, 20000.0}, {40.0, 20000.0}};
  PatternRecipe broad = sharp;
  broad.fwhmDeg = 0.8;
  broad.peaks = {{35.0, 150000.0}};
  broad.backgroundCounts = 0.0;
  broad.noisy = false;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    sharp.seed = seed;
    auto pattern = MakePattern(sharp);
    AddNoiselessLines(broad, *pattern);
    Search search;
    const autofit::PeakSearchResult& found = search.Run(*pattern, autofit::kDefaultPeakSignificance, 0.0f);
    ASSERT_EQ(found.count, 3) << "seed " << seed;
    EXPECT_NEAR(found.fwhmDeg, 0.1, 0.015);
    EXPECT_NEAR(found.peaks[2].positionDeg, 35.0, 0.02);
    EXPECT_GE(found.peaks[2].filterFwhmDeg, 0.7f);
    EXPECT_NEAR(found.peaks[1].filterFwhmDeg, 0.1, 0.015);
    EXPECT_NEAR(found.peaks[3].filterFwhmDeg, 0.1, 0.015);
  }
}

// Widths that grow eightfold across the pattern: the filter follows the width law point by point,
// so a sharp line at a low angle and two broad ones 3.5 of their fwhm apart at a high angle are
// all found, each with the law's width as its expected one.
TEST(PeakSearchTest, TheFilterFollowsTheWidthLaw) {
  const auto lawFwhm = [](double twoThetaDeg) {
    const double t = std::tan(0.5 * twoThetaDeg * M_PI / 180.0);
    return std::sqrt(0.1 * t * t + 0.0015);
  };
  std::vector<float> positionsDeg, widthsDeg;
  for (double twoThetaDeg = 20.0; twoThetaDeg <= 120.0; twoThetaDeg += 20.0) {
    positionsDeg.push_back(static_cast<float>(twoThetaDeg));
    widthsDeg.push_back(static_cast<float>(lawFwhm(twoThetaDeg)));
  }
  autofit::WidthLaw law;
  ASSERT_TRUE(autofit::FitWidthLaw(positionsDeg.data(), widthsDeg.data(),
                                   static_cast<int>(positionsDeg.size()), law));

  PatternRecipe sharp;
  sharp.pointCount = 5000;
  sharp.fwhmDeg = lawFwhm(30.0);
  sharp.peaks = {{30.0, 20000.0}};
  PatternRecipe broad = sharp;
  broad.fwhmDeg = lawFwhm(92.0);
  broad.peaks = {{91.4, 22000.0}, {92.5, 24000.0}};
  broad.backgroundCounts = 0.0;
  broad.noisy = false;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    sharp.seed = seed;
    auto pattern = MakePattern(sharp);
    AddNoiselessLines(broad, *pattern);
    Search search;
    autofit::FindPeaksWithLaw(*pattern, {1, pattern->pointCount, true, true},
                              autofit::kDefaultPeakSignificance, 0.1f, law, *search.work, *search.result);
    const autofit::PeakSearchResult& found = *search.result;
    ASSERT_EQ(found.count, 3) << "seed " << seed;
    EXPECT_NEAR(found.peaks[1].positionDeg, 30.0, 0.01);
    EXPECT_NEAR(found.peaks[2].positionDeg, 91.4, 0.05);
    EXPECT_NEAR(found.peaks[3].positionDeg, 92.5, 0.05);
    EXPECT_NEAR(found.peaks[1].filterFwhmDeg, lawFwhm(30.0), 0.005);
    EXPECT_NEAR(found.peaks[3].filterFwhmDeg, lawFwhm(92.5), 0.02);
  }
}

TEST(PeakSearchTest, AVeryStrongPeakIsFoundOnce) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    PatternRecipe recipe;
    recipe.seed = seed;
    recipe.peaks = {{45.0, 2.0e6}};
    Search search;
    const autofit::PeakSearchResult& found =
        search.Run(*MakePattern(recipe), autofit::kDefaultPeakSignificance, 0.0f);
    ASSERT_EQ(found.count, 1) << "seed " << seed;
    EXPECT_NEAR(found.peaks[1].positionDeg, 45.0, 0.002);
  }
}

// Peaks 25 points wide are too wide for the narrowest filter to see well; a wider probe finds them
// and the search is matched to their fwhm.
TEST(PeakSearchTest, BroadPeaksAreFoundWithAFilterMatchedToTheirWidth) {
  PatternRecipe recipe;
  recipe.fwhmDeg = 0.5;
  recipe.peaks = {{35.0, 20000.0}, {55.0, 20000.0}};
  Search search;
  const autofit::PeakSearchResult& found =
      search.Run(*MakePattern(recipe), autofit::kDefaultPeakSignificance, 0.0f);
  ASSERT_EQ(found.count, 2);
  EXPECT_NEAR(found.fwhmDeg, 0.5, 0.075);
  EXPECT_NEAR(found.peaks[1].positionDeg, 35.0, 0.02);
  EXPECT_NEAR(found.peaks[2].positionDeg, 55.0, 0.02);
}

TEST(PeakSearchTest, AStretchTooShortForTheFilterFindsNothing) {
  PatternRecipe recipe;
  recipe.pointCount = 5;
  recipe.peaks = {{20.04, 10000.0}};
  Search search;
  EXPECT_EQ(search.Run(*MakePattern(recipe), autofit::kDefaultPeakSignificance, 0.0f).count, 0);
}

}  // namespace

// A crowded stretch (lines 0.1 to 10 fwhm apart, 5 to 150 esds high) in which the wider filters
// see blends of sharp lines as broad ones. Such a broad top may lie beyond a neighbour of the
// sharp line it is near; taken in that line's place, it put the peaks out of order, and a region
// planned from them ran from its first peak's margin to its last one's, past lines it did not hold.
TEST(PeakSearchTest, BlendsSeenByTheWiderFiltersKeepThePeaksInRisingOrder) {
  PatternRecipe recipe;
  recipe.firstDeg = 60.0;
  recipe.pointCount = 300;
  recipe.fwhmDeg = 0.082;
  recipe.backgroundCounts = 120.0;
  recipe.peaks = {{60.26410, 4579.3}, {60.51544, 767.4},  {60.56144, 3724.9}, {60.62479, 2473.2},
                  {60.71341, 275.5},  {60.84294, 1626.6}, {61.02172, 2276.1}, {61.57409, 834.8},
                  {61.70399, 3593.9}, {62.28262, 1128.3}, {62.29962, 543.4},  {62.38452, 8164.5},
                  {62.45764, 6385.5}, {62.51593, 911.4},  {62.72982, 4434.6}, {62.78776, 293.2},
                  {62.81163, 1899.7}, {62.87661, 681.6},  {63.33818, 201.9},  {63.38132, 355.8},
                  {63.48640, 1415.4}, {63.54060, 4661.8}, {63.74126, 5804.7}, {64.14951, 8457.6},
                  {64.25627, 5561.6}, {65.40152, 643.6},  {65.85313, 904.6}};
  // The filter is matched to the lines' own width: measured on so crowded a stretch, the width
  // comes out too wide for the filter to part lines 1.3 fwhm apart.
  const float lineFwhmDeg = static_cast<float>(recipe.fwhmDeg);
  for (unsigned seed = 1; seed <= 12; ++seed) {
    recipe.seed = seed;
    const auto pattern = MakePattern(recipe);
    Search search;
    const autofit::PeakSearchResult& found =
        search.Run(*pattern, autofit::kDefaultPeakSignificance, lineFwhmDeg);
    ASSERT_GT(found.count, 10) << "noise seed " << seed;
    for (int k = 2; k <= found.count; ++k) {
      EXPECT_LT(found.peaks[k - 1].topPoint, found.peaks[k].topPoint)
          << "noise seed " << seed << ", peak " << k;
    }
  }
}

// Of the lines a lower threshold finds, those within one expected fwhm of a line found already are
// that line; the others are kept, in their order.
TEST(PeakSearchTest, OnlyTheLinesFoundNowhereAlreadyAreKept) {
  auto found = std::make_unique<autofit::PeakSearchResult>();
  auto candidates = std::make_unique<autofit::PeakSearchResult>();
  const auto add = [](autofit::PeakSearchResult& result, float positionDeg, float fwhmDeg) {
    autofit::FoundPeak& peak = result.peaks[++result.count];
    peak.positionDeg = positionDeg;
    peak.filterFwhmDeg = fwhmDeg;
  };
  add(*found, 30.0f, 0.1f);
  add(*found, 40.0f, 0.5f);  // a broad line: the reach is its own width
  for (const float positionDeg : {29.5f, 29.95f, 30.08f, 30.2f, 39.7f, 41.0f})
    add(*candidates, positionDeg, 0.1f);
  autofit::KeepLinesNotIn(*found, *candidates);
  const std::vector<float> keptDeg = {29.5f, 30.2f, 41.0f};
  ASSERT_EQ(candidates->count, static_cast<int>(keptDeg.size()));
  for (std::size_t k = 0; k < keptDeg.size(); ++k)
    EXPECT_EQ(candidates->peaks[k + 1].positionDeg, keptDeg[k]);
}
