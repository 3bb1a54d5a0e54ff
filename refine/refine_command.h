// `stepfit --refine`: one refinement run on the job file "VORN.INP;1" of the working directory,
// writing "VORN.PRM;1" and "VORN.LST;1" as a run inside the program does. A job that cannot be
// read leaves by driver::FatalInputError, as everywhere else.
#pragma once

#include "driver/console.h"

namespace refine {

void RunRefineCommand(driver::Console& console);

}  // namespace refine
