#include "profile/asymmetric_peak_shape.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

#include "profile/degree_math.h"
#include "profile/profile_constants.h"

namespace profile {

namespace {

constexpr Real kShapeCutoffFwhm = 6.0f;  // the Gaussian part is dropped beyond 6 fwhm from a node
constexpr Real kNearLimitFwhm = 8.0f;    // farther from the peak, the fixed 6-point rule serves
constexpr Real kRulePointsPerDegree = 100.0f;
// Floor for h cos(delta) and h cos(P): keeps 1 / (h cos delta) finite as a node approaches the peak.
constexpr Real kDivergenceFloor = 1.0000000036e-15f;
constexpr Real kTwoGaussianScaleSquared = 2.0f * kGaussianScale * kGaussianScale;

constexpr Real kNoValue = std::numeric_limits<Real>::quiet_NaN();

// N = 2 trunc(100 (P - 2 phi_min)), held to the even counts 6 .. 1000.
int NearRulePoints(Real positionDeg, Real minAngleDeg) {
  const Real halfPoints = std::trunc(kRulePointsPerDegree * (positionDeg - minAngleDeg));
  if (!(halfPoints > kLeastVariableRulePoints / 2)) return kLeastVariableRulePoints;
  if (halfPoints >= kGreatestVariableRulePoints / 2) return kGreatestVariableRulePoints;
  return 2 * static_cast<int>(halfPoints);
}

ShapeGeometry DivergenceGeometry(Real positionDeg, Real detectorMm, Real sampleMm, Real distanceMm) {
  ShapeGeometry geometry;
  const Wide cosPosition = CosDegWide(positionDeg);
  const Wide sumRatio = (static_cast<Wide>(sampleMm) + static_cast<Wide>(detectorMm)) / distanceMm;
  const Wide differenceRatio = (static_cast<Wide>(detectorMm) - static_cast<Wide>(sampleMm)) / distanceMm;
  const Wide minCosine = cosPosition * std::sqrt(sumRatio * sumRatio + 1.0);
  const Wide changeCosine = cosPosition * std::sqrt(differenceRatio * differenceRatio + 1.0);
  // Below -1 (or not a number) the arc cosine has no value, and neither has the shape.
  if (!(minCosine >= -1.0) || !(changeCosine >= -1.0)) return geometry;

  if (minCosine <= 1.0) {
    geometry.minAngleDeg = static_cast<Real>(ArcCosDegWide(minCosine));
    const Wide sinMinAngle = SinDegWide(geometry.minAngleDeg);
    // At 2 phi_min = 0 the slope is unbounded; take the value of the c_min > 1 side instead.
    geometry.minAngleSlope =
        sinMinAngle == 0.0
            ? 0.0f
            : static_cast<Real>(minCosine * SinDegWide(positionDeg) / (sinMinAngle * cosPosition));
  }
  if (changeCosine <= 1.0) geometry.changeAngleDeg = static_cast<Real>(ArcCosDegWide(changeCosine));
  geometry.nearRulePoints = NearRulePoints(positionDeg, geometry.minAngleDeg);
  geometry.defined = true;
  return geometry;
}

// Per-node divergence geometry. The node angle and its slope are 32-bit; the cosines, h and the
// node weight are carried in 64 bits and the weight and its slope rounded once for the 32-bit sums.
// In 32 bits cos(delta) and cos(P) coincide for nodes near a low-angle peak, h collapses to the
// floor and a single node takes nearly all the weight.
void BuildShapeNodes(const ShapeGeometry& geometry, Real positionDeg, Real detectorMm, Real sampleMm,
                     Real distanceMm, PositiveHalfRule rule, ShapeNodes& nodes) {
  const Wide cosP = CosDegWide(positionDeg);
  const Wide sinP = SinDegWide(positionDeg);
  const Wide distance = distanceMm;
  const Real angleSpan = positionDeg - geometry.minAngleDeg;
  const Real slopeComplement = 1.0f - geometry.minAngleSlope;
  const Wide innerWeightTop = static_cast<Wide>(detectorMm) + static_cast<Wide>(sampleMm);
  const Wide outerWeight = sampleMm > detectorMm ? 2.0 * detectorMm : 2.0 * sampleMm;
  nodes.count = static_cast<int>(rule.nodes.size());
  nodes.weightSum = 0.0f;
  nodes.weightSlopeSum = 0.0f;
  for (std::size_t k = 0; k < rule.nodes.size(); ++k) {
    const Real x = rule.nodes[k];
    const Real delta = geometry.minAngleDeg + angleSpan * x;
    const Real deltaSlope = geometry.minAngleSlope + slopeComplement * x;
    const Wide cosD = CosDegWide(delta);
    const Wide sinD = SinDegWide(delta);
    const Wide ratio = cosD / cosP;
    Wide h = distance * std::sqrt(ratio * ratio - 1.0);
    Wide a = h * cosD;
    Wide b = h * cosP;
    if (b < kDivergenceFloor) b = kDivergenceFloor;
    Wide hSlope = 0.0;
    if (a < kDivergenceFloor) {
      h = kDivergenceFloor;
      a = kDivergenceFloor;
    } else {
      hSlope = distance * distance * (h * h) * (cosD * cosD * sinP - sinD * cosP * cosD * deltaSlope) /
               (b * b * b);
    }
    const Wide w = delta <= geometry.changeAngleDeg ? innerWeightTop - h : outerWeight;
    const Wide ruleWeight = rule.weights[k];
    const Real omega = static_cast<Real>(ruleWeight * w / (h * cosD));
    const Real omegaSlope =
        static_cast<Real>(w * ruleWeight * (h * sinD * deltaSlope - cosD * hSlope) / (a * a));
    nodes.angleDeg[k] = delta;
    nodes.angleSlope[k] = deltaSlope;
    nodes.weight[k] = omega;
    nodes.weightSlope[k] = omegaSlope;
    nodes.weightSum += omega;
    nodes.weightSlopeSum += omegaSlope;
  }
}

std::uint64_t PairBits(Real high, Real low) {
  return (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(high)) << 32) |
         std::bit_cast<std::uint32_t>(low);
}

// The node sums of one point (T = Real) or of four points, one per lane (T = RealQuad). The same
// float operations act on either, so each lane is bit for bit the single-point result.
template <typename T>
struct NodeSums {
  T gaussian{}, lorentzian{}, gaussianFwhm{}, lorentzianFwhm{}, gaussianPosition{}, lorentzianPosition{};
};

template <typename T>
void AddLorentzianNode(T u, Real omega, Real deltaSlope, Real omegaSlope, Real f, Real fSquared,
                       NodeSums<T>& sums) {
  const T lambda = 1.0f / (4.0f * (u * u) + fSquared);
  sums.lorentzian += lambda * omega;
  sums.lorentzianFwhm += -2.0f * f * (lambda * lambda) * omega;
  sums.lorentzianPosition += lambda * (8.0f * lambda * u * deltaSlope * omega + omegaSlope);
}

template <typename T>
T ShapeOfSums(T sumL, T sumG, Real eta, Real fSquared, Real weightSum) {
  const Real lorentzianScale = kLorentzianHeight * eta;
  const Real gaussianScale = kGaussianHeight * (1.0f - eta);
  return (lorentzianScale * fSquared * sumL + gaussianScale * sumG) / weightSum;
}

// Slopes: ShapeSlopes with T = Real, QuadSlopes with T = RealQuad.
template <typename T, typename Slopes>
T ShapeAndSlopesOfSums(const NodeSums<T>& sums, const ShapeNodes& nodes, Real eta, Real f, Slopes& slopes) {
  const Real fSquared = f * f;
  const Real sumW = nodes.weightSum;
  const Real lorentzianScale = kLorentzianHeight * eta;
  const Real gaussianScale = kGaussianHeight * (1.0f - eta);
  const T y = ShapeOfSums(sums.lorentzian, sums.gaussian, eta, fSquared, sumW);
  slopes.fwhm = (lorentzianScale * f * (f * sums.lorentzianFwhm + 2.0f * sums.lorentzian) +
                 gaussianScale * sums.gaussianFwhm) /
                sumW;
  slopes.eta = (kLorentzianHeight * fSquared * sums.lorentzian - kGaussianHeight * sums.gaussian) / sumW;
  slopes.position = (lorentzianScale * fSquared * sums.lorentzianPosition +
                     gaussianScale * sums.gaussianPosition - y * nodes.weightSlopeSum) /
                    sumW;
  return y;
}

// Makes the fixed rule on first use and brings the slot's geometry up to the given peak; false where
// the shape has no value (a fwhm that is not positive, or no divergence geometry). Inlined, as
// NodesOfReach: both run for every point of every peak.
[[gnu::always_inline]] inline bool PrepareShapeCache(PeakShapeCache& cache, Real positionDeg, Real fwhmDeg,
                                                     Real detectorHalfSizeMm, Real sampleHalfSizeMm,
                                                     Real distanceMm, AsymmetryRules& rules) {
  if (!rules.fixedRuleMade) {
    KeptRule(rules, kFixedRulePoints);
    rules.fixedRuleMade = true;
  }
  if (!(fwhmDeg > 0.0f)) return false;
  const ShapeKey key = {PairBits(positionDeg, detectorHalfSizeMm), PairBits(sampleHalfSizeMm, distanceMm)};
  if (!cache.keyValid || !(cache.key == key)) {
    cache.key = key;
    cache.keyValid = true;
    cache.geometry = DivergenceGeometry(positionDeg, detectorHalfSizeMm, sampleHalfSizeMm, distanceMm);
    cache.nearBuilt = false;
    cache.farBuilt = false;
  }
  return cache.geometry.defined;
}

// The node set of a prepared slot for a point beyond the near limit of the peak (far) or within it,
// built on first need.
[[gnu::always_inline]] inline const ShapeNodes* NodesOfReach(PeakShapeCache& cache, PeakShapeNodes& nodeSets,
                                                             bool far, Real positionDeg,
                                                             Real detectorHalfSizeMm, Real sampleHalfSizeMm,
                                                             Real distanceMm, AsymmetryRules& rules) {
  if (far) {
    if (!cache.farBuilt) {
      BuildShapeNodes(cache.geometry, positionDeg, detectorHalfSizeMm, sampleHalfSizeMm, distanceMm,
                      KeptRule(rules, kFixedRulePoints), nodeSets.farNodes);
      cache.farBuilt = true;
    }
    return &nodeSets.farNodes;
  }
  if (!cache.nearBuilt) {
    BuildShapeNodes(cache.geometry, positionDeg, detectorHalfSizeMm, sampleHalfSizeMm, distanceMm,
                    KeptRule(rules, cache.geometry.nearRulePoints), nodeSets.nearNodes);
    cache.nearBuilt = true;
  }
  return &nodeSets.nearNodes;
}

}  // namespace

