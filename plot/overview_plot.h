// The picture of --plot FILE: the whole pattern with the fitted curve of every accepted region over
// it, the difference curve of those regions below, a tick and number at every line (and a short
// tick at each K-alpha-2 companion of a model that holds them), the regions
// left out marked by a bar along the top, labelled axes and the pattern's title. The driver notes
// the regions as the run goes and draws the picture once, at the end, on a file device of the
// plotting library (.png, .pdf, .svg, .ps).
#pragma once

#include <array>
#include <string>

#include "input/pattern_store.h"
#include "plot/plot_state.h"

namespace plot {

inline constexpr int kMaxOverviewRegions = 2000;
inline constexpr int kMaxOverviewLines = 4000;

// Colour indexes of the picture (the library's standard ones, and one set here).
inline constexpr int kFitColour = 2;         // red
inline constexpr int kDifferenceColour = 3;  // green
inline constexpr int kTickColour = 4;        // blue
inline constexpr int kLeftOutColour = 16;    // orange, set by the picture

struct OverviewRegion {
  int firstPoint = 0;  // indexes into the pattern
  int lastPoint = 0;
  bool accepted = false;
};

struct OverviewPicture {
  int regionCount = 0;
  int regionsNotHeld = 0;
  std::array<OverviewRegion, kMaxOverviewRegions + 1> regions{};
  int lineCount = 0;
  std::array<float, kMaxOverviewLines + 1> linePositionsDeg{};  // the ticks: refined position less zero point
  int companionCount = 0;  // K-alpha-2 companions of the lines: a short tick each, without a number
  std::array<float, kMaxOverviewLines + 1> companionPositionsDeg{};
  // The fitted curve at every point of an accepted region (a later region wins where two overlap).
  std::array<float, input::kPatternArraySize + 1> calculated{};
};

// Notes an accepted region: its points firstPoint .. lastPoint with the calculated intensity of
// each (calculated[1] at firstPoint), and the positions of its lines (linePositionsDeg[1 .. count]).
void NoteAcceptedRegion(OverviewPicture& picture, int firstPoint, int lastPoint, const float* calculated,
                        int lineCount, const float* linePositionsDeg);
// Notes the K-alpha-2 companions of an accepted region's lines (positionsDeg[1 .. count]).
void NoteCompanions(OverviewPicture& picture, int count, const float* positionsDeg);
void NoteLeftOutRegion(OverviewPicture& picture, int firstPoint, int lastPoint);

// Draws the picture on the device ("overview.png/png"). A device the library cannot open is a fatal
// error (records::InputFault::DeviceUnavailable) naming it.
void DrawOverview(const std::string& device, const input::PatternStore& pattern,
                  const OverviewPicture& picture, PlotState& state);

}  // namespace plot
