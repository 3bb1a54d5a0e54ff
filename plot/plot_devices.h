// The device layer: opening and closing the screen device and the hardcopy device. Each drawing
// pass opens one device and closes it before the next pass or the return of PlotView, so no
// device stays open between calls.
//
// The screen device is the library's window with a cursor ("stepfit/xw"), or the --screen device,
// or /null for a cursor script without --screen. A screen device given with a file name
// ("screens.png/png") is numbered per pass ("screens-0001.png/png") so that no pass overwrites
// another.
#pragma once

#include <string>
#include <string_view>

#include "plot/plot_state.h"
#include "records/console.h"

namespace plot {

inline constexpr const char* kWindowDevice = "stepfit/xw";
inline constexpr const char* kNullDevice = "/null";
inline constexpr const char* kDefaultHardcopyDevice = "stepfit.png/png";

// Opens the --cursor script and the --record file when given (a missing script or a recording that
// cannot be created is a fatal input error). Opens no graphics device.
void InitDevices(PlotState& state);

// Opens the screen device of the next pass. A device that cannot be opened is a fatal error
// (records::InputFault::DeviceUnavailable) whose report says why.
void OpenScreen(PlotState& state);
void CloseScreen();

// Asks the console for the hardcopy device in the library's own words and opens it. "?" lists the
// devices and asks again; an empty reply takes the default shown; end of input is a fatal input
// error. A device the library refuses is reported on the console; the pass then draws nothing.
void OpenHardcopy(records::Console& console);
void CloseHardcopy();

// The device name of screen pass passNumber (from 1): a file name in it
// gets "-NNNN" before its extension; a device without a file name ("/null") is unchanged.
std::string NumberedDeviceName(std::string_view device, int passNumber);

// The device of screen passes for these options, before numbering.
std::string ScreenDeviceName(const PlotDeviceOptions& options);

}  // namespace plot
