#include "plot/show_fit.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "plot/cursor_reader.h"
#include "plot/drawable_text.h"
#include "plot/mark_peaks.h"
#include "plot/pgplot_library.h"
#include "plot/plot_devices.h"
#include "plot/plot_frame.h"
#include "plot/results_table.h"
#include "records/fatal_input_error.h"
#include "refine/parameter_file.h"

namespace plot {
namespace {

constexpr int kObservedMarker = 43;             // the plus sign
constexpr float kDifferenceZeroFactor = 1.8f;   // difference zero level 1.8 D below the smallest value
constexpr float kTickTopFraction = 0.015f;      // tick ends above and below the smallest calculated
constexpr float kTickBottomFraction = 0.035f;   // value, as fractions of y maximum - window bottom
constexpr float kCompanionTickFraction = 0.4f;  // a companion's tick: the upper 40 % of a line's
constexpr float kTextHeight = 0.75f;
constexpr float kNormalHeight = 1.0f;
constexpr float kLeftJustified = 0.0f;
constexpr float kRightJustified = 1.0f;
constexpr float kHorizontal = 0.0f;
constexpr float kFootnoteDisplacement = 5.0f;  // character heights below the viewport
constexpr float kFootnoteCoordinate = -0.05f;  // 5 % of the viewport width left of its left edge
constexpr float kMiddleFactor = 0.5f;          // an added peak starts in the middle of the x range

void DrawObservedMarkers(PlotState& state, const float* x, const float* observed, int first, int last) {
  const int count = CopyToWorkBuffers(state, x, observed, first, last);
  pgplot::cpgpt(count, state.xBuffer.data(), state.yBuffer.data(), kObservedMarker);
}

void DrawDifferenceCurve(PlotState& state, const PlotFrame& frame, const float* x, const float* y,
                         const float* observed, int first, int last) {
  const int count = CopyToWorkBuffers(state, x, observed, first, last);
  const float zeroLevel = kDifferenceZeroFactor * frame.largestDifference;
  for (int k = 0; k < count; ++k) {
    state.yBuffer[k] = (observed[first + k] - y[first + k]) - zeroLevel + frame.yBase;
  }
  pgplot::cpgline(count, state.xBuffer.data(), state.yBuffer.data());
}

void DrawPeakTicks(const PlotFrame& frame, const float* tickPositionsDeg, int peakCount) {
  const float range = frame.yMax - frame.yLower;
  for (int k = 1; k <= peakCount; ++k) {
    pgplot::cpgmove(tickPositionsDeg[k], frame.yBase + kTickTopFraction * range);
    pgplot::cpgdraw(tickPositionsDeg[k], frame.yBase - kTickBottomFraction * range);
  }
}

// K-alpha-2 companions: short ticks from the top of the line ticks down.
void DrawCompanionTicks(const PlotFrame& frame, const FitDisplayData& fit) {
  if (fit.companionTickPositionsDeg == nullptr) return;
  const float range = frame.yMax - frame.yLower;
  const float top = frame.yBase + kTickTopFraction * range;
  const float length = kCompanionTickFraction * (kTickTopFraction + kTickBottomFraction) * range;
  for (int k = 1; k <= fit.companionCount; ++k) {
    pgplot::cpgmove(fit.companionTickPositionsDeg[k], top);
    pgplot::cpgdraw(fit.companionTickPositionsDeg[k], top - length);
  }
}

void DrawTableLine(const TableLayout& layout, float y, const TableLine& line) {
  pgplot::cpgtext(layout.columnX[1], y, DrawableText(LineText(line)).c_str());
}

void DrawResultsTable(const ResultsTable& table, const TableLayout& layout) {
  float y = layout.startY;
  for (int i = 1; i <= kTableHeaderLines; ++i) {
    y -= layout.lineStep;
    DrawTableLine(layout, y, table.header[i]);
  }
  for (int r = 1; r <= table.rowCount; ++r) {
    y -= layout.lineStep;
    for (int c = 1; c <= kTableColumns; ++c) {
      const float justification = c == 1 ? kLeftJustified : kRightJustified;
      pgplot::cpgptxt(layout.columnX[c], y, kHorizontal, justification,
                      DrawableText(CellText(table.rows[r][c])).c_str());
    }
  }
  for (int i = 1; i <= table.asymmetryLineCount; ++i) {
    y -= layout.lineStep;
    DrawTableLine(layout, y, table.asymmetry[i]);
  }
}

// Reads the parameter file and draws the table; a file that cannot be read leaves the table out
// and says so, so that the hardcopy is still made.
void DrawResultsTableFromFile(PlotContext& context, const PlotFrame& frame) {
  const FitDisplayData& fit = *context.fit;
  if (fit.parameterCount < 1 || fit.parameterCount > profile::kMaxParameters) {
    context.console.Message("The results table is left out: the fit has no parameter count to read");
    return;
  }
  if (!fit.parameterFileHoldsFit) {
    context.console.Message(
        "The results table is left out: the parameter file holds a later run whose results were not taken");
    return;
  }
  refine::ParameterFileContents contents;
  try {
    refine::ReadParameterFile(fit.parameterCount, 0, contents);
  } catch (const records::FatalInputError& error) {
    context.console.Message("The results table is left out: " + error.report());
    return;
  }
  DrawResultsTable(BuildResultsTable(contents, fit.peakCount, fit), ComputeTableLayout(frame));
}

void DrawHardcopyEnd(const input::PatternStore& pattern) {
  pgplot::cpgiden();
  pgplot::cpgsch(kTextHeight);
  const DrawableText fileName(std::string_view(pattern.fileName.data(), pattern.fileName.size()));
  pgplot::cpgmtxt("B", kFootnoteDisplacement, kFootnoteCoordinate, kLeftJustified, fileName.c_str());
  pgplot::cpgsch(kNormalHeight);
}

// Adds one peak read with the cursor, started in the middle of the x range at the largest
// calculated value; a full list is reported instead.
void AddPeak(PlotContext& context, const PlotFrame& frame, bool& listFull) {
  PeakList& peaks = context.peaks;
  if (peaks.count >= PeakCountLimit(context)) {
    listFull = true;
    return;
  }
  const int k = peaks.count + 1;
  peaks.positionDeg[k] = (frame.xMin + frame.xMax) * kMiddleFactor;
  peaks.height[k] = frame.yMax;
  const CursorReading reading = ReadCursor(context.state, peaks.positionDeg[k], peaks.height[k]);
  peaks.positionDeg[k] = reading.x;
  peaks.height[k] = reading.y;
  peaks.count = k;
}

const FitDisplayData& CheckedFitData(const PlotContext& context) {
  if (context.fit == nullptr || context.fit->observed == nullptr ||
      context.fit->tickPositionsDeg == nullptr) {
    throw std::invalid_argument("PlotView mode 2 needs the fit display data");
  }
  return *context.fit;
}

// Opens the pass's device and draws the fit on it: the calculated curve, the observed points, the
// difference curve and the ticks, and on a hardcopy the results table.
PlotFrame DrawFitPass(PlotContext& context, const float* x, const float* y, int first, int last,
                      bool hardcopyPass) {
  const FitDisplayData& fit = *context.fit;
  const PlotFrame frame = ComputePlotFrame(x, y, fit.observed, first, last, kModeShowFit);
  DrawFrame(context.state, context.console, context.pattern, frame, x, y, first, last, hardcopyPass);
  DrawObservedMarkers(context.state, x, fit.observed, first, last);
  DrawDifferenceCurve(context.state, frame, x, y, fit.observed, first, last);
  DrawPeakTicks(frame, fit.tickPositionsDeg, fit.peakCount);
  DrawCompanionTicks(frame, fit);
  pgplot::cpgsch(kTextHeight);
  if (hardcopyPass) DrawResultsTableFromFile(context, frame);
  pgplot::cpgsch(kNormalHeight);
  return frame;
}

}  // namespace

void DrawFitOnScreen(PlotContext& context, const float* x, const float* y, int first, int last) {
  CheckedFitData(context);
  DrawFitPass(context, x, y, first, last, false);
  CloseScreen();
}

void ShowFit(PlotContext& context, const float* x, const float* y, int first, int last) {
  CheckedFitData(context);
  records::Console& console = context.console;
  bool hardcopyPass = false;
  for (;;) {
    const PlotFrame frame = DrawFitPass(context, x, y, first, last, hardcopyPass);
    if (hardcopyPass) {
      DrawHardcopyEnd(context.pattern);
      CloseHardcopy();
      return;
    }
    if (console.AskYesDefaultNo("$  Repeat this plot on hardcopy (Y,<N>)?  ")) {
      hardcopyPass = true;
      CloseScreen();
      console.Clear();
      continue;
    }
    bool listFull = false;
    if (console.AskYesDefaultNo("$  Add another line (Y,<N>)?  ")) AddPeak(context, frame, listFull);
    CloseScreen();
    console.Clear();
    if (listFull) {
      console.Message("No line added: a fit holds at most " + std::to_string(PeakCountLimit(context)) +
                      " peaks");
    }
    return;
  }
}

}  // namespace plot
