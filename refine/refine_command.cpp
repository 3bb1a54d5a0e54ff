#include "refine/refine_command.h"

#include <memory>

#include "refine/refine_directories.h"
#include "refine/run_refinement.h"

namespace refine {

void RunRefineCommand(records::Console& console) {
  auto engine = std::make_unique<RefinementEngine>();
  RunRefinement(*engine, console);
}

int RunRefineCommand(records::Console& console, std::span<const std::string> directories) {
  auto engine = std::make_unique<RefinementEngine>();
  return RefineDirectories(*engine, directories, console);
}

}  // namespace refine
