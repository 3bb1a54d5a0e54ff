// The width law fwhm^2 = U tan^2(theta) + V tan(theta) + W fitted to measured line widths.
#include "autofit/width_law.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace {

double LawFwhm(double u, double v, double w, double twoThetaDeg) {
  const double t = std::tan(0.5 * twoThetaDeg * M_PI / 180.0);
  return std::sqrt(u * t * t + v * t + w);
}

TEST(WidthLawTest, RecoversTheLawOfExactWidthsAndLeavesOutABlend) {
  const double u = 0.004, v = -0.002, w = 0.003;
  std::vector<float> positions, widths;
  for (double twoTheta = 20.0; twoTheta <= 120.0; twoTheta += 10.0) {
    positions.push_back(static_cast<float>(twoTheta));
    widths.push_back(static_cast<float>(LawFwhm(u, v, w, twoTheta)));
  }
  widths[4] *= 1.8f;  // a blend of two lines
  autofit::WidthLaw law;
  ASSERT_TRUE(autofit::FitWidthLaw(positions.data(), widths.data(), static_cast<int>(positions.size()), law));
  for (const float twoTheta : {25.0f, 65.0f, 115.0f}) {
    EXPECT_NEAR(law.FwhmDegAt(twoTheta), LawFwhm(u, v, w, twoTheta), 1e-4) << twoTheta;
  }
}

// Lines close together cannot tell a curvature from a slope: the law has fewer terms, and with
// fewer lines than three, or none with a width, there is none.
TEST(WidthLawTest, FewLinesGiveFewerTermsOrNoLaw) {
  const std::vector<float> positions = {40.0f, 40.5f, 41.0f};
  const std::vector<float> widths = {0.1f, 0.1f, 0.1f};
  autofit::WidthLaw law;
  ASSERT_TRUE(autofit::FitWidthLaw(positions.data(), widths.data(), 3, law));
  EXPECT_NEAR(law.FwhmDegAt(80.0f), 0.1f, 1e-5);
  EXPECT_FALSE(autofit::FitWidthLaw(positions.data(), widths.data(), 2, law));
  EXPECT_FLOAT_EQ(law.FwhmDegAt(40.0f), 0.0f);
  const std::vector<float> unmeasured = {0.0f, 0.0f, 0.0f};
  EXPECT_FALSE(autofit::FitWidthLaw(positions.data(), unmeasured.data(), 3, law));
}

// Widths measured at half height on a pattern of pairs, all lines 0.1 degrees wide: two blends
// (0.25 and 0.18) pull a fit of every line to 0.15 at high angle. The law is trimmed from the
// median width instead, and stays at 0.1.
TEST(WidthLawTest, BlendsMeasuredAsOneLineDoNotBendTheLaw) {
  const std::vector<float> positions = {32.99f, 33.29f, 40.16f, 40.41f, 54.71f,
                                        67.56f, 76.75f, 76.96f, 90.62f};
  const std::vector<float> widths = {0.0985f, 0.0963f, 0.0940f, 0.0940f, 0.1202f,
                                     0.2524f, 0.0931f, 0.0900f, 0.1780f};
  autofit::WidthLaw law;
  ASSERT_TRUE(autofit::FitWidthLaw(positions.data(), widths.data(), static_cast<int>(positions.size()), law));
  for (const float twoTheta : {35.0f, 67.0f, 90.0f})
    EXPECT_NEAR(law.FwhmDegAt(twoTheta), 0.1, 0.01) << twoTheta;
}

// The refined widths of the regions near a two-theta scale the law there: a blend's region (its
// fwhm 30 % wide and well determined) and the regions far away do not move it.
TEST(WidthLawTest, TheRefinedWidthsNearByScaleTheLawAndABlendDoesNot) {
  autofit::WidthLaw law;
  law.w = 0.12 * 0.12;  // measured too wide everywhere
  law.fitted = true;
  autofit::RefinedWidths refined;
  for (const auto& [twoTheta, fwhm, esd] :
       {std::tuple{20.0f, 0.050f, 0.002f}, std::tuple{40.0f, 0.100f, 0.004f},
        std::tuple{45.0f, 0.130f, 0.001f}, std::tuple{50.0f, 0.101f, 0.003f},
        std::tuple{55.0f, 0.099f, 0.005f}, std::tuple{60.0f, 0.100f, 0.004f},
        std::tuple{90.0f, 0.200f, 0.004f}}) {
    autofit::AddRefinedWidth(refined, twoTheta, fwhm, esd);
  }
  autofit::AddRefinedWidth(refined, 50.0f, 0.08f, 0.0f);  // a held fwhm tells nothing
  EXPECT_EQ(refined.count, 7);
  EXPECT_NEAR(law.FwhmDegAt(50.0f) * autofit::RefinedWidthScale(law, refined, 50.0f), 0.1, 0.0015);
  EXPECT_FLOAT_EQ(autofit::RefinedWidthScale(law, autofit::RefinedWidths{}, 50.0f), 1.0f);
}

}  // namespace

