// The lines of a sequential series followed from one pattern to the next.
#include "driver/line_identity.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using driver::TrackedLine;

std::vector<int> Identities(const std::vector<TrackedLine>& lines) {
  std::vector<int> identities;
  for (const TrackedLine& line : lines) identities.push_back(line.identity);
  return identities;
}

TEST(LineIdentity, EachLineIsTheNearestPreviousLineWithinItsFwhmTakenOnceNearestPairsFirst) {
  struct Case {
    const char* name;
    std::vector<float> currentDeg;
    std::vector<int> identities;
    std::vector<int> vanished;
  };
  // Previous lines 7 at 30.00 and 8 at 30.50 degrees, fwhm 0.2 each; the next new identity is 9.
  const std::vector<Case> cases = {
      {"both moved a little", {30.05, 30.45}, {7, 8}, {}},
      {"the nearer of two claims the line", {29.95, 30.02}, {9, 7}, {8}},
      {"beyond one fwhm is a new line", {30.25, 30.50}, {9, 8}, {7}},
      {"none left", {}, {}, {7, 8}},
  };
  const std::vector<TrackedLine> previous = {{30.0f, 0.2f, 7}, {30.5f, 0.2f, 8}};
  for (const Case& c : cases) {
    std::vector<TrackedLine> current;
    for (const float positionDeg : c.currentDeg) current.push_back({positionDeg, 0.2f, 0});
    int nextIdentity = 9;
    const std::vector<int> vanished = driver::FollowLines(previous, current, nextIdentity);
    EXPECT_EQ(Identities(current), c.identities) << c.name;
    EXPECT_EQ(vanished, c.vanished) << c.name;
  }
}

}  // namespace
