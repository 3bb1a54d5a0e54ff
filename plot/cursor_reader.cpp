#include "plot/cursor_reader.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plot/pgplot_library.h"
#include "plot/plot_devices.h"
#include "records/fatal_input_error.h"

namespace plot {
namespace {

constexpr int kMaxScriptLine = 256;
// Keys that cannot stand in a script line (blank, Return, ...) are recorded as this key, which
// has no meaning at any read, as those keys have none.
constexpr char kRecordedUnprintableKey = '.';
// cpgband mode 0 (plain cursor) with posn 1: the pointer is moved to the start before the wait.
constexpr int kBandPlainCursor = 0;
constexpr int kBandMovePointer = 1;
// The library's cursor routines return 0 when a key was read.
constexpr int kCursorReadOk = 0;

const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

bool IsBlankOrComment(const char* line) {
  const char* text = SkipBlanks(line);
  return *text == '\0' || *text == '\n' || *text == '\r' || *text == '#';
}

CursorReading ReadScriptLine(PlotState& state) {
  std::array<char, kMaxScriptLine> line{};
  const std::string& name = state.options.cursorFile;
  for (;;) {
    if (std::fgets(line.data(), line.size(), state.cursorScript) == nullptr) {
      throw records::FatalInputError(
          records::InputFault::EndOfInput, name,
          "after line " + std::to_string(state.cursorScriptLine) + ": no cursor read left");
    }
    ++state.cursorScriptLine;
    if (!IsBlankOrComment(line.data())) break;
  }
  CursorReading reading;
  if (!ParseCursorLine(line.data(), reading)) {
    throw records::FatalInputError(
        records::InputFault::UnreadableField, name,
        "line " + std::to_string(state.cursorScriptLine) + ": expected \"x y key\"");
  }
  return reading;
}

void AppendToRecording(PlotState& state, const CursorReading& reading) {
  if (state.recording == nullptr) return;
  const bool printable = reading.key > ' ' && reading.key < 127;
  std::fprintf(state.recording, "%.9g %.9g %c\n", reading.x, reading.y,
               printable ? reading.key : kRecordedUnprintableKey);
  std::fflush(state.recording);
}

CursorReading ReadWindowCursor(PlotState& state, float startX, float startY) {
  // The console line that asks for this read must be visible while the window waits.
  std::fflush(nullptr);
  CursorReading reading{startX, startY, ' '};
  const int status = pgplot::cpgband(kBandPlainCursor, kBandMovePointer, startX, startY, &reading.x,
                                     &reading.y, &reading.key);
  if (status != kCursorReadOk) {
    throw records::FatalInputError(records::InputFault::DeviceUnavailable, "the screen device",
                                   "it gives no cursor reads: use the window, or --cursor FILE");
  }
  AppendToRecording(state, reading);
  return reading;
}

}  // namespace

bool ParseCursorLine(const char* line, CursorReading& reading) {
  char* end = nullptr;
  const float x = std::strtof(line, &end);
  if (end == line) return false;
  const char* rest = end;
  const float y = std::strtof(rest, &end);
  if (end == rest) return false;
  const char* keyText = SkipBlanks(end);
  if (keyText == end || *keyText == '\0' || std::isspace(static_cast<unsigned char>(*keyText))) return false;
  const char key = *keyText;
  const char* tail = SkipBlanks(keyText + 1);
  if (*tail != '\0' && *tail != '\n' && *tail != '\r') return false;
  reading = CursorReading{x, y, key};
  return true;
}

CursorReading ReadCursor(PlotState& state, float startX, float startY) {
  if (!state.options.cursorFile.empty()) {
    if (state.cursorScript == nullptr) InitDevices(state);
    return ReadScriptLine(state);
  }
  if (!state.options.recordFile.empty() && state.recording == nullptr) InitDevices(state);
  return ReadWindowCursor(state, startX, startY);
}

}  // namespace plot
