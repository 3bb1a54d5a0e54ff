// The fit of one region: the region copied out of the pattern, the parameter list with its
// starting values, the two refinement-flag strings, and the results of the last refinement run.
// Parameter numbering: 1 low background, 2 high background, 3 fwhm, 4 eta, 2k+3 and 2k+4 the
// integrated intensity and position of peak k, 2n+5 the sample half-size when a job carries the
// asymmetry correction. Arrays are indexed from 1.
#pragma once

#include <array>

#include "input/pattern_store.h"
#include "plot/peak_list.h"
#include "profile/profile_types.h"
#include "refine/job_file.h"
#include "refine/parameter_file.h"

namespace driver {

inline constexpr int kRegionCapacity = refine::kMaxJobPoints;
inline constexpr int kMinRegionPoints = 2;  // a region without a pattern step takes its own mean step
inline constexpr int kMaxRegionPoints = refine::kMaxWrittenPoints;
static_assert(kMaxRegionPoints < kRegionCapacity, "a region's points fit its arrays from index 1");
inline constexpr int kMaxParameters = profile::kMaxParameters;
inline constexpr int kMaxPeaksSymmetric = profile::kMaxPeaksSymmetric;
inline constexpr int kMaxPeaksWithSampleSize = profile::kMaxPeaksWithSampleSize;
static_assert(plot::kPeakListCapacity >= kMaxPeaksSymmetric, "the peaks of a full fit can be marked");

// The asymmetry settings of the run, asked after the start-up dialogue and on each refit.
struct AsymmetrySettings {
  int asymmetryWanted = 0;
  float sampleHalfSizeMm = 0.0f;  // replaced by the refined value after a run that refines it
  float detectorHalfSizeMm = 0.0f;
  float distanceMm = 0.0f;  // sample-to-detector distance
  int sampleSizeRefinement = 0;
};

// The results of a run whose parameter file was read back and taken, with what they belong to.
// Everything shown, drawn or written for a region comes from its last taken run: a run that is
// refused, or whose results are not taken, leaves it as it was. Its parameter and peak counts may
// be below those of the fit's current list (a peak added, or the sample half-size entering, since).
struct TakenRun {
  int peakCount = 0;
  int parameterCount = 0;       // of the run's job
  int jobAsymmetryFlag = 0;     // the run's job carried the asymmetry correction
  AsymmetrySettings asymmetry;  // as they stood after the run, a refined sample half-size taken
  profile::ParameterVector values{};
  profile::ParameterVector esds{};          // 0 for a held parameter
  profile::ParameterVector shiftOverEsd{};  // DELTA/SIGMA; 0 for a held parameter
  float gof = 0.0f;
  std::array<float, kRegionCapacity + 1> calculated{};
  profile::Ka2Doublet ka2{};  // the K-alpha-2 companions of the run's job; off without
};

struct RegionFit {
  int pointCount = 0;
  std::array<float, kRegionCapacity + 1> twoThetaDeg{};
  std::array<float, kRegionCapacity + 1> intensity{};
  std::array<float, kRegionCapacity + 1> esd{};  // copied only when the pattern has esds
  int esdsPresent = 0;
  float firstTwoThetaDeg = 0.0f;
  // The pattern's own step, or the region's mean step when the pattern has none; kept in 64 bits
  // until the job file writes it.
  double twoThetaStepDeg = 0.0;
  float lastTwoThetaDeg = 0.0f;

  profile::ParameterVector values{};  // the current list: the starting values of the next job

  int profileParameterCount = 0;  // 2n + 4
  int parameterCount = 0;         // of the last job written: profile parameters, plus 1 with the asymmetry
  std::array<char, kMaxParameters> firstRunFlags{};
  std::array<char, kMaxParameters> standardFlags{};
  int firstRunPending = 0;
  int jobAsymmetryFlag = 0;      // asymmetry flag of the last job written
  profile::Ka2Doublet jobKa2{};  // K-alpha-2 companions of the last job written

  bool hasTakenRun = false;  // false from the set-up until a run of this fit is taken
  TakenRun taken;            // the last taken run, when hasTakenRun
  // "VORN.PRM;1" holds the taken run; false after a later run whose results were not taken.
  bool parameterFileHoldsTakenRun = false;
};

// Number of peaks in the fit's parameter list.
inline int PeakCount(const RegionFit& fit) { return profile::PeakCountOf(fit.profileParameterCount); }

// Largest peak count a fit holds with these settings.
int MaxPeaksPerFit(const AsymmetrySettings& asymmetry);

// Copies points firstPoint .. lastPoint of the pattern and builds the starting parameters from the
// marked peaks; the fit has no taken run after it. The caller has checked the region
// (kMinRegionPoints .. kMaxRegionPoints points inside the pattern) and the peak count
// (1 .. kMaxPeaksSymmetric); a region or count outside those limits throws std::invalid_argument
// and leaves the fit unchanged.
void SetUpRegion(const input::PatternStore& pattern, int firstPoint, int lastPoint,
                 const plot::PeakList& peaks, float startingFwhmDeg, RegionFit& fit);

// The job of the next refinement run; the fit is not changed, so a job that is not written
// leaves no trace in it.
refine::JobDescription ComposeJob(const RegionFit& fit, const input::Text80& title,
                                  const AsymmetrySettings& asymmetry);
// Records in the fit that the job has been written: clears first-run pending, and keeps the job's
// asymmetry flag and parameter count, which the results are read with, and its doublet.
void RecordJobWritten(const refine::JobDescription& job, RegionFit& fit);

// Takes the results of the run of the last job written: they become the fit's taken run (values,
// esds, DELTA/SIGMA ratios, GOF, calculated profile) and the starting values of the next job; the
// refined sample half-size goes back into the settings when the job refined it.
void TakeResults(const refine::ParameterFileContents& contents, RegionFit& fit, AsymmetrySettings& asymmetry);
// Reads "VORN.PRM;1" and takes its results. False when a value of the file cannot be read: the
// values and the taken run are unchanged, and the file no longer holds the taken run. A missing or
// short file is a fatal input error.
bool ReadResults(RegionFit& fit, AsymmetrySettings& asymmetry);

// Extends the fit by the peak the fit display has appended to the list (peaks.count is the new n).
// The new peak's intensity starts above the refined low background.
void AddPeak(const plot::PeakList& peaks, RegionFit& fit);

}  // namespace driver
