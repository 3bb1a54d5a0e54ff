/*
 * Turns a run's stop reason and first non-finite cycle into report wording.
 */
#include "refine/refinement_summary.h"

#include <cstdio>

namespace refine {

DivergenceText DescribeDivergence(const RefinementSummary& summary) {
  DivergenceText text{};
  // At most 50 characters even for an 11-character int, so the 64-byte array holds it whole.
  std::snprintf(text.data(), text.size(), "a shift or esd of cycle %d was not finite",
                summary.firstNonFiniteCycle);
  return text;
}

const char* DescribeStop(StopReason reason) {
  switch (reason) {
    case StopReason::Converged:
      return "converged";
    case StopReason::CycleLimit:
      return "cycle limit";
    case StopReason::SingularMatrix:
      return "singular matrix";
  }
  // Reached only by a value outside the enumerators.
  return "cycle limit";
}

}  // namespace refine
