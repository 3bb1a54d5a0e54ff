// The arithmetic of a refinement alone: seven damped least-squares cycles over the benchmark jobs of
// bench/peak_trio_job.h (351 points and 3 peaks, symmetric and asymmetric; 999 points and 18 peaks,
// symmetric), and the normal equations of the 18-peak job alone. The job and its flag records are
// read once, outside the timing; each iteration restores the starting parameters and runs the cycle
// steps of the engine (model and normal equations, scaling, inversion, shifts, update) with no file
// and no console.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/peak_trio_job.h"
#include "records/text_file.h"
#include "refine/least_squares_cycle.h"
#include "refine/refinement_engine.h"

namespace {

using refine::RefinementEngine;
using refine::RefinementFlags;

constexpr int kCyclesTimed = refine::kMaxCycles;

struct CycleJob {
  std::unique_ptr<RefinementEngine> engine = std::make_unique<RefinementEngine>();
  std::array<RefinementFlags, refine::kFlagRecordCount> flagRecords{};
  profile::ParameterVector startParameters{};
};

// Writes the job into a private temporary directory and reads it back as the engine does.
std::unique_ptr<CycleJob> LoadJob(const refine::JobDescription& description) {
  std::string pattern = (std::filesystem::temp_directory_path() / "stepfit-cycles-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(pattern);
  refine::WriteJobFile(description);

  auto job = std::make_unique<CycleJob>();
  records::TextFileReader jobFile;
  jobFile.OpenOrFail(refine::kJobFileName);
  refine::ReadJobFile(jobFile, job->engine->job);
  for (RefinementFlags& flags : job->flagRecords) refine::ReadFlagRecord(jobFile, flags);
  jobFile.Close();
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(pattern);

  job->engine->settings = refine::ProfileSettingsOf(job->engine->job.header);
  job->startParameters = job->engine->job.parameters;
  return job;
}

// The cycle steps of a run, in the engine's order, for a fixed number of cycles.
void RunCycles(CycleJob& job, int cycles) {
  RefinementEngine& engine = *job.engine;
  engine.job.parameters = job.startParameters;
  for (int c = 0; c < cycles; ++c) {
    if (c < refine::kFlagRecordCount) engine.flags = job.flagRecords[c];
    engine.cycle = c + 1;
    engine.damping = refine::DampingFactor(engine.cycle);
    refine::RenumberRefinedSlots(engine);
    refine::AccumulateNormalEquations(engine);
    bool noDegreesOfFreedom = false;
    engine.gof = refine::GoodnessOfFit(engine.weightedSumOfSquares, engine.job.header.fitPointCount,
                                       engine.refinedCount, noDegreesOfFreedom);
    refine::ScaleToUnitDiagonal(engine);
    refine::InvertSymmetricMatrix(engine.normalMatrix, engine.refinedCount);
    refine::UnscaleInverse(engine);
    refine::ComputeShifts(engine);
    engine.converged = refine::UpdateParameters(engine);
  }
}

void TimeSevenCycles(benchmark::State& state, const refine::JobDescription& description) {
  const std::unique_ptr<CycleJob> job = LoadJob(description);
  RunCycles(*job, kCyclesTimed);  // the first run makes the quadrature rules the job needs
  for (auto _ : state) {
    RunCycles(*job, kCyclesTimed);
    benchmark::DoNotOptimize(job->engine->job.parameters);
  }
  state.counters["refined"] = job->engine->refinedCount;
  state.counters["gof"] = job->engine->gof;
}

// One pass of the normal equations with every parameter refined, at the starting parameters; the
// counter gives the time per matrix element (lower triangle and diagonal) and point.
void TimeNormalEquations(benchmark::State& state, const refine::JobDescription& description) {
  const std::unique_ptr<CycleJob> job = LoadJob(description);
  RefinementEngine& engine = *job->engine;
  engine.flags = job->flagRecords[refine::kFlagRecordCount - 1];
  refine::RenumberRefinedSlots(engine);
  for (auto _ : state) {
    refine::AccumulateNormalEquations(engine);
    benchmark::DoNotOptimize(engine.normalMatrix);
  }
  const int n = engine.refinedCount;
  const double elementPoints = static_cast<double>(n) * (n + 1) / 2 * engine.job.header.fitPointCount;
  state.counters["refined"] = n;
  state.counters["ns_per_element_point"] = benchmark::Counter(
      elementPoints * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PeakTrio_SevenCycles_Symmetric(benchmark::State& state) {
  TimeSevenCycles(state, *bench::MakePeakTrioJob(false));
}
void BM_PeakTrio_SevenCycles_Asymmetric(benchmark::State& state) {
  TimeSevenCycles(state, *bench::MakePeakTrioJob(true));
}
void BM_EighteenPeaks_SevenCycles_Symmetric(benchmark::State& state) {
  TimeSevenCycles(state, *bench::MakeEighteenPeakJob());
}
void BM_EighteenPeaks_NormalEquations(benchmark::State& state) {
  TimeNormalEquations(state, *bench::MakeEighteenPeakJob());
}

BENCHMARK(BM_PeakTrio_SevenCycles_Symmetric)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeakTrio_SevenCycles_Asymmetric)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EighteenPeaks_SevenCycles_Symmetric)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EighteenPeaks_NormalEquations)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
