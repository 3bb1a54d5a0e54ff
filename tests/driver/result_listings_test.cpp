/*
 * Pins, character by character, the text records that driver::WriteRunResults,
 * WritePeakTableHeader and AppendPeakRows produce. The tests fill a TakenRun by hand, pass it to
 * the writer with sinks that keep records in memory, and compare the caught records with literal
 * text. Parameters count from 1: four for the whole region, then an intensity and a position for
 * each peak. The peak row tests call ComputeDSpacings first, because AppendPeakRows takes the
 * spacings from its caller. One test puts a real console on a temporary file in place of a memory
 * sink.
 */
#include "driver/result_listings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "records/console.h"

namespace {

using driver::AsymmetrySettings;
using driver::TakenRun;

// Copies each record into a string of its own, because a string_view does not keep the text it
// points to alive after the call.
struct CapturedRecords : records::RecordSink {
  std::vector<std::string> records;
  void PutRecord(std::string_view record) override { records.emplace_back(record); }
};

// One peak with values, esds and ratios that round without ties.
std::unique_ptr<TakenRun> OnePeakFit() {
  auto fit = std::make_unique<TakenRun>();
  fit->peakCount = 1;
  fit->parameterCount = 6;
  fit->gof = 1.375f;
  // Index 0 is a filler that lets the three arrays share the parameters' numbering: 1 and 2 are
  // the backgrounds, 3 the FWHM, 4 ETA, 5 and 6 the intensity and position of the peak.
  const float values[] = {0, 120.5f, 98.25f, 0.0625f, 0.5f, 1234.5f, 30.125f};
  const float esds[] = {0, 1.5f, 2.25f, 0.0009765625f, 0.03125f, 12.5f, 0.0078125f};
  const float ratios[] = {0, 0.0f, -0.5f, 0.125f, 2.5f, -1.75f, 0.03125f};
  for (int i = 1; i <= 6; ++i) {
    fit->values[i] = values[i];
    fit->esds[i] = esds[i];
    fit->shiftOverEsd[i] = ratios[i];
  }
  return fit;
}

// A name takes 9 columns, then value, sigma and ratio take 13 each with five decimals, so the FWHM
// sigma 0.0009765625 shows as 0.00098. The blank third record counts when the tests below index
// into the list.
const std::vector<std::string> kOnePeakRecords = {
    "     LEAST-SQUARES RESULTS: GOF =      1.375",
    " PARAMETER      VALUE       SIGMA     DELTA/SIGMA",
    "",
    " LOW BG      120.50000      1.50000      0.00000",
    " HI BG        98.25000      2.25000     -0.50000",
    " FWHM          0.06250      0.00098      0.12500",
    " ETA           0.50000      0.03125      2.50000",
    " INT. 1     1234.50000     12.50000     -1.75000",
    " POS. 1       30.12500      0.00781      0.03125",
};

TEST(ResultListingsTest, RunResultsGoToTheListingAndThenTheSameToTheConsole) {
  auto fit = OnePeakFit();
  CapturedRecords listing;
  CapturedRecords console;
  driver::WriteRunResults(listing, console, *fit);
  EXPECT_EQ(listing.records, kOnePeakRecords);
  EXPECT_EQ(console.records, kOnePeakRecords);
}

TEST(ResultListingsTest, ThreePeaksGiveThirteenRecordsNumberedInMarkingOrder) {
  auto fit = OnePeakFit();
  fit->peakCount = 3;
  fit->parameterCount = 10;
  CapturedRecords listing;
  CapturedRecords console;
  driver::WriteRunResults(listing, console, *fit);
  // Three heading records, four region parameters and two for each of three peaks: 3 + 4 + 2 * 3 =
  // 13. The second peak therefore starts at index 3 + 4 + 2 = 9.
  ASSERT_EQ(listing.records.size(), 13u);
  EXPECT_EQ(listing.records[9].substr(0, 9), " INT. 2  ");
  EXPECT_EQ(listing.records[10].substr(0, 9), " POS. 2  ");
  EXPECT_EQ(listing.records[12].substr(0, 9), " POS. 3  ");
}

TEST(ResultListingsTest, AsymmetryRecordsFollowOnlyARunWhoseJobCarriedIt) {
  struct Case {
    int jobAsymmetryFlag;
    int sampleSizeRefinement;
    std::vector<std::string> extraRecords;
  };
  const Case cases[] = {
      {0, 1, {}},
      {0, 0, {}},
      {1,
       1,
       {" SAM           0.87500      0.06250     -0.25000",
        " Distance:     173.0, Detector Half Size:  7.5"}},
      {1, 0, {" Sample Half Size:  0.9, Detector Half Size:  7.5, Distance:   173.0"}},
  };
  for (const Case& c : cases) {
    auto fit = OnePeakFit();
    fit->jobAsymmetryFlag = c.jobAsymmetryFlag;
    // The job's flag adds a seventh parameter even when the sample size is not refined; that case
    // still expects no SAM record, only the line with the fixed sizes.
    fit->parameterCount = 6 + c.jobAsymmetryFlag;
    fit->values[7] = 0.875f;
    fit->esds[7] = 0.0625f;
    fit->shiftOverEsd[7] = -0.25f;
    // The first member is 1 in all four cases, so the two cases with job flag 0 show that the flag
    // stored with the run decides, not these settings. The half size 0.875 prints with one decimal
    // as 0.9.
    fit->asymmetry = AsymmetrySettings{1, 0.875f, 7.5f, 173.0f, c.sampleSizeRefinement};
    CapturedRecords listing;
    CapturedRecords console;
    driver::WriteRunResults(listing, console, *fit);
    std::vector<std::string> expected = kOnePeakRecords;
    expected.insert(expected.end(), c.extraRecords.begin(), c.extraRecords.end());
    EXPECT_EQ(listing.records, expected)
        << "job flag " << c.jobAsymmetryFlag << " refined " << c.sampleSizeRefinement;
    EXPECT_EQ(console.records, expected);
  }
}

// A run whose job modelled K-alpha-2 companions ends with the record that names them, after the
// asymmetry records; the parameter records are those of the K-alpha-1 lines alone.
TEST(ResultListingsTest, TheKAlpha2RecordFollowsOnlyARunWhoseJobCarriedTheDoublet) {
  for (const int jobAsymmetryFlag : {0, 1}) {
    auto fit = OnePeakFit();
    fit->jobAsymmetryFlag = jobAsymmetryFlag;
    fit->parameterCount = 6 + jobAsymmetryFlag;
    fit->asymmetry = AsymmetrySettings{1, 0.875f, 7.5f, 173.0f, 0};
    // The quotient is about 1.0024802136 and prints with nine decimals as 1.002480214. Floats near
    // 1 lie about 0.00000012 apart, too coarse to give these last digits.
    fit->ka2 = {1.544414 / 1.540593, 0.5f};
    CapturedRecords listing;
    CapturedRecords console;
    driver::WriteRunResults(listing, console, *fit);
    std::vector<std::string> expected = kOnePeakRecords;
    if (jobAsymmetryFlag == 1) {
      expected.push_back(" Sample Half Size:  0.9, Detector Half Size:  7.5, Distance:   173.0");
    }
    expected.push_back(
        " K-alpha-2 companions in the model: intensity ratio 0.5000, lambda2/lambda1  1.002480214");
    EXPECT_EQ(listing.records, expected);
    EXPECT_EQ(console.records, expected);
  }
}

TEST(ResultListingsTest, ValuesBeyondTheirFieldsPrintAsAsterisks) {
  auto fit = OnePeakFit();
  // With three decimals this is 1000000.000, 11 characters for a field of 10. The whole field
  // turns to asterisks instead of pushing the record wider.
  fit->gof = 1.0e6f;
  // With five decimals this takes 14 characters, one more than the column's 13. The asterisks
  // touch the sigma before them because the blanks between columns belong to the fields.
  fit->shiftOverEsd[5] = 1.0e7f;
  CapturedRecords listing;
  CapturedRecords console;
  driver::WriteRunResults(listing, console, *fit);
  EXPECT_EQ(listing.records[0], "     LEAST-SQUARES RESULTS: GOF = **********");
  EXPECT_EQ(listing.records[7], " INT. 1     1234.50000     12.50000*************");
}

TEST(ResultListingsTest, TheConsoleShowsEachRecordLessItsFirstColumn) {
  auto fit = OnePeakFit();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    records::Console console(stdin, out, false, false);
    CapturedRecords listing;
    driver::WriteRunResults(listing, console, *fit);
    // Finish and the end of this block come before the rewind, so the console is done with the
    // stream when the test reads it back.
    console.Finish();
  }
  std::rewind(out);
  std::vector<std::string> shown;
  char line[256];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    shown.push_back(text);
  }
  std::fclose(out);
  std::vector<std::string> expected;
  // The empty record needs its own branch: substr(1) on an empty string throws std::out_of_range.
  for (const std::string& record : kOnePeakRecords)
    expected.push_back(record.empty() ? "" : record.substr(1));
  // The console may begin with the line it stands on; compare the records' lines.
  ASSERT_GE(shown.size(), expected.size());
  // Counts back from the end, which is valid only because the assertion above guarantees at least
  // as many shown lines as records.
  const std::vector<std::string> tail(shown.end() - static_cast<long>(expected.size()), shown.end());
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(tail[0], "    LEAST-SQUARES RESULTS: GOF =      1.375");
  // The value column starts at 9 in the record and so at 8 here, one column having been dropped.
  EXPECT_EQ(tail[3].substr(8, 13), "    120.50000");
}

