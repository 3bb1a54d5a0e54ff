// The frame limits of each mode, the edge search, and the small text helpers of the plot layer.
#include "plot/plot_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "plot/choose_region.h"
#include "plot/cursor_reader.h"
#include "plot/drawable_text.h"
#include "plot/plot_devices.h"
#include "plot/plot_view.h"

namespace plot {
namespace {

// Five points, indexed from 1 (element 0 unused and poisoned).
constexpr std::array<float, 6> kX{-99.0f, 10.0f, 10.5f, 11.0f, 11.5f, 12.0f};
// The smallest value of the five, -2, and the largest, 9, lie at different points, so a limit
// taken from the wrong end shows. Element 0 would pull a minimum down to -99 if a scan started
// there.
constexpr std::array<float, 6> kY{-99.0f, 4.0f, -2.0f, 9.0f, 6.0f, 3.0f};
// Against kY the differences at points 1 to 5 are 1, 0, 2, 0.5 and 0.
constexpr std::array<float, 6> kObserved{-99.0f, 5.0f, -2.0f, 7.0f, 6.5f, 3.0f};

TEST(ComputePlotFrame, ChooseRegionStartsAtZeroEvenBelowNegativeIntensities) {
  // The stretch reaches down to -2 at point 2, yet in this mode the bottom is fixed at 0 and that
  // point falls below the frame.
  const PlotFrame frame = ComputePlotFrame(kX.data(), kY.data(), nullptr, 1, 5, kModeChooseRegion);
  EXPECT_FLOAT_EQ(frame.xMin, 10.0f);
  EXPECT_FLOAT_EQ(frame.xMax, 12.0f);
  EXPECT_FLOAT_EQ(frame.yMax, 9.0f);
  EXPECT_FLOAT_EQ(frame.yLower, 0.0f);
  // The top leaves a tenth of the largest intensity as headroom, here 9.9.
  EXPECT_FLOAT_EQ(frame.yTop(), 1.1f * 9.0f);
}

TEST(ComputePlotFrame, MarkPeaksStartsAtTheSmallestIntensityOfTheStretch) {
  // Points 3 to 5 hold 9, 6 and 3. The -2 of point 2 lies outside the stretch and must not lower
  // the bottom.
  const PlotFrame frame = ComputePlotFrame(kX.data(), kY.data(), nullptr, 3, 5, kModeMarkPeaks);
  EXPECT_FLOAT_EQ(frame.xMin, 11.0f);
  EXPECT_FLOAT_EQ(frame.xMax, 12.0f);
  EXPECT_FLOAT_EQ(frame.yLower, 3.0f);
  EXPECT_FLOAT_EQ(frame.yTop(), 1.1f * 9.0f);
}

TEST(ComputePlotFrame, ShowFitLeavesThreeLargestDifferencesBelowTheSmallestValue) {
  const PlotFrame frame = ComputePlotFrame(kX.data(), kY.data(), kObserved.data(), 1, 5, kModeShowFit);
  EXPECT_FLOAT_EQ(frame.largestDifference, 2.0f);  // point 3: |9 - 7|
  EXPECT_FLOAT_EQ(frame.yBase, -2.0f);
  // The bottom works out at -8, which leaves a band six units high under the smallest value for
  // the difference curve.
  EXPECT_FLOAT_EQ(frame.yLower, -2.0f - 3.0f * 2.0f);
  EXPECT_FLOAT_EQ(frame.yMax, 9.0f);
}

TEST(ComputePlotFrame, PerfectFitPutsTheBottomAtTheSmallestValue) {
  const PlotFrame frame = ComputePlotFrame(kX.data(), kY.data(), kY.data(), 1, 5, kModeShowFit);
  EXPECT_FLOAT_EQ(frame.largestDifference, 0.0f);
  EXPECT_FLOAT_EQ(frame.yLower, frame.yBase);
}

TEST(ComputePlotFrame, AllNegativeIntensitiesKeepTheTopAtZero) {
  // The largest intensity is searched upwards from 0, so -5 and -1 never replace it, and a tenth
  // more of 0 is still 0.
  const std::array<float, 3> y{0.0f, -5.0f, -1.0f};
  const PlotFrame frame = ComputePlotFrame(kX.data(), y.data(), nullptr, 1, 2, kModeMarkPeaks);
  EXPECT_FLOAT_EQ(frame.yMax, 0.0f);
  EXPECT_FLOAT_EQ(frame.yTop(), 0.0f);
  EXPECT_FLOAT_EQ(frame.yLower, -5.0f);
}

TEST(ComputePlotFrame, EmptyStretchKeepsTheStartingValues) {
  // With first past last no point is visited. The maxima stay at 0 and the minima at values so
  // large that a first real point would replace them, so xMin ends up above xMax.
  const PlotFrame frame = ComputePlotFrame(kX.data(), kY.data(), nullptr, 4, 3, kModeMarkPeaks);
  EXPECT_FLOAT_EQ(frame.xMax, 0.0f);
  EXPECT_FLOAT_EQ(frame.xMin, 1.0e6f);
  EXPECT_FLOAT_EQ(frame.yMax, 0.0f);
  EXPECT_FLOAT_EQ(frame.yLower, 1.0e30f);
}

// The stretch searched is first to last. An expected edge of 0 means that no point of the stretch
// reaches the chosen x.
struct EdgeCase {
  const char* name;
  int first;
  int last;
  float leftDeg;
  float rightDeg;
  int expectedLeft;
  int expectedRight;
};

TEST(FindRegionEdges, EachEdgeIsTheFirstPointAtOrBeyondTheChosenX) {
  // In the first case 10.2 leads to 10.5 at point 2 and 11.7 to 12.0 at point 5. With the stretch
  // ending at point 4 (11.5), the same 11.7 finds nothing and gives 0. The two searches are
  // independent, so a right edge may come out before the left one, as 4 and 2 do.
  const EdgeCase cases[] = {
      {"between points", 1, 5, 10.2f, 11.7f, 2, 5},     {"exactly on points", 1, 5, 10.5f, 11.5f, 2, 4},
      {"left of the stretch", 2, 5, 0.0f, 11.0f, 2, 3}, {"beyond the stretch", 1, 4, 10.0f, 11.7f, 1, 0},
      {"right left of left", 1, 5, 11.2f, 10.2f, 4, 2},
  };
  for (const EdgeCase& c : cases) {
    const RegionEdges edges = FindRegionEdges(kX.data(), c.first, c.last, c.leftDeg, c.rightDeg);
    EXPECT_EQ(edges.left, c.expectedLeft) << c.name;
    EXPECT_EQ(edges.right, c.expectedRight) << c.name;
  }
}

TEST(RegionProblem, RefusesWhatNoFitOrZoomCanUse) {
  // An empty text means the region can be used. The second argument is true when the region is
  // wanted for a zoom.
  EXPECT_TRUE(RegionProblem({3, 8}, false).empty());
  EXPECT_TRUE(RegionProblem({1, 999}, false).empty());
  EXPECT_TRUE(RegionProblem({1, 1000}, true).empty()) << "a zoom may show more points than a fit holds";
  EXPECT_NE(RegionProblem({0, 0}, false).find("beyond"), std::string_view::npos);
  // An edge of 0 has to be tested before the order of the edges, or this pair would be reported as
  // reversed.
  EXPECT_NE(RegionProblem({3, 0}, true).find("beyond"), std::string_view::npos);
  EXPECT_NE(RegionProblem({5, 4}, false).find("left of the left edge"), std::string_view::npos);
  EXPECT_NE(RegionProblem({5, 5}, false).find("at least 2 points"), std::string_view::npos);
  EXPECT_NE(RegionProblem({5, 5}, true).find("at least 2 points"), std::string_view::npos);
  // Both ends count, so 1 to 1000 is one point more than a fit holds.
  EXPECT_NE(RegionProblem({1, 1000}, false).find("at most 999"), std::string_view::npos);
}

TEST(NumberedDeviceName, NumbersFileDevicesOnly) {
  // The pass number goes in before the extension, or at the end of the name when there is none.
  // The dot in "run.d" belongs to a directory and does not count as an extension. A bare type such
  // as "/png" has no name to number, and the window type is recognised in either case.
  const struct {
    const char* device;
    int pass;
    const char* expected;
  } cases[] = {
      {"screens.png/png", 1, "screens-0001.png/png"},
      {"shots/screens.png/png", 12, "shots/screens-0012.png/png"},
      {"run.d/screen/png", 2, "run.d/screen-0002/png"},
      {"fig.svg", 3, "fig-0003.svg"},
      {"/null", 4, "/null"},
      {"/png", 4, "/png"},
      {"stepfit/xw", 5, "stepfit/xw"},
      {"mine/XW", 5, "mine/XW"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberedDeviceName(c.device, c.pass), c.expected) << c.device;
}

TEST(ScreenDeviceName, WindowUnlessScriptedOrGiven) {
  // The options build up through the test: a cursor file replaces the window by the null device,
  // and a device given by name wins over both.
  PlotDeviceOptions options;
  EXPECT_EQ(ScreenDeviceName(options), "stepfit/xw");
  options.cursorFile = "picks.txt";
  EXPECT_EQ(ScreenDeviceName(options), "/null");
  options.screenDevice = "s.png/png";
  EXPECT_EQ(ScreenDeviceName(options), "s.png/png");
}

TEST(ParseCursorLine, ReadsTwoNumbersAndOneKey) {
  CursorReading reading;
  ASSERT_TRUE(ParseCursorLine("12.5 -3e2 X\n", reading));
  EXPECT_FLOAT_EQ(reading.x, 12.5f);
  EXPECT_FLOAT_EQ(reading.y, -300.0f);
  EXPECT_EQ(reading.key, 'X');
  ASSERT_TRUE(ParseCursorLine("  1\t2  e  ", reading));
  EXPECT_EQ(reading.key, 'e');
  // Too few fields, a number that does not parse, a key longer than one character and a surplus
  // field are all refused.
  for (const char* bad : {"", "1", "1 2", "1 2 ab", "a 2 X", "1 b X", "1 2 X Y"}) {
    EXPECT_FALSE(ParseCursorLine(bad, reading)) << '"' << bad << '"';
  }
}

TEST(DrawableText, DropsTrailingBlanksOnly) {
  EXPECT_EQ(DrawableText("  1          ").view(), "  1");
  EXPECT_EQ(DrawableText("a  b").view(), "a  b");
  EXPECT_EQ(DrawableText("    ").view(), "");
  // The C string must end at the cut as well, since it carries no length.
  EXPECT_STREQ(DrawableText("POS.         ").c_str(), "POS.");
}

}  // namespace
}  // namespace plot
