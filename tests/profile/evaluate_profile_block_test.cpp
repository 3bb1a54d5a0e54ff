// The four-point evaluations agree with EvaluateProfile lane by lane, bit for bit: values and every
// derivative slot in use. Symmetric: across the Gaussian cut-off, for eta 0 to 1.3, without peaks,
// with a fwhm that is not positive, and for any asymmetry flag but 1. Asymmetric: over the divergence
// geometries (low angle, S against H, wide, above 90 degrees, near 180 where the shape has no value),
// with blocks that straddle the near limit, and points that fall back to symmetric peaks. Slots above
// the count stay untouched. Both with K-alpha-2 companions too.
#include "profile/evaluate_profile_block.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "profile/evaluate_profile.h"
#include "profile_test_support.h"

namespace profile {
namespace {

using testing::MakeParameters;
using testing::MakeSettings;
using testing::SameBits;
using testing::TestModel;

constexpr Real kUntouched = -777.0f;

struct BlockCase {
  const char* name;
  TestModel model;
  int asymmetryFlag;
  int parameterCount;  // 0: the model's own
  Ka2Doublet ka2{};    // K-alpha-2 companions; none by default
};

constexpr Ka2Doublet kCopperDoublet{1.544414 / 1.540593, 0.5f};

std::vector<BlockCase> Cases() {
  TestModel three;
  three.fwhmDeg = 0.0625f;  // 2 fwhm = 0.125 degrees: exact in 32 bits, as are 9.875 and 10.125
  three.peaks = {{900.0f, 10.0f}, {350.0f, 10.07f}, {80.0f, 10.4f}};
  std::vector<BlockCase> cases;
  for (Real eta : {0.0f, 0.6f, 1.0f, 1.3f}) {
    TestModel model = three;
    model.eta = eta;
    cases.push_back({"three peaks", model, 0, 0});
  }
  cases.push_back({"flag 2", three, 2, 0});
  TestModel noWidth = three;
  noWidth.fwhmDeg = 0.0f;
  cases.push_back({"fwhm 0", noWidth, 0, 0});
  noWidth.fwhmDeg = -0.05f;
  cases.push_back({"negative fwhm", noWidth, 0, 0});
  cases.push_back({"no peaks", TestModel{}, 0, 0});
  cases.push_back({"five slots", TestModel{}, 0, 5});
  cases.push_back({"odd count", three, 0, 11});
  cases.push_back({"two slots", TestModel{}, 0, 2});
  cases.push_back({"three peaks with companions", three, 0, 0, kCopperDoublet});
  cases.push_back({"companions, fwhm 0", noWidth, 0, 0, kCopperDoublet});
  TestModel high = three;
  high.peaks = {{900.0f, 10.0f}, {350.0f, 10.07f}, {80.0f, 173.0f}};  // the last without a companion
  cases.push_back({"companions, one beyond 90 degrees theta", high, 0, 0, {1.544414 / 1.540593, 0.47f}});
  return cases;
}

// Points over the three peaks, including exactly 2 fwhm (0.125 degrees, x = 2 to the bit) on
// either side of the first.
std::vector<Real> TwoThetas() {
  std::vector<Real> t = {9.875f, 10.125f, 9.0f, 10.0f};
  for (int i = 0; i <= 160; ++i) t.push_back(9.7f + 0.0061f * static_cast<Real>(i));
  return t;
}

// Compares every lane of a block with the single-point evaluation at its two-theta.
void ExpectLanesMatchSinglePoints(const ProfileBlock& block, const ParameterVector& p,
                                  const ProfileSettings& settings, AsymmetryRules& rules) {
  for (int lane = 0; lane < kBlockPoints; ++lane) {
    const Real t = block.twoThetaDeg[lane];
    DerivativeVector single;
    single.fill(kUntouched);
    const Real value = EvaluateProfile(p, t, single, settings, rules);
    ASSERT_TRUE(SameBits(block.value[lane], value))
        << "at " << t << ": " << block.value[lane] << " " << value;
    for (int slot = 1; slot <= kMaxParameters; ++slot) {
      ASSERT_TRUE(SameBits(block.derivatives[slot][lane], single[slot]))
          << "at " << t << " slot " << slot << ": " << block.derivatives[slot][lane] << " " << single[slot];
    }
  }
}

ProfileBlock UntouchedBlock(const std::vector<Real>& t, std::size_t first) {
  ProfileBlock block;
  for (auto& slot : block.derivatives) slot = RealQuad{kUntouched, kUntouched, kUntouched, kUntouched};
  for (int lane = 0; lane < kBlockPoints; ++lane) block.twoThetaDeg[lane] = t[first + lane];
  return block;
}

TEST(EvaluateSymmetricBlock, EveryLaneIsBitForBitTheSinglePointEvaluation) {
  auto rules = std::make_unique<AsymmetryRules>();
  const std::vector<Real> t = TwoThetas();
  for (const BlockCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const ParameterVector p = MakeParameters(c.model);
    ProfileSettings settings = MakeSettings(c.model, c.asymmetryFlag);
    if (c.parameterCount > 0) settings.parameterCount = c.parameterCount;
    settings.ka2 = c.ka2;
    ASSERT_TRUE(HasSymmetricPeaks(settings));
    for (std::size_t first = 0; first + kBlockPoints <= t.size(); first += kBlockPoints) {
      ProfileBlock block = UntouchedBlock(t, first);
      EvaluateSymmetricBlock(p, settings, block);
      ExpectLanesMatchSinglePoints(block, p, settings, *rules);
    }
  }
}

// The eight-point form (which the engine's symmetric cycles use) agrees lane by lane too, slots
// above the count untouched.
TEST(EvaluateSymmetricOctet, EveryLaneIsBitForBitTheSinglePointEvaluation) {
  auto rules = std::make_unique<AsymmetryRules>();
  const std::vector<Real> t = TwoThetas();
  for (const BlockCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const ParameterVector p = MakeParameters(c.model);
    ProfileSettings settings = MakeSettings(c.model, c.asymmetryFlag);
    if (c.parameterCount > 0) settings.parameterCount = c.parameterCount;
    settings.ka2 = c.ka2;
    auto octet = std::make_unique<ProfileOctet>();
    for (std::size_t first = 0; first + kOctetPoints <= t.size(); first += kOctetPoints) {
      for (auto& slot : octet->derivatives) {
        for (int lane = 0; lane < kOctetPoints; ++lane) slot[lane] = kUntouched;
      }
      for (int lane = 0; lane < kOctetPoints; ++lane) octet->twoThetaDeg[lane] = t[first + lane];
      EvaluateSymmetricOctet(p, settings, *octet);
      for (int half = 0; half < kOctetPoints / kBlockPoints; ++half) {
        ProfileBlock block;
        for (int lane = 0; lane < kBlockPoints; ++lane) {
          const int from = half * kBlockPoints + lane;
          block.twoThetaDeg[lane] = octet->twoThetaDeg[from];
          block.value[lane] = octet->value[from];
          for (int slot = 0; slot <= kMaxParameters; ++slot)
            block.derivatives[slot][lane] = octet->derivatives[slot][from];
        }
        ExpectLanesMatchSinglePoints(block, p, settings, *rules);
      }
    }
  }
}

// The block keeps each peak's companion from block to block: when the positions or the wavelength
// ratio change between passes, as in the cycles of a refinement, the companions follow them.
TEST(EvaluateSymmetricBlock, KeptCompanionsFollowTheParametersFromPassToPass) {
  auto rules = std::make_unique<AsymmetryRules>();
  const std::vector<Real> t = TwoThetas();
  TestModel model;
  model.peaks = {{900.0f, 10.0f}, {350.0f, 10.07f}};
  ProfileSettings settings = MakeSettings(model, 0);
  settings.ka2 = kCopperDoublet;
  auto block = std::make_unique<ProfileBlock>();
  for (auto& slot : block->derivatives) slot = RealQuad{kUntouched, kUntouched, kUntouched, kUntouched};
  for (const Wide ratio : {kCopperDoublet.wavelengthRatio, 1.0025}) {
    for (const Real shiftDeg : {0.0f, 0.013f, -0.02f, 0.0f}) {
      SCOPED_TRACE(std::to_string(shiftDeg) + ", ratio " + std::to_string(ratio));
      settings.ka2.wavelengthRatio = ratio;
      ParameterVector p = MakeParameters(model);
      p[6] += shiftDeg;
      p[8] -= shiftDeg;
      for (std::size_t first = 0; first + kBlockPoints <= t.size(); first += kBlockPoints) {
        for (int lane = 0; lane < kBlockPoints; ++lane) block->twoThetaDeg[lane] = t[first + lane];
        EvaluateSymmetricBlock(p, settings, *block);
        ExpectLanesMatchSinglePoints(*block, p, settings, *rules);
      }
    }
  }
}

struct AsymmetricCase {
  const char* name;
  Real firstPeakDeg;
  Real detectorMm;
  Real sampleMm;
  Real distanceMm;
  Real fwhmDeg;
  Real eta;
};

TEST(EvaluateAsymmetricBlock, EveryLaneIsBitForBitTheSinglePointEvaluation) {
  const std::vector<AsymmetricCase> cases = {
      {"low angle, 2 phi_min = 0", 1.013f, 2.0f, 2.0f, 200.0f, 0.05f, 0.6f},
      {"S = H near 10 degrees", 10.013f, 2.0f, 2.0f, 200.0f, 0.05f, 0.0f},
      {"S > H", 10.013f, 2.0f, 4.0f, 200.0f, 0.021f, 1.3f},
      {"S < H", 10.013f, 4.0f, 1.0f, 200.0f, 0.05f, 0.6f},
      {"wide, low angle", 3.373f, 10.0f, 10.0f, 100.0f, 0.05f, 0.6f},
      {"30 degrees", 30.0f, 2.0f, 2.0f, 200.0f, 0.15f, 0.4f},
      {"above 90 degrees", 120.0f, 2.0f, 2.0f, 200.0f, 0.05f, 0.6f},
      {"near 180 degrees, no shape", 179.0f, 10.0f, 10.0f, 30.0f, 0.05f, 0.6f},
  };
  auto blockRules = std::make_unique<AsymmetryRules>();
  auto singleRules = std::make_unique<AsymmetryRules>();
  for (const AsymmetricCase& c : cases) {
    for (const Ka2Doublet& ka2 : {Ka2Doublet{}, kCopperDoublet}) {
      SCOPED_TRACE(std::string(c.name) + (ka2.intensityRatio > 0.0f ? ", with companions" : ""));
      TestModel model;
      model.fwhmDeg = c.fwhmDeg;
      model.eta = c.eta;
      model.peaks = {
          {900.0f, c.firstPeakDeg}, {400.0f, c.firstPeakDeg + 0.11f}, {150.0f, c.firstPeakDeg - 0.6f}};
      model.withSampleSize = true;
      model.sampleHalfSizeMm = c.sampleMm;
      ProfileSettings settings = MakeSettings(model, 1, c.detectorMm, c.distanceMm);
      settings.ka2 = ka2;
      const ParameterVector p = MakeParameters(model);
      // Steps that make blocks straddle the 8-fwhm near limit of each peak.
      std::vector<Real> t;
      for (int i = 0; i < 96; ++i) t.push_back(c.firstPeakDeg - 1.0f + 0.0173f * static_cast<Real>(i));
      for (std::size_t first = 0; first + kBlockPoints <= t.size(); first += kBlockPoints) {
        ProfileBlock block = UntouchedBlock(t, first);
        EvaluateAsymmetricBlock(p, settings, *blockRules, block);
        ExpectLanesMatchSinglePoints(block, p, settings, *singleRules);
      }
    }
  }
}

}  // namespace
}  // namespace profile
