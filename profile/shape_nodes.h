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

// Per-node values of one geometry under one rule, nodes in the order they are summed.
struct ShapeNodes {
  int count = 0;
  std::array<Real, kMaxPositiveNodes> angleDeg;     // delta
  std::array<Real, kMaxPositiveNodes> angleSlope;   // d delta / d position
  std::array<Real, kMaxPositiveNodes> weight;       // omega
  std::array<Real, kMaxPositiveNodes> weightSlope;  // d omega / d position
  Real weightSum = 0.0f;
  Real weightSlopeSum = 0.0f;
};

// The geometry and node values of the last (position, detector, sample, distance) seen in one slot,
// with the near and the far node sets built on first need.
struct PeakShapeCache {
  bool keyValid = false;
  std::array<std::uint32_t, 4> keyBits{};  // bit patterns of position, detector, sample, distance
  ShapeGeometry geometry;
  bool nearBuilt = false;
  bool farBuilt = false;
  ShapeNodes nearNodes;
  ShapeNodes farNodes;
};

}  // namespace profile
