#include "autofit/region_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "autofit/region_fitter.h"

namespace {

constexpr float kFwhmDeg = 0.1f;

// A flat pattern of 100 counts from 20 degrees; the tests lower single points to make valleys.
std::unique_ptr<input::PatternStore> FlatPattern(float stepDeg, int pointCount) {
  auto pattern = std::make_unique<input::PatternStore>();
  pattern->pointCount = pointCount;
  for (int i = 1; i <= pointCount; ++i) {
    pattern->twoThetaDeg[i] = 20.0f + stepDeg * static_cast<float>(i - 1);
    pattern->intensity[i] = 100.0f;
  }
  return pattern;
}

int PointAt(const input::PatternStore& pattern, float twoThetaDeg) {
  const float stepDeg = pattern.twoThetaDeg[2] - pattern.twoThetaDeg[1];
  return 1 + static_cast<int>(std::lround((twoThetaDeg - pattern.twoThetaDeg[1]) / stepDeg));
}

std::unique_ptr<autofit::PeakSearchResult> Found(const input::PatternStore& pattern,
                                                 const std::vector<float>& positionsDeg) {
  auto found = std::make_unique<autofit::PeakSearchResult>();
  found->fwhmDeg = kFwhmDeg;
  for (const float positionDeg : positionsDeg) {
    autofit::FoundPeak& peak = found->peaks[++found->count];
    peak.positionDeg = positionDeg;
    peak.topPoint = PointAt(pattern, positionDeg);
    peak.heightCounts = 1000.0f;
    peak.widthDeg = kFwhmDeg;
  }
  return found;
}

autofit::RegionLimits Limits(const input::PatternStore& pattern, int maxPeaks) {
  return autofit::RegionLimits{1, pattern.pointCount, maxPeaks, autofit::kMaxRegionPoints};
}

TEST(RegionPlanTest, OverlappingPeaksShareARegionWhoseEdgesLieFourFwhmBeyondItsOuterPeaks) {
  const auto pattern = FlatPattern(0.02f, 3000);
  const auto found = Found(*pattern, {30.0f, 30.5f, 40.0f, 40.79f});
  auto plan = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *found, Limits(*pattern, 18), *plan);
  // 30.0 and 30.5 are 5 fwhm apart, inside each other's margins; 40.0 and 40.79 just too.
  ASSERT_EQ(plan->count, 2);
  EXPECT_EQ(plan->regions[1].firstPeak, 1);
  EXPECT_EQ(plan->regions[1].peakCount, 2);
  // An edge that falls on a point may round to either side of it.
  EXPECT_NEAR(plan->regions[1].firstPoint, PointAt(*pattern, 29.6f), 1);
  EXPECT_NEAR(plan->regions[1].lastPoint, PointAt(*pattern, 30.9f), 1);
  EXPECT_EQ(plan->regions[2].firstPeak, 3);
  EXPECT_EQ(plan->regions[2].peakCount, 2);
  EXPECT_FLOAT_EQ(plan->regions[2].fwhmEstimateDeg, kFwhmDeg);
}

// A broad line's margins and grouping follow its own expected width, a sharp line's the search's.
TEST(RegionPlanTest, ABroadLineGetsMarginsOfItsOwnWidth) {
  const auto pattern = FlatPattern(0.02f, 3000);
  const auto found = Found(*pattern, {30.0f, 34.0f, 38.0f});
  found->peaks[2].filterFwhmDeg = 0.8f;
  found->peaks[2].widthDeg = 0.8f;
  auto plan = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *found, Limits(*pattern, 18), *plan);
  // 4 degrees apart: beyond 4 x (0.8 + 0.1) = 3.6, so three regions.
  ASSERT_EQ(plan->count, 3);
  EXPECT_NEAR(plan->regions[2].firstPoint, PointAt(*pattern, 30.8f), 1);
  EXPECT_NEAR(plan->regions[2].lastPoint, PointAt(*pattern, 37.2f), 1);
  EXPECT_FLOAT_EQ(plan->regions[2].expectedFwhmDeg, 0.8f);
  EXPECT_FLOAT_EQ(plan->regions[2].fwhmEstimateDeg, 0.8f);
  EXPECT_NEAR(plan->regions[1].lastPoint, PointAt(*pattern, 30.4f), 1);
}

