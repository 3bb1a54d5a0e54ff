// The peak search's companions with K-alpha-2 in the model: a found peak at the companion of a
// stronger one, and not higher than the doublet's ratio allows, is dropped; everything else stays,
// and without companions nothing changes.
#include "autofit/ka2_candidates.h"

#include <gtest/gtest.h>

#include <vector>

#include "profile/ka2_companion.h"

namespace autofit {
namespace {

constexpr profile::Ka2Doublet kCopper{profile::kCopperKa2WavelengthA / profile::kCopperKa1WavelengthA, 0.5f};
// Used both as the search's fwhm and as each peak's filter fwhm, so an offset of 0.04 degrees in a
// case is 0.4 fwhm.
constexpr float kFwhmDeg = 0.1f;

struct Peak {
  float positionDeg;
  float heightCounts;
};

// Peaks fill the slots from index 1 in the order given, without sorting; slot 0 stays unused.
PeakSearchResult Found(const std::vector<Peak>& peaks) {
  PeakSearchResult found;
  found.fwhmDeg = kFwhmDeg;
  for (const Peak& peak : peaks) {
    FoundPeak& f = found.peaks[++found.count];
    f.positionDeg = peak.positionDeg;
    f.heightCounts = peak.heightCounts;
    f.filterFwhmDeg = kFwhmDeg;
  }
  return found;
}

float CompanionDeg(float lineDeg) {
  return profile::CompanionOf(lineDeg, kCopper.wavelengthRatio).positionDeg;
}

struct DropCase {
  const char* name;
  std::vector<Peak> peaks;
  std::vector<float> keptDeg;
};

std::vector<DropCase> Cases() {
  const float line = 94.3943f;
  const float companion = CompanionDeg(line);
  // The heights bracket the 0.5 ratio: 520 of 1000 is still dropped, 900 is kept. In the chain
  // case 240 is 0.48 of the 500 below it, so it would go too if a dropped peak could still claim a
  // companion.
  return {
      {"a resolved companion", {{line, 1000.0f}, {companion, 520.0f}}, {line}},
      {"a companion 0.4 fwhm off", {{line, 1000.0f}, {companion + 0.04f, 480.0f}}, {line}},
      {"a peak 0.6 fwhm off the companion",
       {{line, 1000.0f}, {companion + 0.06f, 480.0f}},
       {line, companion + 0.06f}},
      {"a peak there stronger than a companion", {{line, 1000.0f}, {companion, 900.0f}}, {line, companion}},
      {"the companion of a dropped companion stays",
       {{line, 1000.0f}, {companion, 500.0f}, {CompanionDeg(companion), 240.0f}},
       {line, CompanionDeg(companion)}},
      {"two doublets",
       {{30.379f, 900.0f}, {CompanionDeg(30.379f), 450.0f}, {line, 700.0f}, {companion, 350.0f}},
       {30.379f, line}},
  };
}

TEST(DropKa2Companions, DropsTheCompanionsOfStrongerPeaksOnly) {
  for (const DropCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    PeakSearchResult found = Found(c.peaks);
    const int removed = DropKa2Companions(kCopper, found);
    EXPECT_EQ(removed, static_cast<int>(c.peaks.size() - c.keptDeg.size()));
    // Stops the test on a wrong count, since the loop below would otherwise read keptDeg past its
    // end.
    ASSERT_EQ(found.count, static_cast<int>(c.keptDeg.size()));
    // Exact equality holds because both sides come from the same float values; found counts from
    // 1, keptDeg from 0.
    for (int k = 1; k <= found.count; ++k) EXPECT_EQ(found.peaks[k].positionDeg, c.keptDeg[k - 1]);
  }
}

TEST(DropKa2Companions, WithoutCompanionsInTheModelNothingChanges) {
  const float line = 94.3943f;
  // With kCopper the second peak would be dropped, so its survival shows the effect of the default
  // doublet.
  PeakSearchResult found = Found({{line, 1000.0f}, {CompanionDeg(line), 500.0f}});
  EXPECT_EQ(DropKa2Companions(profile::Ka2Doublet{}, found), 0);
  EXPECT_EQ(found.count, 2);
}

}  // namespace
}  // namespace autofit
