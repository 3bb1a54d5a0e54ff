// EvaluateProfile allocates nothing, with symmetric and with asymmetric peaks, once the caller has
// created its rules: every global allocation in the test window is counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "profile/evaluate_profile.h"
#include "profile_test_support.h"

// The replacements below pair malloc with free on purpose; GCC cannot see that they replace the
// global operators and warns about a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

bool countingAllocations = false;
int allocationsCounted = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (countingAllocations) ++allocationsCounted;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace profile {
namespace {

TEST(EvaluateProfileAllocation, AllocatesNothingPerCall) {
  auto rules = std::make_unique<AsymmetryRules>();
  testing::TestModel model;
  model.peaks = {{900.0f, 2.013f}, {500.0f, 2.3f}, {300.0f, 10.0f}};
  model.withSampleSize = true;
  const ParameterVector p = testing::MakeParameters(model);
  DerivativeVector derivatives{};
  Real total = 0.0f;
  countingAllocations = true;
  for (int flag : {0, 1}) {
    const ProfileSettings settings = testing::MakeSettings(model, flag);
    for (int i = 0; i < 400; ++i) {
      total += EvaluateProfile(p, 1.8f + 0.025f * static_cast<Real>(i), derivatives, settings, *rules);
    }
  }
  countingAllocations = false;
  EXPECT_EQ(allocationsCounted, 0);
  EXPECT_GT(total, 0.0f);
  EXPECT_GT(rules->rulesComputed, 3);  // the asymmetric calls did make rules, without allocating
}

}  // namespace
}  // namespace profile
