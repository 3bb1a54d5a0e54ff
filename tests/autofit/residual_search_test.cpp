// The residual of a fitted region: where a line is missing, which line stands for two, and
// whether a fit with more lines improves beyond chance.
#include "autofit/residual_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "tests/autofit/pattern_store_builder.h"

namespace {

using patterntest::MakePattern;
using patterntest::PatternRecipe;

constexpr int kFirstPoint = 401;  // 28.0 degrees
constexpr int kRegionPoints = 200;

// A run over the region whose calculated profile is the recipe's background and the given lines.
std::unique_ptr<autofit::FitRun> RunOf(const PatternRecipe& recipe,
                                       const std::vector<patterntest::Peak>& lines, float gof) {
  PatternRecipe model = recipe;
  model.peaks = lines;
  auto run = std::make_unique<autofit::FitRun>();
  run->peakCount = static_cast<int>(lines.size());
  run->parameterCount = 4 + 2 * run->peakCount;
  run->values[autofit::kFwhmSlot] = static_cast<float>(recipe.fwhmDeg);
  run->values[autofit::kEtaSlot] = static_cast<float>(recipe.eta);
  for (int k = 1; k <= run->peakCount; ++k) {
    run->values[autofit::IntensitySlot(k)] = static_cast<float>(lines[k - 1].integratedIntensity);
    run->values[autofit::PositionSlot(k)] = static_cast<float>(lines[k - 1].positionDeg);
  }
  for (int slot = 1; slot <= run->parameterCount; ++slot) run->esds[slot] = 1.0f;
  run->gof = gof;
  run->pointCount = kRegionPoints;
  for (int j = 1; j <= kRegionPoints; ++j) {
    run->calculated[j] =
        static_cast<float>(patterntest::MeanCounts(model, 20.0 + (kFirstPoint + j - 2) * 0.02));
  }
  return run;
}

TEST(ResidualSearchTest, ALineMissingFromTheFitIsProposedWhereItIs) {
  const auto scoreWork = std::make_unique<autofit::LineScoreWork>();
  PatternRecipe recipe;
  recipe.peaks = {{29.0, 20000.0}, {29.6, 6000.0}};
  const auto pattern = MakePattern(recipe);
  const autofit::RegionResidual region{*pattern, kFirstPoint, 0.1f};
  autofit::LineProposal proposal;
  ASSERT_TRUE(
      autofit::ProposeAddedLine(region, *RunOf(recipe, {recipe.peaks[0]}, 5.0f), 18, *scoreWork, proposal));
  ASSERT_EQ(proposal.peaks.count, 2);
  EXPECT_FLOAT_EQ(proposal.peaks.positionDeg[1], 29.0f);
  EXPECT_NEAR(proposal.peaks.positionDeg[2], 29.6, 0.03);
  // Nothing is missing from a fit of both, and no line beyond the cap is proposed.
  EXPECT_FALSE(
      autofit::ProposeAddedLine(region, *RunOf(recipe, recipe.peaks, 1.0f), 18, *scoreWork, proposal));
  EXPECT_FALSE(
      autofit::ProposeAddedLine(region, *RunOf(recipe, {recipe.peaks[0]}, 5.0f), 1, *scoreWork, proposal));
}

// A weak line missing from the fit, on an exact pattern: one that scores about 5 esds (an
// intensity of 190 on 100 counts) is asked for, one of about 3.5 esds (130) is not.
TEST(ResidualSearchTest, ALineStandingFiveEsdsOutOfTheResidualIsProposed) {
  const auto scoreWork = std::make_unique<autofit::LineScoreWork>();
  for (const auto& [intensity, proposed] : {std::pair{190.0, true}, std::pair{130.0, false}}) {
    PatternRecipe recipe;
    recipe.noisy = false;
    recipe.peaks = {{29.0, 20000.0}, {29.6, intensity}};
    const auto pattern = MakePattern(recipe);
    const autofit::RegionResidual region{*pattern, kFirstPoint, 0.1f};
    autofit::LineProposal proposal;
    EXPECT_EQ(
        autofit::ProposeAddedLine(region, *RunOf(recipe, {recipe.peaks[0]}, 1.0f), 18, *scoreWork, proposal),
        proposed)
        << intensity;
    if (proposed) {
      EXPECT_NEAR(proposal.peaks.positionDeg[2], 29.6, 0.03);
    }
  }
}

// Seven strong lines, fitted a little off: one moved by a thirtieth of the fwhm, one grown by 1 %,
// their shared fwhm 2 % too wide. Their freedoms outnumber those the line score takes into its
// basis at once. What they could take up by moving, growing and widening is not asked for as a
// line; a weak line among them, on an exact pattern, is asked for where it is at an intensity of
// 230 (some 5 esds), not at 170 (some 4).
TEST(ResidualSearchTest, AmongManyLinesFittedALittleOffOnlyAMissingLineIsProposed) {
  const std::vector<patterntest::Peak> strong = {{28.4, 20000.0}, {28.8, 20000.0}, {29.2, 20000.0},
                                                 {30.6, 20000.0}, {31.0, 20000.0}, {31.4, 20000.0},
                                                 {31.7, 20000.0}};
  std::vector<patterntest::Peak> fitted = strong;
  fitted[1].integratedIntensity *= 1.01;
  fitted[5].positionDeg += 0.003;
  const auto scoreWork = std::make_unique<autofit::LineScoreWork>();
  for (const auto& [intensity, proposed] :
       {std::pair{0.0, false}, std::pair{230.0, true}, std::pair{170.0, false}}) {
    PatternRecipe recipe;
    recipe.noisy = false;
    recipe.peaks = strong;
    if (intensity > 0.0) recipe.peaks.push_back({29.9, intensity});
    const auto pattern = MakePattern(recipe);
    const autofit::RegionResidual region{*pattern, kFirstPoint, 0.1f};
    PatternRecipe fit = recipe;
    fit.fwhmDeg *= 1.02;
    autofit::LineProposal proposal;
    EXPECT_EQ(autofit::ProposeAddedLine(region, *RunOf(fit, fitted, 1.0f), 18, *scoreWork, proposal),
              proposed)
        << intensity;
    if (proposed) {
      ASSERT_EQ(proposal.peaks.count, 8);
      EXPECT_NEAR(proposal.peaks.positionDeg[4], 29.9, 0.03);
    }
  }
}

// The position of the proposal's line that the run has no line at.
double NewLine(const autofit::LineProposal& proposal, double fittedDeg) {
  for (int k = 1; k <= proposal.peaks.count; ++k) {
    if (proposal.peaks.positionDeg[k] != static_cast<float>(fittedDeg)) return proposal.peaks.positionDeg[k];
  }
  return 0.0;
}

// A one-line least-squares fit of the run's points: its position and fwhm on fine grids, its
// intensity by linear least squares at each, the background held at the recipe's.
struct OneLine {
  patterntest::Peak peak;
  double fwhmDeg = 0.0;
};

OneLine OneLineFit(const PatternRecipe& recipe, const input::PatternStore& pattern) {
  PatternRecipe unit = recipe;
  unit.backgroundCounts = 0.0;
  OneLine best;
  double bestSquares = -1.0;
  for (int p = 0; p <= 150; ++p) {
    for (int w = 0; w <= 60; ++w) {
      unit.peaks = {{28.975 + 0.001 * p, 1.0}};
      unit.fwhmDeg = 0.09 + 0.001 * w;
      double shapeSquares = 0.0, shapeAlongData = 0.0, dataSquares = 0.0;
      for (int i = kFirstPoint; i < kFirstPoint + kRegionPoints; ++i) {
        const double shape = patterntest::MeanCounts(unit, pattern.twoThetaDeg[i]);
        const double above = pattern.intensity[i] - recipe.backgroundCounts;
        const double weight = 1.0 / (pattern.esd[i] * pattern.esd[i]);
        shapeSquares += weight * shape * shape;
        shapeAlongData += weight * shape * above;
        dataSquares += weight * above * above;
      }
      const double squares = dataSquares - shapeAlongData * shapeAlongData / shapeSquares;
      if (bestSquares < 0.0 || squares < bestSquares) {
        bestSquares = squares;
        best = {{unit.peaks[0].positionDeg, shapeAlongData / shapeSquares}, unit.fwhmDeg};
      }
    }
  }
  return best;
}

// A weak line on the flank of a strong one, one fwhm from it, on an exact pattern: the fit of the
// strong line alone is pulled towards it and takes up much of it, and what is left stands out only
// where what the strong line could take up by moving and growing is taken out of the residual. It
// is asked for near its place; a noisy pattern of the strong line alone fitted in the same way asks
// for nothing.
TEST(ResidualSearchTest, AShoulderLineOneFwhmFromAStrongLineIsProposed) {
  const auto scoreWork = std::make_unique<autofit::LineScoreWork>();
  for (const auto& [shoulder, noisy] : {std::pair{900.0, false}, std::pair{0.0, true}}) {
    PatternRecipe recipe;
    recipe.noisy = noisy;
    recipe.peaks = {{29.0, 20000.0}};
    if (shoulder > 0.0) recipe.peaks.push_back({29.1, shoulder});
    const auto pattern = MakePattern(recipe);
    const autofit::RegionResidual region{*pattern, kFirstPoint, 0.1f};
    const OneLine fitted = OneLineFit(recipe, *pattern);
    PatternRecipe fit = recipe;
    fit.fwhmDeg = fitted.fwhmDeg;
    autofit::LineProposal proposal;
    const bool proposed =
        autofit::ProposeAddedLine(region, *RunOf(fit, {fitted.peak}, 1.0f), 18, *scoreWork, proposal);
    EXPECT_EQ(proposed, shoulder > 0.0) << "shoulder " << shoulder << ", fitted at "
                                        << fitted.peak.positionDeg << ", fwhm " << fitted.fwhmDeg;
    if (proposed) {
      EXPECT_NEAR(NewLine(proposal, fitted.peak.positionDeg), 29.1, 0.03);
    }
  }
}

// A sharp and a broad line of one region, fitted with the one fwhm they share: each line's misfit
// of width stands out of the residual on its flanks, but a line added there would only mimic the
// broad line's own width. No line is asked for.
TEST(ResidualSearchTest, AWidthMisfitOfALineIsNotTakenForALineBesideIt) {
  const auto scoreWork = std::make_unique<autofit::LineScoreWork>();
  PatternRecipe recipe;
  recipe.noisy = false;
  recipe.peaks = {{29.0, 20000.0, 0.08}, {30.0, 20000.0, 0.16}};
  const auto pattern = MakePattern(recipe);
  const autofit::RegionResidual region{*pattern, kFirstPoint, 0.1f};
  PatternRecipe fit = recipe;
  fit.fwhmDeg = 0.12;
  const auto run = RunOf(fit, {{29.0, 20000.0}, {30.0, 20000.0}}, 1.0f);
  autofit::LineProposal proposal;
  EXPECT_FALSE(autofit::ProposeAddedLine(region, *run, 18, *scoreWork, proposal))
      << "proposed with " << proposal.peaks.count << " lines";
}

// One work record serves region after region: what it made for one region's lines is not taken
// for another's. A region whose added line was weighed against its line's own width, then the
// sharp and broad pair above, whose second line's own width tells that no line is missing.
TEST(ResidualSearchTest, AWorkRecordUsedBeforeAnswersAsAFreshOne) {
  PatternRecipe missing;
  missing.peaks = {{28.6, 20000.0}, {29.6, 20000.0}, {29.85, 6000.0}};
  PatternRecipe misfit;
  misfit.noisy = false;
  misfit.peaks = {{29.0, 20000.0, 0.08}, {30.0, 20000.0, 0.16}};
  PatternRecipe misfitFit = misfit;
  misfitFit.fwhmDeg = 0.12;
  const auto missingPattern = MakePattern(missing);
  const auto misfitPattern = MakePattern(misfit);
  const autofit::RegionResidual missingRegion{*missingPattern, kFirstPoint, 0.1f};
  const autofit::RegionResidual misfitRegion{*misfitPattern, kFirstPoint, 0.1f};
  const auto missingRun = RunOf(missing, {missing.peaks[0], missing.peaks[1]}, 5.0f);
  const auto misfitRun = RunOf(misfitFit, {{29.0, 20000.0}, {30.0, 20000.0}}, 1.0f);
  const auto usedWork = std::make_unique<autofit::LineScoreWork>();
  autofit::LineProposal proposal;
  ASSERT_TRUE(autofit::ProposeAddedLine(missingRegion, *missingRun, 18, *usedWork, proposal));
  EXPECT_FALSE(autofit::ProposeAddedLine(misfitRegion, *misfitRun, 18, *usedWork, proposal))
      << "proposed at " << NewLine(proposal, 29.0);
}

TEST(ResidualSearchTest, ALineMuchWiderThanExpectedIsSplitAboutItsPosition) {
  PatternRecipe recipe;
  recipe.fwhmDeg = 0.16;
  recipe.peaks = {{29.05, 30000.0}};
  const auto pattern = MakePattern(recipe);
  const autofit::RegionResidual region{*pattern, kFirstPoint, 0.1f};
  autofit::LineProposal proposal;
  ASSERT_TRUE(autofit::ProposeSplitLine(region, *RunOf(recipe, recipe.peaks, 1.0f), 18, proposal));
  ASSERT_EQ(proposal.peaks.count, 2);
  EXPECT_NEAR(proposal.peaks.positionDeg[1], 29.05 - 0.062, 0.002);  // sqrt(0.16^2 - 0.1^2) apart
  EXPECT_NEAR(proposal.peaks.positionDeg[2], 29.05 + 0.062, 0.002);
  const autofit::RegionResidual asExpected{*pattern, kFirstPoint, 0.16f};
  EXPECT_FALSE(autofit::ProposeSplitLine(asExpected, *RunOf(recipe, recipe.peaks, 1.0f), 18, proposal));
  // A poor fit of a line as wide as expected: split 0.6 of its fwhm apart, each line to start
  // from the fwhm of two lines blended into it.
  ASSERT_TRUE(autofit::ProposeSplitLine(asExpected, *RunOf(recipe, recipe.peaks, 6.0f), 18, proposal));
  EXPECT_NEAR(proposal.peaks.positionDeg[2] - proposal.peaks.positionDeg[1], 0.096, 0.001);
  EXPECT_NEAR(proposal.startingFwhmDeg, 0.1, 0.001);
}

// A fwhm only some 12 % wider than expected, as two lines half a fwhm apart blend into, asks for a
// split when its esd makes the excess certain, and not when the excess is within its esds.
TEST(ResidualSearchTest, AFwhmWiderThanExpectedByManyEsdsIsSplit) {
  PatternRecipe recipe;
  recipe.fwhmDeg = 0.112;
  recipe.peaks = {{29.05, 30000.0}};
  const auto pattern = MakePattern(recipe);
  const autofit::RegionResidual region{*pattern, kFirstPoint, 0.1f};
  autofit::LineProposal proposal;
  const auto run = RunOf(recipe, recipe.peaks, 1.0f);
  run->esds[autofit::kFwhmSlot] = 0.002f;
  ASSERT_TRUE(autofit::ProposeSplitLine(region, *run, 18, proposal));
  EXPECT_EQ(proposal.peaks.count, 2);
  EXPECT_NEAR(proposal.startingFwhmDeg, 0.1, 1e-6);
  run->esds[autofit::kFwhmSlot] = 0.004f;
  EXPECT_FALSE(autofit::ProposeSplitLine(region, *run, 18, proposal));
}

// A lone line some 10 % wider than a width law whose lines lie 2 % from it: the excess is 4.5
// esds of the fitted fwhm. Where the law stands on seven widths (an esd of 2 % over the root of
// seven) that asks for a split; past them, where the law is uncertain by the whole 2 %, it does not.
TEST(ResidualSearchTest, AFwhmWiderThanExpectedWithinTheLawsEsdIsNotSplit) {
  for (const auto& [lawEsdFraction, split] : {std::pair{0.0215f, false}, std::pair{0.0081f, true}}) {
    PatternRecipe recipe;
    recipe.fwhmDeg = 0.0802;
    recipe.peaks = {{29.05, 7600.0}};
    const auto pattern = MakePattern(recipe);
    const autofit::RegionResidual region{*pattern, kFirstPoint, 0.0727f, 0.0215f, lawEsdFraction};
    const auto run = RunOf(recipe, recipe.peaks, 1.05f);
    run->esds[autofit::kFwhmSlot] = 0.00166f;
    autofit::LineProposal proposal;
    EXPECT_EQ(autofit::ProposeSplitLine(region, *run, 18, proposal), split) << "law esd " << lawEsdFraction;
  }
}

// A Gaussian line fitted with the shape of eta 0.5 and its own width: the residual stands out,
// but two narrower lines would only mimic the flatter shape. It is not split.
TEST(ResidualSearchTest, ALineAsWideAsExpectedIsNotSplitForItsResidualAlone) {
  PatternRecipe recipe;
  recipe.noisy = false;
  recipe.eta = 0.0;
  recipe.peaks = {{29.05, 30000.0}};
  const auto pattern = MakePattern(recipe);
  const autofit::RegionResidual region{*pattern, kFirstPoint, 0.1f};
  PatternRecipe fitted = recipe;
  fitted.eta = 0.5;
  const auto run = RunOf(fitted, recipe.peaks, 1.5f);
  run->esds[autofit::kFwhmSlot] = 0.001f;
  autofit::LineProposal proposal;
  EXPECT_FALSE(autofit::ProposeSplitLine(region, *run, 18, proposal));
}

// A region of five lines one of which is a pair 0.6 fwhm apart, fitted as one line at the pair's
// centre of intensity with the fwhm the single lines share: the fwhm is as expected and the fit
// not poor, but the residual reads that line wider than the others, and it is split about it.
TEST(ResidualSearchTest, APairInsideARegionOfSeveralLinesIsSplit) {
  PatternRecipe recipe;
  recipe.peaks = {{28.5, 3000.0},  {28.75, 4000.0}, {29.0, 3000.0},
                  {29.06, 2500.0}, {29.3, 3500.0},  {29.55, 3000.0}};
  const auto pattern = MakePattern(recipe);
  const autofit::RegionResidual region{*pattern, kFirstPoint, 0.1f, 0.03f, 0.01f};
  autofit::LineProposal proposal;
  const double blendDeg = (29.0 * 3000.0 + 29.06 * 2500.0) / 5500.0;
  const auto blended = RunOf(
      recipe, {recipe.peaks[0], recipe.peaks[1], {blendDeg, 5500.0}, recipe.peaks[4], recipe.peaks[5]}, 1.3f);
  EXPECT_FALSE(autofit::ProposeSplitLine(region, *blended, 18, proposal));
  ASSERT_TRUE(autofit::ProposeBlendSplit(region, *blended, 18, 0, proposal));
  EXPECT_EQ(proposal.splitLine, 3);
  ASSERT_EQ(proposal.peaks.count, 6);
  EXPECT_NEAR(proposal.peaks.positionDeg[3], 29.0, 0.02);
  EXPECT_NEAR(proposal.peaks.positionDeg[4], 29.06, 0.02);
  EXPECT_NEAR(proposal.startingFwhmDeg, 0.1, 1e-6);
  // Not the line a split of the same round proposed, nor where the fwhm was held, nor past the cap.
  EXPECT_FALSE(autofit::ProposeBlendSplit(region, *blended, 18, 3, proposal));
  blended->esds[autofit::kFwhmSlot] = 0.0f;
  EXPECT_FALSE(autofit::ProposeBlendSplit(region, *blended, 18, 0, proposal));
  EXPECT_FALSE(autofit::ProposeBlendSplit(region, *RunOf(recipe, {recipe.peaks[0]}, 1.3f), 1, 0, proposal));
}

// Single lines fitted with their own shape, Gaussian, pseudo-Voigt or Lorentzian, strong or not,
// read no wider than the fwhm they share: none is split.
TEST(ResidualSearchTest, SingleLinesOfAnyShapeAreNotSplitForTheirWidth) {
  for (const double eta : {0.0, 0.5, 1.0}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      PatternRecipe recipe;
      recipe.eta = eta;
      recipe.seed = seed;
      recipe.peaks = {{28.5, 3000.0}, {28.75, 30000.0}, {29.0, 3000.0}, {29.3, 60000.0}, {29.55, 3000.0}};
      const auto pattern = MakePattern(recipe);
      const autofit::RegionResidual region{*pattern, kFirstPoint, 0.1f, 0.03f, 0.01f};
      autofit::LineProposal proposal;
      EXPECT_FALSE(autofit::ProposeBlendSplit(region, *RunOf(recipe, recipe.peaks, 1.0f), 18, 0, proposal))
          << "eta " << eta << " seed " << seed;
    }
  }
}

