// `stepfit --refine`: one refinement run on the job file "VORN.INP;1" of the working directory,
// writing "VORN.PRM;1" and "VORN.LST;1" as a run inside the program does. A job that cannot be
// read leaves by records::FatalInputError, as everywhere else.
// `stepfit --refine DIR ...`: the jobs of the directories in turn, one engine for all of them
// (see refine/refine_directories.h).
#pragma once

#include <span>
#include <string>

#include "records/console.h"

namespace refine {

// Returns 1 when the run diverged (a shift or esd not finite; said in one console line, the files
// written all the same), else 0.
int RunRefineCommand(records::Console& console);
// Returns the number of directories whose job was not refined.
int RunRefineCommand(records::Console& console, std::span<const std::string> directories);

}  // namespace refine