namespace {

// The refined widths of regions along a pattern whose lines follow the law below: single lines
// closely at it, and crowded regions whose fwhm a blend widened by 15-25 %, each within its own
// esd of that wider value; and one weak single line measured 20 % narrow but with an esd of 25 %.
struct RefinedWidthFixture {
  std::vector<float> positions, widths, esds;
};

RefinedWidthFixture CrowdedRegionsWidened(double u, double v, double w) {
  RefinedWidthFixture fixture;
  // Blend widening, as a fraction, of each region; 0 for a single line.
  const std::vector<double> widening = {0.0, 0.2, 0.0, 0.25, 0.15, 0.0, 0.2, 0.25, 0.0, 0.15, 0.2, 0.0};
  for (std::size_t k = 0; k < widening.size(); ++k) {
    const double twoTheta = 20.0 + 5.0 * static_cast<double>(k);
    const double jitter = (k % 2 == 0 ? 1.0 : -1.0) * 0.01;
    fixture.positions.push_back(static_cast<float>(twoTheta));
    fixture.widths.push_back(static_cast<float>(LawFwhm(u, v, w, twoTheta) * (1.0 + widening[k] + jitter)));
    fixture.esds.push_back(0.02f * fixture.widths.back());
  }
  fixture.positions.push_back(42.0f);
  fixture.widths.push_back(static_cast<float>(0.8 * LawFwhm(u, v, w, 42.0)));
  fixture.esds.push_back(0.25f * fixture.widths.back());
  return fixture;
}

// The measured widths' spread about their law is the median of their relative misfits: a blend
// among them does not widen it, and a width the search did not measure (0) does not count.
TEST(WidthLawTest, TheSpreadOfWidthsAboutTheLawIsTheMedianMisfit) {
  autofit::WidthLaw law;
  law.w = 0.01;  // 0.1 degrees everywhere
  law.fitted = true;
  const std::vector<float> positions = {20.0f, 30.0f, 40.0f, 50.0f, 60.0f, 70.0f};
  const std::vector<float> widths = {0.098f, 0.103f, 0.0f, 0.096f, 0.15f, 0.106f};
  EXPECT_NEAR(autofit::RelativeWidthSpread(law, positions.data(), widths.data(), 6), 0.04, 1e-5);
  EXPECT_EQ(autofit::RelativeWidthSpread(law, positions.data(), widths.data(), 0), 0.0f);
  EXPECT_EQ(autofit::RelativeWidthSpread(autofit::WidthLaw{}, positions.data(), widths.data(), 6), 0.0f);
}

}  // namespace

// Blends only widen a width: the law of the refined widths stays with the single lines, however
// many crowded regions a blend widened, and a width the data hardly tell does not pull it narrow.
// Fitted as if every width were known alike and trimmed alike on both sides, the widened ones bend
// it 4-5 % wide at low angle and 5-14 % narrow at high.
TEST(WidthLawTest, BlendsThatWidenCrowdedRegionsDoNotWidenTheRefinedLaw) {
  const double u = 0.01, v = -0.005, w = 0.006;
  const RefinedWidthFixture fixture = CrowdedRegionsWidened(u, v, w);
  autofit::WidthLaw law;
  ASSERT_TRUE(autofit::FitWeightedWidthLaw(fixture.positions.data(), fixture.widths.data(),
                                           fixture.esds.data(), static_cast<int>(fixture.positions.size()),
                                           law));
  for (const float twoTheta : {22.0f, 42.0f, 62.0f, 75.0f}) {
    EXPECT_NEAR(law.FwhmDegAt(twoTheta) / LawFwhm(u, v, w, twoTheta), 1.0, 0.03) << twoTheta;
  }
}
