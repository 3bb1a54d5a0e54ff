/*
 * Gathers the fits of accepted regions into a CSV table and an overview picture, and moves the run
 * into its output directory. PrepareRunOutputs has to come before EnterOutputDirectory, because
 * relative names are resolved against the working directory that the latter changes. From then on
 * a RunOutputs carries the state: a region is pending from the moment it is begun until it is
 * accepted or left out, and FinishRunOutputs settles one that is still pending before it draws.
 */
#include "driver/run_outputs.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "driver/ka2_option.h"
#include "records/fatal_input_error.h"

namespace driver {
namespace {

// An empty name stays empty, since RunOutputs reads it as an output that was not asked for. When
// the path cannot be resolved, the name is used as given.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// The result is a view into the name, valid only as long as the name itself; a name of blanks
// alone gives an empty view.
std::string_view TrimmedName(const input::Text80& name) {
  const std::string_view text(name.data(), name.size());
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

void WriteCsv(const RunOutputs& outputs, const input::PatternStore& pattern) {
  if (!outputs.csvFile.empty()) WritePeakCsv(outputs.csvFile, TrimmedName(pattern.fileName), outputs.csv);
}

// Clearing the flag keeps a region from being marked twice, for instance by NoteRegionLeftOut and
// again by FinishRunOutputs.
void NotePendingLeftOut(RunOutputs& outputs) {
  if (!outputs.regionPending) return;
  plot::NoteLeftOutRegion(outputs.picture, outputs.pendingFirstPoint, outputs.pendingLastPoint);
  outputs.regionPending = false;
}

void ReportLinesNotHeld(records::Console& console, const RunOutputs& outputs) {
  if (outputs.csv.rowsNotHeld == 0 && outputs.picture.regionsNotHeld == 0) return;
  std::array<char, 192> text{};
  std::snprintf(text.data(), text.size(),
                "The CSV table and the picture hold the first %d lines and %d regions: %d lines and %d "
                "regions more are not in them.",
                kMaxCsvRows, plot::kMaxOverviewRegions, outputs.csv.rowsNotHeld,
                outputs.picture.regionsNotHeld);
  console.Message(text.data());
}

}  // namespace

std::unique_ptr<RunOutputs> PrepareRunOutputs(const OutputOptions& options,
                                              plot::PlotDeviceOptions& devices) {
  // The working directory changes only when a directory is given, so only then do these names need
  // fixing. This happens before the early return below, as it is needed even without a CSV table
  // or a picture.
  if (!options.directory.empty()) {
    devices.cursorFile = AbsolutePath(devices.cursorFile);
    devices.recordFile = AbsolutePath(devices.recordFile);
  }
  if (options.csvFile.empty() && options.plotFile.empty()) return nullptr;
  auto outputs = std::make_unique<RunOutputs>();
  outputs->csvFile = AbsolutePath(options.csvFile);
  if (!options.plotFile.empty()) outputs->pictureDevice = PictureDevice(AbsolutePath(options.plotFile));
  return outputs;
}

void EnterOutputDirectory(const std::string& directory, records::DirectoryLock& lock) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) throw records::UnwritableFileError(directory, "cannot be created", error.value());
  if (chdir(directory.c_str()) != 0) {
    throw records::UnwritableFileError(directory, "cannot be entered", errno);
  }
  // The lock is taken on "." and so has to follow chdir: it covers the directory just entered.
  switch (lock.TryTake(".")) {
    case records::DirectoryLock::Outcome::Taken:
      return;
    case records::DirectoryLock::Outcome::HeldElsewhere:
      throw records::FatalInputError(records::InputFault::UnwritableFile, directory,
                                     "is in use: another stepfit is working in it");
    // A directory that cannot be locked is only reported, and the run goes on without a lock; only
    // a lock held elsewhere ends it.
    case records::DirectoryLock::Outcome::Unavailable:
      records::ReportUnlockableDirectory(directory, lock.ErrorNumber());
      return;
  }
}

// A region that was pending is overwritten without being marked in the picture. This is what a
// split needs: the parts take the place of the whole.
void NoteRegionBegun(RunOutputs& outputs, int regionNumber, int firstPoint, int lastPoint) {
  outputs.regionPending = true;
  outputs.pendingNumber = regionNumber;
  // Keeps the highest number given so far, so that a region accepted without having been begun
  // gets a fresh one: after regions 3 and then 2 it stays 3, and the next such region becomes 4.
  outputs.regionsNumbered = std::max(outputs.regionsNumbered, regionNumber);
  outputs.pendingFirstPoint = firstPoint;
  outputs.pendingLastPoint = lastPoint;
}

void NoteRegionLeftOut(RunOutputs& outputs) { NotePendingLeftOut(outputs); }

void NoteRegionAccepted(RunOutputs& outputs, const input::PatternStore& pattern,
                        const input::RunOptions& options, int firstPoint, int lastPoint,
                        const RegionFit& fit) {
  // At the cursor, regions are numbered as they are accepted.
  const int regionNumber = outputs.regionPending ? outputs.pendingNumber : ++outputs.regionsNumbered;
  // Cleared here so that FinishRunOutputs does not mark an accepted region as left out.
  outputs.regionPending = false;
  const TakenRun& run = fit.taken;
  AddRegionRows(outputs.csv, run, options,
                RegionOfRows{regionNumber, pattern.twoThetaDeg[firstPoint], pattern.twoThetaDeg[lastPoint]});
  // Peaks count from 1, so element 0 stays unused. The picture gets positions with the zero point
  // taken off: a fitted 30.05 with a zero point of 0.05 is drawn at 30.00.
  std::array<float, kMaxParameters + 1> linePositionsDeg{};
  for (int k = 1; k <= run.peakCount; ++k)
    linePositionsDeg[k] = run.values[profile::PositionSlot(k)] - options.zeroPointDeg;
  plot::NoteAcceptedRegion(outputs.picture, firstPoint, lastPoint, run.calculated.data(), run.peakCount,
                           linePositionsDeg.data());
  std::array<float, kMaxParameters + 1> companionPositionsDeg{};
  const int companionCount = CompanionPositions(run, options.zeroPointDeg, companionPositionsDeg);
  plot::NoteCompanions(outputs.picture, companionCount, companionPositionsDeg.data());
  // Comes after AddRegionRows, so the file already holds this region if the run ends early.
  WriteCsv(outputs, pattern);
}

void FinishRunOutputs(RunOutputs& outputs, records::Console& console, const input::PatternStore& pattern,
                      plot::PlotState& plotState) {
  // Has to precede DrawOverview, or the picture would lack the mark of the last region.
  NotePendingLeftOut(outputs);
  WriteCsv(outputs, pattern);
  ReportLinesNotHeld(console, outputs);
  if (!outputs.pictureDevice.empty())
    plot::DrawOverview(outputs.pictureDevice, pattern, outputs.picture, plotState);
}

}  // namespace driver
