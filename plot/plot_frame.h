// The frame of a drawing pass: the limits of the stretch shown, the window with its box and
// numbered axes, the axis labels and title (hardcopy only), and the shown curve as a line.
#pragma once

#include "input/pattern_store.h"
#include "plot/plot_state.h"
#include "records/console.h"

namespace plot {

struct PlotFrame {
  float xMax = 0.0f;
  float xMin = 1.0e6f;
  float yMax = 0.0f;
  float yLower = 1.0e30f;          // bottom of the window once adjusted by mode
  float largestDifference = 0.0f;  // mode 2: largest |y - observed|
  float yBase = 0.0f;              // mode 2: smallest y, before the bottom is moved down
  float yTop() const { return kTopFactor * yMax; }

  static constexpr float kTopFactor = 1.1f;  // the window top stands 10 % above the largest y
};

// Limits of the stretch first..last (indexes from 1) for a pass of the given mode. observed is
// read in mode 2 only (indexed from 1). An empty stretch keeps the starting values.
PlotFrame ComputePlotFrame(const float* x, const float* y, const float* observed, int first, int last,
                           int mode);

// Opens the pass's device (the hardcopy device asks the console), draws the box for the frame,
// the labels and title on a hardcopy, and the curve x, y over first..last.
void DrawFrame(PlotState& state, records::Console& console, const input::PatternStore& pattern,
               const PlotFrame& frame, const float* x, const float* y, int first, int last,
               bool hardcopyPass);

// Copies x(first..last) and y(first..last) into the work buffers; returns the point count.
int CopyToWorkBuffers(PlotState& state, const float* x, const float* y, int first, int last);

}  // namespace plot
