// Mode 1 of PlotView: the region is drawn from its smallest to 1.1 times its largest intensity,
// the console asks how many peaks it holds, and one cursor read per peak fills PeakList.
#pragma once

#include "plot/plot_view.h"

namespace plot {

// The largest peak count the console accepts: what a fit of this run holds, within the list.
int PeakCountLimit(const PlotContext& context);

void MarkPeaks(PlotContext& context, const float* x, const float* y, int first, int last);

}  // namespace plot