input::RunOptions TableOptions(float zeroPointDeg) {
  input::RunOptions options;
  options.peakTableWanted = 1;
  options.wavelength = 1.5406f;
  options.zeroPointDeg = zeroPointDeg;
  return options;
}

TEST(ResultListingsTest, PeakTableHeaderRecords) {
  input::Text80 title;
  // The title is a fixed array of 80 characters padded with blanks, and the header record carries
  // all 80, trailing blanks included.
  title.fill(' ');
  const std::string name = "Simulated cubic pattern";
  std::copy(name.begin(), name.end(), title.begin());
  CapturedRecords table;
  driver::WritePeakTableHeader(table, title, TableOptions(0.05f));
  const std::vector<std::string> expected = {
      "     " + std::string(title.data(), title.size()),
      "",
      "     Input wavelength =  1.540600",
      "",
      "     2-theta values corrected by subtracting    0.050000 degrees",
      "",
      "   2-theta    sigma       d         q            I        sigma(I)     fwhm",
      "   -------    -----      ---       ---          ---       --------     ----",
  };
  EXPECT_EQ(table.records, expected);
}

// Sets only the parameters that reach a table row: FWHM in 3, intensity in 5, position in 6, and
// the sigmas of the last two.
std::unique_ptr<TakenRun> TablePeakFit(float positionDeg) {
  auto fit = std::make_unique<TakenRun>();
  fit->peakCount = 1;
  fit->parameterCount = 6;
  fit->values[3] = 0.0625f;
  fit->values[5] = 2500.5f;
  fit->esds[5] = 35.25f;
  fit->values[6] = positionDeg;
  fit->esds[6] = 0.00125f;
  return fit;
}

