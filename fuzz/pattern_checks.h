// Properties every reader of a pattern keeps, whatever the file holds.
#pragma once

#include "fuzz/fuzz_scratch.h"
#include "input/pattern_store.h"

namespace fuzz {

inline void CheckPointCount(const input::PatternStore& pattern, const char* targetName) {
  Check(pattern.pointCount >= 0 && pattern.pointCount <= input::kMaxPatternPoints, targetName,
        "point count outside 0 .. 15000");
}

}  // namespace fuzz
