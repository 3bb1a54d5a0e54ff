/*
 * Merges the CSV tables that the patterns of a series left in their own directories into one table
 * and one picture, and keeps a progress line on standard error. The progress functions share a
 * SeriesProgress: StartProgress sets its terminal flags and clock, NoteProgress counts each ended
 * pattern, and ShowProgress draws from those counts. WriteSeriesOutputs reads the children's files
 * back from disk, so it belongs after the patterns have ended.
 */
#include "driver/series_outputs.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/peak_csv.h"
#include "plot/series_plot.h"
#include "records/fatal_input_error.h"
#include "records/text_file.h"

namespace driver {
namespace {

// Returns to the left margin and erases to the end of the line, so that a shorter text leaves no
// remains of a longer one.
constexpr char kClearLine[] = "\r\033[K";

std::string ChildCsvFile(const CommandLine& commandLine, const SeriesPattern& pattern) {
  return (std::filesystem::path(commandLine.outputs.directory) / pattern.name / kSeriesCsvName).string();
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Patterns are numbered by their place from 1, so patterns[0] is drawn at 1. Rows too short to
// have an intensity column are skipped, and a field that holds no number counts as 0.
std::vector<plot::SeriesLinePoint> SeriesLines(const CommandLine& commandLine,
                                               const std::vector<SeriesPattern>& patterns) {
  std::vector<plot::SeriesLinePoint> lines;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    for (const std::string& row : CsvRows(ChildCsvFile(commandLine, patterns[i]))) {
      const std::vector<std::string> fields = CsvFields(row);
      if (fields.size() <= kIntensityColumn) continue;
      lines.push_back({static_cast<int>(i + 1), std::strtof(fields[kTwoThetaColumn].c_str(), nullptr),
                       std::strtof(fields[kIntensityColumn].c_str(), nullptr)});
    }
  }
  return lines;
}

void WriteSeriesCsv(const CommandLine& commandLine, const std::vector<SeriesPattern>& patterns) {
  records::TextFileWriter file;
  file.OpenOrFail(commandLine.outputs.csvFile, records::TextFileWriter::Mode::ReplaceWhole);
  const bool sequential = commandLine.sequential;
  file.PutRecord(std::string(sequential ? "pattern,name,line_id," : "pattern,name,") + PeakCsvHeader() +
                 "\r");
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    // The third pattern, named "a", gives its rows the prefix "3,a,".
    const std::string prefix = std::to_string(i + 1) + "," + CsvField(patterns[i].name) + ",";
    const std::vector<std::string> rows = CsvRows(ChildCsvFile(commandLine, patterns[i]));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Row r of the child's table is matched with lines[r] by place alone, so both have to be in
      // the same order. In a sequential series a row with identity 7 starts "3,a,7,"; a row beyond
      // the tracked lines gets an empty field, "3,a,,", which keeps the columns aligned.
      const std::vector<TrackedLine>& lines = patterns[i].lines;
      const std::string identity = r < lines.size() ? std::to_string(lines[r].identity) + "," : ",";
      file.PutRecord(prefix + (sequential ? identity : "") + rows[r] + "\r");
    }
  }
  file.CommitOrFail();
}

}  // namespace

void StartProgress(SeriesProgress& progress, int patternCount) {
  progress.onTerminal = isatty(STDERR_FILENO) == 1;
  progress.sharesTerminal = progress.onTerminal && isatty(STDOUT_FILENO) == 1;
  progress.patternCount = patternCount;
  progress.start = std::chrono::steady_clock::now();
}

void NoteProgress(SeriesProgress& progress, const SeriesPattern& ended) {
  ++progress.patternsDone;
  progress.linesFound += ended.linesFound;
  // Any status other than kExitStop counts as a failure; the lines of such a pattern are still
  // added to the total above.
  if (ended.exitStatus != records::kExitStop) ++progress.patternsFailed;
}

void ShowProgress(SeriesProgress& progress) {
  if (!progress.onTerminal) return;
  const bool last = progress.patternsDone == progress.patternCount;
  // The last pattern gets past the time limit, so the final counts are shown however soon they
  // follow the previous drawing.
  if (progress.drawn && !last && SecondsSince(progress.lastDrawn) < kMinRedrawSeconds) return;
  progress.lastDrawn = std::chrono::steady_clock::now();
  const double seconds = SecondsSince(progress.start);
  const double rate = seconds > 0.0 ? progress.patternsDone / seconds : 0.0;
  // Stays "-" until a pattern has ended, as there is no rate to divide by. With 60 of 100 patterns
  // done after 10 s the rate is 6.0, and 40 / 6 + 0.5 = 7.17 is cut to "7 s".
  std::string left = "-";
  if (rate > 0.0)
    left = std::to_string(static_cast<long>((progress.patternCount - progress.patternsDone) / rate + 0.5)) +
           " s";
  std::fprintf(stderr, "%s%d of %d patterns, %d lines, %d failed, %.1f patterns/s, %s left", kClearLine,
               progress.patternsDone, progress.patternCount, progress.linesFound, progress.patternsFailed,
               rate, left.c_str());
  std::fflush(stderr);
  progress.drawn = true;
}

// Writes nothing unless a line is standing, so it can be called repeatedly and when standard error
// is no terminal.
void ClearProgress(SeriesProgress& progress) {
  if (!progress.drawn) return;
  std::fputs(kClearLine, stderr);
  std::fflush(stderr);
  progress.drawn = false;
}

void ClearProgressBeforeOutput(SeriesProgress& progress) {
  if (progress.sharesTerminal) ClearProgress(progress);
}

bool WriteSeriesOutputs(const CommandLine& commandLine, const std::vector<SeriesPattern>& patterns) {
  try {
    // The table comes first; if it cannot be written, the exception skips the picture as well.
    if (!commandLine.outputs.csvFile.empty()) WriteSeriesCsv(commandLine, patterns);
    if (!commandLine.outputs.plotFile.empty()) {
      plot::DrawSeriesPicture(PictureDevice(commandLine.outputs.plotFile), static_cast<int>(patterns.size()),
                              SeriesLines(commandLine, patterns));
    }
  } catch (const records::FatalInputError& error) {
    std::printf("%s\n", error.report().c_str());
    return false;
  }
  return true;
}

}  // namespace driver
