/*
 * Checks the single-point profile evaluation, both its value and its derivative slots, against
 * hand-worked numbers, central differences, closed formulas for the Gaussian and Lorentzian parts,
 * and a plainly written reference. The fixture owns the asymmetry rules and one derivative vector.
 * A test calls Evaluate, which refills that vector with a marker value before evaluating, and then
 * reads the slots, so a slot that was skipped can be told from one set to zero. Value works in a
 * scratch vector and leaves those slots as they were.
 */
#include "profile/evaluate_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "profile/profile_constants.h"
#include "profile_test_support.h"
#include "straightforward_profile.h"

namespace profile {
namespace {

using testing::CentralDifference;
using testing::MakeParameters;
using testing::MakeSettings;
using testing::SameBits;
using testing::TestModel;

// Compared for exact equality, which works because -777 is exact in 32 bits.
constexpr Real kUntouched = -777.0f;

// GoogleTest builds a new fixture for each test, so the rules object is reused between the
// evaluations of one test but carries nothing into the next.
class EvaluateProfileTest : public ::testing::Test {
 protected:
  // The slots in derivatives_ last only until the next call, so a test that needs them longer has
  // to copy them first.
  Real Evaluate(const ParameterVector& p, Real t, const ProfileSettings& s) {
    derivatives_.fill(kUntouched);
    return EvaluateProfile(p, t, derivatives_, s, *rules_);
  }
  Real Value(const ParameterVector& p, Real t, const ProfileSettings& s) {
    DerivativeVector scratch{};
    return EvaluateProfile(p, t, scratch, s, *rules_);
  }

