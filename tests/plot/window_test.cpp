// The real window under a virtual X server (Xvfb), driven with xdotool: two edges, a zoom, two
// more edges, then one peak. Checks where each read starts the pointer, the returned indexes and
// position, and the recording of the reads. Skipped only where Xvfb or xdotool cannot be run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plot/plot_frame.h"
#include "plot/plot_view.h"
#include "tests/plot/window_probe_pattern.h"
#include "tests/support/child_process.h"
#include "tests/support/virtual_display.h"

#ifndef STEPFIT_WINDOW_PROBE
#error "STEPFIT_WINDOW_PROBE must name the probe program"
#endif

namespace plot {
namespace {

using namespace std::chrono_literals;

constexpr auto kStepTimeout = 15s;
// Display numbers of this test's own, so that it never races the window session for one.
constexpr int kLowestDisplayNumber = 90;
constexpr int kEndDisplayNumber = 400;

struct Viewport {
  float vx1 = 0, vx2 = 0, vy1 = 0, vy2 = 0;
};

// World coordinates of a pass to window pixels (y from the top of the window).
struct PixelMap {
  Viewport viewport;
  PlotFrame frame;
  int windowHeight = 0;
  double Px(float x) const {
    return viewport.vx1 + (x - frame.xMin) * (viewport.vx2 - viewport.vx1) / (frame.xMax - frame.xMin);
  }
  double Py(float y) const {
    return windowHeight - (viewport.vy1 + (y - frame.yLower) * (viewport.vy2 - viewport.vy1) /
                                              (frame.yTop() - frame.yLower));
  }
  float WorldX(double px) const {
    return frame.xMin + static_cast<float>((px - viewport.vx1) * (frame.xMax - frame.xMin) /
                                           (viewport.vx2 - viewport.vx1));
  }
  float WorldY(double py) const {
    return frame.yLower + static_cast<float>((windowHeight - py - viewport.vy1) *
                                             (frame.yTop() - frame.yLower) / (viewport.vy2 - viewport.vy1));
  }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::WindowToolsInstalled()) {
      GTEST_SKIP() << "Xvfb, xdotool or xdpyinfo is not installed: the window test cannot run here";
    }
    if (!display_.Start(kLowestDisplayNumber, kEndDisplayNumber)) {
      GTEST_SKIP() << "Xvfb could not be started: the window test cannot run here";
    }
    setenv("DISPLAY", display_.name().c_str(), 1);
    pattern_ = std::make_unique<input::PatternStore>();
    testing::FillProbePattern(*pattern_);
    directory_ = std::filesystem::temp_directory_path() / ("stepfit-window-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }

  PlotFrame Frame(int first, int last, int mode) const {
    return ComputePlotFrame(pattern_->twoThetaDeg.data(), pattern_->intensity.data(), nullptr, first, last,
                            mode);
  }
  // The probe's window of the current pass, once it waits for a read.
  void FindWindow() { window_ = support::FindStepfitWindow(); }
  // Pointer position in window pixels.
  std::pair<int, int> Pointer() {
    const auto [x, y] = support::PointerOnScreen();
    return {x - window_.x, y - window_.y};
  }
  void ExpectPointerAt(const PixelMap& map, float x, float y, const char* what) {
    std::this_thread::sleep_for(150ms);  // the warp happens as the read begins
    const auto [px, py] = Pointer();
    EXPECT_NEAR(px, map.Px(x), 2.0) << what << ": pointer x";
    EXPECT_NEAR(py, map.Py(y), 2.0) << what << ": pointer y";
  }
  // Moves the pointer onto (x, y) and presses key there; returns the world point of that pixel.
  std::pair<float, float> Press(const PixelMap& map, float x, float y, const std::string& key) {
    const long px = std::lround(map.Px(x));
    const long py = std::lround(map.Py(y));
    support::MovePointerAndPress(window_.id, px, py, key);
    return {map.WorldX(static_cast<double>(px)), map.WorldY(static_cast<double>(py))};
  }
  PixelMap Map(const PlotFrame& frame) {
    FindWindow();
    return PixelMap{viewport_, frame, window_.height};
  }

  support::VirtualDisplay display_;
  std::unique_ptr<input::PatternStore> pattern_;
  std::filesystem::path directory_;
  Viewport viewport_;
  support::WindowPlace window_;
};

TEST_F(WindowTest, EdgesZoomAndPeakPickedInTheWindow) {
  const std::string recordFile = (directory_ / "reads.txt").string();
  support::PipedProcess probe({STEPFIT_WINDOW_PROBE, recordFile}, kStepTimeout);
  ASSERT_TRUE(probe.WaitFor("VIEWPORT ")) << probe.output();
  std::istringstream(probe.RestOfLine()) >> viewport_.vx1 >> viewport_.vx2 >> viewport_.vy1 >> viewport_.vy2;
  ASSERT_GT(viewport_.vx2, viewport_.vx1);

  // Pass 1: the whole pattern (points 1..41, 10..20 degrees) from zero intensity up.
  ASSERT_TRUE(probe.WaitFor("Select the left edge")) << probe.output();
  PixelMap map = Map(Frame(1, testing::kProbePoints, kModeChooseRegion));
  const auto firstLeft = Press(map, 11.1f, 100.0f, "a");  // point 6 (11.25) is the first at or beyond
  ASSERT_TRUE(probe.WaitFor("Select the right edge")) << probe.output();
  std::this_thread::sleep_for(100ms);
  const auto firstRight = Press(map, 15.9f, 120.0f, "x");  // zoom on points 6..25 (11.25 .. 16.0)

  // Pass 2: the zoomed stretch; the left-edge read starts at the last left pick, at the height of
  // the stretch's first point.
  ASSERT_TRUE(probe.WaitFor("Select the left edge")) << probe.output();
  map = Map(Frame(6, 25, kModeChooseRegion));
  ExpectPointerAt(map, firstLeft.first, pattern_->intensity[6], "zoomed left-edge read");
  const auto secondLeft = Press(map, 11.9f, 200.0f, "a");  // point 9 (12.0)
  ASSERT_TRUE(probe.WaitFor("Select the right edge")) << probe.output();
  // The right-edge read starts at the last right pick, at the height of this left pick.
  ExpectPointerAt(map, firstRight.first, secondLeft.second, "right-edge read");
  Press(map, 13.9f, 150.0f, "a");  // point 17 (14.0)

  ASSERT_TRUE(probe.WaitFor("REGION ")) << probe.output();
  EXPECT_EQ(probe.RestOfLine(), "9 17");

  // Mode 1 on points 9..17: the peak read starts in the middle of the range at the largest intensity.
  ASSERT_TRUE(probe.WaitFor("Give number of peaks: ")) << probe.output();
  probe.Write("1\n");
  ASSERT_TRUE(probe.WaitFor("Move cursor to peak  1")) << probe.output();
  const PlotFrame peakFrame = Frame(9, 17, kModeMarkPeaks);
  map = Map(peakFrame);
  ExpectPointerAt(map, 13.0f, peakFrame.yMax, "peak read");
  const auto peak = Press(map, 13.2f, 250.0f, "a");

  ASSERT_TRUE(probe.WaitFor("PEAKS ")) << probe.output();
  int count = 0;
  float position = 0, height = 0;
  std::istringstream(probe.RestOfLine()) >> count >> position >> height;
  EXPECT_EQ(count, 1);
  EXPECT_NEAR(position, peak.first, 0.01f);
  EXPECT_NEAR(height, peak.second, 0.01f * (peakFrame.yTop() - peakFrame.yLower));
  EXPECT_EQ(probe.WaitForExit(), 0) << probe.output();

  // Five reads were made in the window, each recorded as "x y key".
  std::ifstream recording(recordFile);
  std::vector<std::string> lines;
  for (std::string line; std::getline(recording, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].back(), 'x');
  EXPECT_EQ(lines[4].back(), 'a');
}

}  // namespace
}  // namespace plot
