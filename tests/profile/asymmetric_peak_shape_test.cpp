#include "profile/asymmetric_peak_shape.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "profile/evaluate_profile.h"
#include "profile_test_support.h"
#include "straightforward_profile.h"

namespace profile {
namespace {

using testing::CentralDifference;
using testing::MakeParameters;
using testing::MakeSettings;
using testing::SameBits;
using testing::TestModel;

struct Geometry {
  const char* name;
  Real positionDeg;
  Real detectorMm;  // H
  Real sampleMm;    // S
  Real distanceMm;  // L
};

// Positions are kept off the steps of the rule's point count so that small moves keep N.
const std::vector<Geometry> kGeometries = {
    {"low angle, 2 phi_min = 0", 1.013f, 2.0f, 2.0f, 200.0f},
    {"S = H", 10.013f, 2.0f, 2.0f, 200.0f},
    {"S > H", 10.013f, 2.0f, 4.0f, 200.0f},
    {"S < H", 10.013f, 4.0f, 1.0f, 200.0f},
    {"wide, low angle", 3.373f, 10.0f, 10.0f, 100.0f},
    {"wide, 1000 points", 6.3f, 10.0f, 10.0f, 100.0f},
    {"30 degrees", 30.0f, 2.0f, 2.0f, 200.0f},
    {"above 90 degrees", 120.0f, 2.0f, 2.0f, 200.0f},
};

// Point distances from the peak in fwhm: near both flanks and at the peak, beyond the near limit.
const std::vector<Real> kDistancesFwhm = {-12.0f, -5.0f, -1.5f, -0.4f, 0.0f, 0.3f, 1.0f, 3.0f, 9.0f};

class AsymmetricPeakShapeTest : public ::testing::Test {
 protected:
  Real Shape(Real t, const Geometry& g, Real eta, Real fwhm, ShapeSlopes& slopes) {
    return AsymmetricPeakShape(t, g.positionDeg, eta, fwhm, g.detectorMm, g.sampleMm, g.distanceMm, slopes,
                               *rules_);
  }
  Real Shape(Real t, const Geometry& g, Real eta, Real fwhm) {
    ShapeSlopes unused;
    return Shape(t, g, eta, fwhm, unused);
  }
  int LastNearRulePoints() const { return rules_->lastShape.geometry.nearRulePoints; }