TEST(ResultListingsTest, PeakRowAtThirtyDegreesWithoutZeroPoint) {
  auto fit = TablePeakFit(30.0f);
  const input::RunOptions options = TableOptions(0.0f);
  driver::DSpacingList d{};
  driver::ComputeDSpacings(*fit, options, d);
  // Bragg's law with theta as half of two-theta: 1.5406 / (2 sin 15 degrees) = 2.97621. The q
  // column of the row is 1/d squared, here 0.11289448.
  EXPECT_NEAR(d[1], 1.5406 / (2.0 * std::sin(15.0 * M_PI / 180.0)), 1e-5);
  CapturedRecords table;
  driver::AppendPeakRows(table, *fit, options, d);
  ASSERT_EQ(table.records.size(), 1u);
  EXPECT_EQ(table.records[0],
            "  30.00000   0.00125   2.97621  0.11289448   2500.5000     35.2500   0.062500");
}

TEST(ResultListingsTest, TheZeroPointMovesTheTwoThetaColumnAndTheSpacing) {
  // The fitted position 30.05 less the zero point 0.05 gives 30.00, so the row and the spacing
  // must match those of the test above.
  auto fit = TablePeakFit(30.05f);
  const input::RunOptions options = TableOptions(0.05f);
  driver::DSpacingList d{};
  driver::ComputeDSpacings(*fit, options, d);
  EXPECT_NEAR(d[1], 1.5406 / (2.0 * std::sin(15.0 * M_PI / 180.0)), 1e-5);
  CapturedRecords table;
  driver::AppendPeakRows(table, *fit, options, d);
  EXPECT_EQ(table.records[0].substr(0, 30), "  30.00000   0.00125   2.97621");
}

TEST(ResultListingsTest, RowsFollowTheMarkingOrderAndRepeatTheRegionFwhm) {
  auto fit = TablePeakFit(40.0f);
  fit->peakCount = 2;
  fit->parameterCount = 8;
  fit->values[7] = 100.0f;
  fit->values[8] = 20.0f;  // marked second, lies first
  const input::RunOptions options = TableOptions(0.0f);
  driver::DSpacingList d{};
  driver::ComputeDSpacings(*fit, options, d);
  CapturedRecords table;
  driver::AppendPeakRows(table, *fit, options, d);
  ASSERT_EQ(table.records.size(), 2u);
  EXPECT_EQ(table.records[0].substr(0, 10), "  40.00000");
  EXPECT_EQ(table.records[1].substr(0, 10), "  20.00000");
  // The region has one FWHM, parameter 3, which both rows repeat. Its digits begin at column 69 of
  // the 77 in a row.
  for (const std::string& row : table.records) EXPECT_EQ(row.substr(69), "0.062500");
  EXPECT_EQ(table.records[1].substr(20, 10), "   4.43598");  // 1.5406 / (2 sin 10 degrees)
}

TEST(ResultListingsTest, APeakWithAZeroDivisorKeepsItsRowWithAsterisksForDAndQ) {
  // Position and zero point are the same float, so their difference is exactly 0 and so is the
  // sine that d is divided by. A spacing of 0 then stands for no value: d and q print as asterisks
  // while the other columns stay.
  auto fit = TablePeakFit(0.05f);
  const input::RunOptions options = TableOptions(0.05f);
  driver::DSpacingList d{};
  driver::ComputeDSpacings(*fit, options, d);
  EXPECT_EQ(d[1], 0.0f);
  CapturedRecords table;
  driver::AppendPeakRows(table, *fit, options, d);
  ASSERT_EQ(table.records.size(), 1u);
  EXPECT_EQ(table.records[0],
            "   0.00000   0.00125**********  **********   2500.5000     35.2500   0.062500");
}

}  // namespace
