// One whole session in the real window under a virtual X server (Xvfb), driven with xdotool: the
// region's edges and two peaks picked with the pointer, the series of runs and the fit display,
// then the exit key at the next region choice. Skipped only where Xvfb or xdotool cannot be run.
#include <cpgplot.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kStepTimeout = 20s;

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

std::map<std::string, int> ShellValues(const std::string& text) {
  std::map<std::string, int> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
  }
  return values;
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& directory, int stdinFd,
            int stdoutFd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (stdinFd >= 0) dup2(stdinFd, STDIN_FILENO);
    if (stdoutFd >= 0) {
      dup2(stdoutFd, STDOUT_FILENO);
      dup2(stdoutFd, STDERR_FILENO);
    }
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A private X server, stopped by its own process id when the test ends.
class VirtualDisplay {
 public:
  bool Start() {
    for (int number = 400 + getpid() % 200; number < 700; ++number) {
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      name_ = ":" + std::to_string(number);
      const int devNull = open("/dev/null", O_RDWR);
      pid_ = Spawn({"Xvfb", name_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, "",
                   devNull, devNull);
      close(devNull);
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < deadline) {
        if (std::system(("xdpyinfo -display " + name_ + " >/dev/null 2>&1").c_str()) == 0) return true;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;  // the number was taken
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

// stepfit with its standard input and output on pipes.
class Program {
 public:
  Program(const std::string& directory, const std::vector<std::string>& arguments) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    std::vector<std::string> argv = {support::StepfitBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = Spawn(argv, directory, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    toProgram_ = in[1];
    fromProgram_ = out[0];
  }
  ~Program() {
    if (toProgram_ >= 0) close(toProgram_);
    if (fromProgram_ >= 0) close(fromProgram_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Type(const std::string& text) {
    ASSERT_EQ(write(toProgram_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Waits until the output after the last match holds the text; false after the timeout.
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
      pollfd poller{fromProgram_, POLLIN, 0};
      if (poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[1024];
      const ssize_t got = read(fromProgram_, chunk, sizeof chunk);
      if (got <= 0) return false;
      output_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      WaitFor("\x01");  // drains output while waiting; the marker never comes
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int toProgram_ = -1;
  int fromProgram_ = -1;
  std::string output_;
  std::size_t searchFrom_ = 0;
};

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
    if (!OnPath("Xvfb") || !OnPath("xdotool") || !OnPath("xdpyinfo")) {
      GTEST_SKIP() << "Xvfb, xdotool or xdpyinfo is not installed: the window session cannot run here";
    }
    if (!display_.Start()) GTEST_SKIP() << "Xvfb could not be started: the window session cannot run here";
    setenv("DISPLAY", display_.name().c_str(), 1);
    ASSERT_TRUE(MeasureViewport(viewport_));
  }

  // Moves the pointer onto world (x, y) of the pass and presses the key there.
  void Press(const World& world, float x, float y, const std::string& key) {
    const std::string ids = Capture("xdotool search --sync --onlyvisible --name '^stepfit$' 2>/dev/null");
    const std::string windowId = ids.substr(0, ids.find('\n'));
    const int height = ShellValues(Capture("xdotool getwindowgeometry --shell " + windowId))["HEIGHT"];
    const double px =
        viewport_.x1 + (x - world.xMin) * (viewport_.x2 - viewport_.x1) / (world.xMax - world.xMin);
    const double top = 1.1 * world.yMax;
    const double py =
        height - (viewport_.y1 + (y - world.yBottom) * (viewport_.y2 - viewport_.y1) / (top - world.yBottom));
    std::system(("xdotool mousemove --window " + windowId + " " + std::to_string(std::lround(px)) + " " +
                 std::to_string(std::lround(py)))
                    .c_str());
    std::this_thread::sleep_for(100ms);
    std::system(("xdotool key " + key).c_str());
  }

  VirtualDisplay display_;
  Viewport viewport_;
};

TEST_F(WindowSessionTest, FromTheFirstPickToTheExitKey) {
  sessiontest::SyntheticPattern pattern;
  pattern.peaks = {{30.0, 20000.0}, {30.25, 8000.0}};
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
  Program program(directory.path(), {"--record", "reads.txt"});
  program.Type(sessiontest::JoinReplies(replies));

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
  EXPECT_EQ(program.Wait(), 0) << program.output();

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
