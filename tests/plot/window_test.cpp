// The real window under a virtual X server (Xvfb), driven with xdotool: two edges, a zoom, two
// more edges, then one peak. Checks where each read starts the pointer, the returned indexes and
// position, and the recording of the reads. Skipped only where Xvfb or xdotool cannot be run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plot/plot_frame.h"
#include "plot/plot_view.h"
#include "tests/plot/window_probe_pattern.h"

#ifndef STEPFIT_WINDOW_PROBE
#error "STEPFIT_WINDOW_PROBE must name the probe program"
#endif

namespace plot {
namespace {

using namespace std::chrono_literals;

constexpr auto kStepTimeout = 15s;

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Capture(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    pclose(pipe);
  }
  return output;
}

// "NAME=value" lines of xdotool's --shell output.
std::map<std::string, int> ShellValues(const std::string& text) {
  std::map<std::string, int> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
  }
  return values;
}

pid_t Spawn(const std::vector<std::string>& arguments, int stdinFd, int stdoutFd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (stdinFd >= 0) dup2(stdinFd, STDIN_FILENO);
    if (stdoutFd >= 0) dup2(stdoutFd, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A private X server, stopped (by its own process id) when the test ends.
class VirtualDisplay {
 public:
  bool Start() {
    for (int number = 90 + getpid() % 200; number < 400; ++number) {
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      name_ = ":" + std::to_string(number);
      const int devNull = open("/dev/null", O_RDWR);
      pid_ = Spawn({"Xvfb", name_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, devNull,
                   devNull);
      close(devNull);
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < deadline) {
        if (std::system(("xdpyinfo -display " + name_ + " >/dev/null 2>&1").c_str()) == 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;  // this display number was taken
        std::this_thread::sleep_for(100ms);
      }
      Stop();
    }
    return false;
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~VirtualDisplay() { Stop(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// The probe program with its standard input and output on pipes.
class Probe {
 public:
  explicit Probe(const std::string& recordFile) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = Spawn({STEPFIT_WINDOW_PROBE, recordFile}, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    toProbe_ = in[1];
    fromProbe_ = out[0];
  }
  ~Probe() {
    if (toProbe_ >= 0) close(toProbe_);
    if (fromProbe_ >= 0) close(fromProbe_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until the output after the last match holds text; false after the timeout.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    for (;;) {
      const std::size_t at = output_.find(text, searchFrom_);
      if (at != std::string::npos) {
        searchFrom_ = at + text.size();
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd poller{fromProbe_, POLLIN, 0};
      if (poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[1024];
      const ssize_t got = read(fromProbe_, chunk, sizeof chunk);
      if (got <= 0) return false;
      output_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // The rest of the line that follows the last match.
  std::string RestOfLine() {
    const std::size_t start = searchFrom_;
    if (!WaitFor("\n")) return output_.substr(start);
    return output_.substr(start, searchFrom_ - 1 - start);
  }
  void Type(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(toProbe_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int toProbe_ = -1;
  int fromProbe_ = -1;
  std::string output_;
  std::size_t searchFrom_ = 0;
};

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
    if (!OnPath("Xvfb") || !OnPath("xdotool") || !OnPath("xdpyinfo")) {
      GTEST_SKIP() << "Xvfb, xdotool or xdpyinfo is not installed: the window test cannot run here";
    }
    if (!display_.Start()) GTEST_SKIP() << "Xvfb could not be started: the window test cannot run here";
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
  void FindWindow() {
    const std::string ids = Capture("xdotool search --sync --onlyvisible --name '^stepfit$' 2>/dev/null");
    windowId_ = ids.substr(0, ids.find('\n'));
    const auto values = ShellValues(Capture("xdotool getwindowgeometry --shell " + windowId_));
    windowX_ = values.count("X") ? values.at("X") : 0;
    windowY_ = values.count("Y") ? values.at("Y") : 0;
    windowHeight_ = values.count("HEIGHT") ? values.at("HEIGHT") : 0;
  }
  // Pointer position in window pixels.
  std::pair<int, int> Pointer() {
    const auto values = ShellValues(Capture("xdotool getmouselocation --shell"));
    return {values.at("X") - windowX_, values.at("Y") - windowY_};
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
    std::system(
        ("xdotool mousemove --window " + windowId_ + " " + std::to_string(px) + " " + std::to_string(py))
            .c_str());
    std::this_thread::sleep_for(100ms);
    std::system(("xdotool key " + key).c_str());
    return {map.WorldX(static_cast<double>(px)), map.WorldY(static_cast<double>(py))};
  }
  PixelMap Map(const PlotFrame& frame) {
    FindWindow();
    return PixelMap{viewport_, frame, windowHeight_};
  }

  VirtualDisplay display_;
  std::unique_ptr<input::PatternStore> pattern_;
  std::filesystem::path directory_;
  Viewport viewport_;
  std::string windowId_;
  int windowX_ = 0, windowY_ = 0, windowHeight_ = 0;
};

TEST_F(WindowTest, EdgesZoomAndPeakPickedInTheWindow) {
  const std::string recordFile = (directory_ / "reads.txt").string();
  Probe probe(recordFile);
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
  probe.Type("1");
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
  EXPECT_EQ(probe.Wait(), 0) << probe.output();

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