const ShapeNodes* ShapeNodesAt(PeakShapeCache& cache, PeakShapeNodes& nodeSets, Real twoThetaDeg,
                               Real positionDeg, Real fwhmDeg, Real detectorHalfSizeMm, Real sampleHalfSizeMm,
                               Real distanceMm, AsymmetryRules& rules) {
  if (!PrepareShapeCache(cache, positionDeg, fwhmDeg, detectorHalfSizeMm, sampleHalfSizeMm, distanceMm,
                         rules)) {
    return nullptr;
  }
  const bool far = std::fabs(positionDeg - twoThetaDeg) / fwhmDeg > kNearLimitFwhm;
  return NodesOfReach(cache, nodeSets, far, positionDeg, detectorHalfSizeMm, sampleHalfSizeMm, distanceMm,
                      rules);
}

QuadNodes ShapeNodesAtFour(PeakShapeCache& cache, PeakShapeNodes& nodeSets, RealQuad twoThetaDeg,
                           Real positionDeg, Real fwhmDeg, Real detectorHalfSizeMm, Real sampleHalfSizeMm,
                           Real distanceMm, AsymmetryRules& rules) {
  QuadNodes nodes{};
  if (!PrepareShapeCache(cache, positionDeg, fwhmDeg, detectorHalfSizeMm, sampleHalfSizeMm, distanceMm,
                         rules)) {
    return nodes;
  }
  // The reach of every lane at once, each lane's test the one of ShapeNodesAt: the difference
  // made positive by negation is exactly its fabs, and a NaN or zero stays within the limit either way.
  const RealQuad offsetDeg = positionDeg - twoThetaDeg;
  const LaneMask far = (offsetDeg < 0.0f ? -offsetDeg : offsetDeg) / fwhmDeg > kNearLimitFwhm;
  for (int lane = 0; lane < kBlockPoints; ++lane) {
    nodes[lane] = NodesOfReach(cache, nodeSets, far[lane] != 0, positionDeg, detectorHalfSizeMm,
                               sampleHalfSizeMm, distanceMm, rules);
  }
  return nodes;
}

