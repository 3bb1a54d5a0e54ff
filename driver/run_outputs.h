// Where the results of a run go beyond the listings: the directory of --out, the CSV table of
// --csv and the picture of --plot. The driver notes each region as it is set up, accepted or left
// out; the CSV table is rewritten whole after each accepted region and the picture is drawn once,
// when the run ends.
#pragma once

#include <memory>
#include <string>

#include "driver/auto_options.h"
#include "driver/peak_csv.h"
#include "driver/region_setup.h"
#include "input/pattern_store.h"
#include "input/run_options.h"
#include "plot/overview_plot.h"
#include "plot/plot_state.h"
#include "records/console.h"
#include "records/directory_lock.h"

namespace driver {

struct RunOutputs {
  std::string csvFile;        // absolute, or empty: no CSV table
  std::string pictureDevice;  // the library's device name of the picture, or empty: none
  PeakCsvTable csv;
  plot::OverviewPicture picture;
  int regionsNumbered = 0;
  // The automatic session's region set up last and not (yet) accepted or left out.
  bool regionPending = false;
  int pendingNumber = 0;
  int pendingFirstPoint = 0;
  int pendingLastPoint = 0;
};

// The outputs of the command line, their names made absolute against the working directory so that
// --out may change it; the --cursor and --record files likewise. Nullptr without --csv and --plot.
std::unique_ptr<RunOutputs> PrepareRunOutputs(const OutputOptions& outputs, plot::PlotDeviceOptions& devices);

// Creates DIR when missing, makes it the working directory, where every file of the run is
// written from here on, and takes its lock, as a run in the working directory does. A directory
// that cannot be created or entered, or that another stepfit is working in, is a fatal error
// naming it.
void EnterOutputDirectory(const std::string& directory, records::DirectoryLock& lock);

// The automatic session begins a region of its plan, numbered as the console names it; it is
// accepted, left out (NoteRegionLeftOut), or split into regions that are begun in turn.
void NoteRegionBegun(RunOutputs& outputs, int regionNumber, int firstPoint, int lastPoint);
// The region begun last is left out: the picture marks it.
void NoteRegionLeftOut(RunOutputs& outputs);

// A region accepted from its last taken run: its rows go into the CSV table, which is written
// anew, and its fit into the picture.
void NoteRegionAccepted(RunOutputs& outputs, const input::PatternStore& pattern,
                        const input::RunOptions& options, int firstPoint, int lastPoint,
                        const RegionFit& fit);

// At the end of the run: a region still pending is left out, the CSV table is written (its
// header only when nothing was accepted) and the picture drawn.
void FinishRunOutputs(RunOutputs& outputs, records::Console& console, const input::PatternStore& pattern,
                      plot::PlotState& plotState);

}  // namespace driver