// A broad line far from a sharper one of its region, which holds the shared fwhm: the residual
// reads it wider, but lines so far apart may differ in width, and widths that spread widely
// about their law do not say it is too wide either. It is not split.
TEST(ResidualSearchTest, ABroadLineFarFromTheRegionsOtherLinesIsNotSplit) {
  PatternRecipe recipe;
  recipe.peaks = {{28.5, 30000.0}, {29.5, 20000.0, 0.14}};
  const auto pattern = MakePattern(recipe);
  const autofit::RegionResidual region{*pattern, kFirstPoint, 0.1f, 0.3f, 0.1f};
  PatternRecipe fitted = recipe;
  fitted.peaks[1].fwhmDeg = 0.0;
  const auto run = RunOf(fitted, fitted.peaks, 1.5f);
  EXPECT_GT(autofit::WidthExcessSignificance(region, *run, 2), autofit::kBlendSignificance);
  autofit::LineProposal proposal;
  EXPECT_FALSE(autofit::ProposeBlendSplit(region, *run, 18, 0, proposal));
}

TEST(ResidualSearchTest, LinesCloserThanAFractionOfTheFwhmAreNotResolved) {
  PatternRecipe recipe;
  EXPECT_TRUE(autofit::LinesResolved(*RunOf(recipe, {{29.0, 1.0}, {29.05, 1.0}}, 1.0f)));  // 0.5 fwhm
  EXPECT_FALSE(autofit::LinesResolved(*RunOf(recipe, {{29.0, 1.0}, {29.03, 1.0}}, 1.0f)));
  EXPECT_FALSE(autofit::LinesResolved(*RunOf(recipe, {{29.0, 1.0}, {29.5, 1.0}, {29.02, 1.0}}, 1.0f)));
}

