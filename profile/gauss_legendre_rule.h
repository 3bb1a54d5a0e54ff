// Nodes and weights of the n-point Gauss-Legendre rule on [lower, upper]: the integral of f over the
// interval is approximated by the sum of weights[i] * f(nodes[i]), i = 1 .. n. Computed in 64 bits
// (Newton iteration on the Legendre polynomial of degree n) and stored rounded to 32 bits.
// nodes and weights are indexed from 1 and must hold at least n + 1 elements; when they do not, or
// when n <= 0, nothing is written. With lower < upper the nodes increase and the weights are positive.
#pragma once

#include <span>

#include "profile/profile_types.h"

namespace profile {

void GaussLegendreRule(Real lower, Real upper, std::span<Real> nodes, std::span<Real> weights, int n);

}  // namespace profile
