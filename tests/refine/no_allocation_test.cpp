// A refinement run allocates nothing once its layouts have been parsed by a first run: every
// operator new between the start and the end of a second run is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "refine/job_file.h"
#include "refine/run_refinement.h"
#include "tests/refine/refine_test_support.h"

namespace {

// Both are constant-initialized, so an operator new that runs before main already finds them
// valid; the flag keeps allocations outside the measured stretch out of the count.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

// Takes memory from malloc, since a new expression here would call itself again. A size of 0 asks
// for 1 byte, because malloc(0) may return null, which would be mistaken for exhausted memory.
void* CountedAllocation(std::size_t size) {
  if (counting.load()) allocations.fetch_add(1);
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
// Blocks come from malloc, so each form of delete has to hand them to free.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace refine {
namespace {

using refine_test::CapturedConsole;
using refine_test::MakeSyntheticJob;
using refine_test::PrivateWorkingDirectory;
using refine_test::SyntheticModel;

long AllocationsOfASecondRun(const SyntheticModel& model) {
  PrivateWorkingDirectory directory;
  CapturedConsole console;
  auto job = MakeSyntheticJob(model, 3, !model.asymmetry);
  job->parameters[6] += 0.01f;  // a few cycles, with singular-free shifts
  WriteJobFile(*job);
  auto engine = std::make_unique<RefinementEngine>();
  RunRefinement(*engine, console.console());  // warm-up: layouts parsed, rules made
  // Reset while counting is still off; counting stops again before the checks below, whose own
  // allocations would otherwise be included.
  allocations = 0;
  counting = true;
  RunRefinement(*engine, console.console());
  counting = false;
  // The console holds the output of both runs, so the lines are counted over the two together.
  EXPECT_GE(console.CountLines("GOF:"), 2);
  return allocations.load();
}

// Guards the zero expected below: with a counter that never moved, that test would pass whatever
// the run allocated.
TEST(AllocationCounter, SeesAnAllocation) {
  allocations = 0;
  counting = true;
  auto block = std::make_unique<int>(7);
  counting = false;
  EXPECT_EQ(allocations.load(), 1);
  EXPECT_EQ(*block, 7);
}

TEST(RunRefinement, ASecondRunAllocatesNothing) {
  SyntheticModel symmetric;
  symmetric.peaks = {{4000.0f, 20.5f}, {3000.0f, 21.0f}};
  EXPECT_EQ(AllocationsOfASecondRun(symmetric), 0);

  SyntheticModel asymmetric = symmetric;
  asymmetric.asymmetry = true;
  asymmetric.firstTwoThetaDeg = 10.0f;
  asymmetric.peaks = {{4000.0f, 10.5f}, {3000.0f, 11.0f}};
  EXPECT_EQ(AllocationsOfASecondRun(asymmetric), 0);
}

}  // namespace
}  // namespace refine
