#include "refine/refine_command.h"

#include <memory>

#include "refine/run_refinement.h"

namespace refine {

void RunRefineCommand(driver::Console& console) {
  auto engine = std::make_unique<RefinementEngine>();
  RunRefinement(*engine, console);
}

}  // namespace refine
