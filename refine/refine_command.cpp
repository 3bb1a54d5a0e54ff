/*
 * Runs the refinement with an engine on the heap, since its matrices and point arrays are large.
 * The directory form shares one engine among its jobs, so the quadrature rules are kept from job
 * to job.
 */
#include "refine/refine_command.h"

#include <memory>
#include <string>

#include "refine/refine_directories.h"
#include "refine/run_refinement.h"

namespace refine {

int RunRefineCommand(records::Console& console) {
  auto engine = std::make_unique<RefinementEngine>();
  const RefinementSummary summary = RunRefinement(*engine, console);
  if (!summary.Diverged()) return 0;
  const std::string report = std::string("The fit has diverged: ") + DescribeDivergence(summary).data() + ".";
  console.Message(report);
  return 1;
}

int RunRefineCommand(records::Console& console, std::span<const std::string> directories) {
  auto engine = std::make_unique<RefinementEngine>();
  return RefineDirectories(*engine, directories, console);
}

}  // namespace refine
