// The width law fwhm^2 = U tan^2(theta) + V tan(theta) + W fitted to measured line widths.
#include "autofit/width_law.h"

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
