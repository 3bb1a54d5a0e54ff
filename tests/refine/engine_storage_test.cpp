// The engine's storage costs only what a job uses: a symmetric run faults in none of the pages of
// the quadrature rules and peak node sets (about 1.6 MB), which are neither zero-filled at
// construction nor touched without asymmetry. Residency is read with mincore from fresh engines.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "refine/job_file.h"
#include "refine/run_refinement.h"
#include "tests/refine/refine_test_support.h"

namespace refine {
namespace {

using refine_test::CapturedConsole;
using refine_test::MakeSyntheticJob;
using refine_test::PrivateWorkingDirectory;
using refine_test::SyntheticModel;

// Resident pages among those lying wholly inside [begin, end).
long ResidentPages(const void* begin, const void* end) {
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + pageSize - 1) / pageSize * pageSize;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / pageSize * pageSize;
  if (last <= first) return 0;
  std::vector<unsigned char> resident((last - first) / pageSize);
  if (mincore(reinterpret_cast<void*>(first), last - first, resident.data()) != 0) return -1;
  long count = 0;
  for (unsigned char page : resident) count += page & 1;
  return count;
}

// The pages of the rules' and node sets' arrays, which end the engine.
long ResidentRulePages(const RefinementEngine& engine) {
  const profile::AsymmetryRules& rules = engine.asymmetryRules;
  return ResidentPages(rules.keptNodes.data(), &rules.lastShapeNodes + 1);
}

void RunJob(RefinementEngine& engine, bool asymmetry) {
  PrivateWorkingDirectory directory;
  CapturedConsole console;
  SyntheticModel model;
  model.asymmetry = asymmetry;
  model.firstTwoThetaDeg = 10.0f;
  model.peaks = {{4000.0f, 10.5f}, {3000.0f, 11.0f}};
  WriteJobFile(*MakeSyntheticJob(model, 5, true));
  RunRefinement(engine, console.console());
  EXPECT_GE(console.CountLines("GOF:"), 1);
}

TEST(EngineStorage, ASymmetricRunFaultsInNoRuleOrNodePage) {
  // Both engines stay alive, so that each is a fresh mapping and not reused heap.
  auto symmetric = std::make_unique<RefinementEngine>();
  auto asymmetric = std::make_unique<RefinementEngine>();
  EXPECT_EQ(ResidentRulePages(*symmetric), 0);
  RunJob(*symmetric, false);
  EXPECT_EQ(ResidentRulePages(*symmetric), 0);

  RunJob(*asymmetric, true);
  EXPECT_GT(ResidentRulePages(*asymmetric), 0);  // the measurement sees the pages a rule fills
}

}  // namespace
}  // namespace refine
