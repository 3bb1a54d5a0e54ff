// Mode 0 of PlotView: the stretch of the pattern is drawn from zero intensity up, and the user
// chooses the left and right edges of a region with the cursor. X or x at the right edge zooms
// into the chosen part; E or e at the left edge ends the program.
#pragma once

#include <string_view>

#include "plot/plot_view.h"

namespace plot {

struct RegionEdges {
  int left = 0;  // 0: no point of the stretch lies at or beyond the chosen x
  int right = 0;
};

// Each edge is the first index of first..last whose x lies at or beyond the chosen x.
RegionEdges FindRegionEdges(const float* x, int first, int last, float leftEdgeDeg, float rightEdgeDeg);

// Why the edges cannot be used, as a console message; empty when they can. A zoom needs 2 points;
// a region to fit needs 2 to 999 points (what a job holds).
std::string_view RegionProblem(const RegionEdges& edges, bool zoom);

void ChooseRegion(PlotContext& context, const float* x, const float* y, int first, int last, int& leftEdge,
                  int& rightEdge);

}  // namespace plot