// A broad line (0.8) beside sharp ones (0.1) within reach of its margins: a region shares one fwhm,
// so each gets its own, the broad one's stopping short of the sharp ones' margins. A line expected
// 3 fwhm wide (a blend the wider filters took for one line) still shares a region with its neighbour.
TEST(RegionPlanTest, ABroadLineBesideSharpOnesGetsARegionOfItsOwn) {
  const auto pattern = FlatPattern(0.02f, 3000);
  const auto found = Found(*pattern, {29.5f, 30.5f, 31.2f, 40.0f, 40.3f});
  found->peaks[2].filterFwhmDeg = 0.8f;
  found->peaks[2].widthDeg = 0.8f;
  found->peaks[4].filterFwhmDeg = 0.3f;
  auto plan = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *found, Limits(*pattern, 18), *plan);
  ASSERT_EQ(plan->count, 4);
  const int peakCounts[] = {1, 1, 1, 2};
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(plan->regions[r].peakCount, peakCounts[r - 1]) << r;
  EXPECT_NEAR(plan->regions[1].lastPoint, PointAt(*pattern, 29.9f), 1);
  EXPECT_NEAR(plan->regions[2].firstPoint, PointAt(*pattern, 29.9f), 1);
  EXPECT_NEAR(plan->regions[2].lastPoint, PointAt(*pattern, 30.8f), 1);
  EXPECT_FLOAT_EQ(plan->regions[2].expectedFwhmDeg, 0.8f);
  EXPECT_NEAR(plan->regions[3].firstPoint, PointAt(*pattern, 30.8f), 1);
  EXPECT_NEAR(plan->regions[4].firstPoint, PointAt(*pattern, 38.8f), 1);
}

// A planned region split in two: at its lowest point between two peaks, each part with its own
// edges inside the region.
TEST(RegionPlanTest, ARegionIsSplitAtItsLowestValley) {
  const auto pattern = FlatPattern(0.02f, 3000);
  pattern->intensity[PointAt(*pattern, 30.45f)] = 50.0f;
  const auto found = Found(*pattern, {30.0f, 30.3f, 30.6f, 30.9f});
  auto plan = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *found, Limits(*pattern, 18), *plan);
  ASSERT_EQ(plan->count, 1);
  autofit::PlannedRegion left;
  autofit::PlannedRegion right;
  ASSERT_TRUE(autofit::SplitRegion(*pattern, *found, plan->regions[1], left, right));
  EXPECT_EQ(left.firstPeak, 1);
  EXPECT_EQ(left.peakCount, 2);
  EXPECT_EQ(right.firstPeak, 3);
  EXPECT_EQ(right.peakCount, 2);
  EXPECT_EQ(left.firstPoint, plan->regions[1].firstPoint);
  EXPECT_EQ(left.lastPoint, PointAt(*pattern, 30.45f));
  EXPECT_EQ(right.firstPoint, PointAt(*pattern, 30.45f));
  EXPECT_EQ(right.lastPoint, plan->regions[1].lastPoint);
  autofit::PlannedRegion lone = left;
  lone.peakCount = 1;
  EXPECT_FALSE(autofit::SplitRegion(*pattern, *found, lone, left, right));
}

TEST(RegionPlanTest, EdgesStayInsideThePattern) {
  const auto pattern = FlatPattern(0.02f, 3000);
  const auto found = Found(*pattern, {20.1f, 79.9f});
  auto plan = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *found, Limits(*pattern, 18), *plan);
  ASSERT_EQ(plan->count, 2);
  EXPECT_EQ(plan->regions[1].firstPoint, 1);
  EXPECT_EQ(plan->regions[2].lastPoint, 3000);
}

// A point with an esd of 0 cannot be weighed: a region ends before it, and two peaks on either side
// of it get a region each. A fwhm far below a step still gives regions of a few points that rise.
TEST(RegionPlanTest, RegionsKeepNoPointWithoutAnEsdAndNeverShrinkToTheirTops) {
  const auto pattern = FlatPattern(0.02f, 3000);
  pattern->esdsPresent = 1;
  for (int i = 1; i <= pattern->pointCount; ++i) pattern->esd[i] = 10.0f;
  pattern->esd[PointAt(*pattern, 30.2f)] = 0.0f;
  const auto found = Found(*pattern, {30.0f, 30.4f});
  auto plan = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *found, Limits(*pattern, 18), *plan);
  ASSERT_EQ(plan->count, 2);
  EXPECT_EQ(plan->regions[1].lastPoint, PointAt(*pattern, 30.2f) - 1);
  EXPECT_EQ(plan->regions[2].firstPoint, PointAt(*pattern, 30.2f) + 1);

  found->fwhmDeg = 1.0e-6f;
  found->count = 1;
  autofit::PlanRegions(*pattern, *found, Limits(*pattern, 18), *plan);
  ASSERT_EQ(plan->count, 1);
  EXPECT_EQ(plan->regions[1].firstPoint, PointAt(*pattern, 30.0f) - 3);
  EXPECT_EQ(plan->regions[1].lastPoint, PointAt(*pattern, 30.0f) + 3);
}

