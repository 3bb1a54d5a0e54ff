// The benchmark jobs, with deterministic counting noise on a sloping background; all peaks of a job
// share one fwhm and eta, and the marked peaks start a little away from the truth.
// - The peak trio, a typical scripted refit: a 351-point region in 0.02-degree steps from
//   30 degrees, three peaks of very different size (integrated intensities 5000 : 500 : 25000).
//   The asymmetric form adds the axial divergence (S = H = 2 mm, L = 200 mm), the sample half-size
//   held as in a refit without its refinement.
// - The eighteen-peak row, the largest symmetric job: 999 points in 0.02-degree steps from
//   30 degrees and 18 peaks 1.1 degrees apart, 40 parameters, so the normal equations dominate.
// The first flag record holds the backgrounds, the later ones refine everything, as the driver's
// first run of a region does.
#pragma once

#include <memory>

#include "refine/job_file.h"

namespace bench {

inline constexpr int kTrioPointCount = 351;
inline constexpr int kTrioPeakCount = 3;
inline constexpr int kRowPointCount = 999;
inline constexpr int kRowPeakCount = 18;

std::unique_ptr<refine::JobDescription> MakePeakTrioJob(bool asymmetric);
std::unique_ptr<refine::JobDescription> MakeEighteenPeakJob();

}  // namespace bench
