// What the axial-divergence shape of one peak needs that does not depend on the point's two-theta:
// the divergence geometry of a (position, detector half-size, sample half-size, distance), and per
// quadrature node the node angle, its slope against the position, the node weight and its slope.
// Kept per peak between calls so that successive points of a peak sum only the two-theta terms.
#pragma once

#include <array>
#include <cstdint>

#include "profile/profile_types.h"

namespace profile {

inline constexpr int kGreatestRulePoints = 1000;
inline constexpr int kMaxPositiveNodes = kGreatestRulePoints / 2;

struct ShapeGeometry {
  bool defined = false;        // false where the arc cosine of the divergence angles has no value
  Real minAngleDeg = 0.0f;     // 2 phi_min, the lowest angle averaged over
  Real minAngleSlope = 0.0f;   // D_min, derivative of 2 phi_min with respect to the position
  Real changeAngleDeg = 0.0f;  // 2 phi_inf, where the weight function changes form
  int nearRulePoints = 0;      // N of the rule used within the near limit of the peak
};

// Per-node values of one geometry under one rule, nodes in the order they are summed. Written whole
// when the node set is built and read only after that, so it has no initialisers: node sets that a
// job never builds (all of them for a symmetric job) are never touched, not even zero-filled.
struct ShapeNodes {
  int count;
  std::array<Real, kMaxPositiveNodes> angleDeg;     // delta
  std::array<Real, kMaxPositiveNodes> angleSlope;   // d delta / d position
  std::array<Real, kMaxPositiveNodes> weight;       // omega
  std::array<Real, kMaxPositiveNodes> weightSlope;  // d omega / d position
  Real weightSum;
  Real weightSlopeSum;
};

// The key of a cache slot: the bit patterns of position, detector, sample and distance, compared as
// two 64-bit integers.
struct ShapeKey {
  std::uint64_t positionAndDetector = 0;
  std::uint64_t sampleAndDistance = 0;
  bool operator==(const ShapeKey&) const = default;
};

// The geometry of the last (position, detector, sample, distance) seen in one slot, and which of its
// node sets (held apart, in PeakShapeNodes) are built. Small, so that all slots' states share a few
// cache lines and pages.
struct PeakShapeCache {
  bool keyValid = false;
  ShapeKey key;
  ShapeGeometry geometry;
  bool nearBuilt = false;
  bool farBuilt = false;
};

// The node sets of one cache slot: within the near limit of the peak and beyond it.
struct PeakShapeNodes {
  ShapeNodes nearNodes;
  ShapeNodes farNodes;
};

}  // namespace profile
