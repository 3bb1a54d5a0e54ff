// State of the plotting subsystem that lives for the whole run: the device choices of the command
// line, the cursor script or recording, the edge starts of the region choice, and the work buffers.
// (Owned by the plotting subsystem; fields beyond the options are added there.)
#pragma once

#include <string>

namespace plot {

// Command-line choices for headless and scripted use; empty strings mean "not given".
struct PlotDeviceOptions {
  std::string cursorFile;    // --cursor FILE: cursor reads come from FILE, one "x y key" per line
  std::string screenDevice;  // --screen DEVICE: device of screen passes (default: the window)
  std::string recordFile;    // --record FILE: append every cursor read to FILE
};

struct PlotState;

}  // namespace plot
