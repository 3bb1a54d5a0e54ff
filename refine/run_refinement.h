// The refinement engine: reads the job file "VORN.INP;1" of the working directory, refines the
// region in at most 7 damped least-squares cycles (one " GOF:" console line per cycle), and
// writes the parameter file "VORN.PRM;1" and the point listing "VORN.LST;1".
// A job that cannot be read is a fatal input error (records::FatalInputError).
#pragma once

#include "records/console.h"
#include "refine/refinement_engine.h"
#include "refine/refinement_summary.h"

namespace refine {

// Returns the parameters the data did not determine in the last cycle, whether a shift, value or
// esd of any cycle was not finite, and why and after how many cycles the run stopped
// (RefinementSummary). The parameter file and the point listing
// are put in place together, only when both are written whole; a failure to write either is a
// fatal error (records::UnwritableFileError) that leaves the earlier pair as it was.
// engine: working storage filled again by every run, plus the kept integration rules; one
// instance lives for the whole program (it is large: allocate it once, before the first run).
RefinementSummary RunRefinement(RefinementEngine& engine, records::Console& console);
// The same, filling summary as the cycles go, so that a run ended by a fatal error still tells how
// many cycles it ran and the GOF of the last.
void RunRefinement(RefinementEngine& engine, records::Console& console, RefinementSummary& summary);

}  // namespace refine
