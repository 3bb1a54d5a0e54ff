// K-alpha-2 companions in the profile model: where a companion lies, every derivative against a
// central difference (symmetric and asymmetric, low and high angle, at the line, between, at the
// companion and on the flanks), and the companion that would pass 90 degrees theta, which
// contributes nothing.
#include "profile/ka2_companion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "profile/degree_math.h"
#include "profile/evaluate_profile.h"
#include "profile_test_support.h"

namespace profile {
namespace {

using testing::CentralDifference;
using testing::MakeParameters;
using testing::MakeSettings;
using testing::TestModel;

constexpr Wide kCopperRatio = kCopperKa2WavelengthA / kCopperKa1WavelengthA;
constexpr double kPi = 3.14159265358979323846;

TEST(CompanionOf, LiesWhereTheSecondWavelengthDiffractsFromTheSameSpacing) {
  for (Real positionDeg : {20.0f, 45.5f, 100.0f, 140.0f, 163.0f}) {
    SCOPED_TRACE(positionDeg);
    const CompanionLine companion = CompanionOf(positionDeg, kCopperRatio);
    ASSERT_TRUE(companion.present);
    // The same d from both wavelengths: lambda1 / sin(theta1) = lambda2 / sin(theta2).
    const double spacing1 = kCopperKa1WavelengthA / (2.0 * std::sin(positionDeg * kPi / 360.0));
    const double spacing2 = kCopperKa2WavelengthA / (2.0 * std::sin(companion.positionDeg * kPi / 360.0));
    EXPECT_NEAR(spacing2, spacing1, 1e-6 * spacing1);
    EXPECT_GT(companion.positionDeg, positionDeg);
    // The slope against a central difference of the position itself.
    const Real step = 1e-2f;
    const double quotient = (CompanionOf(positionDeg + step, kCopperRatio).positionDeg -
                             CompanionOf(positionDeg - step, kCopperRatio).positionDeg) /
                            (2.0 * step);
    EXPECT_NEAR(companion.positionSlope, quotient, 1e-3);
  }
  // At 100 degrees the doublet is resolved by a third of a degree, at 20 by a twentieth.
  EXPECT_NEAR(CompanionOf(100.0f, kCopperRatio).positionDeg - 100.0f, 0.33931f, 2e-5f);
  EXPECT_NEAR(CompanionOf(20.0f, kCopperRatio).positionDeg - 20.0f, 0.05012f, 2e-5f);
}

TEST(CompanionOf, NoCompanionWhereThetaTwoWouldPassNinetyDegrees) {
  // (lambda2 / lambda1) sin(theta1) reaches 1 at 2 theta1 = 171.9376 degrees with copper.
  EXPECT_TRUE(CompanionOf(171.93f, kCopperRatio).present);
  EXPECT_FALSE(CompanionOf(171.94f, kCopperRatio).present);
  EXPECT_FALSE(CompanionOf(179.9f, kCopperRatio).present);
  EXPECT_FALSE(CompanionOf(40.0f, 3.0).present);
  // Exactly at 1 the companion would lie at 180 degrees with an infinite position slope: none.
  const Wide ratioToOne = 1.0 / SinDegWide(30.0);
  ASSERT_EQ(ratioToOne * SinDegWide(30.0), 1.0);
  EXPECT_FALSE(CompanionOf(60.0f, ratioToOne).present);
  // Nor where the sine is not a number.
  EXPECT_FALSE(CompanionOf(std::numeric_limits<Real>::quiet_NaN(), kCopperRatio).present);
  EXPECT_FALSE(CompanionOf(40.0f, std::numeric_limits<Wide>::quiet_NaN()).present);
}

struct DoubletCase {
  const char* name;
  Real lineDeg;
  int asymmetryFlag;
  Real fwhmDeg;
  Real eta;
};

class Ka2ProfileTest : public ::testing::TestWithParam<DoubletCase> {
 protected:
  Real Value(const ParameterVector& p, Real t, const ProfileSettings& s) {
    DerivativeVector scratch{};
    return EvaluateProfile(p, t, scratch, s, *rules_);
  }
  std::unique_ptr<AsymmetryRules> rules_ = std::make_unique<AsymmetryRules>();
};

TestModel DoubletModel(const DoubletCase& c) {
  TestModel model;
  model.fwhmDeg = c.fwhmDeg;
  model.eta = c.eta;
  model.peaks = {{900.0f, c.lineDeg}, {300.0f, c.lineDeg + 0.21f}};
  model.withSampleSize = c.asymmetryFlag == 1;
  return model;
}

ProfileSettings DoubletSettings(const TestModel& model, int asymmetryFlag) {
  ProfileSettings settings = MakeSettings(model, asymmetryFlag);
  settings.firstTwoThetaDeg = model.peaks[0].positionDeg - 1.0f;
  settings.ka2 = {kCopperRatio, 0.5f};
  return settings;
}

// Every slot of the model with companions against a central difference of its value.
TEST_P(Ka2ProfileTest, EveryDerivativeMatchesACentralDifference) {
  const DoubletCase& c = GetParam();
  const TestModel model = DoubletModel(c);
  const ProfileSettings settings = DoubletSettings(model, c.asymmetryFlag);
  const ParameterVector p = MakeParameters(model);
  const Real companionDeg = CompanionOf(c.lineDeg, kCopperRatio).positionDeg;
  const Real between = 0.5f * (c.lineDeg + companionDeg);
  const std::vector<Real> points = {c.lineDeg,
                                    between,
                                    companionDeg,
                                    companionDeg + 0.3f * c.fwhmDeg,
                                    c.lineDeg - 1.1f * c.fwhmDeg,
                                    companionDeg + 0.21f,
                                    companionDeg + 4.0f * c.fwhmDeg};
  for (const Real t : points) {
    DerivativeVector analytic{};
    EvaluateProfile(p, t, analytic, settings, *rules_);
    for (int slot = 1; slot <= settings.parameterCount; ++slot) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(t) + ", slot " + std::to_string(slot));
      auto valueAt = [&](Real a) {
        ParameterVector q = p;
        q[slot] = a;
        return Value(q, t, settings);
      };
      const bool sampleSlot = model.withSampleSize && slot == settings.parameterCount;
      if (sampleSlot) continue;  // a difference quotient itself, checked by the asymmetric tests
      // The companion's position is rounded to 32 bits, so the positions take a step of 1e-2 fwhm,
      // on which that rounding stays below 0.4 % of the difference; no point lies within a step of
      // a Gaussian cut-off.
      const bool shapeSlot = slot == 3 || (slot >= 6 && slot % 2 == 0);
      const double step = shapeSlot ? 1e-2 * model.fwhmDeg : 1e-3 * std::fmax(1.0, std::fabs(p[slot]));
      const testing::Difference d = CentralDifference(valueAt, p[slot], step);
      // Near a top the slope of a shape passes 0: there the floor is a small part of the scale of a
      // shape slope, intensity x step / fwhm^2.
      const double floor =
          shapeSlot ? 2e-4 * p[5] * settings.twoThetaStepDeg / (model.fwhmDeg * model.fwhmDeg) : 1e-4;
      EXPECT_NEAR(analytic[slot], d.quotient, 5e-3 * std::fabs(d.quotient) + d.noise + floor);
    }
  }
}