Real ShapeValueAndSlopes(const ShapeNodes& nodes, Real twoThetaDeg, Real eta, Real fwhmDeg,
                         ShapeSlopes& slopes) {
  const Real f = fwhmDeg;
  const Real fSquared = f * f;
  const Real fCubed = f * f * f;
  NodeSums<Real> sums;
  for (int k = 0; k < nodes.count; ++k) {
    const Real u = twoThetaDeg - nodes.angleDeg[k];
    const Real omega = nodes.weight[k];
    const Real deltaSlope = nodes.angleSlope[k];
    const Real omegaSlope = nodes.weightSlope[k];
    if (std::fabs(u / f) <= kShapeCutoffFwhm) {
      const Real scaled = kGaussianScale * u / f;
      const Real g = ExpReal(-(scaled * scaled));
      sums.gaussian += g * omega;
      sums.gaussianFwhm += kTwoGaussianScaleSquared * (u * u) * g * omega / fCubed;
      sums.gaussianPosition +=
          g * (kTwoGaussianScaleSquared * u * deltaSlope * omega / fSquared + omegaSlope);
    }
    AddLorentzianNode(u, omega, deltaSlope, omegaSlope, f, fSquared, sums);
  }
  return ShapeAndSlopesOfSums(sums, nodes, eta, f, slopes);
}

