// The one plot operation. Modes: 99 initialise; 0 choose a region in the stretch first..last of
// the pattern with the cursor; 1 mark the peaks of the region; 2 show the fit of the region.
// x and y are indexed from 1.
#pragma once

#include "input/pattern_store.h"
#include "plot/peak_list.h"
#include "plot/plot_state.h"
#include "profile/profile_types.h"
#include "records/console.h"

namespace plot {

inline constexpr int kModeInitialise = 99;
inline constexpr int kModeChooseRegion = 0;
inline constexpr int kModeMarkPeaks = 1;
inline constexpr int kModeShowFit = 2;

// What mode 2 reads besides x and y. Arrays are indexed from 1.
struct FitDisplayData {
  const float* observed = nullptr;          // observed intensity of each region point
  const float* tickPositionsDeg = nullptr;  // per peak: refined position less the zero point
  // Peaks of the fit shown. The peak list may hold more: peaks added since, not yet refined.
  int peakCount = 0;
  // The parameter file holds the fit shown, so the hardcopy table is read from it; false after a
  // later run whose results were not taken.
  bool parameterFileHoldsFit = true;
  int parameterCount = 0;
  int asymmetryInForce = 0;  // the last job carried the asymmetry correction
  int sampleSizeRefined = 0;
  float sampleHalfSizeMm = 0.0f;
  float detectorHalfSizeMm = 0.0f;
  float distanceMm = 0.0f;
  // The fit's K-alpha-2 companions, less the zero point (1 .. companionCount): a short tick each.
  const float* companionTickPositionsDeg = nullptr;
  int companionCount = 0;
};

// Everything PlotView uses besides its arguments.
struct PlotContext {
  records::Console& console;
  const input::PatternStore& pattern;  // title and file name for the hardcopy
  PeakList& peaks;
  PlotState& state;                            // devices, edge starts, work buffers, cursor script
  int maxPeaks = profile::kMaxPeaksSymmetric;  // largest peak count a fit of this run holds
  const FitDisplayData* fit = nullptr;         // mode 2 only
};

// Mode 0 writes leftEdge and rightEdge (indexes of the region's first and last point); mode 0
// may end the program (throws records::StopProgram at the exit key).
void PlotView(PlotContext& context, const float* x, const float* y, int first, int last, int& leftEdge,
              int& rightEdge, int mode);

}  // namespace plot
