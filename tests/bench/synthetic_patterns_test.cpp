// The generator of the scored --auto benchmark, so that its truth can be trusted: every family
// gives the pattern it promises (point grid, counts and esds, lines inside, the same on every run),
// a line's counts add up to its intensity within the noise, K-alpha-2 partners sit at the d of
// their K-alpha-1 line, and the file reads back with the type-1 reader. Also the scoring's reading
// of a peak table and its matching of lines. No benchmark score is asserted here.
#include "bench/synthetic_patterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

#include "bench/auto_scoring.h"
#include "input/read_type1_file.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/scripted_console.h"

namespace bench {
namespace {

SyntheticPattern Generated(const std::string& family, int seed) {
  const std::optional<SyntheticPattern> pattern = GeneratePattern(family, seed);
  EXPECT_TRUE(pattern.has_value()) << family;
  return pattern.value_or(SyntheticPattern{});
}

double SinHalfDeg(double twoThetaDeg) { return std::sin(twoThetaDeg * 0.5 * std::numbers::pi / 180.0); }

TEST(SyntheticPatternsTest, EveryFamilyGivesAConsistentRepeatablePattern) {
  ASSERT_GE(SyntheticFamilies().size(), 20u);
  for (const FamilyInfo& family : SyntheticFamilies()) {
    SCOPED_TRACE(family.name);
    const SyntheticPattern pattern = Generated(family.name, 2);
    ASSERT_GT(pattern.PointCount(), 100);
    ASSERT_EQ(pattern.counts.size(), pattern.twoThetaDeg.size());
    ASSERT_EQ(pattern.esd.size(), pattern.twoThetaDeg.size());
    ASSERT_EQ(pattern.backgroundCounts.size(), pattern.twoThetaDeg.size());
    for (int i = 0; i < pattern.PointCount(); ++i) {
      EXPECT_NEAR(pattern.twoThetaDeg[i], pattern.startDeg + i * pattern.stepDeg, 1e-9);
      EXPECT_GE(pattern.counts[i], 0.0);
      EXPECT_EQ(pattern.esd[i], std::sqrt(std::fmax(pattern.counts[i], 1.0)));
    }
    for (std::size_t k = 0; k < pattern.lines.size(); ++k) {
      const TrueLine& line = pattern.lines[k];
      EXPECT_GT(line.positionDeg, pattern.twoThetaDeg.front());
      EXPECT_LT(line.positionDeg, pattern.twoThetaDeg.back());
      EXPECT_GT(line.intensity, 0.0);
      if (k > 0) {
        EXPECT_GE(line.positionDeg, pattern.lines[k - 1].positionDeg);
      }
    }
    const SyntheticPattern again = Generated(family.name, 2);
    EXPECT_EQ(again.counts, pattern.counts);
    const SyntheticPattern otherSeed = Generated(family.name, 3);
    EXPECT_NE(otherSeed.counts, pattern.counts);
  }
  EXPECT_FALSE(GeneratePattern("no_such_family", 1).has_value());
}

TEST(SyntheticPatternsTest, FamiliesHoldWhatTheyPromise) {
  EXPECT_EQ(Generated("odd_point_count", 1).PointCount(), 1237);
  const SyntheticPattern fine = Generated("fine_steps", 1);
  EXPECT_EQ(fine.stepDeg, 0.005);
  EXPECT_EQ(fine.PointCount(), 10001);
  EXPECT_EQ(Generated("coarse_steps", 1).stepDeg, 0.05);
  EXPECT_TRUE(Generated("pure_noise", 1).lines.empty());
  const SyntheticPattern cluster = Generated("low_symmetry_cluster", 1);
  EXPECT_EQ(cluster.lines.size(), 190u);
  for (const TrueLine& line : Generated("gaussian", 1).lines) EXPECT_EQ(line.eta, 0.0);
  for (const TrueLine& line : Generated("lorentzian", 1).lines) EXPECT_EQ(line.eta, 1.0);
  const SyntheticPattern widening = Generated("widths_with_angle", 1);
  EXPECT_GT(widening.lines.back().fwhmDeg, 3.0 * widening.lines.front().fwhmDeg);
  int weakLines = 0;
  for (const TrueLine& line : Generated("weak_lines", 1).lines) weakLines += line.IsVisible() ? 0 : 1;
  EXPECT_GE(weakLines, 5);
}

// The sum over a Gaussian line's steps (it has no tails beyond 2 fwhm) less the background is its
// intensity, within four esds of the counts summed; the noise-free sum is the intensity itself.
TEST(SyntheticPatternsTest, AnIsolatedLinesCountsAddUpToItsIntensity) {
  const SyntheticPattern pattern = Generated("gaussian", 1);
  ASSERT_FALSE(pattern.lines.empty());
  for (const TrueLine& line : pattern.lines) {
    double observed = 0.0, expected = 0.0, variance = 0.0;
    for (int i = 0; i < pattern.PointCount(); ++i) {
      if (std::fabs(pattern.twoThetaDeg[i] - line.positionDeg) > 2.5 * line.fwhmDeg) continue;
      observed += pattern.counts[i] - pattern.backgroundCounts[i];
      expected += pattern.expectedCounts[i] - pattern.backgroundCounts[i];
      variance += pattern.counts[i];
    }
    EXPECT_NEAR(expected, line.intensity, 1e-3 * line.intensity) << line.positionDeg;
    EXPECT_NEAR(observed, line.intensity, 4.0 * std::sqrt(variance)) << line.positionDeg;
  }
}

TEST(SyntheticPatternsTest, KAlpha2LinesSitAtTheDOfTheirKAlpha1LineWithHalfItsIntensity) {
  const SyntheticPattern pattern = Generated("kalpha_doublets", 1);
  int partners = 0;
  for (std::size_t k = 0; k < pattern.lines.size(); ++k) {
    if (!pattern.lines[k].kAlpha2) continue;
    ++partners;
    // Its K-alpha-1 line is the nearest line below it that is not a partner.
    std::size_t alpha1 = k;
    while (alpha1 > 0 && (alpha1 == k || pattern.lines[alpha1].kAlpha2)) --alpha1;
    const TrueLine& first = pattern.lines[alpha1];
    const TrueLine& second = pattern.lines[k];
    EXPECT_NEAR(kKAlpha1Angstrom / SinHalfDeg(first.positionDeg),
                kKAlpha2Angstrom / SinHalfDeg(second.positionDeg), 1e-5);
    EXPECT_NEAR(second.intensity, kKAlpha2IntensityRatio * first.intensity, 1e-3 * first.intensity);
  }
  EXPECT_EQ(partners, 8);
}

// The written file, read by stepfit's type-1 reader: every point as generated (the esds to the
// digits their 8 columns hold), then the zero padding of the last record of ten.
// Drawn at another point count, a family keeps its start, its lines and at least its range, with a
// step of whole thousandths of a degree; the file's header holds three numbers apart, as the
// readers of --auto take it.
TEST(SyntheticPatternsTest, EveryFamilyDrawnAtAnotherPointCountKeepsItsRangeAndLines) {
  constexpr int kPoints = 3000;
  support::ScratchDirectory directory;
  for (const FamilyInfo& family : SyntheticFamilies()) {
    SCOPED_TRACE(family.name);
    const SyntheticPattern own = Generated(family.name, 4);
    const std::optional<SyntheticPattern> drawn = GeneratePatternOfPoints(family.name, 4, kPoints);
    ASSERT_TRUE(drawn.has_value());
    ASSERT_EQ(drawn->PointCount(), kPoints);
    EXPECT_EQ(drawn->startDeg, own.startDeg);
    EXPECT_GE(drawn->twoThetaDeg.back(), own.twoThetaDeg.back() - 1e-9);
    EXPECT_NEAR(drawn->stepDeg * 1000.0, std::round(drawn->stepDeg * 1000.0), 1e-9);
    ASSERT_EQ(drawn->lines.size(), own.lines.size());
    for (std::size_t k = 0; k < own.lines.size(); ++k)
      EXPECT_EQ(drawn->lines[k].positionDeg, own.lines[k].positionDeg);
    ASSERT_EQ(WriteType1File(*drawn, directory.PathOf("pattern.dat")), "");
    std::ifstream file(directory.PathOf("pattern.dat"));
    std::string title, header;
    std::getline(file, title);
    std::getline(file, header);
    std::istringstream fields(header);
    double startDeg = 0.0, stepDeg = 0.0, endDeg = 0.0;
    ASSERT_TRUE(fields >> startDeg >> stepDeg >> endDeg) << header;
    EXPECT_NEAR(endDeg, drawn->twoThetaDeg.back(), 1e-6) << header;
  }
}

TEST(SyntheticPatternsTest, TheType1FileReadsBackAsGenerated) {
  const SyntheticPattern pattern = Generated("odd_point_count", 1);
  support::ScratchDirectory directory;
  ASSERT_EQ(WriteType1File(pattern, directory.PathOf("pattern.dat")), "");
  support::ScriptedConsole script("");
  records::TextFileReader file;
  ASSERT_TRUE(file.Open(directory.PathOf("pattern.dat")));
  auto store = std::make_unique<input::PatternStore>();
  ASSERT_TRUE(input::ReadType1File(script.console(), file, true, *store));
  ASSERT_EQ(store->pointCount, 1240);
  for (int i = 1; i <= pattern.PointCount(); ++i) {
    EXPECT_NEAR(store->twoThetaDeg[i], pattern.twoThetaDeg[i - 1], 1e-4) << i;
    EXPECT_EQ(store->intensity[i], static_cast<float>(pattern.counts[i - 1])) << i;
    EXPECT_NEAR(store->esd[i], pattern.esd[i - 1], 1e-6 * pattern.esd[i - 1]) << i;  // 8 columns of digits
  }
  EXPECT_EQ(store->intensity[1240], 0.0f);
  EXPECT_EQ(std::string(store->title.data(), pattern.title.size()), pattern.title);
}

// Two rows of a peak table after its eight header records, the second with asterisks.
constexpr const char* kPeakTable =
    "     title\n\n     Input wavelength =  1.540600\n\n"
    "     2-theta values corrected by subtracting    0.000000 degrees\n\n"
    "   2-theta    sigma       d         q            I        sigma(I)     fwhm\n"
    "   -------    -----      ---       ---          ---       --------     ----\n"
    "  28.44188   0.00039   3.13561  0.10170801  25028.0156    235.5228   0.100363\n"
    "  28.69692 *********   3.10832  0.10350177  10144.4424    136.0148   0.100363\n";

TEST(AutoScoringTest, ReadsThePeakTableRowsAndTheRegionsLeftOut) {
  const std::vector<ReportedLine> rows = ReadPeakTableRows(kPeakTable);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].positionDeg, 28.44188);
  EXPECT_DOUBLE_EQ(rows[0].positionEsdDeg, 0.00039);
  EXPECT_DOUBLE_EQ(rows[0].intensity, 25028.0156);
  EXPECT_DOUBLE_EQ(rows[0].intensityEsd, 235.5228);
  EXPECT_DOUBLE_EQ(rows[0].fwhmDeg, 0.100363);
  EXPECT_FALSE(rows[0].hasAsterisks);
  EXPECT_TRUE(rows[1].hasAsterisks);
  EXPECT_TRUE(std::isnan(rows[1].positionEsdDeg));

