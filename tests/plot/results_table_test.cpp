// The results table of a hardcopy: its text, cell by cell, and where it stands on the plot.
#include "plot/results_table.h"

#include <gtest/gtest.h>

#include <string>

namespace plot {
namespace {

// Builds results tables from hand-filled parameter contents and compares them with complete
// fixed-width strings, so that alignment and blank padding are checked along with the digits. The
// fixture supplies two symmetric peaks, and the tests change counts, flags or values before
// calling BuildResultsTable. Rows, columns, header lines and asymmetry lines are all read from
// index 1. The layout test needs no fixture and works from a plot frame alone.
std::string Padded(std::string text, std::size_t width) {
  // Text longer than width would be cut here without notice, so expected lines must fit.
  text.resize(width, ' ');
  return text;
}

std::string Cell(const ResultsTable& table, int row, int column) {
  return std::string(CellText(table.rows[row][column]));
}

class ResultsTableTest : public ::testing::Test {
 protected:
  // Slots 3 and 4 serve all peaks; peak n then takes slot 3 + 2n for its intensity and 4 + 2n for
  // its position, so two peaks end at slot 8.
  void SetUp() override {
    contents_.gof = 1.2344f;
    SetParameter(3, 0.123456f, 0.001f);   // fwhm
    SetParameter(4, 0.5f, 0.02f);         // eta
    SetParameter(5, 1234.5f, 12.25f);     // intensity of peak 1
    SetParameter(6, 30.12345f, 0.0004f);  // position of peak 1
    SetParameter(7, 88.0f, 3.5f);
    SetParameter(8, 31.5f, 0.002f);
    SetParameter(9, 0.75f, 0.125f);  // sample half-size when the job carries the asymmetry
    fit_.parameterCount = 8;
    fit_.sampleHalfSizeMm = 1.5f;
    fit_.detectorHalfSizeMm = 5.0f;
    fit_.distanceMm = 200.0f;
  }
  void SetParameter(int i, float value, float esd) {
    contents_.value[i] = value;
    contents_.shift[i] = 99.0f;  // read and never shown
    contents_.esd[i] = esd;
  }