Real ShapeValue(const ShapeNodes& nodes, Real twoThetaDeg, Real eta, Real fwhmDeg) {
  const Real f = fwhmDeg;
  const Real fSquared = f * f;
  Real sumG = 0.0f, sumL = 0.0f;
  for (int k = 0; k < nodes.count; ++k) {
    const Real u = twoThetaDeg - nodes.angleDeg[k];
    const Real omega = nodes.weight[k];
    if (std::fabs(u / f) <= kShapeCutoffFwhm) {
      const Real scaled = kGaussianScale * u / f;
      sumG += ExpReal(-(scaled * scaled)) * omega;
    }
    sumL += 1.0f / (4.0f * (u * u) + fSquared) * omega;
  }
  return ShapeOfSums(sumL, sumG, eta, fSquared, nodes.weightSum);
}

RealQuad ShapeValueAndSlopesAtFour(const ShapeNodes& nodes, RealQuad twoThetaDeg, Real eta, Real fwhmDeg,
                                   QuadSlopes& slopes) {
  const Real f = fwhmDeg;
  const Real fSquared = f * f;
  const Real fCubed = f * f * f;
  NodeSums<RealQuad> sums;
  for (int k = 0; k < nodes.count; ++k) {
    const RealQuad u = twoThetaDeg - nodes.angleDeg[k];
    const Real omega = nodes.weight[k];
    const Real deltaSlope = nodes.angleSlope[k];
    const Real omegaSlope = nodes.weightSlope[k];
    const RealQuad x = u / f;
    const LaneMask inside = (x <= kShapeCutoffFwhm) & (x >= -kShapeCutoffFwhm);
    if (inside[0] | inside[1] | inside[2] | inside[3]) {
      const RealQuad scaled = kGaussianScale * u / f;
      const RealQuad g = GaussianFactorAtFour(scaled, inside);
      sums.gaussian = inside ? sums.gaussian + g * omega : sums.gaussian;
      sums.gaussianFwhm = inside ? sums.gaussianFwhm + kTwoGaussianScaleSquared * (u * u) * g * omega / fCubed
                                 : sums.gaussianFwhm;
      sums.gaussianPosition =
          inside ? sums.gaussianPosition +
                       g * (kTwoGaussianScaleSquared * u * deltaSlope * omega / fSquared + omegaSlope)
                 : sums.gaussianPosition;
    }
    AddLorentzianNode(u, omega, deltaSlope, omegaSlope, f, fSquared, sums);
  }
  return ShapeAndSlopesOfSums(sums, nodes, eta, f, slopes);
}

RealQuad ShapeValueAtFour(const ShapeNodes& nodes, RealQuad twoThetaDeg, Real eta, Real fwhmDeg) {
  const Real f = fwhmDeg;
  const Real fSquared = f * f;
  const RealQuad zero = {0.0f, 0.0f, 0.0f, 0.0f};
  RealQuad sumG = zero, sumL = zero;
  for (int k = 0; k < nodes.count; ++k) {
    const RealQuad u = twoThetaDeg - nodes.angleDeg[k];
    const Real omega = nodes.weight[k];
    const RealQuad x = u / f;
    const LaneMask inside = (x <= kShapeCutoffFwhm) & (x >= -kShapeCutoffFwhm);
    if (inside[0] | inside[1] | inside[2] | inside[3]) {
      const RealQuad scaled = kGaussianScale * u / f;
      sumG = inside ? sumG + GaussianFactorAtFour(scaled, inside) * omega : sumG;
    }
    sumL += 1.0f / (4.0f * (u * u) + fSquared) * omega;
  }
  return ShapeOfSums(sumL, sumG, eta, fSquared, nodes.weightSum);
}

Real AsymmetricPeakShape(Real twoThetaDeg, Real positionDeg, Real eta, Real fwhmDeg, Real detectorHalfSizeMm,
                         Real sampleHalfSizeMm, Real distanceMm, ShapeSlopes& slopes, AsymmetryRules& rules) {
  const ShapeNodes* nodes = ShapeNodesAt(rules.lastShape, rules.lastShapeNodes, twoThetaDeg, positionDeg,
                                         fwhmDeg, detectorHalfSizeMm, sampleHalfSizeMm, distanceMm, rules);
  if (nodes == nullptr) {
    slopes = {kNoValue, kNoValue, kNoValue};
    return kNoValue;
  }
  return ShapeValueAndSlopes(*nodes, twoThetaDeg, eta, fwhmDeg, slopes);
}

}  // namespace profile
