/*
 * Fills the peak list from the console and the cursor: MarkPeaks draws the region, asks for a
 * count, then takes one read per peak into entries 1 to count. The count is held to PeakCountLimit
 * before the loop starts, which keeps the index inside the list's arrays.
 */
#include "plot/mark_peaks.h"

#include <algorithm>
#include <string>

#include "plot/cursor_reader.h"
#include "plot/plot_devices.h"
#include "plot/plot_frame.h"

namespace plot {
namespace {

constexpr float kMiddleFactor = 0.5f;  // a peak read starts in the middle of the x range

// Asks for the number of peaks until the answer lies within 0..limit.
int AskPeakCount(records::Console& console, int limit) {
  static const records::RecordLayout kCountLayout("I10");
  for (;;) {
    console.PutRecord("$         Give number of peaks: ");
    int count = 0;
    console.Read(kCountLayout, {count});
    // An answer of 0 is accepted, and the loop in MarkPeaks then makes no read.
    if (count >= 0 && count <= limit) return count;
    console.Message("The number of peaks must lie between 0 and " + std::to_string(limit));
  }
}

}  // namespace

int PeakCountLimit(const PlotContext& context) { return std::min(context.maxPeaks, kPeakListCapacity); }

void MarkPeaks(PlotContext& context, const float* x, const float* y, int first, int last) {
  static const records::RecordLayout kMovePrompt(R"("+         Move cursor to peak ",I2)");
  const PlotFrame frame = ComputePlotFrame(x, y, nullptr, first, last, kModeMarkPeaks);
  DrawFrame(context.state, context.console, context.pattern, frame, x, y, first, last, false);

  PeakList& peaks = context.peaks;
  peaks.count = AskPeakCount(context.console, PeakCountLimit(context));
  for (int k = 1; k <= peaks.count; ++k) {
    context.console.Write(kMovePrompt, {k});
    // Start values only, which the read replaces: with x from 20 to 30 the pointer starts at 25,
    // at the top of the frame.
    peaks.positionDeg[k] = (frame.xMin + frame.xMax) * kMiddleFactor;
    peaks.height[k] = frame.yMax;
    const CursorReading reading = ReadCursor(context.state, peaks.positionDeg[k], peaks.height[k]);
    peaks.positionDeg[k] = reading.x;
    peaks.height[k] = reading.y;
  }
  CloseScreen();
}

}  // namespace plot
