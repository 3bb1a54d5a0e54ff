// The cost of K-alpha-2 companions per cycle: the model and normal-equation pass of one
// least-squares cycle over the benchmark job of bench/peak_trio_job.h (351 points, 3 peaks),
// symmetric and asymmetric, each with single lines and with the copper doublet (every line with
// its companion). The engine's storage is filled from the job directly, without the file; every
// slot is refined, and each iteration moves the positions a little from the last, as every cycle
// does, so that the asymmetric node sets of the lines and companions are built again.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bench/peak_trio_job.h"
#include "profile/ka2_companion.h"
#include "refine/least_squares_cycle.h"
#include "refine/refinement_engine.h"

namespace {

using refine::RefinementEngine;

// The engine as ReadJobFile leaves it for this job: header, observed counts, esds from the
// counts (the job carries none) and the starting parameters; every slot refined.
std::unique_ptr<RefinementEngine> LoadEngine(bool asymmetric, bool withCompanions) {
  std::unique_ptr<refine::JobDescription> job = bench::MakePeakTrioJob(asymmetric);
  if (withCompanions) {
    job->ka2 = {profile::kCopperKa2WavelengthA / profile::kCopperKa1WavelengthA,
                profile::kDefaultKa2IntensityRatio};
  }
  auto engine = std::make_unique<RefinementEngine>();
  engine->job.header = refine::HeaderOf(*job);
  for (int i = 1; i <= job->pointCount; ++i) {
    engine->job.observed[i] = job->intensity[i];
    engine->job.esd[i] = job->intensity[i] > 0.0f ? std::sqrt(job->intensity[i]) : 1.0f;
  }
  engine->job.parameters = job->parameters;
  engine->settings = refine::ProfileSettingsOf(engine->job.header);
  for (int slot = 1; slot <= job->parameterCount; ++slot) engine->flags[slot] = 1;
  refine::RenumberRefinedSlots(*engine);
  return engine;
}

constexpr float kPositionMoveDeg = 1e-4f;

void TimeOnePass(benchmark::State& state, bool asymmetric, bool withCompanions) {
  const std::unique_ptr<RefinementEngine> engine = LoadEngine(asymmetric, withCompanions);
  refine::AccumulateNormalEquations(*engine);  // the first pass makes the quadrature rules the job needs
  const profile::ParameterVector start = engine->job.parameters;
  profile::ParameterVector moved = start;
  for (int k = 1; k <= bench::kTrioPeakCount; ++k) moved[2 * k + 4] += kPositionMoveDeg;
  bool atStart = false;
  for (auto _ : state) {
    engine->job.parameters = atStart ? start : moved;
    atStart = !atStart;
    refine::AccumulateNormalEquations(*engine);
    benchmark::DoNotOptimize(engine->weightedSumOfSquares);
  }
  state.counters["refined"] = engine->refinedCount;
}

void BM_PeakTrio_CyclePass_Symmetric(benchmark::State& state) { TimeOnePass(state, false, false); }
void BM_PeakTrio_CyclePass_Symmetric_Ka2(benchmark::State& state) { TimeOnePass(state, false, true); }
void BM_PeakTrio_CyclePass_Asymmetric(benchmark::State& state) { TimeOnePass(state, true, false); }
void BM_PeakTrio_CyclePass_Asymmetric_Ka2(benchmark::State& state) { TimeOnePass(state, true, true); }

BENCHMARK(BM_PeakTrio_CyclePass_Symmetric)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeakTrio_CyclePass_Symmetric_Ka2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeakTrio_CyclePass_Asymmetric)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeakTrio_CyclePass_Asymmetric_Ka2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
