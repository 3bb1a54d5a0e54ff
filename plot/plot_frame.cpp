/*
 * Works out the limits of the points shown, then opens the pass's device and draws the box and the
 * curve within them. ComputePlotFrame only calculates, and its result is handed to DrawFrame,
 * which passes the curve to the library through the work buffers in PlotState. DrawFrame leaves
 * the device open, so its caller can draw more and must close it.
 */
#include "plot/plot_frame.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "plot/drawable_text.h"
#include "plot/pgplot_library.h"
#include "plot/plot_devices.h"
#include "plot/plot_view.h"

namespace plot {
namespace {

// Mode 2: the window bottom lies this many largest differences below the smallest calculated value.
constexpr float kDifferenceRoomFactor = 3.0f;
// Independent x and y scales; a box with numbered axes.
constexpr int kEnvJustify = 0;
constexpr int kEnvAxis = 0;

// In PGPLOT text, \g makes the next letter Greek, so \gh prints a theta.
constexpr std::string_view kXLabel = "2\\gh, degrees";
constexpr std::string_view kYLabel = "Intensity (cps) relative to        100ma";

}  // namespace

PlotFrame ComputePlotFrame(const float* x, const float* y, const float* observed, int first, int last,
                           int mode) {
  PlotFrame frame;
  for (int i = first; i <= last; ++i) {
    if (x[i] > frame.xMax) frame.xMax = x[i];
    if (x[i] < frame.xMin) frame.xMin = x[i];
    if (y[i] > frame.yMax) frame.yMax = y[i];
    if (y[i] < frame.yLower) frame.yLower = y[i];
    if (mode == kModeShowFit) {
      const float difference = std::fabs(y[i] - observed[i]);
      if (difference > frame.largestDifference) frame.largestDifference = difference;
    }
  }
  // With a smallest y of 100 and a largest difference of 20, yBase stays 100 and the window bottom
  // drops to 40, leaving room under the curve.
  if (mode == kModeShowFit) {
    frame.yBase = frame.yLower;
    frame.yLower = frame.yBase - kDifferenceRoomFactor * frame.largestDifference;
  }
  if (mode == kModeChooseRegion) frame.yLower = 0.0f;
  return frame;
}

int CopyToWorkBuffers(PlotState& state, const float* x, const float* y, int first, int last) {
  // A reversed stretch gives 0 points, and one longer than the buffers is cut to their size.
  const int count = std::clamp(last - first + 1, 0, kWorkBufferSize);
  for (int k = 0; k < count; ++k) {
    state.xBuffer[k] = x[first + k];
    state.yBuffer[k] = y[first + k];
  }
  return count;
}

void DrawFrame(PlotState& state, records::Console& console, const input::PatternStore& pattern,
               const PlotFrame& frame, const float* x, const float* y, int first, int last,
               bool hardcopyPass) {
  if (hardcopyPass) {
    OpenHardcopy(console);
  } else {
    OpenScreen(state);
  }
  pgplot::cpgenv(frame.xMin, frame.xMax, frame.yLower, frame.yTop(), kEnvJustify, kEnvAxis);
  if (hardcopyPass) {
    // The title is passed with its explicit length, so it needs no terminating zero.
    const DrawableText title(std::string_view(pattern.title.data(), pattern.title.size()));
    pgplot::cpglab(DrawableText(kXLabel).c_str(), DrawableText(kYLabel).c_str(), title.c_str());
  }
  const int count = CopyToWorkBuffers(state, x, y, first, last);
  pgplot::cpgline(count, state.xBuffer.data(), state.yBuffer.data());
}

}  // namespace plot
