#include "profile/gauss_legendre_rule.h"

#include <cmath>
#include <cstddef>

namespace profile {

namespace {

// The ten-digit value the starting estimates are defined with (not pi to full precision).
constexpr Wide kStartPi = 3.141592654;
// Newton stops once a step changes the root by no more than this.
constexpr Wide kRootTolerance = 3.0e-14;
// Safety net against a root that never settles; the iteration needs only a few steps.
constexpr int kMaxNewtonSteps = 100;

struct LegendreRoot {
  Wide z = 0.0;      // root of the Legendre polynomial of degree n
  Wide slope = 0.0;  // its derivative at z, from the last Newton step
};

// Newton iteration from the asymptotic estimate of root i (counted from z = 1 downwards).
LegendreRoot FindLegendreRoot(int i, int n) {
  LegendreRoot root;
  Wide z = std::cos(kStartPi * (i - 0.25) / (n + 0.5));
  Wide previous = 0.0;
  int steps = 0;
  do {
    Wide p1 = 1.0;  // degree j after step j
    Wide p2 = 0.0;  // degree j - 1
    for (int j = 1; j <= n; ++j) {
      const Wide p3 = p2;
      p2 = p1;
      p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
    }
    root.slope = n * (z * p1 - p2) / (z * z - 1.0);
    previous = z;
    z = previous - p1 / root.slope;
    ++steps;
  } while (std::fabs(z - previous) > kRootTolerance && steps < kMaxNewtonSteps);
  root.z = z;
  return root;
}

}  // namespace

void GaussLegendreRule(Real lower, Real upper, std::span<Real> nodes, std::span<Real> weights, int n) {
  if (n <= 0) return;
  const std::size_t needed = static_cast<std::size_t>(n) + 1;
  if (nodes.size() < needed || weights.size() < needed) return;

  const int rootCount = (n + 1) / 2;
  const Wide middle = 0.5 * (static_cast<Wide>(upper) + static_cast<Wide>(lower));
  const Wide halfLength = 0.5 * (static_cast<Wide>(upper) - static_cast<Wide>(lower));
  for (int i = 1; i <= rootCount; ++i) {
    const LegendreRoot root = FindLegendreRoot(i, n);
    const Wide weight = 2.0 * halfLength / ((1.0 - root.z * root.z) * root.slope * root.slope);
    nodes[i] = static_cast<Real>(middle - halfLength * root.z);
    nodes[n + 1 - i] = static_cast<Real>(middle + halfLength * root.z);
    weights[i] = static_cast<Real>(weight);
    weights[n + 1 - i] = static_cast<Real>(weight);
  }
}

}  // namespace profile
