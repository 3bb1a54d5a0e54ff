// One cursor read: a position in world coordinates and the key pressed there. The read comes from
// the --cursor script when one is given (one "x y key" line per read), otherwise from the screen
// device, which starts the pointer at the given position. Window reads are appended to the
// --record file in the script's form, so that a session can be replayed.
#pragma once

#include "plot/plot_state.h"

namespace plot {

struct CursorReading {
  float x = 0.0f;
  float y = 0.0f;
  char key = ' ';
};

// Reads the cursor starting at (startX, startY). A script line that cannot be read, a read past the
// end of the script, or a screen device without a cursor is a fatal input error.
CursorReading ReadCursor(PlotState& state, float startX, float startY);

// Parses one script line "x y key"; false when it does not hold two numbers and a key.
bool ParseCursorLine(const char* line, CursorReading& reading);

}  // namespace plot
