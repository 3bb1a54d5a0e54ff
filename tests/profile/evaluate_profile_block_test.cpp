// The four-point symmetric evaluation agrees with EvaluateProfile lane by lane, bit for bit: values
// and every derivative slot in use, across the Gaussian cut-off, for eta 0 to 1.3, without peaks,
// with a fwhm that is not positive, and for any asymmetry flag but 1. Slots above the count stay
// untouched.
#include "profile/evaluate_profile_block.h"

#include <gtest/gtest.h>

#include <memory>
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
};

std::vector<BlockCase> Cases() {
  TestModel three;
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
  return cases;
}

// Points over the three peaks, including exactly 2 fwhm (0.1 degrees) from the first.
std::vector<Real> TwoThetas() {
  std::vector<Real> t = {9.9f, 10.1f, 9.0f, 10.0f};
  for (int i = 0; i <= 160; ++i) t.push_back(9.7f + 0.0061f * static_cast<Real>(i));
  return t;
}

TEST(EvaluateSymmetricBlock, EveryLaneIsBitForBitTheSinglePointEvaluation) {
  auto rules = std::make_unique<AsymmetryRules>();
  const std::vector<Real> t = TwoThetas();
  for (const BlockCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const ParameterVector p = MakeParameters(c.model);
    ProfileSettings settings = MakeSettings(c.model, c.asymmetryFlag);
    if (c.parameterCount > 0) settings.parameterCount = c.parameterCount;
    ASSERT_TRUE(HasSymmetricPeaks(settings));
    for (std::size_t first = 0; first + kBlockPoints <= t.size(); first += kBlockPoints) {
      ProfileBlock block;
      for (auto& slot : block.derivatives) slot = RealQuad{kUntouched, kUntouched, kUntouched, kUntouched};
      for (int lane = 0; lane < kBlockPoints; ++lane) block.twoThetaDeg[lane] = t[first + lane];
      EvaluateSymmetricBlock(p, settings, block);
      for (int lane = 0; lane < kBlockPoints; ++lane) {
        DerivativeVector single;
        single.fill(kUntouched);
        const Real value = EvaluateProfile(p, t[first + lane], single, settings, *rules);
        ASSERT_TRUE(SameBits(block.value[lane], value)) << "at " << t[first + lane];
        for (int slot = 1; slot <= kMaxParameters; ++slot) {
          ASSERT_TRUE(SameBits(block.derivatives[slot][lane], single[slot]))
              << "at " << t[first + lane] << " slot " << slot;
        }
      }
    }
  }
}

}  // namespace
}  // namespace profile
