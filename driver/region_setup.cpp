#include "driver/region_setup.h"

#include <stdexcept>

#include "records/fatal_input_error.h"

namespace driver {
namespace {

constexpr float kDefaultFwhmDeg = 0.04f;  // used when the starting fwhm was given as 0
constexpr float kStartingEta = 0.8f;
// Cycle 1 of a region's first run holds both backgrounds: the peaks then settle on a background
// taken from the region's two ends before the background itself moves.
constexpr char kFirstRunFlagText[] = "0011111111111111111111111111111111111111";
static_assert(sizeof(kFirstRunFlagText) - 1 == kMaxParameters);

using profile::IntensitySlot;
using profile::PositionSlot;
using profile::ProfileParameterCount;

void CopyRegion(const input::PatternStore& pattern, int firstPoint, int lastPoint, RegionFit& fit) {
  fit.pointCount = lastPoint - firstPoint + 1;
  fit.esdsPresent = pattern.esdsPresent;
  for (int j = 1; j <= fit.pointCount; ++j) {
    const int i = firstPoint + j - 1;
    fit.twoThetaDeg[j] = pattern.twoThetaDeg[i];
    fit.intensity[j] = pattern.intensity[i];
    if (pattern.esdsPresent == 1) fit.esd[j] = pattern.esd[i];
  }
  fit.firstTwoThetaDeg = fit.twoThetaDeg[1];
  // The engine places point j at first + (j - 1) x step: the pattern's own step keeps every point
  // of the region at its measured two-theta, whichever point the region starts at.
  fit.twoThetaStepDeg =
      pattern.stepDeg != 0.0 ? pattern.stepDeg : input::MeanStepDeg(pattern, firstPoint, lastPoint);
  fit.lastTwoThetaDeg = fit.twoThetaDeg[fit.pointCount];
}

}  // namespace

int MaxPeaksPerFit(const AsymmetrySettings& asymmetry) {
  return asymmetry.asymmetryWanted == 1 ? kMaxPeaksWithSampleSize : kMaxPeaksSymmetric;
}

void SetUpRegion(const input::PatternStore& pattern, int firstPoint, int lastPoint,
                 const plot::PeakList& peaks, float startingFwhmDeg, RegionFit& fit) {
  const int pointCount = lastPoint - firstPoint + 1;
  if (firstPoint < 1 || lastPoint > pattern.pointCount || pointCount < kMinRegionPoints ||
      pointCount > kMaxRegionPoints) {
    throw std::invalid_argument("SetUpRegion: region outside the pattern or the job's point range");
  }
  if (peaks.count < 1 || peaks.count > kMaxPeaksSymmetric) {
    throw std::invalid_argument("SetUpRegion: peak count outside what a fit holds");
  }
  CopyRegion(pattern, firstPoint, lastPoint, fit);

  fit.values = {};
  fit.values[1] = fit.intensity[1];
  fit.values[2] = fit.intensity[fit.pointCount];
  // A starting fwhm of zero (of either sign) selects the default.
  fit.values[3] = startingFwhmDeg == 0.0f ? kDefaultFwhmDeg : startingFwhmDeg;
  fit.values[4] = kStartingEta;
  for (int k = 1; k <= peaks.count; ++k) {
    // The marked height over the starting fwhm stands in for the integrated intensity.
    fit.values[IntensitySlot(k)] = peaks.height[k] / fit.values[3];
    fit.values[PositionSlot(k)] = peaks.positionDeg[k];
  }
  fit.profileParameterCount = ProfileParameterCount(peaks.count);
  fit.parameterCount = fit.profileParameterCount;
  for (int i = 0; i < kMaxParameters; ++i) {
    fit.firstRunFlags[i] = kFirstRunFlagText[i];
    fit.standardFlags[i] = '1';
  }
  fit.firstRunPending = 1;
  fit.jobAsymmetryFlag = 0;
  fit.hasTakenRun = false;
  fit.parameterFileHoldsTakenRun = false;
}

refine::JobDescription ComposeJob(const RegionFit& fit, const input::Text80& title,
                                  const AsymmetrySettings& asymmetry) {
  refine::JobDescription job;
  // The first run of a region (or of a refit) is always symmetric and without the sample half-size.
  job.asymmetryFlag = (asymmetry.asymmetryWanted == 1 && fit.firstRunPending == 0) ? 1 : 0;
  job.profileParameterCount = fit.profileParameterCount;
  job.parameterCount = fit.profileParameterCount + job.asymmetryFlag;
  if (job.parameterCount > kMaxParameters) {
    throw std::invalid_argument("ComposeJob: more parameters than a job holds");
  }
  job.title = title;
  job.pointCount = fit.pointCount;
  job.firstTwoThetaDeg = fit.firstTwoThetaDeg;
  job.twoThetaStepDeg = fit.twoThetaStepDeg;
  job.lastTwoThetaDeg = fit.lastTwoThetaDeg;
  job.esdFlag = fit.esdsPresent;
  job.distanceMm = asymmetry.distanceMm;
  job.detectorHalfSizeMm = asymmetry.detectorHalfSizeMm;
  for (int j = 1; j <= fit.pointCount; ++j) {
    job.intensity[j] = fit.intensity[j];
    if (fit.esdsPresent == 1) job.esd[j] = fit.esd[j];
  }
  for (int i = 1; i <= fit.profileParameterCount; ++i) job.parameters[i] = fit.values[i];
  if (job.asymmetryFlag == 1) job.parameters[job.parameterCount] = asymmetry.sampleHalfSizeMm;

  const auto& firstRecord = fit.firstRunPending == 1 ? fit.firstRunFlags : fit.standardFlags;
  for (int r = 0; r < refine::kFlagRecordCount; ++r) {
    const auto& source = r == 0 ? firstRecord : fit.standardFlags;
    for (int i = 0; i < fit.profileParameterCount; ++i) job.flagRecords[r][i] = source[i];
  }
  job.sampleSizeRefinementFlag = asymmetry.sampleSizeRefinement;
  return job;
}

void RecordJobWritten(const refine::JobDescription& job, RegionFit& fit) {
  fit.firstRunPending = 0;
  fit.jobAsymmetryFlag = job.asymmetryFlag;
  fit.parameterCount = job.parameterCount;
  fit.jobKa2 = job.ka2;
}

void TakeResults(const refine::ParameterFileContents& contents, RegionFit& fit,
                 AsymmetrySettings& asymmetry) {
  TakenRun& taken = fit.taken;
  taken.parameterCount = fit.parameterCount;
  taken.jobAsymmetryFlag = fit.jobAsymmetryFlag;
  taken.ka2 = fit.jobKa2;
  taken.peakCount = PeakCount(fit);
  for (int i = 1; i <= fit.parameterCount; ++i) {
    fit.values[i] = contents.value[i];
    taken.values[i] = contents.value[i];
    taken.esds[i] = contents.esd[i];
    // A held parameter has esd 0 and shift 0: its ratio is shown as 0.
    taken.shiftOverEsd[i] = contents.esd[i] == 0.0f ? 0.0f : contents.shift[i] / contents.esd[i];
  }
  taken.gof = contents.gof;
  for (int j = 1; j <= fit.pointCount; ++j) taken.calculated[j] = contents.calculated[j];
  if (fit.jobAsymmetryFlag == 1 && asymmetry.sampleSizeRefinement == 1) {
    asymmetry.sampleHalfSizeMm = taken.values[fit.parameterCount];
  }
  taken.asymmetry = asymmetry;
  fit.hasTakenRun = true;
  fit.parameterFileHoldsTakenRun = true;
}

bool ReadResults(RegionFit& fit, AsymmetrySettings& asymmetry) {
  refine::ParameterFileContents contents;
  try {
    refine::ReadParameterFile(fit.parameterCount, fit.pointCount, contents);
  } catch (const records::FatalInputError& error) {
    if (error.fault() != records::InputFault::UnreadableField) throw;
    fit.parameterFileHoldsTakenRun = false;
    return false;
  }
  TakeResults(contents, fit, asymmetry);
  return true;
}

void AddPeak(const plot::PeakList& peaks, RegionFit& fit) {
  const int n = peaks.count;
  if (n < 1 || ProfileParameterCount(n) > kMaxParameters) {
    throw std::invalid_argument("AddPeak: the added peak does not fit the parameter list");
  }
  // Unlike the set-up, the new intensity is taken above the refined low background.
  fit.values[IntensitySlot(n)] = (peaks.height[n] - fit.values[1]) / fit.values[3];
  fit.values[PositionSlot(n)] = peaks.positionDeg[n];
  fit.profileParameterCount = ProfileParameterCount(n);
  for (const int slot : {IntensitySlot(n), PositionSlot(n)}) {
    fit.firstRunFlags[slot - 1] = '1';
    fit.standardFlags[slot - 1] = '1';
  }
}

}  // namespace driver