  refine::ParameterFileContents contents_;
  FitDisplayData fit_;
};

TEST_F(ResultsTableTest, TwoSymmetricPeaksGiveFourHeaderLinesAndSixRows) {
  const ResultsTable table = BuildResultsTable(contents_, 2, fit_);
  EXPECT_EQ(LineText(table.header[1]), Padded("LEAST-SQUARES RESULTS:", 40));
  EXPECT_EQ(LineText(table.header[2]), Padded("GOF =    1.234", 40));
  EXPECT_EQ(LineText(table.header[3]), Padded("", 40));
  EXPECT_EQ(LineText(table.header[4]), Padded("PARAMETER      VALUE        SIGMA", 40));
  // An assertion, not an expectation: the cells below mean nothing if the rows were not made.
  ASSERT_EQ(table.rowCount, 6);
  EXPECT_EQ(table.asymmetryLineCount, 0);

  const std::string blank(13, ' ');
  // Numbers are right-aligned in 13 characters with five decimals, so 0.123456 shows as 0.12346.
  const std::string expected[6][4] = {
      {"FWHM         ", blank, "      0.12346", "      0.00100"},
      {"ETA          ", blank, "      0.50000", "      0.02000"},
      {"INT.         ", " 1           ", "   1234.50000", "     12.25000"},
      {"POS.         ", " 1           ", "     30.12345", "      0.00040"},
      {"INT.         ", " 2           ", "     88.00000", "      3.50000"},
      {"POS.         ", " 2           ", "     31.50000", "      0.00200"},
  };
  for (int r = 1; r <= 6; ++r) {
    for (int c = 1; c <= 4; ++c)
      EXPECT_EQ(Cell(table, r, c), expected[r - 1][c - 1]) << "row " << r << " column " << c;
  }
}

TEST_F(ResultsTableTest, RefinedSampleSizeGivesASamRowAndTwoLines) {
  // Two peaks use 4 + 2 * 2 = 8 parameters; the ninth is the sample half-size in slot 9.
  fit_.parameterCount = 9;
  fit_.asymmetryInForce = 1;
  fit_.sampleSizeRefined = 1;
  const ResultsTable table = BuildResultsTable(contents_, 2, fit_);
  ASSERT_EQ(table.rowCount, 7);
  EXPECT_EQ(Cell(table, 7, 1), "SAM          ");
  EXPECT_EQ(Cell(table, 7, 2), std::string(13, ' '));
  EXPECT_EQ(Cell(table, 7, 3), "      0.75000");
  EXPECT_EQ(Cell(table, 7, 4), "      0.12500");
  ASSERT_EQ(table.asymmetryLineCount, 2);
  // The refined size already has its SAM row, taken from slot 9, so the lines start with the
  // detector.
  EXPECT_EQ(LineText(table.asymmetry[1]), Padded("Detector Half Size:   5.000", 40));
  EXPECT_EQ(LineText(table.asymmetry[2]), Padded("Distance: 200.000", 40));
}

TEST_F(ResultsTableTest, AsymmetryWithoutRefinedSampleSizeGivesThreeLines) {
  fit_.parameterCount = 9;
  fit_.asymmetryInForce = 1;
  const ResultsTable table = BuildResultsTable(contents_, 2, fit_);
  EXPECT_EQ(table.rowCount, 6);
  ASSERT_EQ(table.asymmetryLineCount, 3);
  // This is the 1.5 of fit_, not the 0.75 in slot 9.
  EXPECT_EQ(LineText(table.asymmetry[1]), Padded("Sample Half Size:   1.500", 40));
  EXPECT_EQ(LineText(table.asymmetry[2]), Padded("Detector Half Size:   5.000", 40));
  EXPECT_EQ(LineText(table.asymmetry[3]), Padded("Distance: 200.000", 40));
}

TEST_F(ResultsTableTest, ValuesBeyondTheirFieldsShowAsAsterisks) {
  contents_.gof = 12345.0f;
  // With five decimals both need 14 characters, the second because of its minus sign, one more
  // than a cell holds.
  SetParameter(5, 1.0e7f, -1.0e6f);
  const ResultsTable table = BuildResultsTable(contents_, 1, fit_);
  EXPECT_EQ(LineText(table.header[2]), Padded("GOF = ********", 40));
  EXPECT_EQ(Cell(table, 3, 3), std::string(13, '*'));
  EXPECT_EQ(Cell(table, 3, 4), std::string(13, '*'));
}

TEST_F(ResultsTableTest, PeakRowsStopWhereTheParametersEnd) {
  // Peak 3 would need slots 9 and 10; slot 9 is filled, so only parameterCount can end the rows.
  const ResultsTable table = BuildResultsTable(contents_, 3, fit_);  // 8 parameters hold 2 peaks
  EXPECT_EQ(table.rowCount, 6);
}

TEST(ComputeTableLayout, ColumnsAndLinesFollowTheFrame) {
  PlotFrame frame;
  frame.xMin = 10.0f;
  frame.xMax = 20.0f;
  frame.yMax = 100.0f;
  frame.yLower = -20.0f;
  const TableLayout layout = ComputeTableLayout(frame);
  // The columns stand at 0.66, 0.72, 0.86 and 0.98 of the frame width: 10 + 0.66 * 10 = 16.6.
  EXPECT_FLOAT_EQ(layout.columnX[1], 16.6f);
  EXPECT_FLOAT_EQ(layout.columnX[2], 17.2f);
  EXPECT_FLOAT_EQ(layout.columnX[3], 18.6f);
  EXPECT_FLOAT_EQ(layout.columnX[4], 19.8f);
  EXPECT_FLOAT_EQ(layout.lineStep, 0.025f * 130.0f);  // 2.5 % of the window height, 110 - (-20)
  // The 120 equals yMax - yLower, not the 130 of the line step, which puts the start at 104.
  EXPECT_FLOAT_EQ(layout.startY, 110.0f - 0.05f * 120.0f);
}

}  // namespace
}  // namespace plot