// Five peaks in one group and two peaks a fit: split at the lowest valley (between peaks 3 and 4),
// then the left part at its own lowest (between 2 and 3).
TEST(RegionPlanTest, AGroupWithTooManyPeaksIsSplitAtItsLowestPointsBetweenPeaks) {
  const auto pattern = FlatPattern(0.02f, 3000);
  const auto found = Found(*pattern, {30.0f, 30.3f, 30.6f, 30.9f, 31.2f});
  const float valleyCounts[] = {50.0f, 40.0f, 10.0f, 30.0f};
  std::vector<int> valleys;
  for (int k = 0; k < 4; ++k) {
    valleys.push_back(PointAt(*pattern, 30.1f + 0.3f * static_cast<float>(k)));
    pattern->intensity[valleys.back()] = valleyCounts[k];
  }
  auto plan = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *found, Limits(*pattern, 2), *plan);
  ASSERT_EQ(plan->count, 3);
  EXPECT_EQ(plan->regions[1].peakCount, 2);
  EXPECT_EQ(plan->regions[1].lastPoint, valleys[1]);
  EXPECT_EQ(plan->regions[2].peakCount, 1);
  EXPECT_EQ(plan->regions[2].firstPoint, valleys[1]);
  EXPECT_EQ(plan->regions[2].lastPoint, valleys[2]);
  EXPECT_EQ(plan->regions[3].peakCount, 2);
  EXPECT_EQ(plan->regions[3].firstPeak, 4);
  EXPECT_EQ(plan->regions[3].firstPoint, valleys[2]);
}

// Steps of 0.001 degrees: the margins alone take 800 points, so three peaks 0.3 degrees apart need
// more than the 999 points of a job and are split; every peak is still fitted once.
TEST(RegionPlanTest, AGroupWiderThanAJobIsSplitUntilEveryRegionFits) {
  const auto pattern = FlatPattern(0.001f, 10000);
  const auto found = Found(*pattern, {24.0f, 24.3f, 24.6f});
  pattern->intensity[PointAt(*pattern, 24.45f)] = 20.0f;
  auto plan = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *found, Limits(*pattern, 18), *plan);
  int peaksPlanned = 0;
  for (int r = 1; r <= plan->count; ++r) {
    const autofit::PlannedRegion& region = plan->regions[r];
    EXPECT_LE(region.lastPoint - region.firstPoint + 1, autofit::kMaxRegionPoints) << "region " << r;
    EXPECT_EQ(region.firstPeak, peaksPlanned + 1);
    peaksPlanned += region.peakCount;
  }
  EXPECT_EQ(peaksPlanned, 3);
  ASSERT_EQ(plan->count, 2);
  EXPECT_EQ(plan->regions[1].lastPoint, PointAt(*pattern, 24.45f));
}

