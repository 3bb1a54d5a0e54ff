// Whether the last run of a region may go into the peak table, and if not, why and which line to
// take out. A run passes when its GOF is finite and not above the previous run's, every value and
// esd is finite and prints without asterisks in the results listing and in the peak table, no
// parameter is undetermined by the data, every line lies inside the region, and every line's
// intensity is at least kMinIntensityEsds of its esds.
//
// Pure computation over the run's values; the layouts are those of the listings.
#pragma once

#include "autofit/region_fitter.h"
#include "input/run_options.h"

namespace autofit {

// A line weaker than this many esds of its intensity is not taken as measured.
inline constexpr float kMinIntensityEsds = 3.0f;

enum class Flaw {
  None,
  GofNotFinite,
  GofRising,
  NotFinite,
  Asterisks,
  Undetermined,
  LineOutside,
  LineWeak,
};

struct Verdict {
  Flaw flaw = Flaw::None;
  // The line to take out before the region is fitted again: the one outside the region, else the
  // weakest line with a flaw of its own, else (a flaw of the shared parameters) the weakest line.
  int lineToDrop = 0;
};

// The two-theta range of the region's points.
struct RegionSpan {
  float firstDeg = 0.0f;
  float lastDeg = 0.0f;
};

Verdict JudgeRun(const FitRun& run, float previousGof, const RegionSpan& span,
                 const input::RunOptions& options);

// A few words for the console: "its GOF rose", ...
const char* FlawText(Flaw flaw);

// The line with the smallest intensity over esd (a line without an esd counts as weakest).
int WeakestLine(const FitRun& run);

}  // namespace autofit
