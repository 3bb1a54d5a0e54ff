// With K-alpha-2 companions in the model every line brings its companion along, so a resolved
// companion that the peak search found as a peak of its own must not become a line: it would
// compete with the companion of its K-alpha-1 line for the same counts. Pure computation.
#pragma once

#include "autofit/peak_search.h"
#include "profile/profile_types.h"

namespace autofit {

// A found peak is taken for the companion of a stronger one when it lies within this many of the
// stronger peak's expected fwhm of the companion's position...
inline constexpr float kCompanionMatchFwhm = 0.5f;
// ...and is not higher than the doublet's intensity ratio times the stronger peak's height, with
// this much to spare for noise and for a partly resolved pair, whose heights add up.
inline constexpr float kCompanionHeightSlack = 0.35f;

// Removes from found the peaks that are the K-alpha-2 companions of other found peaks; the rest
// keep their order. Without companions in the model (ka2 off) nothing changes. Returns the number
// removed.
int DropKa2Companions(const profile::Ka2Doublet& ka2, PeakSearchResult& found);

}  // namespace autofit
