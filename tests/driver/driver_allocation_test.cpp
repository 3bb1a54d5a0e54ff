// The driver's part of every refinement run (composing the job, taking the results, writing the
// listings) allocates nothing: counted through the global operator new of this test program.
#include <gtest/gtest.h>

#include <memory>

#include "driver/region_setup.h"
#include "driver/result_listings.h"
#include "tests/support/counting_allocator.h"

namespace {

// Counts records and their characters without keeping them.
struct CountingSink : records::RecordSink {
  int records = 0;
  std::size_t characters = 0;
  void PutRecord(std::string_view record) override {
    ++records;
    characters += record.size();
  }
};

TEST(DriverAllocationTest, ARunsJobResultsAndListingsAllocateNothing) {
  auto pattern = std::make_unique<input::PatternStore>();
  pattern->pointCount = 200;
  pattern->esdsPresent = 1;
  for (int i = 1; i <= 200; ++i) {
    pattern->twoThetaDeg[i] = 20.0f + 0.02f * static_cast<float>(i);
    pattern->intensity[i] = 100.0f;
    pattern->esd[i] = 10.0f;
  }
  plot::PeakList peaks;
  peaks.count = 2;
  peaks.height = {0, 500.0f, 300.0f};
  peaks.positionDeg = {0, 21.0f, 22.0f};
  auto fit = std::make_unique<driver::RegionFit>();
  auto contents = std::make_unique<refine::ParameterFileContents>();
  driver::AsymmetrySettings asymmetry{1, 0.5f, 5.0f, 200.0f, 1};
  input::RunOptions options;
  options.peakTableWanted = 1;
  options.wavelength = 1.5406f;
  driver::DSpacingList dSpacings{};
  CountingSink listing;
  CountingSink console;
  CountingSink table;

  const long before = support::AllocationCount();
  driver::SetUpRegion(*pattern, 10, 150, peaks, 0.0f, *fit);
  const auto runOnce = [&] {
    const refine::JobDescription job = driver::ComposeJob(*fit, pattern->title, asymmetry);
    driver::RecordJobWritten(job, *fit);
    for (int i = 1; i <= job.parameterCount; ++i) {
      contents->value[i] = job.parameters[i];
      contents->esd[i] = 0.01f;
      contents->shift[i] = 0.001f;
    }
    driver::TakeResults(*contents, *fit, asymmetry);
    driver::WriteRunResults(listing, console, fit->taken);
    driver::WriteUndeterminedParameters(console, fit->taken, refine::RefinementSummary{});
    driver::ComputeDSpacings(fit->taken, options, dSpacings);
  };
  for (int run = 0; run < 3; ++run) runOnce();
  peaks.count = 3;
  peaks.height[3] = 200.0f;
  peaks.positionDeg[3] = 21.5f;
  driver::AddPeak(peaks, *fit);
  runOnce();
  driver::AppendPeakRows(table, fit->taken, options, dSpacings);
  const long after = support::AllocationCount();

  EXPECT_EQ(after - before, 0);
  // The first run carries no asymmetry; the run after the added peak has three.
  EXPECT_EQ(listing.records, 11 + 13 + 13 + 15);
  EXPECT_EQ(console.records, listing.records);
  EXPECT_EQ(table.records, 3);
}

}  // namespace