// The companion adds r V2 to the intensity slot: the value is linear in the intensity, so the slot
// times the intensity is the peak's whole contribution, companion included.
TEST_P(Ka2ProfileTest, CompanionCarriesItsRatioOfTheIntensity) {
  const DoubletCase& c = GetParam();
  TestModel model = DoubletModel(c);
  model.peaks.resize(1);
  ProfileSettings settings = DoubletSettings(model, c.asymmetryFlag);
  const ParameterVector p = MakeParameters(model);
  ParameterVector none = p;
  none[5] = 0.0f;
  const Real companionDeg = CompanionOf(c.lineDeg, kCopperRatio).positionDeg;
  ProfileSettings single = settings;
  single.ka2 = {};
  for (const Real t : {c.lineDeg - 0.5f * c.fwhmDeg, companionDeg}) {
    DerivativeVector withCompanion{};
    DerivativeVector alone{};
    const Real doublet = EvaluateProfile(p, t, withCompanion, settings, *rules_) - Value(none, t, settings);
    const Real line = EvaluateProfile(p, t, alone, single, *rules_) - Value(none, t, single);
    EXPECT_NEAR(doublet, withCompanion[5] * p[5], 1e-3f * doublet);
    if (t == companionDeg) {
      EXPECT_GT(doublet, line);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SymmetricAndAsymmetric, Ka2ProfileTest,
    ::testing::Values(DoubletCase{"symmetric, low angle, unresolved", 20.0f, 0, 0.1f, 0.5f},
                      DoubletCase{"symmetric, high angle, resolved", 120.0f, 0, 0.1f, 0.3f},
                      DoubletCase{"symmetric, Gaussian", 60.0f, 0, 0.08f, 0.0f},
                      DoubletCase{"asymmetric, low angle", 15.0f, 1, 0.1f, 0.5f},
                      DoubletCase{"asymmetric, high angle", 110.0f, 1, 0.1f, 0.6f}),
    [](const ::testing::TestParamInfo<DoubletCase>& info) { return "case" + std::to_string(info.index); });

// A line whose companion would pass 90 degrees theta is a single line: the model with companions
// gives exactly the single-line value and derivatives there.
TEST(Ka2Profile, LineWithoutCompanionIsTheSingleLine) {
  auto rules = std::make_unique<AsymmetryRules>();
  for (const int asymmetryFlag : {0, 1}) {
    TestModel model;
    model.fwhmDeg = 0.2f;
    model.peaks = {{900.0f, 173.0f}};
    model.withSampleSize = asymmetryFlag == 1;
    ProfileSettings single = MakeSettings(model, asymmetryFlag, 2.0f, 200.0f);
    single.firstTwoThetaDeg = 172.0f;
    ProfileSettings doublet = single;
    doublet.ka2 = {kCopperRatio, 0.5f};
    const ParameterVector p = MakeParameters(model);
    for (const Real t : {172.5f, 173.0f, 173.4f}) {
      DerivativeVector a{};
      DerivativeVector b{};
      EXPECT_TRUE(testing::SameBits(EvaluateProfile(p, t, a, single, *rules),
                                    EvaluateProfile(p, t, b, doublet, *rules)));
      for (int slot = 1; slot <= single.parameterCount; ++slot)
        EXPECT_TRUE(testing::SameBits(a[slot], b[slot]));
    }
  }
}

}  // namespace
}  // namespace profile
