/*
 * Turns the values read back from the parameter file into fixed-width text, and works out from the
 * frame where that text stands. BuildResultsTable fills the header, then the parameter rows, then
 * the asymmetry lines, using small helpers that blank a field before writing into it.
 * ComputeTableLayout is independent of the contents and needs only the finished frame. Nothing
 * here calls the plotting library.
 */
#include "plot/results_table.h"

#include <algorithm>
#include <span>

#include "profile/profile_types.h"
#include "records/record_layout.h"

namespace plot {
namespace {

// The first parameter shown is the fwhm; the backgrounds (1 and 2) are not shown.
constexpr int kFwhmParameter = 3;
constexpr int kEtaParameter = 4;

// Column x positions from the right end of the x range, as fractions of the range: column 1 begins
// at 66 %, columns 2, 3 and 4 end at 72 %, 86 % and 98 %.
constexpr std::array<float, kTableColumns + 1> kColumnOffsetFraction{0.0f, 0.34f, 0.28f, 0.14f, 0.02f};
constexpr float kFirstLineDropFraction = 0.05f;  // of (y maximum - window bottom)
constexpr float kLineStepFraction = 0.025f;      // of the window height

// The fields need real blanks, not zero bytes, because LineText and CellText return the full
// width.
template <std::size_t N>
void FillBlanks(std::array<char, N>& text) {
  text.fill(' ');
}

// Writes text at column `at` (from 0) of a blank-padded field, cut at the field's end.
template <std::size_t N>
std::size_t PutText(std::array<char, N>& field, std::size_t at, std::string_view text) {
  // A start at or past the field's end copies nothing, since the subtraction is made only when N
  // is larger than `at`.
  const std::size_t length = std::min(text.size(), N > at ? N - at : 0);
  std::copy_n(text.data(), length, field.data() + at);
  return at + length;
}

// The number is formatted in a separate buffer and only the returned length is copied, so the rest
// of the field keeps its blanks.
template <std::size_t N>
std::size_t PutNumber(std::array<char, N>& field, std::size_t at, const records::RecordLayout& layout,
                      float value) {
  std::array<char, kTableLineLength + 1> buffer{};
  const std::size_t length = records::FormatRecord(buffer, layout, {value});
  return PutText(field, at, std::string_view(buffer.data(), length));
}

TableLine MakeLine(std::string_view label) {
  TableLine line;
  FillBlanks(line);
  PutText(line, 0, label);
  return line;
}

// A label followed by a number written F8.3 into 13 characters (the number, then 5 blanks).
TableLine MakeLabelledLine(std::string_view label, float value) {
  static const records::RecordLayout kShortNumber("F8.3");
  TableLine line = MakeLine(label);
  PutNumber(line, label.size(), kShortNumber, value);
  return line;
}

TableCell LabelCell(std::string_view label) {
  TableCell cell;
  FillBlanks(cell);
  PutText(cell, 0, label);
  return cell;
}

TableCell PeakNumberCell(int peak) {
  static const records::RecordLayout kPeakNumber("I2");
  TableCell cell;
  FillBlanks(cell);
  std::array<char, kTableCellLength + 1> buffer{};
  const std::size_t length = records::FormatRecord(buffer, kPeakNumber, {peak});
  PutText(cell, 0, std::string_view(buffer.data(), length));
  return cell;
}

// F13.5 is exactly as wide as a cell, so the numbers of a column line up on the right.
TableCell NumberCell(float value) {
  static const records::RecordLayout kNumberCell("F13.5");
  TableCell cell;
  FillBlanks(cell);
  PutNumber(cell, 0, kNumberCell, value);
  return cell;
}

// Rows past the capacity are dropped without notice. The count is raised before it is used as an
// index, so row 0 stays empty and the last row is kMaxTableRows.
void AddRow(ResultsTable& table, const TableCell& label, const TableCell& number, float value, float esd) {
  if (table.rowCount >= kMaxTableRows) return;
  auto& row = table.rows[++table.rowCount];
  row[1] = label;
  row[2] = number;
  row[3] = NumberCell(value);
  row[4] = NumberCell(esd);
}

// The parameter number indexes both the value and the esd, and is not checked here; callers
// compare it with the parameter count first.
void AddParameterRow(ResultsTable& table, const refine::ParameterFileContents& contents,
                     std::string_view label, const TableCell& number, int parameter) {
  AddRow(table, LabelCell(label), number, contents.value[parameter], contents.esd[parameter]);
}

}  // namespace

ResultsTable BuildResultsTable(const refine::ParameterFileContents& contents, int peakCount,
                               const FitDisplayData& fit) {
  static const records::RecordLayout kGofLayout("F8.3");
  ResultsTable table;
  table.header[1] = MakeLine("LEAST-SQUARES RESULTS:");
  table.header[2] = MakeLine("GOF = ");
  // Column 6 is the first one after the six characters of "GOF = ".
  PutNumber(table.header[2], 6, kGofLayout, contents.gof);
  table.header[3] = MakeLine("");
  table.header[4] = MakeLine("PARAMETER      VALUE        SIGMA");

  // The cap keeps every index into the contents within kMaxParameters, whatever count the fit data
  // carries.
  const int parameterCount = std::min(fit.parameterCount, profile::kMaxParameters);
  const TableCell blank = LabelCell("");
  if (parameterCount >= kFwhmParameter) AddParameterRow(table, contents, "FWHM", blank, kFwhmParameter);
  if (parameterCount >= kEtaParameter) AddParameterRow(table, contents, "ETA ", blank, kEtaParameter);
  // A peak adds two rows and is shown only if its position slot lies within the count. After FWHM
  // and ETA, 20 peaks fill the 42 rows.
  for (int k = 1; k <= peakCount && profile::PositionSlot(k) <= parameterCount; ++k) {
    AddParameterRow(table, contents, "INT.", PeakNumberCell(k), profile::IntensitySlot(k));
    AddParameterRow(table, contents, "POS.", PeakNumberCell(k), profile::PositionSlot(k));
  }

  if (fit.asymmetryInForce != 0) {
    // A refined sample size is the last parameter and gets a row with its esd; a fixed one gets a
    // plain line. That makes two or three asymmetry lines, which fits kMaxAsymmetryLines.
    if (fit.sampleSizeRefined != 0) {
      if (parameterCount >= 1) AddParameterRow(table, contents, "SAM", blank, parameterCount);
    } else {
      table.asymmetry[++table.asymmetryLineCount] =
          MakeLabelledLine("Sample Half Size:", fit.sampleHalfSizeMm);
    }
    table.asymmetry[++table.asymmetryLineCount] =
        MakeLabelledLine("Detector Half Size:", fit.detectorHalfSizeMm);
    table.asymmetry[++table.asymmetryLineCount] = MakeLabelledLine("Distance:", fit.distanceMm);
  }
  return table;
}

// With yMax 100 and yLower 0 the window top is 110, so the first line starts at 110 - 5 = 105 and
// each step is 0.025 * 110 = 2.75.
TableLayout ComputeTableLayout(const PlotFrame& frame) {
  TableLayout layout;
  const float xRange = frame.xMax - frame.xMin;
  for (int c = 1; c <= kTableColumns; ++c) layout.columnX[c] = frame.xMax - kColumnOffsetFraction[c] * xRange;
  layout.lineStep = kLineStepFraction * (frame.yTop() - frame.yLower);
  layout.startY = frame.yTop() - kFirstLineDropFraction * (frame.yMax - frame.yLower);
  return layout;
}

}  // namespace plot