  const RegionCounts regions = ReadRegionCounts(
      "Region 1: 28.060 to 29.080 degrees, 2 peaks\nRegion 1 converged in 2 runs: accepted.\n"
      "Region 2: 30.000 to 31.000 degrees, 1 peak\nRegion 2 has not converged in 10 runs: left out of the "
      "peak "
      "table.\n");
  EXPECT_EQ(regions.leftOut, 1);
  EXPECT_EQ(regions.planned, 2);
}

// Nearest pairs first, one reported line per true line, nothing beyond half the true fwhm.
TEST(AutoScoringTest, MatchesNearestFirstAndEachReportedLineOnce) {
  std::vector<TrueLine> truth(3);
  truth[0].positionDeg = 30.00;
  truth[1].positionDeg = 30.04;
  truth[2].positionDeg = 40.00;
  for (TrueLine& line : truth) line.fwhmDeg = 0.1;
  std::vector<ReportedLine> rows(3);
  rows[0].positionDeg = 30.035;  // nearer the second line than the first
  rows[1].positionDeg = 40.06;   // beyond half the fwhm of the third
  rows[2].positionDeg = 30.01;
  EXPECT_EQ(MatchLines(truth, rows), (std::vector<int>{2, 0, -1}));
  rows.pop_back();
  EXPECT_EQ(MatchLines(truth, rows), (std::vector<int>{-1, 0, -1}));
}

