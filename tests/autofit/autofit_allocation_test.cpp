// The automatic session searches and plans between the runs of a session, on its own work
// records: counted through the global operator new of this test program.
#include <gtest/gtest.h>

#include <memory>

#include "autofit/peak_search.h"
#include "autofit/region_fitter.h"
#include "autofit/region_plan.h"
#include "tests/autofit/pattern_store_builder.h"
#include "tests/support/counting_allocator.h"

namespace {

// The automatic session searches and plans between the runs of a session: on its own work records.
TEST(AutofitAllocationTest, ThePeakSearchAndTheRegionPlanAllocateNothing) {
  patterntest::PatternRecipe recipe;
  recipe.peaks = {{25.0, 10000.0}, {25.3, 5000.0}, {40.0, 8000.0}, {60.0, 3000.0}};
  const auto pattern = patterntest::MakePattern(recipe);
  auto work = std::make_unique<autofit::PeakSearchWork>();
  auto found = std::make_unique<autofit::PeakSearchResult>();
  auto plan = std::make_unique<autofit::RegionPlan>();
  const autofit::RegionLimits limits{1, pattern->pointCount, autofit::kMaxPeaksSymmetric,
                                     autofit::kMaxRegionPoints};

  const long before = support::AllocationCount();
  autofit::FindPeaks(*pattern, {1, pattern->pointCount, true, true}, autofit::kDefaultPeakSignificance, 0.0f,
                     *work, *found);
  autofit::PlanRegions(*pattern, *found, limits, *plan);
  const long after = support::AllocationCount();

  EXPECT_EQ(after - before, 0);
  EXPECT_EQ(found->count, 4);
  EXPECT_EQ(plan->count, 3);
}

}  // namespace
