// `stepfit --refine DIR ...`: the job file "VORN.INP;1" of each directory refined in turn in one
// process, each run writing that directory's "VORN.PRM;1" and "VORN.LST;1". The console shows
// every run's own records (" GOF:" lines, "Matrix Singular") followed by one summary line for the
// directory: its name as given, the final GOF, the cycles run, and "ok", "diverged: ..." or the
// one-line fault. A directory that cannot be entered, whose job cannot be read or written, or
// whose run diverged is reported and the next one is taken. Relative names are taken from the
// working directory the command started in. Each directory is locked while its job is refined
// (records::DirectoryLock): a run that works there already is waited for.
#pragma once

#include <span>
#include <string>

#include "records/console.h"
#include "refine/refinement_engine.h"

namespace refine {

// engine: one instance for every run (see RunRefinement). Returns the number of directories whose
// job was not refined (a diverged run included).
int RefineDirectories(RefinementEngine& engine, std::span<const std::string> directories,
                      records::Console& console);

}  // namespace refine
