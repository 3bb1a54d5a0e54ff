// One whole session in the real window under a virtual X server (Xvfb), driven with xdotool: the
// region's edges and two peaks picked with the pointer, the series of runs and the fit display,
// then the exit key at the next region choice. Skipped only where Xvfb or xdotool cannot be run.
#include <cpgplot.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/run_stepfit.h"
#include "tests/support/virtual_display.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kStepTimeout = 20s;
// Display numbers of this test's own, so that it never races the plot window test for one.
constexpr int kLowestDisplayNumber = 400;
constexpr int kEndDisplayNumber = 700;

// The standard viewport of a window pass in device pixels (from the bottom of the window), as the
// library places it for any window limits.
struct Viewport {
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};
// Measured in a child process that ends with _exit: the library's font caches are never freed,
// and a leak check at the end of this process would report them.
bool MeasureViewport(Viewport& viewport) {
  int channel[2];
  if (pipe(channel) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    Viewport measured;
    if (cpgbeg(0, "/xw", 1, 1) > 0) {
      cpgask(0);
      cpgenv(0.0f, 1.0f, 0.0f, 1.0f, 0, 0);
      cpgqvp(3, &measured.x1, &measured.x2, &measured.y1, &measured.y2);
      cpgend();
    }
    const ssize_t written = write(channel[1], &measured, sizeof measured);
    _exit(written == static_cast<ssize_t>(sizeof measured) ? 0 : 1);
  }
  close(channel[1]);
  const ssize_t got = read(channel[0], &viewport, sizeof viewport);
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return got == static_cast<ssize_t>(sizeof viewport) && viewport.x2 > viewport.x1 &&
         viewport.y2 > viewport.y1;
}

// World window of a pass: the stretch's x range, y from the bottom given up to 1.1 times its top.
struct World {
  float xMin, xMax, yBottom, yMax;
};

class WindowSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::WindowToolsInstalled()) {
      GTEST_SKIP() << "Xvfb, xdotool or xdpyinfo is not installed: the window session cannot run here";
    }
    if (!display_.Start(kLowestDisplayNumber, kEndDisplayNumber)) {
      GTEST_SKIP() << "Xvfb could not be started: the window session cannot run here";
    }
    setenv("DISPLAY", display_.name().c_str(), 1);
    ASSERT_TRUE(MeasureViewport(viewport_));
  }

  // Moves the pointer onto world (x, y) of the pass and presses the key there.
  void Press(const World& world, float x, float y, const std::string& key) {
    const support::WindowPlace window = support::FindStepfitWindow();
    const double px =
        viewport_.x1 + (x - world.xMin) * (viewport_.x2 - viewport_.x1) / (world.xMax - world.xMin);
    const double top = 1.1 * world.yMax;
    const double py = window.height - (viewport_.y1 + (y - world.yBottom) * (viewport_.y2 - viewport_.y1) /
                                                          (top - world.yBottom));
    support::MovePointerAndPress(window.id, std::lround(px), std::lround(py), key);
  }

  support::VirtualDisplay display_;
  Viewport viewport_;
};

TEST_F(WindowSessionTest, FromTheFirstPickToTheExitKey) {
  const sessiontest::SyntheticPattern pattern = sessiontest::OverlappingPair();
  support::ScratchDirectory directory;
  const std::string text = sessiontest::KorbetFileWithEsds(pattern);
  directory.WriteFile("pattern.dat", text);

  // The frames of the passes, from the pattern as the file holds it.
  std::vector<float> x, y;
  const std::vector<std::string> lines = sessiontest::Lines(text);
  for (std::size_t r = 2; r + 1 < lines.size(); r += 2) {
    for (std::size_t f = 0; f < 10; ++f) {
      y.push_back(std::strtof(lines[r].substr(8 * f, 8).c_str(), nullptr));
      x.push_back(static_cast<float>(pattern.firstDeg + static_cast<double>(x.size()) * pattern.stepDeg));
    }
  }
  const World whole{x.front(), x.back(), 0.0f, *std::max_element(y.begin(), y.end())};
  // The region 29.5 .. 30.8 degrees: points 476 .. 541 (from 20.0 in steps of 0.02).
  const auto first = y.begin() + 475;
  const auto last = y.begin() + 541;
  const World region{x[475], x[540], *std::min_element(first, last), *std::max_element(first, last)};

  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies.insert(replies.end(), {"n", "2", "y", "n", "n", "n", "n"});
  support::PipedProcess program({support::StepfitBinary(), "--record", "reads.txt"}, kStepTimeout,
                                directory.path(), support::ErrorStream::kWithOutput);
  program.Write(sessiontest::JoinReplies(replies));

  ASSERT_TRUE(program.WaitFor("Select the left edge")) << program.output();
  Press(whole, 29.49f, 100.0f, "a");
  ASSERT_TRUE(program.WaitFor("Select the right edge")) << program.output();
  Press(whole, 30.79f, 100.0f, "a");
  ASSERT_TRUE(program.WaitFor("Move cursor to peak  1")) << program.output();
  Press(region, 30.0f, 3000.0f, "a");
  ASSERT_TRUE(program.WaitFor("Move cursor to peak  2")) << program.output();
  Press(region, 30.25f, 1300.0f, "a");
  ASSERT_TRUE(program.WaitFor("Refit the same region")) << program.output();
  ASSERT_TRUE(program.WaitFor("Select the left edge")) << program.output();
  Press(whole, 25.0f, 100.0f, "e");
  EXPECT_EQ(program.WaitForExit(), 0) << program.output();

  // Five reads in the window: the edges, the two peaks and the exit key.
  const std::vector<std::string> reads = sessiontest::Lines(directory.ReadFile("reads.txt"));
  ASSERT_EQ(reads.size(), 5u);
  const float aimedX[] = {29.49f, 30.79f, 30.0f, 30.25f, 25.0f};
  const char keys[] = {'a', 'a', 'a', 'a', 'e'};
  for (std::size_t r = 0; r < reads.size(); ++r) {
    EXPECT_NEAR(std::strtof(reads[r].c_str(), nullptr), aimedX[r], 0.02f) << reads[r];
    EXPECT_EQ(reads[r].back(), keys[r]);
  }
  const std::vector<sessiontest::ResultBlock> blocks =
      sessiontest::ParseListing(directory.ReadFile("VORN.out;1"));
  ASSERT_EQ(blocks.size(), 2u);
  const auto& parameters = blocks.back().parameters;
  ASSERT_EQ(parameters.size(), 8u);
  EXPECT_NEAR(parameters[5].value, 30.0, 3.0 * parameters[5].esd);
  EXPECT_NEAR(parameters[7].value, 30.25, 3.0 * parameters[7].esd);
  EXPECT_EQ(sessiontest::ParsePeakRows(directory.ReadFile("VORN.pks")).size(), 2u);
}

}  // namespace
