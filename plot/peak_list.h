// The peaks marked in the current region, in the order they were marked. Entries are indexed from
// 1; entries beyond count keep older values and have no meaning.
#pragma once

#include <array>

namespace plot {

inline constexpr int kPeakListCapacity = 40;

struct PeakList {
  int count = 0;
  std::array<float, kPeakListCapacity + 1> height{};       // intensity at the cursor
  std::array<float, kPeakListCapacity + 1> positionDeg{};  // two-theta at the cursor
};

}  // namespace plot
