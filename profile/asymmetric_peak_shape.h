// Shape of one peak at one two-theta under axial divergence: the pseudo-Voigt of unit area in
// (two-theta - angle) / fwhm, averaged over the angles from 2 phi_min up to the peak position with the
// weight of the divergence geometry (sample half-size S, detector half-size H, sample-to-detector
// distance L, all mm). Same scale as the symmetric shape value. Also gives the derivatives with
// respect to the fwhm, eta and the position. Angles in degrees two-theta.
//
// The result is not a number (with the slopes) where the shape has no value: a fwhm that is not
// positive, or a peak so near 180 degrees that the divergence angle's cosine falls below -1.
#pragma once

#include <array>

#include "profile/asymmetry_rules.h"
#include "profile/profile_types.h"
#include "profile/shape_nodes.h"

namespace profile {

struct ShapeSlopes {
  Real fwhm = 0.0f;
  Real eta = 0.0f;
  Real position = 0.0f;
};

Real AsymmetricPeakShape(Real twoThetaDeg, Real positionDeg, Real eta, Real fwhmDeg, Real detectorHalfSizeMm,
                         Real sampleHalfSizeMm, Real distanceMm, ShapeSlopes& slopes, AsymmetryRules& rules);

// The same in two steps, for callers that keep one cache entry per peak: the node values for this
// point (built into nodeSets or reused; nullptr where the shape has no value), then the sums over
// them.
const ShapeNodes* ShapeNodesAt(PeakShapeCache& cache, PeakShapeNodes& nodeSets, Real twoThetaDeg,
                               Real positionDeg, Real fwhmDeg, Real detectorHalfSizeMm, Real sampleHalfSizeMm,
                               Real distanceMm, AsymmetryRules& rules);
// ShapeNodesAt for four points, one per lane, of one peak in one cache slot: each lane's node set
// as ShapeNodesAt gives it, the slot's key checked once for all four.
using QuadNodes = std::array<const ShapeNodes*, kBlockPoints>;
QuadNodes ShapeNodesAtFour(PeakShapeCache& cache, PeakShapeNodes& nodeSets, RealQuad twoThetaDeg,
                           Real positionDeg, Real fwhmDeg, Real detectorHalfSizeMm, Real sampleHalfSizeMm,
                           Real distanceMm, AsymmetryRules& rules);
Real ShapeValueAndSlopes(const ShapeNodes& nodes, Real twoThetaDeg, Real eta, Real fwhmDeg,
                         ShapeSlopes& slopes);
// Bit for bit the value of ShapeValueAndSlopes, without the slopes.
Real ShapeValue(const ShapeNodes& nodes, Real twoThetaDeg, Real eta, Real fwhmDeg);

// The same over one node set at four two-theta values, one per lane; every lane bit for bit the
// single-point result.
struct QuadSlopes {
  RealQuad fwhm;
  RealQuad eta;
  RealQuad position;
};
RealQuad ShapeValueAndSlopesAtFour(const ShapeNodes& nodes, RealQuad twoThetaDeg, Real eta, Real fwhmDeg,
                                   QuadSlopes& slopes);
RealQuad ShapeValueAtFour(const ShapeNodes& nodes, RealQuad twoThetaDeg, Real eta, Real fwhmDeg);

}  // namespace profile