  std::unique_ptr<AsymmetryRules> rules_ = std::make_unique<AsymmetryRules>();
  DerivativeVector derivatives_{};
};

TEST_F(EvaluateProfileTest, BackgroundAloneWithoutPeaks) {
  for (int parameterCount : {4, 5}) {
    TestModel model;
    const ParameterVector p = MakeParameters(model);
    ProfileSettings settings = MakeSettings(model, parameterCount == 5 ? 1 : 0);
    settings.parameterCount = parameterCount;
    // The value is linear in the two background parameters, 20 and 26, and slots 1 and 2 are their
    // weights 1 - (t - 9) and t - 9. At 11.5 that is -1.5 * 20 + 2.5 * 26 = 35; outside 9 to 10
    // the line is extrapolated, so one weight turns negative.
    struct Case {
      Real t, value, slot1, slot2;
    };
    // Background 20 at the first two-theta 9, rising by 6 per degree.
    for (const Case& c : {Case{9.0f, 20.0f, 1.0f, 0.0f}, Case{10.0f, 26.0f, 0.0f, 1.0f},
                          Case{11.5f, 35.0f, -1.5f, 2.5f}, Case{8.5f, 17.0f, 1.5f, -0.5f}}) {
      SCOPED_TRACE(std::to_string(parameterCount) + " parameters at " + std::to_string(c.t));
      EXPECT_FLOAT_EQ(Evaluate(p, c.t, settings), c.value);
      EXPECT_FLOAT_EQ(derivatives_[1], c.slot1);
      EXPECT_FLOAT_EQ(derivatives_[2], c.slot2);
      EXPECT_EQ(derivatives_[3], 0.0f);
      EXPECT_EQ(derivatives_[4], 0.0f);
      // With 4 parameters slot 5 must keep the marker too; with 5 the check starts at slot 6.
      for (int slot = parameterCount + 1; slot <= kMaxParameters; ++slot)
        EXPECT_EQ(derivatives_[slot], kUntouched);
    }
  }
}

// Every slot of the symmetric model against a central difference of the value, with eta from pure
// Gaussian to the engine's upper limit, at the peak, on both flanks, on both sides of the Gaussian
// cut-off and far out.
TEST_F(EvaluateProfileTest, SymmetricDerivativesMatchCentralDifferences) {
  for (Real eta : {0.0f, 0.45f, 1.0f, 1.3f}) {
    TestModel model;
    model.eta = eta;
    model.peaks = {{900.0f, 10.0f}, {400.0f, 10.12f}};
    const ProfileSettings settings = MakeSettings(model, 0);
    const ParameterVector p = MakeParameters(model);
    // Distances are from the first peak. 1.98 and 2.02 lie just inside and outside the cut-off at
    // 2 fwhm; a width step of 1e-3 fwhm shifts x there by about 0.002, well short of the 0.02
    // margin.
    for (Real distanceFwhm : {0.0f, 0.3f, -0.7f, 1.5f, -1.98f, 1.98f, 2.02f, -2.03f, 4.0f, -25.0f}) {
      const Real t = 10.0f + distanceFwhm * model.fwhmDeg;
      Evaluate(p, t, settings);
      const DerivativeVector analytic = derivatives_;
      for (int slot = 1; slot <= settings.parameterCount; ++slot) {
        SCOPED_TRACE("eta " + std::to_string(eta) + ", " + std::to_string(distanceFwhm) + " fwhm, slot " +
                     std::to_string(slot));
        auto valueAt = [&](Real a) {
          ParameterVector q = p;
          q[slot] = a;
          return Value(q, t, settings);
        };
        // The width and the positions move by 1e-3 fwhm, which keeps every point on its side of the
        // cut-off; the linear parameters take a relative step.
        const bool shapeSlot = slot == 3 || (slot >= 6 && slot % 2 == 0);
        // The floor of 1 keeps the step usable for small parameters: eta 0 would otherwise get a
        // step of 0, while an intensity of 900 moves by 0.9.
        const double step = shapeSlot ? 1e-3 * model.fwhmDeg : 1e-3 * std::fmax(1.0, std::fabs(p[slot]));
        const testing::Difference d = CentralDifference(valueAt, p[slot], step);
        // The relative part covers the error of the difference quotient, the noise term its
        // rounding, and the last term slots whose derivative is 0.
        EXPECT_NEAR(analytic[slot], d.quotient, 2e-3 * std::fabs(d.quotient) + d.noise + 1e-6);
      }
    }
  }
}

TEST_F(EvaluateProfileTest, GaussianPartEndsExactlyAtTwoFwhm) {
  TestModel model;
  model.fwhmDeg = 0.0625f;  // 2 fwhm = 0.125: every number below is exact in 32 bits
  model.eta = 0.0f;
  // Without background the value is the peak alone, so it can be compared with exactly 0 beyond
  // the cut-off.
  model.lowBackground = model.highBackground = 0.0f;
  model.peaks = {{1000.0f, 10.0f}};
  const ProfileSettings settings = MakeSettings(model, 0);
  const ParameterVector p = MakeParameters(model);
  const double scale = 1000.0 * settings.twoThetaStepDeg / model.fwhmDeg;
  const double gaussianAtCutoff =
      kGaussianHeight * std::exp(-4.0 * std::log(2.0) * 4.0);  // 2^-16 of the height

  // The limit itself still belongs to the Gaussian, on both sides.
  for (Real t : {10.125f, 9.875f}) {
    EXPECT_NEAR(Evaluate(p, t, settings), scale * gaussianAtCutoff, 1e-5 * scale * gaussianAtCutoff) << t;
    EXPECT_NE(derivatives_[3], 0.0f);
    EXPECT_NE(derivatives_[6], 0.0f);
  }
  // One representable step further out, the Gaussian must be gone from the value and from its
  // derivatives.
  for (Real t : {std::nextafter(10.125f, 11.0f), std::nextafter(9.875f, 9.0f)}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Evaluate(p, t, settings), 0.0f);
    EXPECT_EQ(derivatives_[3], 0.0f);  // Gaussian fwhm term gone; Lorentzian one is 0 with eta 0
    EXPECT_EQ(derivatives_[5], 0.0f);
    EXPECT_EQ(derivatives_[6], 0.0f);
    // Only the Lorentzian's eta derivative is left: N_L / (1 + (2x)^2) at x = 2.
    EXPECT_NEAR(derivatives_[4], scale * kLorentzianHeight / 17.0, 1e-5 * scale);
  }
}

TEST_F(EvaluateProfileTest, PureShapesAtTheirLimits) {
  TestModel model;
  model.lowBackground = model.highBackground = 0.0f;
  model.peaks = {{1.0f, 10.0f}};
  const ProfileSettings settings = MakeSettings(model, 0);
  const double scale = settings.twoThetaStepDeg / model.fwhmDeg;
  struct Case {
    Real eta;
    double gaussianParts;
    double lorentzianParts;
  };
  // The Gaussian weight is 1 - eta, so eta 1.3 gives -0.3: the mix is extrapolated, not clamped at
  // 1.
  for (const Case& c : {Case{0.0f, 1.0, 0.0}, Case{1.0f, 0.0, 1.0}, Case{1.3f, -0.3, 1.3}}) {
    model.eta = c.eta;
    const ParameterVector p = MakeParameters(model);
    for (double x : {0.0, 0.8, -1.9, 3.0}) {
      const Real t = static_cast<Real>(10.0 + x * model.fwhmDeg);
      // Recomputed from the rounded 32-bit t, so that the expected value belongs to the point
      // really evaluated.
      const double xUsed = (static_cast<double>(t) - 10.0) / model.fwhmDeg;
      const double gaussian = std::fabs(xUsed) <= 2.0 ? std::exp(-4.0 * std::log(2.0) * xUsed * xUsed) : 0.0;
      const double expected = scale * (c.gaussianParts * kGaussianHeight * gaussian +
                                       c.lorentzianParts * kLorentzianHeight / (1.0 + 4.0 * xUsed * xUsed));
      // The absolute term matters for eta 0 at x = 3, where the expected value is 0.
      EXPECT_NEAR(Evaluate(p, t, settings), expected, 2e-4 * std::fabs(expected) + 1e-9)
          << "eta " << c.eta << " x " << x;
    }
  }
}

// Summed over the steps of an unbounded pattern a peak gives its integrated intensity, less the
// Gaussian tail beyond 2 fwhm and the Lorentzian tail beyond the grid.
TEST_F(EvaluateProfileTest, PeakSumsToItsIntegratedIntensity) {
  TestModel model;
  model.lowBackground = model.highBackground = 0.0f;
  model.fwhmDeg = 0.05f;
  model.peaks = {{5000.0f, 30.0f}};
  for (Real eta : {0.0f, 0.5f, 1.0f}) {
    model.eta = eta;
    ProfileSettings settings = MakeSettings(model, 0);
    // The value carries a factor step / fwhm, so summing the points is a Riemann sum of the peak.
    // 40 points per fwhm over 400 fwhm each way make 32001 points from 10 to 50 degrees.
    settings.twoThetaStepDeg = model.fwhmDeg / 40.0f;
    const ParameterVector p = MakeParameters(model);
    const double halfRangeFwhm = 400.0;
    double sum = 0.0;
    const int halfCount = static_cast<int>(halfRangeFwhm * 40.0);
    for (int i = -halfCount; i <= halfCount; ++i) {
      sum += Value(p, static_cast<Real>(30.0 + i * static_cast<double>(settings.twoThetaStepDeg)), settings);
    }
    // The integral of exp(-4 ln 2 x^2) within x = 2 is the fraction erf(2 * 2 * sqrt(ln 2)), about
    // erf(3.33), which lacks only a few millionths.
    const double gaussianKept = std::erf(2.0 * 2.0 * std::sqrt(std::log(2.0)));
    // The slow Lorentzian tail costs more: atan(800) * 2 / pi is about 0.9992, a loss well above
    // the tolerance below, so it has to be counted.
    const double lorentzianKept = 2.0 / M_PI * std::atan(2.0 * halfRangeFwhm);
    const double expected = 5000.0 * ((1.0 - eta) * gaussianKept + eta * lorentzianKept);
    EXPECT_NEAR(sum, expected, 2e-4 * expected) << "eta " << eta;
  }
}

TEST_F(EvaluateProfileTest, AnyAsymmetryFlagButOneIsSymmetric) {
  TestModel model;
  model.peaks = {{900.0f, 10.0f}, {300.0f, 10.08f}};
  // The sample size adds a ninth slot after the four general ones and two per peak, which lets the
  // same parameter vector serve flag 1 below.
  model.withSampleSize = true;
  const ParameterVector p = MakeParameters(model);
  const Real t = 10.02f;
  Evaluate(p, t, MakeSettings(model, 0));
  // Copied because the evaluations that follow overwrite derivatives_.
  const DerivativeVector symmetric = derivatives_;
  const Real symmetricValue = Evaluate(p, t, MakeSettings(model, 0));
  for (int flag : {2, -1, 7}) {
    EXPECT_TRUE(SameBits(Evaluate(p, t, MakeSettings(model, flag)), symmetricValue)) << flag;
    for (int slot = 1; slot <= kMaxParameters; ++slot)
      EXPECT_TRUE(SameBits(derivatives_[slot], symmetric[slot]));
  }
  EXPECT_EQ(symmetric[9], 0.0f);  // the last slot starts at 0 and no peak writes it
  // Shows that the chosen point does respond to asymmetry; otherwise the equalities above would
  // prove nothing about the flag.
  EXPECT_NE(SameBits(Evaluate(p, t, MakeSettings(model, 1)), symmetricValue), true);
}

// One peak without a sample size gives 4 + 2 = 6 slots, so here the last slot is a position and
// must receive its derivative, unlike the idle ninth slot in the test before.
TEST_F(EvaluateProfileTest, LastSlotWithoutAsymmetryIsTheLastPosition) {
  TestModel model;
  model.peaks = {{900.0f, 10.0f}};
  const ParameterVector p = MakeParameters(model);
  Evaluate(p, 10.01f, MakeSettings(model, 0));
  EXPECT_GT(derivatives_[6], 0.0f);  // above the peak the curve falls as the peak moves down
  EXPECT_EQ(derivatives_[7], kUntouched);
}

// A fwhm that is not positive leaves the peaks undefined: the background alone, with zero peak
// derivatives, and no division by zero or silent not-a-number.
TEST_F(EvaluateProfileTest, NonPositiveFwhmGivesTheBackgroundAlone) {
  for (int flag : {0, 1}) {
    // Not-a-number fails every ordered comparison, so a guard written as fwhm <= 0 would let it
    // through; the condition has to be that fwhm > 0 does not hold.
    for (Real fwhm : {0.0f, -0.0f, -0.05f, std::numeric_limits<Real>::quiet_NaN()}) {
      TestModel model;
      model.fwhmDeg = fwhm;
      model.peaks = {{900.0f, 10.0f}, {300.0f, 10.1f}};
      model.withSampleSize = flag == 1;
      const ProfileSettings settings = MakeSettings(model, flag);
      SCOPED_TRACE("flag " + std::to_string(flag) + " fwhm " + std::to_string(fwhm));
      EXPECT_FLOAT_EQ(Evaluate(MakeParameters(model), 10.0f, settings), 26.0f);
      // These slots must be written as 0, not left at the marker, since they lie within the
      // parameter count.
      for (int slot = 3; slot <= settings.parameterCount; ++slot) EXPECT_EQ(derivatives_[slot], 0.0f) << slot;
      EXPECT_FLOAT_EQ(derivatives_[1], 0.0f);
      EXPECT_FLOAT_EQ(derivatives_[2], 1.0f);
    }
  }
}

TEST_F(EvaluateProfileTest, SymmetricModelMatchesTheStraightforwardFormBitForBit) {
  reference::PlainRules plainRules;
  for (Real eta : {0.0f, 0.7f, 1.3f}) {
    TestModel model;
    model.eta = eta;
    model.peaks = {{900.0f, 10.0f}, {350.0f, 10.07f}, {80.0f, 10.4f}};
    const ProfileSettings settings = MakeSettings(model, 0);
    const ParameterVector p = MakeParameters(model);
    // 121 points from 9.8 to about 10.53 pass over all three peaks and both sides of their
    // cut-offs.
    for (int i = 0; i <= 120; ++i) {
      const Real t = 9.8f + 0.0061f * static_cast<Real>(i);
      const Real fast = Evaluate(p, t, settings);
      DerivativeVector plain{};
      // Filled with the same marker as derivatives_, so the loop over all slots also checks that
      // both forms leave the same ones alone. Regrouping floating-point operations in either form
      // can change a last bit and fail this test.
      plain.fill(kUntouched);
      const Real plainValue = reference::PlainEvaluateProfile(p, t, plain, settings, plainRules);
      ASSERT_TRUE(SameBits(fast, plainValue)) << t;
      for (int slot = 1; slot <= kMaxParameters; ++slot)
        ASSERT_TRUE(SameBits(derivatives_[slot], plain[slot]));
    }
  }
}

}  // namespace
}  // namespace profile
