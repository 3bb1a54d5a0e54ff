/*
 * Opens and closes the graphics device of each drawing pass, and opens the cursor script and the
 * recording, which then stay open until the PlotState is destroyed. A screen pass derives its
 * device name from the options, numbers it and hands it to the library; a hardcopy pass asks the
 * console for the name instead. The two fail differently: a screen device that cannot be opened
 * throws, while a refused hardcopy device only leaves a message. Both kinds of pass end with the
 * library's single close call.
 */
#include "plot/plot_devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <span>

#include "plot/pgplot_library.h"
#include "records/fatal_input_error.h"

namespace plot {
namespace {

// The most characters a reply may fill; the buffer in OpenHardcopy has one more, which the read is
// never given.
constexpr std::size_t kMaxDeviceName = 255;

// Strips blanks only, not tabs. The result is a view into the caller's text, and all-blank text
// gives an empty view, which OpenHardcopy takes as the default device.
std::string_view TrimBlanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

// Ignores ASCII case, so "XW" and "xw" match alike. A type of 16 characters or more is turned down
// before the copy, which keeps the loop inside the array.
bool IsWindowType(std::string_view type) {
  std::array<char, 16> lower{};
  if (type.size() >= lower.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view name(lower.data(), type.size());
  return name == "xw" || name == "xs" || name == "xwindow";
}

// Every open turns the library's page prompting off: it would read standard input at each page.
int BeginDevice(const char* device) {
  const int id = pgplot::cpgbeg(0, device, 1, 1);
  // Prompting can be set only on an open device, so a failed open skips it and the caller sees the
  // id of zero or less.
  if (id > 0) pgplot::cpgask(0);
  return id;
}

void OpenCursorScript(PlotState& state) {
  // A script that is already open is kept, so a repeated initialisation neither rewinds it nor
  // resets its line count.
  if (state.options.cursorFile.empty() || state.cursorScript != nullptr) return;
  state.cursorScript = std::fopen(state.options.cursorFile.c_str(), "r");
  if (state.cursorScript == nullptr) {
    throw records::FatalInputError(records::InputFault::MissingFile, state.options.cursorFile,
                                   "the cursor script cannot be opened");
  }
  state.cursorScriptLine = 0;
}

void OpenRecording(PlotState& state) {
  if (state.options.recordFile.empty() || state.recording != nullptr) return;
  // Appended to, and never through a link standing at the name.
  const int fd =
      open(state.options.recordFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  state.recording = fd < 0 ? nullptr : fdopen(fd, "a");
  if (state.recording == nullptr) {
    // The reason is saved first because close may overwrite errno. The descriptor is closed by
    // hand only when fdopen failed; otherwise the stream owns it.
    const int reason = errno;
    if (fd >= 0) close(fd);
    throw records::UnwritableFileError(state.options.recordFile, "cannot be created", reason);
  }
}

// Reads the reply to the device question; "?" lists the devices and asks again.
std::string_view AskHardcopyDevice(records::Console& console, std::span<char> reply) {
  static const records::RecordLayout kReplyLayout("Q,A");
  // The library's own device question, with a file device as the default shown.
  static const std::string kDevicePrompt =
      std::string("$Graphics device/type (? to see list, default ") + kDefaultHardcopyDevice + "): ";
  for (;;) {
    console.PutRecord(kDevicePrompt);
    int length = 0;
    const records::ReadStatus status = console.TryRead(kReplyLayout, {length, reply});
    if (status == records::ReadStatus::EndOfInput) {
      throw records::FatalInputError(records::InputFault::EndOfInput, "the console",
                                     "at the graphics device question");
    }
    // The answer is a view into the caller's reply buffer, so it is valid only as long as that
    // buffer is.
    const std::string_view answer = TrimBlanks(std::string_view(reply.data(), reply.size()));
    if (answer != "?") return answer;
    // Flushing before and after the listing keeps the program's buffered output in order with what
    // the library prints.
    std::fflush(nullptr);
    pgplot::cpgldev();
    std::fflush(nullptr);
  }
}

}  // namespace

PlotState::~PlotState() {
  if (cursorScript != nullptr) std::fclose(cursorScript);
  if (recording != nullptr) std::fclose(recording);
}

void InitDevices(PlotState& state) {
  OpenCursorScript(state);
  OpenRecording(state);
}

std::string ScreenDeviceName(const PlotDeviceOptions& options) {
  if (!options.screenDevice.empty()) return options.screenDevice;
  if (!options.cursorFile.empty()) return kNullDevice;
  return kWindowDevice;
}

// The last slash separates file from type. For pass 3, "screens.png/png" splits into "screens.png"
// and "png", the dot is at 7, and the result is "screens-0003.png/png". A window type is returned
// as it came, although "stepfit/xw" has a name before the slash.
std::string NumberedDeviceName(std::string_view device, int passNumber) {
  const std::size_t slash = device.rfind('/');
  const std::string_view filePart = slash == std::string_view::npos ? device : device.substr(0, slash);
  const std::string_view type =
      slash == std::string_view::npos ? std::string_view{} : device.substr(slash + 1);
  if (filePart.empty() || IsWindowType(type)) return std::string(device);

  const std::size_t dot = filePart.rfind('.');
  const std::size_t lastSeparator = filePart.rfind('/');
  // A dot counts as an extension only inside the last path component and not as its first
  // character: "out.d/screens/png" becomes "out.d/screens-0003/png".
  const bool hasExtension = dot != std::string_view::npos && dot > 0 &&
                            (lastSeparator == std::string_view::npos || dot > lastSeparator + 1);
  const std::size_t insertAt = hasExtension ? dot : filePart.size();

  std::array<char, 16> number{};
  std::snprintf(number.data(), number.size(), "-%04d", passNumber);
  std::string numbered(device.substr(0, insertAt));
  numbered += number.data();
  numbered += device.substr(insertAt);
  return numbered;
}

void OpenScreen(PlotState& state) {
  // Counted before the open, so the first pass is number 1 and a failed open uses up its number
  // too.
  ++state.screenPassCount;
  const std::string device = NumberedDeviceName(ScreenDeviceName(state.options), state.screenPassCount);
  if (BeginDevice(device.c_str()) > 0) return;
  // This comparison works because numbering leaves window devices unchanged.
  if (device == kWindowDevice) {
    throw records::FatalInputError(records::InputFault::DeviceUnavailable, device,
                                   "the graphics window cannot be opened (no display?): set DISPLAY, "
                                   "or use --cursor and --screen");
  }
  throw records::FatalInputError(records::InputFault::DeviceUnavailable, device,
                                 "the screen device cannot be opened");
}

void CloseScreen() { pgplot::cpgend(); }

void OpenHardcopy(records::Console& console) {
  std::array<char, kMaxDeviceName + 1> reply{};
  const std::string_view answer = AskHardcopyDevice(console, std::span<char>(reply.data(), kMaxDeviceName));
  const std::string device = answer.empty() ? std::string(kDefaultHardcopyDevice) : std::string(answer);
  if (BeginDevice(device.c_str()) <= 0) {
    console.Message("The graphics device " + device + " could not be opened: no hardcopy is made");
  }
}

void CloseHardcopy() { pgplot::cpgend(); }

}  // namespace plot
