// What the automatic session needs of whatever fits its regions: set a region up from its peaks,
// run it, read back what the last run gave, draw it and put it into the peak table. The program's
// driver implements RegionFitter with its own set-up, job, run and listing steps; tests and the
// fuzz target implement it with scripted or scratch-directory runs.
#pragma once

#include <array>

#include "plot/peak_list.h"
#include "profile/profile_constants.h"
#include "profile/profile_types.h"
#include "refine/job_file.h"

namespace autofit {

inline constexpr int kMaxParameters = profile::kMaxParameters;
// The job file's three-column point count; a region holds at most this many points.
inline constexpr int kMaxRegionPoints = refine::kMaxWrittenPoints;
inline constexpr int kMinRegionPoints = 2;
inline constexpr int kRegionCapacity = kMaxRegionPoints + 1;
inline constexpr int kMaxPeaksSymmetric = profile::kMaxPeaksSymmetric;
inline constexpr int kMaxPeaksWithSampleSize = profile::kMaxPeaksWithSampleSize;

// Parameter slots (profile/profile_types.h): 1 and 2 the backgrounds, 3 the fwhm, 4 eta, then the
// integrated intensity and position of each line.
inline constexpr int kFwhmSlot = 3;
inline constexpr int kEtaSlot = 4;
using profile::IntensitySlot;
using profile::PositionSlot;

// What one taken refinement run of a region gave, in the slot numbering above (indexed from 1).
struct FitRun {
  int peakCount = 0;
  int parameterCount = 0;
  profile::ParameterVector values{};
  profile::ParameterVector esds{};          // 0 for a held parameter
  profile::ParameterVector shiftOverEsd{};  // DELTA/SIGMA of the last cycle; 0 for a held parameter
  float gof = 0.0f;
  // Parameters whose pivot the last cycle's inversion had to replace: the data do not determine them.
  int undeterminedCount = 0;
  std::array<int, kMaxParameters + 1> undeterminedSlots{};
  // The calculated profile of the region's points 1 .. pointCount (the region's first point is 1).
  int pointCount = 0;
  std::array<float, kRegionCapacity + 1> calculated{};
};

// Eta where nothing tells another: halfway between a Gaussian and a Lorentzian.
inline constexpr float kDefaultEta = 0.5f;

// The height at its top of a pseudo-Voigt line of unit integrated intensity and unit fwhm: a line
// of intensity I (counts summed over the steps), fwhm w and step s stands I x s x TopShape / w high.
inline float TopShape(float eta) {
  return (1.0f - eta) * profile::kGaussianHeight + eta * profile::kLorentzianHeight;
}

// Starting values of a region's first run beyond the peaks, and what is held.
struct RegionStart {
  float fwhmDeg = 0.0f;
  float eta = kDefaultEta;       // the starting eta where it is held
  bool holdEtaFirstRun = false;  // eta held through the first run: a safer start after diverged runs
  bool holdShape = false;        // fwhm and eta held in every run: a weak line fitted with the shape expected
};

class RegionFitter {
 public:
  virtual ~RegionFitter() = default;
  // Sets the region (pattern points firstPoint .. lastPoint) up from its peaks; false, reported on
  // the console, when it cannot be fitted.
  virtual bool SetUp(int firstPoint, int lastPoint, const plot::PeakList& peaks,
                     const RegionStart& start) = 0;
  // One refinement run from the values of the run before; false when the run was refused or its
  // results were not taken.
  virtual bool RunOnce() = 0;
  // The region's last taken run; RunOnce has returned true at least once since the set-up.
  virtual const FitRun& LastRun() const = 0;
  // Draws the fit of the last run in one screen pass (no questions).
  virtual void Show() = 0;
  // Adds the region's rows, from its last taken run, to the peak table.
  virtual void Accept() = 0;
  // A region of the plan (pattern points firstPoint .. lastPoint, numbered as the console names it)
  // is about to be fitted, in as many set-ups as its retries take; it ends accepted, left out, or
  // split into parts that are regions of their own.
  virtual void BeginRegion(int /*regionNumber*/, int /*firstPoint*/, int /*lastPoint*/) {}
  // The region begun last is left out of the peak table.
  virtual void LeaveOut() {}
};

}  // namespace autofit
