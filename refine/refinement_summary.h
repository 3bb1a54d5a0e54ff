// What a refinement run tells its caller besides the files it writes: the parameters (slots, in
// slot order) whose pivot the inversion of the last cycle had to replace. The data do not
// determine them, so the esds written for them say nothing, even where they read 0; the parameter
// file keeps its layout and cannot tell them from exact ones.
#pragma once

#include <array>

#include "profile/profile_types.h"

namespace refine {

struct RefinementSummary {
  int undeterminedCount = 0;
  std::array<int, profile::kMaxParameters + 1> undeterminedSlots{};  // [1 .. undeterminedCount]
};

}  // namespace refine
