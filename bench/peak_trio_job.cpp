/*
 * Builds synthetic refinement jobs whose true parameters are known. The two public functions only
 * choose peaks and a point count; a shared builder fills the job header, lays out the true
 * parameters, evaluates the profile at each point to make noisy intensities, and then stores
 * shifted starting values. The header has to be complete before the intensities are made, because
 * the profile settings and the point count are read back from it.
 */
#include "bench/peak_trio_job.h"

#include <array>
#include <cmath>
#include <span>

#include "bench/bench_noise.h"
#include "profile/asymmetry_rules.h"
#include "profile/evaluate_profile.h"

namespace bench {
namespace {

constexpr float kFirstTwoThetaDeg = 30.0f;
constexpr float kStepDeg = 0.02f;
constexpr float kDistanceMm = 200.0f;
constexpr float kDetectorHalfSizeMm = 2.0f;
constexpr float kSampleHalfSizeMm = 2.0f;
constexpr std::array<float, kTrioPeakCount> kTrioPositionsDeg = {31.7f, 33.1f, 35.4f};
constexpr std::array<float, kTrioPeakCount> kTrioIntensities = {5000.0f, 500.0f, 25000.0f};
constexpr float kRowFirstPositionDeg = 30.5f;
constexpr float kRowSpacingDeg = 1.1f;
constexpr float kStartOffsetDeg = 0.01f;  // marked peaks start a little away from the truth

struct Peak {
  float integratedIntensity;
  float positionDeg;
};

// Parameters count from 1: two backgrounds, fwhm, eta, then an intensity and position pair per
// peak. Peak 3 of the trio thus sits at 9 and 10, and the sample half-size of an asymmetric job
// follows at 11.
profile::ParameterVector TrueParameters(std::span<const Peak> peaks, int parameterCount, bool asymmetric) {
  profile::ParameterVector truth{};
  truth[1] = 40.0f;
  truth[2] = 38.0f;  // falls 2 counts per degree
  truth[3] = 0.15f;
  truth[4] = 0.4f;
  for (int k = 1; k <= static_cast<int>(peaks.size()); ++k) {
    truth[2 * k + 3] = peaks[k - 1].integratedIntensity;
    truth[2 * k + 4] = peaks[k - 1].positionDeg;
  }
  if (asymmetric) truth[parameterCount] = kSampleHalfSizeMm;
  return truth;
}

void FillNoisyIntensities(refine::JobDescription& job, const profile::ParameterVector& truth) {
  const profile::ProfileSettings settings = refine::ProfileSettingsOf(refine::HeaderOf(job));
  auto rules = std::make_unique<profile::AsymmetryRules>();
  profile::DerivativeVector derivatives{};
  // The seed is fixed and the generator is new on each call, so repeated runs time the same data.
  Noise noise(2718281828ull);
  for (int i = 1; i <= job.pointCount; ++i) {
    // Computed from the index rather than by adding steps, so rounding errors do not pile up along
    // the region.
    const float t = job.firstTwoThetaDeg + static_cast<float>(i - 1) * settings.twoThetaStepDeg;
    const double exact = profile::EvaluateProfile(truth, t, derivatives, settings, *rules);
    // The noise is scaled by the square root of the exact count, as in counting statistics, so the
    // count must not be negative. One decimal is what the F8.1 fields of a job file keep.
    job.intensity[i] =
        static_cast<float>(std::round((exact + std::sqrt(exact) * noise.Next()) * 10.0) / 10.0);
  }
}

std::unique_ptr<refine::JobDescription> MakeJob(std::span<const Peak> peaks, int pointCount,
                                                bool asymmetric) {
  const int peakCount = static_cast<int>(peaks.size());
  auto job = std::make_unique<refine::JobDescription>();
  job->title.fill(' ');
  job->pointCount = pointCount;
  job->profileParameterCount = 2 * peakCount + 4;
  job->asymmetryFlag = asymmetric ? 1 : 0;
  job->parameterCount = job->profileParameterCount + job->asymmetryFlag;
  job->firstTwoThetaDeg = kFirstTwoThetaDeg;
  job->twoThetaStepDeg = kStepDeg;
  // The first point is at the start itself, so 351 points span 350 steps and end at 37 degrees.
  job->lastTwoThetaDeg = kFirstTwoThetaDeg + static_cast<float>(pointCount - 1) * kStepDeg;
  job->esdFlag = 0;
  job->distanceMm = kDistanceMm;
  job->detectorHalfSizeMm = kDetectorHalfSizeMm;

  const profile::ParameterVector truth = TrueParameters(peaks, job->parameterCount, asymmetric);
  FillNoisyIntensities(*job, truth);

  job->parameters = truth;
  job->parameters[3] = 0.18f;
  job->parameters[4] = 0.5f;
  // Moves only the positions, which have even indices from 6 on: the first trio peak starts at
  // 31.71 instead of 31.7.
  for (int k = 1; k <= peakCount; ++k) job->parameters[2 * k + 4] += kStartOffsetDeg;
  if (asymmetric) job->parameters[job->parameterCount] = kSampleHalfSizeMm;
  for (auto& record : job->flagRecords) record.fill('1');
  // These two flags belong to the backgrounds and must be cleared after the fill, which would set
  // them again.
  job->flagRecords[0][0] = '0';
  job->flagRecords[0][1] = '0';
  job->sampleSizeRefinementFlag = 0;
  return job;
}

}  // namespace

std::unique_ptr<refine::JobDescription> MakePeakTrioJob(bool asymmetric) {
  std::array<Peak, kTrioPeakCount> peaks{};
  for (int k = 0; k < kTrioPeakCount; ++k) peaks[k] = {kTrioIntensities[k], kTrioPositionsDeg[k]};
  return MakeJob(peaks, kTrioPointCount, asymmetric);
}

std::unique_ptr<refine::JobDescription> MakeEighteenPeakJob() {
  std::array<Peak, kRowPeakCount> peaks{};
  for (int k = 0; k < kRowPeakCount; ++k) {
    const float intensity = 2000.0f + 1500.0f * static_cast<float>(k % 5);  // 2000 to 8000
    // The last peak, k = 17, lies at 49.2 degrees, inside the region's end at 49.96.
    peaks[k] = {intensity, kRowFirstPositionDeg + kRowSpacingDeg * static_cast<float>(k)};
  }
  return MakeJob(peaks, kRowPointCount, false);
}

}  // namespace bench