// The regions of weaker lines keep off the regions planned before them: an edge inside one moves
// out of it, and a region that would keep no point beyond a top, or that a planned region lies
// among the tops of, is not fitted.
TEST(RegionPlanTest, RegionsOfWeakerLinesKeepOffThePlannedOnes) {
  const auto pattern = FlatPattern(0.02f, 3000);
  const auto planned = Found(*pattern, {30.0f, 40.0f});
  auto taken = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *planned, Limits(*pattern, 18), *taken);
  ASSERT_EQ(taken->count, 2);  // 29.6 to 30.4 and 39.6 to 40.4
  // 30.6's left margin reaches into 30.0's region, 39.41's right margin into 40.0's; 35.0 lies
  // far from both.
  const auto weaker = Found(*pattern, {30.6f, 35.0f, 39.41f});
  auto plan = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *weaker, Limits(*pattern, 18), *plan);
  ASSERT_EQ(plan->count, 3);
  autofit::KeepOffRegions(*taken, *weaker, *plan);
  EXPECT_EQ(plan->regions[1].peakCount, 1);
  EXPECT_EQ(plan->regions[1].firstPoint, taken->regions[1].lastPoint + 1);
  EXPECT_NEAR(plan->regions[1].lastPoint, PointAt(*pattern, 31.0f), 1);
  EXPECT_EQ(plan->regions[2].peakCount, 1);
  EXPECT_NEAR(plan->regions[2].firstPoint, PointAt(*pattern, 34.6f), 1);
  EXPECT_NEAR(plan->regions[2].lastPoint, PointAt(*pattern, 35.4f), 1);
  EXPECT_EQ(plan->regions[3].peakCount, 1);
  EXPECT_EQ(plan->regions[3].lastPoint, taken->regions[2].firstPoint - 1);
  for (int r = 1; r <= plan->count; ++r) {
    for (int t = 1; t <= taken->count; ++t) {
      const bool apart = plan->regions[r].lastPoint < taken->regions[t].firstPoint ||
                         plan->regions[r].firstPoint > taken->regions[t].lastPoint;
      EXPECT_TRUE(apart) << "region " << r << " shares points with planned region " << t;
    }
  }
}

TEST(RegionPlanTest, ARegionOfWeakerLinesWithAPlannedOneAmongItsTopsIsNotFitted) {
  const auto pattern = FlatPattern(0.02f, 3000);
  const auto planned = Found(*pattern, {30.0f});
  auto taken = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *planned, Limits(*pattern, 18), *taken);
  // Two weaker lines 0.7 degrees apart share a region, and the planned region lies between them.
  const auto weaker = Found(*pattern, {29.65f, 30.35f});
  auto plan = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *weaker, Limits(*pattern, 18), *plan);
  ASSERT_EQ(plan->count, 1);
  ASSERT_EQ(plan->regions[1].peakCount, 2);
  autofit::KeepOffRegions(*taken, *weaker, *plan);
  EXPECT_EQ(plan->regions[1].peakCount, 0);
}

// A line between two groups, within both their margins, joins them into one region; thinned to
// the lines that stand further out, that region keeps its points and its two groups' lines, and
// a region left without a line is dropped.
TEST(RegionPlanTest, ThinnedRegionsKeepTheirPointsAndTheLinesThatStandOut) {
  const auto pattern = FlatPattern(0.02f, 3000);
  auto found = Found(*pattern, {30.0f, 30.6f, 31.2f, 35.0f, 40.0f});
  const std::vector<float> significances = {12.0f, 5.5f, 9.0f, 5.2f, 6.0f};
  for (int k = 1; k <= found->count; ++k) found->peaks[k].significance = significances[k - 1];
  auto plan = std::make_unique<autofit::RegionPlan>();
  autofit::PlanRegions(*pattern, *found, Limits(*pattern, 18), *plan);
  ASSERT_EQ(plan->count, 3);
  const autofit::PlannedRegion bridged = plan->regions[1];
  ASSERT_EQ(bridged.peakCount, 3);
  const autofit::PlannedRegion last = plan->regions[3];
  autofit::KeepLinesStandingOut(6.0f, *found, *plan);
  ASSERT_EQ(found->count, 3);
  EXPECT_FLOAT_EQ(found->peaks[1].positionDeg, 30.0f);
  EXPECT_FLOAT_EQ(found->peaks[2].positionDeg, 31.2f);
  EXPECT_FLOAT_EQ(found->peaks[3].positionDeg, 40.0f);
  ASSERT_EQ(plan->count, 2);
  EXPECT_EQ(plan->regions[1].firstPeak, 1);
  EXPECT_EQ(plan->regions[1].peakCount, 2);
  EXPECT_EQ(plan->regions[1].firstPoint, bridged.firstPoint);
  EXPECT_EQ(plan->regions[1].lastPoint, bridged.lastPoint);
  EXPECT_EQ(plan->regions[2].firstPeak, 3);
  EXPECT_EQ(plan->regions[2].peakCount, 1);
  EXPECT_EQ(plan->regions[2].firstPoint, last.firstPoint);
  EXPECT_EQ(plan->regions[2].lastPoint, last.lastPoint);
}

}  // namespace
