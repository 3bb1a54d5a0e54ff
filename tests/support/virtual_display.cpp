/*
 * Runs a private Xvfb server and drives windows on it through shell calls to xdotool. Start looks
 * for a free display number, launches the server and polls it with xdpyinfo until it answers; Stop
 * ends and reaps it. The window and pointer functions name no display, so they act on the one in
 * the test's own DISPLAY variable, which has to be set beforehand.
 */
#include "tests/support/virtual_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"

namespace support {
namespace {

using namespace std::chrono_literals;

constexpr auto kServerStartTimeout = 10s;
constexpr auto kServerPollInterval = 100ms;
constexpr auto kPointerSettleTime = 100ms;  // lets the window see the pointer arrive before the key
constexpr int kDisplayNumberSpread = 200;

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Standard output of a shell command.
std::string Capture(const std::string& command) {
  // Stays empty when the command cannot be started; the command's exit status is not looked at.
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
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    // "X=640" stores 640 under "X". Text that is not a number becomes 0, and lines without '=' are
    // skipped.
    if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
  }
  return values;
}

}  // namespace

bool WindowToolsInstalled() { return OnPath("Xvfb") && OnPath("xdotool") && OnPath("xdpyinfo"); }

bool VirtualDisplay::Start(int lowestNumber, int endNumber) {
  // With lowestNumber 100 and process id 4321 the search starts at 100 + 4321 % 200 = 221, so test
  // processes running together mostly begin at different numbers.
  for (int number = lowestNumber + getpid() % kDisplayNumberSpread; number < endNumber; ++number) {
    // The lock file shows a number in use, but another server may still take a free one before
    // ours starts; the waitpid check below covers that case.
    if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
    name_ = ":" + std::to_string(number);
    const int devNull = open("/dev/null", O_RDWR);
    // -noreset keeps the server from resetting when its last client leaves, which happens after
    // each short xdpyinfo or xdotool call.
    pid_ = Spawn({"Xvfb", name_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, devNull,
                 devNull, devNull);
    close(devNull);
    const auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Run("xdpyinfo -display " + name_ + " >/dev/null 2>&1")) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;  // this display number was taken
      std::this_thread::sleep_for(kServerPollInterval);
    }
    Stop();
  }
  return false;
}

void VirtualDisplay::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // Makes a second Stop, such as the destructor's after an explicit call, do nothing.
    pid_ = -1;
  }
}

WindowPlace FindStepfitWindow() {
  WindowPlace place;
  const std::string ids = Capture("xdotool search --sync --onlyvisible --name '^stepfit$' 2>/dev/null");
  // The search may print several ids, one to a line; the first is taken.
  place.id = ids.substr(0, ids.find('\n'));
  std::map<std::string, int> values = ShellValues(Capture("xdotool getwindowgeometry --shell " + place.id));
  // operator[] gives 0 for a value xdotool did not print, whereas at() in PointerOnScreen throws.
  place.x = values["X"];
  place.y = values["Y"];
  place.height = values["HEIGHT"];
  return place;
}

std::pair<int, int> PointerOnScreen() {
  const auto values = ShellValues(Capture("xdotool getmouselocation --shell"));
  return {values.at("X"), values.at("Y")};
}

void MovePointerAndPress(const std::string& windowId, long px, long py, const std::string& key) {
  // The key command below names no window, so the pointer has to be over the target first.
  Run("xdotool mousemove --window " + windowId + " " + std::to_string(px) + " " + std::to_string(py));
  std::this_thread::sleep_for(kPointerSettleTime);
  Run("xdotool key " + key);
}

}  // namespace support