// The positions' diagnostic: a matched line with a true line closer than 0.7 fwhm is unresolved,
// one with an unmatched true line within 2 fwhm has a hidden neighbour, the rest are clear; each
// tallies its positions within 2 esds, and the score's own tally keeps them all.
TEST(AutoScoringTest, TalliesThePositionsOfUnresolvedLinesAndOfLinesBesideHiddenOnesApart) {
  SyntheticPattern pattern;
  // Unresolved pair (both matched), a line with an unmatched one 1.5 fwhm away, a clear line.
  for (const double positionDeg : {30.00, 30.05, 35.00, 35.15, 40.00}) {
    TrueLine line;
    line.positionDeg = positionDeg;
    line.fwhmDeg = 0.1;
    pattern.lines.push_back(line);
  }
  std::vector<ReportedLine> rows(4);
  const double esdDeg = 0.001;
  rows[0].positionDeg = 30.004;  // 4 esds off
  rows[1].positionDeg = 30.051;
  rows[2].positionDeg = 35.003;  // 3 esds off
  rows[3].positionDeg = 40.001;
  for (ReportedLine& row : rows) row.positionEsdDeg = esdDeg;
  const Score score = ScorePattern(pattern, rows, {});
  EXPECT_EQ(score.foundLines, 4);
  EXPECT_EQ(score.positionsWithinEsds, 2);
  EXPECT_EQ(score.unresolvedLines, 2);
  EXPECT_EQ(score.unresolvedWithinEsds, 1);
  EXPECT_EQ(score.hiddenNeighbourLines, 1);
  EXPECT_EQ(score.hiddenNeighbourWithinEsds, 0);
}

