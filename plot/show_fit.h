// Mode 2 of PlotView: the fit of a region. The calculated profile as a line, the observed points
// as markers, the difference curve below them and a tick at each peak; then the offer of a
// hardcopy (with labels, the results table, identification and the input file name) or of one
// more peak marked with the cursor.
#pragma once

#include "plot/plot_view.h"

namespace plot {

void ShowFit(PlotContext& context, const float* x, const float* y, int first, int last);

// One screen pass of the fit as ShowFit draws it first, without the offers that follow: for the
// automatic session, which has no one at the cursor.
void DrawFitOnScreen(PlotContext& context, const float* x, const float* y, int first, int last);

}  // namespace plot
