// A private X server (Xvfb) for a test that opens a real window, and the xdotool steps that find
// that window, read the pointer and press keys in it as a user would.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

namespace support {

// Xvfb, xdotool and xdpyinfo are all on PATH; without them a real-window test cannot run.
bool WindowToolsInstalled();

// A 1280x1024 virtual screen, stopped (by its own process id) when the test ends.
class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay() { Stop(); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts the server on the first free display number from lowestNumber + (process id mod 200)
  // up to, not including, endNumber; false when none answered within its start-up time. Tests that
  // may run at the same time use ranges of their own.
  bool Start(int lowestNumber, int endNumber);
  void Stop();
  // The display name, ":<number>", for DISPLAY.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// A visible top-level window, in screen pixels.
struct WindowPlace {
  std::string id;  // xdotool's window id
  int x = 0;
  int y = 0;
  int height = 0;
};

// The visible window named exactly "stepfit"; waits until it shows.
WindowPlace FindStepfitWindow();

// The pointer position in screen pixels.
std::pair<int, int> PointerOnScreen();

// Moves the pointer to window pixel (px, py) (y from the top of the window) and presses key there.
void MovePointerAndPress(const std::string& windowId, long px, long py, const std::string& key);

}  // namespace support