// A reported line that alone stands for true lines chained closer than 0.4 fwhm is judged, in the
// blend diagnostic, against their intensity-weighted centroid; a group with a second match, or a
// pair farther apart, is not.
TEST(AutoScoringTest, ALineStandingAloneForABlendGroupIsJudgedAgainstItsCentroid) {
  SyntheticPattern pattern;
  // A chain of three (each 0.3 fwhm from the next), a pair 0.3 fwhm apart, a pair 0.5 fwhm apart.
  const std::vector<std::pair<double, double>> lines = {
      {30.00, 1000.0}, {30.03, 3000.0}, {30.06, 1000.0}, {35.00, 1000.0}, {35.03, 1000.0}, {40.00, 1000.0},
      {40.05, 1000.0}};
  for (const auto& [positionDeg, intensity] : lines) {
    TrueLine line;
    line.positionDeg = positionDeg;
    line.intensity = intensity;
    line.fwhmDeg = 0.1;
    pattern.lines.push_back(line);
  }
  std::vector<ReportedLine> rows(5);
  rows[0].positionDeg = 30.0302;  // the chain's centroid is 30.03, its middle line's position
  rows[1].positionDeg = 35.000;   // the second pair is matched twice
  rows[2].positionDeg = 35.030;
  rows[3].positionDeg = 40.024;  // 0.5 fwhm apart: not a blend group
  rows[4].positionDeg = 60.0;
  for (ReportedLine& row : rows) row.positionEsdDeg = 0.001;
  const Score score = ScorePattern(pattern, rows, {});
  EXPECT_EQ(score.foundLines, 4);
  EXPECT_EQ(score.unresolvedLines, 4);
  EXPECT_EQ(score.blendGroupLines, 1);
  EXPECT_EQ(score.blendGroupOwnWithinEsds, 1);
  EXPECT_EQ(score.blendGroupWithinEsds, 1);

  rows[0].positionDeg = 30.020;  // 10 esds from the centroid and from the middle line it matches
  const Score offCentre = ScorePattern(pattern, rows, {});
  EXPECT_EQ(offCentre.blendGroupLines, 1);
  EXPECT_EQ(offCentre.blendGroupOwnWithinEsds, 0);
  EXPECT_EQ(offCentre.blendGroupWithinEsds, 0);
}

}  // namespace
}  // namespace bench
