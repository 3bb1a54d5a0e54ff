// Test-only program: one region choice and one peak mark in the real window, for the window test.
// Prints the window's viewport in device pixels first (from a calibration window opened with the
// same device and frame call), then the chosen region and the marked peak:
//   VIEWPORT vx1 vx2 vy1 vy2
//   REGION left right
//   PEAKS count position height
// argv[1]: the file to record the cursor reads in.
#include <cpgplot.h>

#include <cstdio>
#include <memory>
#include <string>

#include "input/pattern_store.h"
#include "plot/plot_devices.h"
#include "plot/plot_state.h"
#include "plot/plot_view.h"
#include "records/console.h"
#include "records/fatal_input_error.h"
#include "tests/plot/window_probe_pattern.h"

namespace {

void PrintViewport() {
  cpgbeg(0, plot::kWindowDevice, 1, 1);
  cpgask(0);
  cpgenv(0.0f, 1.0f, 0.0f, 1.0f, 0, 0);
  float vx1 = 0, vx2 = 0, vy1 = 0, vy2 = 0;
  cpgqvp(3, &vx1, &vx2, &vy1, &vy2);
  cpgend();
  std::printf("VIEWPORT %.3f %.3f %.3f %.3f\n", vx1, vx2, vy1, vy2);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  auto pattern = std::make_unique<input::PatternStore>();
  plot::testing::FillProbePattern(*pattern);
  auto state = std::make_unique<plot::PlotState>();
  if (argc > 1) state->options.recordFile = argv[1];
  records::Console console;
  plot::PeakList peaks;
  plot::PlotContext context{console, *pattern, peaks, *state, 18, nullptr};
  float* x = pattern->twoThetaDeg.data();
  float* y = pattern->intensity.data();
  try {
    PrintViewport();
    int left = 0;
    int right = 0;
    plot::PlotView(context, x, y, 1, pattern->pointCount, left, right, plot::kModeInitialise);
    plot::PlotView(context, x, y, 1, pattern->pointCount, left, right, plot::kModeChooseRegion);
    console.Message("REGION " + std::to_string(left) + " " + std::to_string(right));
    plot::PlotView(context, x, y, left, right, left, right, plot::kModeMarkPeaks);
    char line[96];
    std::snprintf(line, sizeof line, "PEAKS %d %.5f %.5f", peaks.count, peaks.positionDeg[1],
                  peaks.height[1]);
    console.Message(line);
  } catch (const records::FatalInputError& error) {
    console.Message(error.report());
    console.Finish();
    return records::kExitFatalInput;
  }
  console.Finish();
  std::fflush(stdout);
  return 0;
}
