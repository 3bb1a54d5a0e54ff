// A long session: regions fitted one after another on one pattern, each with one peak, one run
// and its row in the peak table, until the exit key. The listing holds every run, the peak table
// every region, and the program's peak memory does not grow with the number of regions: a
// session of kWarmSessionRegions regions (by then the allocator and the plotting library hold
// what they keep) is the measure for the long one.
//
// CI fits kDefaultRegions regions; STEPFIT_SOAK_REGIONS=200 (or any count) makes it longer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/hardening/session_files.h"
#include "tests/support/run_stepfit.h"

namespace hardening {
namespace {

using sessiontest::Pick;

constexpr int kDefaultRegions = 40;
constexpr int kWarmSessionRegions = 20;
constexpr int kPeakCount = 19;  // at 21, 22, ... 39 degrees
constexpr double kFirstPeakDeg = 21.0;
constexpr double kRegionHalfWidthDeg = 0.4;
constexpr double kPeakHeightCounts = 1600.0;
// Peak memory may differ by the allocator's noise, not by the number of regions.
constexpr long kMemoryGrowthAllowanceKilobytes = 2048;
constexpr int kSecondsPerRegion = 2;

int RegionsToFit() {
  const char* text = std::getenv("STEPFIT_SOAK_REGIONS");
  const int regions = text == nullptr ? 0 : std::atoi(text);
  return regions > 0 ? regions : kDefaultRegions;
}

sessiontest::SyntheticPattern ManyPeaks() {
  sessiontest::SyntheticPattern pattern;
  for (int k = 0; k < kPeakCount; ++k) pattern.peaks.push_back({kFirstPeakDeg + k, 20000.0});
  return pattern;
}

// Under AddressSanitizer freed memory is held back in a quarantine that grows to hundreds of
// megabytes; without it the peak memory measures what the program keeps. Other builds ignore it.
std::string AddressSanitizerOptions() {
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given == nullptr ? "" : given;
  if (!options.empty()) options += ':';
  return "ASAN_OPTIONS=" + options + "quarantine_size_mb=0";
}

double PeakOfRegion(int region) { return kFirstPeakDeg + region % kPeakCount; }

struct SoakRun {
  support::StepfitRun run;
  std::string listing;
  std::string peakTable;
};

SoakRun RunRegions(int regions) {
  support::StepfitSession session;
  session.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(ManyPeaks()));
  std::vector<Pick> picks;
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies.push_back("n");  // no asymmetry
  for (int region = 0; region < regions; ++region) {
    const double peakDeg = PeakOfRegion(region);
    picks.push_back({peakDeg - kRegionHalfWidthDeg, 0, 'a'});
    picks.push_back({peakDeg + kRegionHalfWidthDeg, 0, 'a'});
    picks.push_back({peakDeg, kPeakHeightCounts, 'a'});
    // One peak, one run, no hardcopy, no added line, no refit.
    replies.insert(replies.end(), {"1", "n", "n", "n", "n"});
  }
  picks.push_back({0, 0, 'e'});
  session.WriteFile("picks.txt", sessiontest::CursorScript(picks));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  options.timeoutSeconds = 30 + kSecondsPerRegion * regions;
  options.outputLimitBytes = 64u << 20;
  options.environment = {AddressSanitizerOptions()};
  SoakRun soak;
  soak.run = session.Run(sessiontest::JoinReplies(replies), options);
  if (session.HasFile("VORN.out;1")) soak.listing = session.ReadFile("VORN.out;1");
  if (session.HasFile("VORN.pks")) soak.peakTable = session.ReadFile("VORN.pks");
  ExpectExchangeFilesWholeOrAbsent(session);
  return soak;
}

TEST(SoakTest, ManyRegionsRunToTheExitKeyWithEveryRunKeptAndConstantMemory) {
  const int regions = RegionsToFit();
  const SoakRun warmSession = RunRegions(kWarmSessionRegions);
  ASSERT_EQ(warmSession.run.exitStatus, 0) << warmSession.run.Describe();
  const SoakRun longSession = RunRegions(regions);
  ASSERT_EQ(longSession.run.exitStatus, 0) << longSession.run.Describe();

  EXPECT_EQ(ExpectListingBlocksWhole(longSession.listing, 1, false), regions);
  EXPECT_EQ(Occurrences(longSession.run.transcript, "LEAST-SQUARES RESULTS"), regions);
  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(longSession.peakTable);
  ASSERT_EQ(static_cast<int>(rows.size()), regions);
  for (int region = 0; region < regions; ++region) {
    EXPECT_NEAR(rows[static_cast<std::size_t>(region)].twoThetaDeg, PeakOfRegion(region), 0.01) << region;
  }
  EXPECT_LE(longSession.run.maxResidentKilobytes,
            warmSession.run.maxResidentKilobytes + kMemoryGrowthAllowanceKilobytes)
      << regions << " regions against " << kWarmSessionRegions;
  std::printf("peak memory: %ld kB after %d regions, %ld kB after %d\n", warmSession.run.maxResidentKilobytes,
              kWarmSessionRegions, longSession.run.maxResidentKilobytes, regions);
}

}  // namespace
}  // namespace hardening