struct ChanceCase {
  float gofFewer, gofMore;
  bool improves;
};

TEST(ResidualSearchTest, MoreLinesAreKeptOnlyWhenTheSquaresFallBeyondChance) {
  PatternRecipe recipe;
  const auto pattern = MakePattern(recipe);
  // 200 points: one line more costs 2 ln 200 = 10.6 in squares over the richer GOF, so the squares
  // 194 x GOF must fall below 192 - 10.6.
  const ChanceCase cases[] = {{10.0f, 1.0f, true},
                              {1.04f, 1.0f, false},
                              {1.05f, 1.0f, true},
                              {1.0f, 1.0f, false},
                              {1.0f, 1.2f, false}};
  for (const ChanceCase& c : cases) {
    const auto fewer = RunOf(recipe, {{29.0, 1.0}}, c.gofFewer);
    const auto more = RunOf(recipe, {{29.0, 1.0}, {29.5, 1.0}}, c.gofMore);
    EXPECT_EQ(autofit::ImprovesBeyondChance(*fewer, *more), c.improves) << c.gofFewer << " -> " << c.gofMore;
  }
}

// A richer fit that holds the fwhm and eta the poorer one refines has as many free parameters,
// but the two lines it holds the shape of cost what they would with it refined: 2 ln 200 = 10.6
// rather than ln 200 = 5.3, so a fall of the squares from 194 x 1.04 to 194 x 1.0 is chance.
TEST(ResidualSearchTest, AShapeHeldInTheRicherFitCountsAsSpent) {
  PatternRecipe recipe;
  const auto fewer = RunOf(recipe, {{29.0, 1.0}}, 1.04f);
  const auto more = RunOf(recipe, {{29.0, 1.0}, {29.5, 1.0}}, 1.0f);
  more->esds[autofit::kFwhmSlot] = more->esds[autofit::kEtaSlot] = 0.0f;
  EXPECT_TRUE(autofit::ImprovesBeyondChance(*fewer, *more));
  EXPECT_FALSE(autofit::ImprovesBeyondChance(*fewer, *more, 2));
  const auto muchBetter = RunOf(recipe, {{29.0, 1.0}, {29.5, 1.0}}, 0.9f);
  muchBetter->esds[autofit::kFwhmSlot] = muchBetter->esds[autofit::kEtaSlot] = 0.0f;
  EXPECT_TRUE(autofit::ImprovesBeyondChance(*fewer, *muchBetter, 2));
}

}  // namespace
