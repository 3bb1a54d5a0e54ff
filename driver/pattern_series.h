// A series of patterns in one command (stepfit --auto [OPTIONS] --out DIR FILE...): every FILE is
// fitted on its own into DIR/NAME (NAME the file's name, made unique) by one of --jobs worker
// processes (series_workers.h), each fitting one pattern after another. A worker runs the
// single-pattern path unchanged for each, its console going to DIR/NAME/transcript.txt and its
// console and working directory given back afterwards, so one pattern's results do not depend on
// the others, on their order or on the number of workers, and one pattern's fault stops no other.
#pragma once

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/line_identity.h"

namespace driver {

// The files each pattern's run writes in its directory besides the usual ones.
inline constexpr char kSeriesTranscriptName[] = "transcript.txt";
inline constexpr char kSeriesCsvName[] = "lines.csv";

// One pattern of a series and, once its run has ended, how it went.
struct SeriesPattern {
  std::string file;          // as given on the command line
  std::string name;          // its directory under DIR
  int exitStatus = -1;       // its run's exit status; -1: not ended yet
  int linesFound = 0;        // rows of its CSV table
  int regionsAccepted = -1;  // -1: the run did not reach its end
  int regionsPlanned = -1;
  // A sequential series: its lines with their identities (in its table's order), and the lines of
  // the pattern it started from that it no longer has.
  std::vector<TrackedLine> lines;
  std::vector<int> vanishedLines;
};

// The directory names of the files, in order: each file's own name (without its directories),
// followed by "-2", "-3", ... where an earlier file already took it.
std::vector<std::string> UniqueSeriesNames(const std::vector<std::string>& files);

// The number of cores this process may run on (its affinity mask), at least 1.
int CoresAvailable();

// The single-pattern run: given the pattern's own command line, returns its exit status.
using SinglePatternRun = int (*)(const CommandLine& commandLine);

// Fits the series of commandLine.seriesFiles; prints one line per pattern on standard output, in
// series order, and returns the series' exit status: 0 when every pattern's run ended with status
// 0, 2 when any did not or the series' table cannot be written, 128 + n when an ending signal n
// stopped the series (the workers are passed it and waited for).
int RunPatternSeries(const CommandLine& commandLine, SinglePatternRun runOne);

}  // namespace driver
