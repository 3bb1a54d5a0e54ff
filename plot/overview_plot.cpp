/*
 * Collects the outcome of a run region by region and draws it as one picture. The Note functions
 * append to the OverviewPicture, whose arrays are used from index 1 and stop filling at their
 * capacity; they touch no device. DrawOverview then opens the device, lets FrameOf derive the
 * vertical layout from the intensities and the largest difference, and paints in layers, later
 * ones covering earlier ones. The Draw helpers place their parts by that one frame and need the
 * device open, so they run between cpgbeg and cpgend.
 */
#include "plot/overview_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/pgplot_library.h"
#include "records/fatal_input_error.h"

namespace plot {
namespace {

// Heights of the bands below and above the pattern, as fractions of its intensity range R.
constexpr float kTickTopFraction = 0.02f;
// For a base of 0 and R of 1000, ticks run from -20 down to -70 and their numbers start at -80,
// clear of the difference band, whose top is at -160.
constexpr float kTickBottomFraction = 0.07f;
constexpr float kCompanionTickFraction = 0.4f;  // a companion's tick: the upper 40 % of a line's
constexpr float kNumberGapFraction = 0.01f;
constexpr float kDifferenceGapFraction = 0.16f;  // from the pattern's base to the difference band's top
// The bar lies between the highest intensity (1.0 R above the base) and the frame's top at 1.12 R,
// so it covers no data.
constexpr float kLeftOutBarLowFraction = 1.04f;
constexpr float kLeftOutBarHighFraction = 1.09f;
constexpr float kTopFraction = 1.12f;
// The difference band spans at least this fraction of R, so that a perfect fit still shows its line.
constexpr float kMinDifferenceFraction = 0.02f;
constexpr float kNumberHeight = 0.5f;
constexpr float kLegendHeight = 0.6f;
constexpr float kNormalHeight = 1.0f;
constexpr float kOrangeRed = 1.0f, kOrangeGreen = 0.55f, kOrangeBlue = 0.0f;
constexpr int kForeground = 1;
constexpr int kZeroLineColour = 15;  // light grey
constexpr int kSolidFill = 1;

// Where the picture's parts stand, in world coordinates.
struct OverviewFrame {
  // All levels are in the pattern's intensity units, so the difference curve is drawn at the same
  // scale as the pattern, only shifted to differenceZero.
  float xMinDeg = 0.0f;
  float xMaxDeg = 0.0f;
  float base = 0.0f;            // the pattern's lowest level (0, or a negative intensity)
  float range = 0.0f;           // R: largest intensity less the base
  float differenceZero = 0.0f;  // zero level of the difference curve
  float differenceSpan = 0.0f;  // the largest |observed - calculated|, or kMinDifferenceFraction R
  float bottom = 0.0f;
  float top = 0.0f;
};

// Finds how far the difference curve swings from zero. Left-out regions are skipped because no
// calculated values are noted for them; without an accepted region the result is 0 and FrameOf
// falls back on its minimum span.
float LargestDifference(const input::PatternStore& pattern, const OverviewPicture& picture) {
  float largest = 0.0f;
  for (int r = 1; r <= picture.regionCount; ++r) {
    const OverviewRegion& region = picture.regions[r];
    if (!region.accepted) continue;
    for (int i = region.firstPoint; i <= region.lastPoint; ++i) {
      largest = std::max(largest, std::fabs(pattern.intensity[i] - picture.calculated[i]));
    }
  }
  return largest;
}

// Lays out the picture from the top of the pattern to the bottom of the difference band. With
// intensities from 0 to 1000 and a largest difference of 50, the difference zero is 0 - 160 - 50 =
// -210, the bottom -210 - 55 = -265 and the top 1120. The pattern must hold at least one point, as
// the extremes are read through the returned pointers.
OverviewFrame FrameOf(const input::PatternStore& pattern, const OverviewPicture& picture) {
  const int n = pattern.pointCount;
  const auto* first = pattern.intensity.data() + 1;
  OverviewFrame frame;
  frame.xMinDeg = *std::min_element(pattern.twoThetaDeg.data() + 1, pattern.twoThetaDeg.data() + 1 + n);
  frame.xMaxDeg = *std::max_element(pattern.twoThetaDeg.data() + 1, pattern.twoThetaDeg.data() + 1 + n);
  // Starts at zero unless an intensity is negative: a lowest value of -50 with a highest of 950
  // gives base -50 and R 1000.
  frame.base = std::min(0.0f, *std::min_element(first, first + n));
  // The floor of 1 keeps the frame from having zero height when all intensities are 0.
  frame.range = std::max(*std::max_element(first, first + n) - frame.base, 1.0f);
  frame.differenceSpan = std::max(LargestDifference(pattern, picture), kMinDifferenceFraction * frame.range);
  frame.differenceZero = frame.base - kDifferenceGapFraction * frame.range - frame.differenceSpan;
  frame.bottom = frame.differenceZero - 1.1f * frame.differenceSpan;
  frame.top = frame.base + kTopFraction * frame.range;
  return frame;
}

std::string TrimmedTitle(const input::Text80& title) {
  std::string text(title.data(), title.size());
  // For an all-blank title the search gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void DrawLeftOutBars(const input::PatternStore& pattern, const OverviewPicture& picture,
                     const OverviewFrame& frame) {
  pgplot::cpgsci(kLeftOutColour);
  pgplot::cpgsfs(kSolidFill);
  for (int r = 1; r <= picture.regionCount; ++r) {
    const OverviewRegion& region = picture.regions[r];
    if (region.accepted) continue;
    // The library takes both x limits first, then both y limits.
    pgplot::cpgrect(pattern.twoThetaDeg[region.firstPoint], pattern.twoThetaDeg[region.lastPoint],
                    frame.base + kLeftOutBarLowFraction * frame.range,
                    frame.base + kLeftOutBarHighFraction * frame.range);
  }
}

// Draws each accepted region as its own pair of lines, so that no stroke joins two regions across
// a gap. yBuffer is scratch space, overwritten by each region, and must have room for the longest
// one. Where regions overlap, both are drawn with the later region's calculated values, the only
// ones kept.
void DrawFitsAndDifferences(const input::PatternStore& pattern, const OverviewPicture& picture,
                            const OverviewFrame& frame, PlotState& state) {
  for (int r = 1; r <= picture.regionCount; ++r) {
    const OverviewRegion& region = picture.regions[r];
    if (!region.accepted) continue;
    const int count = region.lastPoint - region.firstPoint + 1;
    const float* x = pattern.twoThetaDeg.data() + region.firstPoint;
    pgplot::cpgsci(kFitColour);
    pgplot::cpgline(count, x, picture.calculated.data() + region.firstPoint);
    for (int j = 0; j < count; ++j) {
      const int i = region.firstPoint + j;
      state.yBuffer[static_cast<std::size_t>(j)] =
          pattern.intensity[i] - picture.calculated[i] + frame.differenceZero;
    }
    pgplot::cpgsci(kDifferenceColour);
    pgplot::cpgline(count, x, state.yBuffer.data());
  }
}

void DrawTicks(const OverviewPicture& picture, const OverviewFrame& frame) {
  const float tickTop = frame.base - kTickTopFraction * frame.range;
  const float tickBottom = frame.base - kTickBottomFraction * frame.range;
  pgplot::cpgsci(kTickColour);
  pgplot::cpgsch(kNumberHeight);
  // Numbers run on through the regions in the order they were noted: after a first region with 3
  // lines, the second region's first line is number 4.
  for (int k = 1; k <= picture.lineCount; ++k) {
    const float x = picture.linePositionsDeg[k];
    pgplot::cpgmove(x, tickTop);
    pgplot::cpgdraw(x, tickBottom);
    char number[16];
    std::snprintf(number, sizeof number, "%d", k);
    // Upright along the tick, hanging below its end.
    pgplot::cpgptxt(x, tickBottom - kNumberGapFraction * frame.range, 90.0f, 1.0f, number);
  }
  // With ticks from -20 to -70 a companion's tick ends at -20 - 0.4 * 50 = -40.
  const float companionBottom = tickTop - kCompanionTickFraction * (tickTop - tickBottom);
  for (int k = 1; k <= picture.companionCount; ++k) {
    pgplot::cpgmove(picture.companionPositionsDeg[k], tickTop);
    pgplot::cpgdraw(picture.companionPositionsDeg[k], companionBottom);
  }
  pgplot::cpgsch(kNormalHeight);
}

void DrawLegend(const OverviewPicture& picture) {
  int leftOut = 0;
  for (int r = 1; r <= picture.regionCount; ++r) leftOut += picture.regions[r].accepted ? 0 : 1;
  char legend[160];
  std::snprintf(legend, sizeof legend,
                "fit: red; difference: green; lines: blue; %d region%s left out: orange", leftOut,
                leftOut == 1 ? "" : "s");
  pgplot::cpgsci(kForeground);
  pgplot::cpgsch(kLegendHeight);
  // Position 1 with justification 1 puts the legend's right end at the frame's right edge, half a
  // character height above it.
  pgplot::cpgmtxt("T", 0.5f, 1.0f, 1.0f, legend);
  pgplot::cpgsch(kNormalHeight);
}

}  // namespace

void NoteAcceptedRegion(OverviewPicture& picture, int firstPoint, int lastPoint, const float* calculated,
                        int lineCount, const float* linePositionsDeg) {
  // A region beyond the capacity is only counted; its curve and lines are dropped with it, so that
  // no tick stands without its region.
  if (picture.regionCount == kMaxOverviewRegions) {
    ++picture.regionsNotHeld;
    return;
  }
  picture.regions[++picture.regionCount] = OverviewRegion{firstPoint, lastPoint, true};
  // Shifts from the region's own numbering to the pattern's: with firstPoint 201, calculated[1]
  // goes to point 201 and calculated[5] to point 205.
  for (int i = firstPoint; i <= lastPoint; ++i) picture.calculated[i] = calculated[i - firstPoint + 1];
  // Lines past the capacity are dropped without a count, while the region and its curve stay.
  for (int k = 1; k <= lineCount && picture.lineCount < kMaxOverviewLines; ++k) {
    picture.linePositionsDeg[++picture.lineCount] = linePositionsDeg[k];
  }
}

void NoteCompanions(OverviewPicture& picture, int count, const float* positionsDeg) {
  for (int k = 1; k <= count && picture.companionCount < kMaxOverviewLines; ++k) {
    picture.companionPositionsDeg[++picture.companionCount] = positionsDeg[k];
  }
}

void NoteLeftOutRegion(OverviewPicture& picture, int firstPoint, int lastPoint) {
  if (picture.regionCount == kMaxOverviewRegions) {
    ++picture.regionsNotHeld;
    return;
  }
  picture.regions[++picture.regionCount] = OverviewRegion{firstPoint, lastPoint, false};
}

void DrawOverview(const std::string& device, const input::PatternStore& pattern,
                  const OverviewPicture& picture, PlotState& state) {
  // Tested before the device is opened, so a pattern with fewer than 2 points, which has no x
  // range to draw, leaves no output file.
  if (pattern.pointCount < 2) return;
  if (pgplot::cpgbeg(0, device.c_str(), 1, 1) <= 0) {
    throw records::FatalInputError(records::InputFault::DeviceUnavailable, device,
                                   "the plotting library cannot open it for the picture");
  }
  // Turns off the library's prompt before a new page, which could otherwise hold up the run.
  pgplot::cpgask(0);
  // The colour is set once the device is open, since colour definitions belong to the open device,
  // and before DrawLeftOutBars uses it.
  pgplot::cpgscr(kLeftOutColour, kOrangeRed, kOrangeGreen, kOrangeBlue);
  const OverviewFrame frame = FrameOf(pattern, picture);
  pgplot::cpgenv(frame.xMinDeg, frame.xMaxDeg, frame.bottom, frame.top, 0, 0);
  // In the library's text codes \g makes the next letter Greek, so the label shows 2 theta with
  // the Greek letter.
  pgplot::cpglab("2\\gh (degrees)", "Counts", TrimmedTitle(pattern.title).c_str());
  DrawLeftOutBars(pattern, picture, frame);
  pgplot::cpgsci(kZeroLineColour);
  pgplot::cpgmove(frame.xMinDeg, frame.differenceZero);
  pgplot::cpgdraw(frame.xMaxDeg, frame.differenceZero);
  pgplot::cpgsci(kForeground);
  pgplot::cpgline(pattern.pointCount, pattern.twoThetaDeg.data() + 1, pattern.intensity.data() + 1);
  DrawFitsAndDifferences(pattern, picture, frame, state);
  DrawTicks(picture, frame);
  DrawLegend(picture);
  // Closes the device, which completes the picture's file.
  pgplot::cpgend();
}

}  // namespace plot
