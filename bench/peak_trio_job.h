// The benchmark job of a typical scripted refit: a 351-point region in 0.02-degree steps from
// 30 degrees, three peaks of very different size (integrated intensities 5000 : 500 : 25000) on a
// sloping background, sharing one fwhm and eta, with deterministic counting noise. The asymmetric
// form adds the axial divergence (S = H = 2 mm, L = 200 mm), the sample half-size held as in a
// refit without its refinement.
// The first flag record holds the backgrounds, the later ones refine everything, as the driver's
// first run of a region does.
#pragma once

#include <memory>

#include "refine/job_file.h"

namespace bench {

inline constexpr int kTrioPointCount = 351;
inline constexpr int kTrioPeakCount = 3;

std::unique_ptr<refine::JobDescription> MakePeakTrioJob(bool asymmetric);

}  // namespace bench
