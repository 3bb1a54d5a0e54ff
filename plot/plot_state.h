// State of the plotting subsystem that lives for the whole run: the device choices of the command
// line, the cursor script or recording, the edge starts of the region choice, and the work buffers.
// The driver creates one PlotState, sets its options, and passes it to every PlotView call.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "input/pattern_store.h"

namespace plot {

// Command-line choices for headless and scripted use; empty strings mean "not given".
struct PlotDeviceOptions {
  std::string cursorFile;    // --cursor FILE: cursor reads come from FILE, one "x y key" per line
  std::string screenDevice;  // --screen DEVICE: device of screen passes (default: the window)
  std::string recordFile;    // --record FILE: append every cursor read to FILE
};

// Each work buffer holds a whole pattern (the pattern store's point capacity).
inline constexpr int kWorkBufferSize = input::kMaxPatternPoints;

struct PlotState {
  PlotState() = default;
  ~PlotState();
  PlotState(const PlotState&) = delete;
  PlotState& operator=(const PlotState&) = delete;

  PlotDeviceOptions options;

  // Where the next left-edge and right-edge reads start the cursor (two-theta, degrees).
  float leftEdgeStartDeg = 0.0f;
  float rightEdgeStartDeg = 0.0f;

  // Every curve is copied here, from element 0 on, before it goes to the library.
  std::array<float, kWorkBufferSize> xBuffer{};
  std::array<float, kWorkBufferSize> yBuffer{};

  std::FILE* cursorScript = nullptr;  // open --cursor file
  int cursorScriptLine = 0;           // lines of it read so far
  std::FILE* recording = nullptr;     // open --record file (append)
  int screenPassCount = 0;            // screen passes opened so far; numbers the picture files
};

}  // namespace plot
