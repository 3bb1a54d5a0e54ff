// Whole refinement runs, files included: the benchmark writes a job file of a synthetic pattern
// into a private scratch directory (bench/scratch_directory.h: a tmpfs unless STEPFIT_BENCH_DIR
// names another place) and times RunRefinement on it (read the job, up to 7 cycles, write the
// parameter file and the point listing).
//   A: 200 points, 3 peaks, symmetric.
//   B: as A with the asymmetry and the sample half-size refined; peaks near 10 degrees,
//      S = H = 2 mm, L = 200 mm.
//   C: 999 points, 17 peaks, asymmetry, low angle.
//   D, E: the job of bench/peak_trio_job.h (351 points, 3 peaks), symmetric and asymmetric; its
//      cycles alone are timed in cycle_bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_noise.h"
#include "bench/peak_trio_job.h"
#include "bench/scratch_directory.h"
#include "profile/asymmetry_rules.h"
#include "profile/evaluate_profile.h"
#include "records/console.h"
#include "refine/job_file.h"
#include "refine/run_refinement.h"

namespace {

struct BenchJob {
  int pointCount;
  float firstTwoThetaDeg;
  float stepDeg;
  int peakCount;
  float firstPeakDeg;
  float peakSpacingDeg;
  bool asymmetry;
};

std::unique_ptr<refine::JobDescription> MakeJob(const BenchJob& b) {
  auto job = std::make_unique<refine::JobDescription>();
  job->title.fill(' ');
  job->pointCount = b.pointCount;
  job->profileParameterCount = 2 * b.peakCount + 4;
  job->asymmetryFlag = b.asymmetry ? 1 : 0;
  job->parameterCount = job->profileParameterCount + job->asymmetryFlag;
  job->firstTwoThetaDeg = b.firstTwoThetaDeg;
  job->twoThetaStepDeg = b.stepDeg;
  job->lastTwoThetaDeg = b.firstTwoThetaDeg + static_cast<float>(b.pointCount - 1) * b.stepDeg;
  job->esdFlag = 0;
  job->distanceMm = 200.0f;
  job->detectorHalfSizeMm = 2.0f;

  profile::ParameterVector truth{};
  truth[1] = 80.0f;
  truth[2] = 75.0f;
  truth[3] = 0.08f;
  truth[4] = 0.4f;
  for (int k = 1; k <= b.peakCount; ++k) {
    truth[2 * k + 3] = 2000.0f + 300.0f * static_cast<float>(k % 5);
    truth[2 * k + 4] = b.firstPeakDeg + static_cast<float>(k - 1) * b.peakSpacingDeg;
  }
  if (b.asymmetry) truth[job->parameterCount] = 2.0f;

  const profile::ProfileSettings settings = refine::ProfileSettingsOf(refine::HeaderOf(*job));
  auto rules = std::make_unique<profile::AsymmetryRules>();
  profile::DerivativeVector derivatives{};
  bench::Noise noise(12345);
  for (int i = 1; i <= b.pointCount; ++i) {
    const float t = b.firstTwoThetaDeg + static_cast<float>(i - 1) * b.stepDeg;
    const double exact = profile::EvaluateProfile(truth, t, derivatives, settings, *rules);
    job->intensity[i] =
        static_cast<float>(std::round((exact + std::sqrt(exact) * noise.Next()) * 10.0) / 10.0);
  }

  // Start a little away from the truth, as marked peaks do.
  job->parameters = truth;
  job->parameters[3] = 0.09f;
  job->parameters[4] = 0.5f;
  for (int k = 1; k <= b.peakCount; ++k) job->parameters[2 * k + 4] += 0.004f;
  for (auto& record : job->flagRecords) record.fill('1');
  job->flagRecords[0][0] = '0';
  job->flagRecords[0][1] = '0';
  job->sampleSizeRefinementFlag = b.asymmetry ? 1 : 0;
  return job;
}

class ScratchDirectory {
 public:
  ScratchDirectory() {
    path_ = bench::MakeScratchDirectory("stepfit-bench");
    if (path_.empty()) std::abort();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchDirectory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

void RunWholeRefinement(benchmark::State& state, const refine::JobDescription& job) {
  ScratchDirectory directory;
  refine::WriteJobFile(job);
  std::FILE* sink = std::fopen("/dev/null", "w");
  records::Console console(stdin, sink, false, false);
  auto engine = std::make_unique<refine::RefinementEngine>();
  refine::RunRefinement(*engine, console);  // first run: layouts parsed, rules made
  for (auto _ : state) refine::RunRefinement(*engine, console);
  state.counters["cycles"] = engine->cycle;
  state.counters["refined"] = engine->refinedCount;
  std::fclose(sink);
}

void BM_A_Symmetric200Points3Peaks(benchmark::State& state) {
  RunWholeRefinement(state, *MakeJob({200, 20.0f, 0.01f, 3, 20.5f, 0.45f, false}));
}
void BM_B_Asymmetric200Points3PeaksNear10Deg(benchmark::State& state) {
  RunWholeRefinement(state, *MakeJob({200, 9.8f, 0.01f, 3, 10.2f, 0.6f, true}));
}
void BM_C_Asymmetric999Points17PeaksLowAngle(benchmark::State& state) {
  RunWholeRefinement(state, *MakeJob({999, 4.0f, 0.01f, 17, 4.3f, 0.55f, true}));
}
void BM_D_PeakTrioSymmetric(benchmark::State& state) {
  RunWholeRefinement(state, *bench::MakePeakTrioJob(false));
}
void BM_E_PeakTrioAsymmetric(benchmark::State& state) {
  RunWholeRefinement(state, *bench::MakePeakTrioJob(true));
}

BENCHMARK(BM_A_Symmetric200Points3Peaks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B_Asymmetric200Points3PeaksNear10Deg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_C_Asymmetric999Points17PeaksLowAngle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_D_PeakTrioSymmetric)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_E_PeakTrioAsymmetric)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