  std::unique_ptr<AsymmetryRules> rules_ = std::make_unique<AsymmetryRules>();
};

TEST_F(AsymmetricPeakShapeTest, MatchesTheStraightforwardFormBitForBit) {
  reference::PlainRules plain;
  for (const Geometry& g : kGeometries) {
    for (Real fwhm : {0.05f, 0.021f}) {
      for (Real eta : {0.0f, 0.6f, 1.3f}) {
        for (Real distance : kDistancesFwhm) {
          const Real t = g.positionDeg + distance * fwhm;
          SCOPED_TRACE(std::string(g.name) + " fwhm " + std::to_string(fwhm) + " eta " + std::to_string(eta) +
                       " at " + std::to_string(distance));
          ShapeSlopes fast;
          const Real y = Shape(t, g, eta, fwhm, fast);
          std::array<Real, 3> slopes{};
          const Real plainY = reference::PlainAsymmetricPeakShape(t, g.positionDeg, eta, fwhm, g.detectorMm,
                                                                  g.sampleMm, g.distanceMm, slopes, plain);
          ASSERT_TRUE(SameBits(y, plainY)) << y << " " << plainY;
          ASSERT_TRUE(SameBits(fast.fwhm, slopes[0]));
          ASSERT_TRUE(SameBits(fast.eta, slopes[1]));
          ASSERT_TRUE(SameBits(fast.position, slopes[2]));
        }
      }
    }
  }
}

TEST_F(AsymmetricPeakShapeTest, FwhmAndEtaDerivativesMatchCentralDifferences) {
  const Real eta = 0.6f;
  const Real fwhm = 0.05f;
  for (const Geometry& g : kGeometries) {
    for (Real distance : kDistancesFwhm) {
      const Real t = g.positionDeg + distance * fwhm;
      SCOPED_TRACE(std::string(g.name) + " at " + std::to_string(distance) + " fwhm");
      ShapeSlopes slopes;
      Shape(t, g, eta, fwhm, slopes);
      const auto byFwhm = CentralDifference([&](Real f) { return Shape(t, g, eta, f); }, fwhm, 1e-3 * fwhm);
      const auto byEta = CentralDifference([&](Real e) { return Shape(t, g, e, fwhm); }, eta, 1e-2);
      EXPECT_NEAR(slopes.fwhm, byFwhm.quotient, 1e-3 * std::fabs(byFwhm.quotient) + byFwhm.noise);
      EXPECT_NEAR(slopes.eta, byEta.quotient, 1e-4 * std::fabs(byEta.quotient) + byEta.noise);
    }
  }
}

// The position derivative takes the weight function as constant and differentiates h and
// cos(delta) in radians. Where 2 phi_min > 0 that agrees with the difference quotient to a fraction
// of a percent of the profile's steepest slope; at 1 degree, where the nodes spread down to 0 and W
// changes fast with the position, it is off by up to 5 percent of it (19 percent locally).
TEST_F(AsymmetricPeakShapeTest, PositionDerivativeAgreesWithCentralDifferencesAsFarAsItsFormulaDoes) {
  const Real eta = 0.6f;
  const Real fwhm = 0.05f;
  for (const Geometry& g : kGeometries) {
    const bool lowAngle = g.positionDeg < 5.0f;
    std::vector<double> analytic, quotient, noise;
    double steepest = 0.0;
    for (Real distance : kDistancesFwhm) {
      const Real t = g.positionDeg + distance * fwhm;
      ShapeSlopes slopes;
      Shape(t, g, eta, fwhm, slopes);
      const int rulePoints = LastNearRulePoints();
      auto valueAtPosition = [&](Real p) {
        Geometry moved = g;
        moved.positionDeg = p;
        const Real y = Shape(t, moved, eta, fwhm);
        EXPECT_EQ(LastNearRulePoints(), rulePoints) << "the move changed the rule";
        return y;
      };
      const auto d = CentralDifference(valueAtPosition, g.positionDeg, 2e-3 * fwhm);
      analytic.push_back(slopes.position);
      quotient.push_back(d.quotient);
      noise.push_back(d.noise);
      steepest = std::fmax(steepest, std::fabs(d.quotient));
    }
    const double tolerance = (lowAngle ? 0.06 : 0.004) * steepest;
    for (std::size_t i = 0; i < analytic.size(); ++i) {
      EXPECT_NEAR(analytic[i], quotient[i], tolerance + noise[i])
          << g.name << " at " << kDistancesFwhm[i] << " fwhm, steepest slope " << steepest;
    }
  }
}

// The divergence angles: 2 phi_min is 0 at low angle (its cosine above 1) and otherwise below the
// peak; 2 phi_inf is at the peak for S = H, below it otherwise, and 0 when its cosine exceeds 1.
TEST_F(AsymmetricPeakShapeTest, DivergenceAnglesFollowTheGeometry) {
  struct Case {
    Geometry geometry;
    bool minAngleZero;
    bool changeAngleZero;
  };
  const std::vector<Case> cases = {
      {kGeometries[0], true, false},                           // 1 degree: cos P sqrt(1 + (4/200)^2) > 1
      {{"both zero", 0.3f, 2.0f, 40.0f, 100.0f}, true, true},  // and cos P sqrt(1 + (38/100)^2) > 1
      {kGeometries[1], false, false},
      {kGeometries[2], false, false},
      {kGeometries[3], false, false},
  };
  for (const Case& c : cases) {
    const Geometry& g = c.geometry;
    SCOPED_TRACE(g.name);
    Shape(g.positionDeg, g, 0.5f, 0.05f);
    const ShapeGeometry& angles = rules_->lastShape.geometry;
    ASSERT_TRUE(angles.defined);
    if (c.minAngleZero) {
      EXPECT_EQ(angles.minAngleDeg, 0.0f);
      EXPECT_EQ(angles.minAngleSlope, 0.0f);
    } else {
      EXPECT_GT(angles.minAngleDeg, g.positionDeg - 0.2f);
      EXPECT_LT(angles.minAngleDeg, g.positionDeg);
    }
    if (c.changeAngleZero) {
      EXPECT_EQ(angles.changeAngleDeg, 0.0f);
    } else if (g.sampleMm == g.detectorMm) {
      EXPECT_NEAR(angles.changeAngleDeg, g.positionDeg, 2e-6f * g.positionDeg);
    } else {
      EXPECT_LT(angles.changeAngleDeg, g.positionDeg);
      EXPECT_GT(angles.changeAngleDeg, angles.minAngleDeg);
    }
  }
}

TEST_F(AsymmetricPeakShapeTest, RuleFollowsTheDistanceFromThePeakAndIsMadeOnce) {
  const Real fwhm = 0.05f;
  struct Case {
    Real positionDeg;  // low angle: 2 phi_min = 0, so P - 2 phi_min = P
    int points;
  };
  // 0.125 degrees give N = 24, anything below 0.04 gives 6, 5 degrees or more give 1000.
  for (const Case& c : {Case{0.125f, 24}, Case{0.035f, 6}, Case{0.0799f, 14}, Case{5.2f, 1000}}) {
    const Geometry g{"low", c.positionDeg, 10.0f, 10.0f, 100.0f};
    Shape(c.positionDeg, g, 0.5f, fwhm);
    EXPECT_EQ(LastNearRulePoints(), c.points) << c.positionDeg;
    EXPECT_EQ(rules_->lastShapeNodes.nearNodes.count, c.points / 2);
  }
  EXPECT_EQ(rules_->rulesComputed, 4);  // 6, 24, 14 and 1000; the 6-point rule serves both uses

  // A far point sums the 3 positive nodes of the 6-point rule and leaves the kept rules alone.
  const Geometry typical = kGeometries[1];
  Shape(typical.positionDeg + 8.5f * fwhm, typical, 0.5f, fwhm);
  EXPECT_EQ(rules_->lastShapeNodes.farNodes.count, 3);
  EXPECT_EQ(rules_->rulesComputed, 4);

  // Successive points of one peak reuse the rule; alternating peaks with different N make each once.
  Shape(typical.positionDeg, typical, 0.5f, fwhm);
  const int afterFirst = rules_->rulesComputed;
  Shape(typical.positionDeg + 0.01f, typical, 0.5f, fwhm);
  EXPECT_EQ(rules_->rulesComputed, afterFirst);
}

// The four-lane lookup gives each lane the node set that the single-point lookup gives its point:
// exactly at the near limit on either side (a fwhm of 1/8 degree makes 1 degree exactly 8 fwhm),
// just beyond it, at the peak, and at a two-theta that is not a number.
TEST_F(AsymmetricPeakShapeTest, FourLaneLookupGivesEveryLaneTheSinglePointNodeSet) {
  const Real fwhm = 0.125f;
  const Real nan = std::nanf("");
  const Geometry& g = kGeometries[1];
  const Real p = 10.0f;
  const std::array<RealQuad, 3> blocks = {
      RealQuad{p - 1.0f, p + 1.0f, p, p + 0.5f},
      RealQuad{std::nextafter(p - 1.0f, 0.0f), std::nextafter(p + 1.0f, 20.0f), p + 9.0f, p - 3.0f},
      RealQuad{nan, p, p + 1.0f, p - 2.0f},
  };
  auto single = std::make_unique<AsymmetryRules>();
  for (const RealQuad& t : blocks) {
    const QuadNodes four = ShapeNodesAtFour(rules_->peakShapes[0], rules_->peakNodes[0], t, p, fwhm,
                                            g.detectorMm, g.sampleMm, g.distanceMm, *rules_);
    for (int lane = 0; lane < kBlockPoints; ++lane) {
      const ShapeNodes* one = ShapeNodesAt(single->peakShapes[0], single->peakNodes[0], t[lane], p, fwhm,
                                           g.detectorMm, g.sampleMm, g.distanceMm, *single);
      const bool oneFar = one == &single->peakNodes[0].farNodes;
      EXPECT_EQ(four[lane] == &rules_->peakNodes[0].farNodes, oneFar) << "at " << t[lane];
      EXPECT_EQ(four[lane] == &rules_->peakNodes[0].nearNodes, !oneFar) << "at " << t[lane];
    }
  }
  // Without a width neither has a node set.
  const QuadNodes none = ShapeNodesAtFour(rules_->peakShapes[0], rules_->peakNodes[0], blocks[0], p, 0.0f,
                                          g.detectorMm, g.sampleMm, g.distanceMm, *rules_);
  for (const ShapeNodes* nodes : none) EXPECT_EQ(nodes, nullptr);
}

TEST_F(AsymmetricPeakShapeTest, EvaluateProfileMakesEachRuleOnceWhereTheSingleHeldRuleIsRebuilt) {
  TestModel model;
  model.peaks = {{900.0f, 2.013f}, {500.0f, 2.3f}};
  model.withSampleSize = true;
  const ProfileSettings settings = MakeSettings(model, 1);
  const ParameterVector p = MakeParameters(model);
  reference::PlainRules plain;
  DerivativeVector derivatives{};
  for (int i = 0; i < 50; ++i) {
    const Real t = 2.1f + 0.004f * static_cast<Real>(i);  // within 8 fwhm of both peaks
    EvaluateProfile(p, t, derivatives, settings, *rules_);
    reference::PlainEvaluateProfile(p, t, derivatives, settings, plain);
  }
  // Two peaks, each at S and at S + 0.01, need four different N besides the 6-point rule.
  EXPECT_LE(rules_->rulesComputed, 5);
  EXPECT_GT(plain.rulesComputed, 100);
}

TEST_F(AsymmetricPeakShapeTest, KeepsTheAreaAndMovesItToLowerAngles) {
  const Real fwhm = 0.05f;
  // Only where the divergence spread stays within the near limit of 8 fwhm: farther out the 6-point
  // rule serves, and for low-angle peaks spread over many fwhm that loses a few percent of the area.
  for (const Geometry& g : {kGeometries[1], kGeometries[2], kGeometries[3], kGeometries[6]}) {
    for (Real eta : {0.0f, 0.8f}) {
      double area = 0.0, moment = 0.0, symmetricArea = 0.0;
      double highestY = 0.0, highestAt = 0.0;
      const double stepDeg = fwhm / 25.0;
      for (int i = -4000; i <= 2000; ++i) {
        const Real t = static_cast<Real>(g.positionDeg + i * stepDeg);
        const double y = Shape(t, g, eta, fwhm);
        const double x = (static_cast<double>(t) - g.positionDeg) / fwhm;
        const double gaussian = std::fabs(x) <= 6.0 ? std::exp(-4.0 * std::log(2.0) * x * x) : 0.0;
        symmetricArea += (1.0 - eta) * 0.93943727 * gaussian + eta * 0.63661975 / (1.0 + 4.0 * x * x);
        area += y;
        moment += y * (static_cast<double>(t) - g.positionDeg);
        if (y > highestY) {
          highestY = y;
          highestAt = t;
        }
      }
      SCOPED_TRACE(std::string(g.name) + " eta " + std::to_string(eta));
      EXPECT_NEAR(area, symmetricArea, 3e-3 * symmetricArea);
      EXPECT_LT(moment / area, -0.01 * fwhm);
      EXPECT_LT(highestAt, g.positionDeg);
    }
  }
}

TEST_F(AsymmetricPeakShapeTest, HasNoValueWithoutAWidthOrNearOneEightyDegrees) {
  const Geometry nearBack{"179.5 degrees", 179.5f, 2.0f, 2.0f, 100.0f};
  for (Real fwhm : {0.05f, 0.0f, -0.05f}) {
    const Geometry& g = fwhm > 0.0f ? nearBack : kGeometries[1];
    ShapeSlopes slopes;
    EXPECT_TRUE(std::isnan(Shape(g.positionDeg, g, 0.5f, fwhm, slopes))) << fwhm;
    EXPECT_TRUE(std::isnan(slopes.fwhm) && std::isnan(slopes.eta) && std::isnan(slopes.position));
  }
}

// Above 90 degrees cos(delta) is negative, so every node's h cos(delta) falls below the floor: h
// takes the floor value and h' is 0, which leaves the weights w W / (floor cos(delta)).
TEST_F(AsymmetricPeakShapeTest, NodesBelowTheFloorTakeTheFloorValue) {
  const Geometry g = kGeometries.back();
  Shape(g.positionDeg, g, 0.5f, 0.05f);
  const ShapeNodes& nodes = rules_->lastShapeNodes.nearNodes;
  ASSERT_GT(nodes.count, 0);
  for (int k = 0; k < nodes.count; ++k) {
    EXPECT_LT(nodes.weight[k], -1e14f) << k;
    EXPECT_GT(nodes.angleDeg[k], g.positionDeg) << k;  // beyond 90 degrees the nodes lie above the peak
  }
}

class AsymmetricProfileTest : public ::testing::Test {
 protected:
  std::unique_ptr<AsymmetryRules> rules_ = std::make_unique<AsymmetryRules>();
};

TEST_F(AsymmetricProfileTest, MatchesTheStraightforwardFormBitForBit) {
  reference::PlainRules plain;
  for (const Geometry& g : kGeometries) {
    TestModel model;
    model.peaks = {{900.0f, g.positionDeg}, {400.0f, g.positionDeg + 0.11f}, {150.0f, g.positionDeg - 0.6f}};
    model.withSampleSize = true;
    model.sampleHalfSizeMm = g.sampleMm;
    model.eta = 0.7f;
    const ProfileSettings settings = MakeSettings(model, 1, g.detectorMm, g.distanceMm);
    const ParameterVector p = MakeParameters(model);
    for (int i = 0; i <= 80; ++i) {
      const Real t = g.positionDeg - 0.8f + 0.0125f * static_cast<Real>(i);
      DerivativeVector fast{}, slow{};
      const Real y = EvaluateProfile(p, t, fast, settings, *rules_);
      const Real plainY = reference::PlainEvaluateProfile(p, t, slow, settings, plain);
      ASSERT_TRUE(SameBits(y, plainY)) << g.name << " at " << t;
      for (int slot = 1; slot <= kMaxParameters; ++slot) {
        ASSERT_TRUE(SameBits(fast[slot], slow[slot])) << g.name << " at " << t << " slot " << slot;
      }
    }
  }
}

// The intensity, fwhm and eta slots against central differences of the value. The sample-size slot
// is the forward difference over 0.01 mm; it is checked against that difference of the values.
TEST_F(AsymmetricProfileTest, DerivativesMatchDifferencesOfTheValue) {
  for (const Geometry& g : {kGeometries[0], kGeometries[1], kGeometries[2], kGeometries[3], kGeometries[6]}) {
    TestModel model;
    model.peaks = {{900.0f, g.positionDeg}, {300.0f, g.positionDeg + 0.15f}};
    model.withSampleSize = true;
    model.sampleHalfSizeMm = g.sampleMm;
    const ProfileSettings settings = MakeSettings(model, 1, g.detectorMm, g.distanceMm);
    const ParameterVector p = MakeParameters(model);
    for (Real distance : {-3.0f, -0.5f, 0.0f, 0.4f, 2.0f}) {
      const Real t = g.positionDeg + distance * model.fwhmDeg;
      DerivativeVector analytic{};
      const Real value = EvaluateProfile(p, t, analytic, settings, *rules_);
      auto valueAt = [&](int slot, Real a) {
        ParameterVector q = p;
        q[slot] = a;
        DerivativeVector unused{};
        return EvaluateProfile(q, t, unused, settings, *rules_);
      };
      for (int slot : {3, 4, 5, 7}) {
        const double step = slot == 3 ? 1e-3 * model.fwhmDeg : 1e-3 * std::fabs(p[slot]);
        const auto d = CentralDifference([&](Real a) { return valueAt(slot, a); }, p[slot], step);
        EXPECT_NEAR(analytic[slot], d.quotient, 2e-3 * std::fabs(d.quotient) + d.noise + 1e-4)
            << g.name << " at " << distance << " fwhm, slot " << slot;
      }
      const double forward = (static_cast<double>(valueAt(9, p[9] + 0.01f)) - value) * 100.0;
      EXPECT_NEAR(analytic[9], forward, 1e-4 * std::fabs(forward) + 16.0 * std::fabs(value) * 0x1p-24 * 100.0)
          << g.name << " at " << distance << " fwhm";
    }
  }
}

// A peak whose shape is negative (here eta = 10) or has no value (a peak at 179.5 degrees) makes the
// whole point symmetric, with a sample-size slot of 0.
TEST_F(AsymmetricProfileTest, FallsBackToTheSymmetricModel) {
  struct Case {
    const char* name;
    Real eta;
    Real secondPositionDeg;
    Real t;
  };
  for (const Case& c :
       {Case{"negative shape", 10.0f, 10.3f, 10.0f - 0.5f * 0.05f}, Case{"no value", 0.5f, 179.5f, 10.0f}}) {
    TestModel model;
    model.eta = c.eta;
    model.peaks = {{900.0f, 10.0f}, {200.0f, c.secondPositionDeg}};
    model.withSampleSize = true;
    const ParameterVector p = MakeParameters(model);
    ShapeSlopes unused;
    const Real firstShape = AsymmetricPeakShape(c.t, 10.0f, c.eta, model.fwhmDeg, 2.0f,
                                                model.sampleHalfSizeMm, 100.0f, unused, *rules_);
    ASSERT_TRUE(c.eta == 10.0f ? firstShape < 0.0f : firstShape > 0.0f) << c.name;
    DerivativeVector asymmetric{}, symmetric{};
    const Real y = EvaluateProfile(p, c.t, asymmetric, MakeSettings(model, 1, 2.0f, 100.0f), *rules_);
    const Real ySymmetric = EvaluateProfile(p, c.t, symmetric, MakeSettings(model, 0, 2.0f, 100.0f), *rules_);
    EXPECT_TRUE(SameBits(y, ySymmetric)) << c.name;
    for (int slot = 1; slot <= kMaxParameters; ++slot) {
      EXPECT_TRUE(SameBits(asymmetric[slot], symmetric[slot])) << c.name << " slot " << slot;
    }
    EXPECT_EQ(asymmetric[9], 0.0f) << c.name;
  }
  // The same peaks where every shape is usable stay asymmetric.
  TestModel model;
  model.peaks = {{900.0f, 10.0f}, {200.0f, 10.3f}};
  model.withSampleSize = true;
  DerivativeVector asymmetric{};
  EvaluateProfile(MakeParameters(model), 10.0f, asymmetric, MakeSettings(model, 1), *rules_);
  EXPECT_NE(asymmetric[9], 0.0f);
}

}  // namespace
}  // namespace profile
