#include "driver/series_outputs.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/peak_csv.h"
#include "driver/records/fatal_input_error.h"
#include "driver/records/text_file.h"
#include "plot/series_plot.h"

namespace driver {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kClearLine[] = "\r\033[K";

std::string ChildCsvFile(const CommandLine& commandLine, const SeriesPattern& pattern) {
  return (std::filesystem::path(commandLine.outputs.directory) / pattern.name / kSeriesCsvName).string();
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The rows of a child's table without its header, each ended by CR LF as written.
std::vector<std::string> CsvRows(const std::string& fileName) {
  std::vector<std::string> rows;
  std::ifstream file(fileName, std::ios::binary);
  std::string line;
  if (!std::getline(file, line)) return rows;  // the header
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == kCarriageReturn) line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

// The fields of a CSV record as peak_csv writes them (RFC 4180 quoting).
std::vector<std::string> CsvFields(const std::string& record) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (quoted && c == '"' && i + 1 < record.size() && record[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Where two-theta and the intensity stand in a row of the single-pattern table.
constexpr std::size_t kTwoThetaColumn = 3;
constexpr std::size_t kIntensityColumn = 7;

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
  file.PutRecord(std::string("pattern,name,") + PeakCsvHeader() + "\r");
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::string prefix = std::to_string(i + 1) + "," + CsvField(patterns[i].name) + ",";
    for (const std::string& row : CsvRows(ChildCsvFile(commandLine, patterns[i])))
      file.PutRecord(prefix + row + "\r");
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
  if (ended.exitStatus != records::kExitStop) ++progress.patternsFailed;
}

void ShowProgress(SeriesProgress& progress) {
  if (!progress.onTerminal) return;
  const bool last = progress.patternsDone == progress.patternCount;
  if (progress.drawn && !last && SecondsSince(progress.lastDrawn) < kMinRedrawSeconds) return;
  progress.lastDrawn = std::chrono::steady_clock::now();
  const double seconds = SecondsSince(progress.start);
  const double rate = seconds > 0.0 ? progress.patternsDone / seconds : 0.0;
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
