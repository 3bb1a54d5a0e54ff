// Cost of one EvaluateProfile call per peak at a typical geometry (fwhm 0.05 degrees, peaks near 10
// degrees, sample and detector half-sizes 2 mm, distance 200 mm) and near 2 degrees, the fast form
// beside the straightforward one that rebuilds its single held rule whenever the point count changes.
// The argument is the number of peaks; a call is one point of a 200-point region swept in turn.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "profile/evaluate_profile.h"
#include "profile/gauss_legendre_rule.h"
#include "tests/profile/straightforward_profile.h"

namespace {

using profile::AsymmetryRules;
using profile::DerivativeVector;
using profile::ParameterVector;
using profile::ProfileSettings;
using profile::Real;

constexpr int kPointCount = 200;  // points of a region, swept in turn
constexpr Real kStepDeg = 0.005f;
constexpr Real kTypicalPeakDeg = 10.0f;
// Near 2 degrees every peak, and each sample size, needs its own rule (N from 60 to 120).
constexpr Real kLowAnglePeakDeg = 2.0f;

struct Job {
  ParameterVector parameters{};
  ProfileSettings settings;
};

// Peaks from firstPeakDeg on, 0.3 degrees apart.
Job MakeJob(int peakCount, bool asymmetric, Real firstPeakDeg) {
  Job job;
  ParameterVector& p = job.parameters;
  p[1] = 20.0f;
  p[2] = 26.0f;
  p[3] = 0.05f;
  p[4] = 0.6f;
  for (int j = 1; j <= peakCount; ++j) {
    p[2 * j + 3] = 900.0f;
    p[2 * j + 4] = firstPeakDeg + 0.3f * static_cast<Real>(j - 1);
  }
  job.settings.firstTwoThetaDeg = firstPeakDeg - 0.5f;
  job.settings.twoThetaStepDeg = kStepDeg;
  job.settings.asymmetryFlag = asymmetric ? 1 : 0;
  job.settings.sampleDetectorDistanceMm = 200.0f;
  job.settings.detectorHalfSizeMm = 2.0f;
  job.settings.parameterCount = 4 + 2 * peakCount + (asymmetric ? 1 : 0);
  if (asymmetric) p[job.settings.parameterCount] = 2.0f;
  return job;
}

Real PointTwoTheta(const Job& job, int i) {
  return job.settings.firstTwoThetaDeg + static_cast<Real>(i % kPointCount) * kStepDeg;
}

void RunFast(benchmark::State& state, bool asymmetric, Real firstPeakDeg) {
  const int peakCount = static_cast<int>(state.range(0));
  const Job job = MakeJob(peakCount, asymmetric, firstPeakDeg);
  auto rules = std::make_unique<AsymmetryRules>();
  DerivativeVector derivatives{};
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EvaluateProfile(job.parameters, PointTwoTheta(job, i++), derivatives, job.settings, *rules));
    benchmark::ClobberMemory();
  }
  state.counters["per_peak_ns"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * peakCount,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RunStraightforward(benchmark::State& state, bool asymmetric, Real firstPeakDeg) {
  const int peakCount = static_cast<int>(state.range(0));
  const Job job = MakeJob(peakCount, asymmetric, firstPeakDeg);
  auto rules = std::make_unique<profile::reference::PlainRules>();
  DerivativeVector derivatives{};
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(profile::reference::PlainEvaluateProfile(job.parameters, PointTwoTheta(job, i++),
                                                                      derivatives, job.settings, *rules));
    benchmark::ClobberMemory();
  }
  state.counters["per_peak_ns"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * peakCount,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SymmetricProfile(benchmark::State& state) { RunFast(state, false, kTypicalPeakDeg); }
void BM_SymmetricProfileStraightforward(benchmark::State& state) {
  RunStraightforward(state, false, kTypicalPeakDeg);
}
void BM_AsymmetricProfile(benchmark::State& state) { RunFast(state, true, kTypicalPeakDeg); }
void BM_AsymmetricProfileStraightforward(benchmark::State& state) {
  RunStraightforward(state, true, kTypicalPeakDeg);
}
void BM_AsymmetricProfileLowAngle(benchmark::State& state) { RunFast(state, true, kLowAnglePeakDeg); }
void BM_AsymmetricProfileLowAngleStraightforward(benchmark::State& state) {
  RunStraightforward(state, true, kLowAnglePeakDeg);
}

void BM_GaussLegendreRule(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::array<Real, 1001> nodes{};
  std::array<Real, 1001> weights{};
  for (auto _ : state) {
    profile::GaussLegendreRule(-1.0f, 1.0f, nodes, weights, n);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_SymmetricProfile)->Arg(1)->Arg(3);
BENCHMARK(BM_SymmetricProfileStraightforward)->Arg(1)->Arg(3);
BENCHMARK(BM_AsymmetricProfile)->Arg(1)->Arg(3);
BENCHMARK(BM_AsymmetricProfileStraightforward)->Arg(1)->Arg(3);
BENCHMARK(BM_AsymmetricProfileLowAngle)->Arg(1)->Arg(3);
BENCHMARK(BM_AsymmetricProfileLowAngleStraightforward)->Arg(1)->Arg(3);
BENCHMARK(BM_GaussLegendreRule)->Arg(12)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
