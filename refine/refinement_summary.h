// What a refinement run tells its caller besides the files it writes:
//  - the parameters (slots, in slot order) whose pivot the inversion of the last cycle had to
//    replace. The data do not determine them, so the esds written for them say nothing, even where
//    they read 0; the parameter file keeps its layout and cannot tell them from exact ones.
//  - whether the run diverged: the slot updates, over all its cycles, whose applied shift, new
//    value or esd was not finite (an esd beyond the 32-bit range counts as not finite). The
//    parameter file writes such values as the largest real of their sign, so it reads back, but
//    its results are no fit.
//  - why the cycles stopped, after how many, and the GOF of the last one.
#pragma once

#include <array>

#include "profile/profile_types.h"

namespace refine {

// Why the cycles of a run stopped. A last cycle that had to replace a pivot is reported as a
// singular matrix whether or not its shifts were small: its undetermined parameters say nothing.
enum class StopReason {
  Converged,       // every refined parameter's |shift / esd| at most 0.1
  CycleLimit,      // the last allowed cycle was run without converging
  SingularMatrix,  // the last cycle replaced a pivot of the inversion
};

struct RefinementSummary {
  StopReason stopReason = StopReason::CycleLimit;
  int cycleCount = 0;  // cycles run; 0 when the run ended before its first
  float gof = 0.0f;    // of the last cycle run

  int undeterminedCount = 0;
  std::array<int, profile::kMaxParameters + 1> undeterminedSlots{};  // [1 .. undeterminedCount]

  int nonFiniteCount = 0;       // slot updates of the run with a shift, value or esd not finite
  int firstNonFiniteCycle = 0;  // the first cycle with one; 0 when none

  bool Diverged() const { return nonFiniteCount > 0; }
};

// "a shift or esd of cycle N was not finite", N the first such cycle of a diverged run: the reason
// that every report of a diverged run gives.
using DivergenceText = std::array<char, 64>;
DivergenceText DescribeDivergence(const RefinementSummary& summary);

// "converged", "cycle limit" or "singular matrix".
const char* DescribeStop(StopReason reason);

}  // namespace refine
