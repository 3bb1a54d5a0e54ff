/*
 * Sends each call to the one handler for its mode. Only the region choice receives the edge
 * references, so the other modes leave them untouched, and an unknown mode throws instead of being
 * ignored.
 */
#include "plot/plot_view.h"

#include <stdexcept>
#include <string>

#include "plot/choose_region.h"
#include "plot/mark_peaks.h"
#include "plot/plot_devices.h"
#include "plot/show_fit.h"

namespace plot {

void PlotView(PlotContext& context, const float* x, const float* y, int first, int last, int& leftEdge,
              int& rightEdge, int mode) {
  switch (mode) {
    case kModeInitialise:
      InitDevices(context.state);
      return;
    case kModeChooseRegion:
      ChooseRegion(context, x, y, first, last, leftEdge, rightEdge);
      return;
    case kModeMarkPeaks:
      MarkPeaks(context, x, y, first, last);
      return;
    case kModeShowFit:
      ShowFit(context, x, y, first, last);
      return;
  }
  throw std::invalid_argument("PlotView: unknown mode " + std::to_string(mode));
}

}  // namespace plot
