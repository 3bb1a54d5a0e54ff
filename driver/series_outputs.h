// What a series of patterns shows and leaves besides each pattern's own directory: the progress
// line on a terminal, and the series' CSV table (--csv FILE) merged from the children's tables.
#pragma once

#include <chrono>
#include <vector>

#include "driver/command_line.h"
#include "driver/pattern_series.h"

namespace driver {

// The progress line is looked at this often while the children run...
inline constexpr long kProgressPeriodNs = 250'000'000;
// ...and redrawn at most this often, however fast patterns end (and once at the end).
inline constexpr double kMinRedrawSeconds = 0.1;

struct SeriesProgress {
  bool onTerminal = false;      // standard error is a terminal: the line is shown, else nothing
  bool drawn = false;           // a line stands on the terminal now
  bool sharesTerminal = false;  // standard output goes to the terminal too
  int patternCount = 0;
  int patternsDone = 0;
  int patternsFailed = 0;
  int linesFound = 0;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastDrawn;
};

void StartProgress(SeriesProgress& progress, int patternCount);
void NoteProgress(SeriesProgress& progress, const SeriesPattern& ended);
// Redraws the line in place: "12 of 300 patterns, 180 lines, 1 failed, 4.2 patterns/s, 68 s left".
void ShowProgress(SeriesProgress& progress);
// Takes the line off the terminal, so that other output starts at the left margin.
void ClearProgress(SeriesProgress& progress);
// Before a line on standard output: the progress line is taken off when both share the terminal.
void ClearProgressBeforeOutput(SeriesProgress& progress);

// With --plot FILE: the picture of every line's two-theta and intensity against the pattern's place.
// With --csv FILE: every line of every pattern in series order, "pattern" (the place in the series,
// from 1) and "name" (its directory) before the columns of the single-pattern table, written whole
// through a temporary name. False, said on standard output, when it cannot be written.
bool WriteSeriesOutputs(const CommandLine& commandLine, const std::vector<SeriesPattern>& patterns);

}  // namespace driver
