// The table of refined parameters that a hardcopy of a fit carries: four header lines, one row
// per shown parameter (fwhm, eta, intensity and position of each peak, the sample half-size when
// it is refined) and the asymmetry settings. Lines are 40 and cells 13 characters, blank-padded.
// Building the table is pure text work; where it stands on the plot follows from the frame.
#pragma once

#include <array>
#include <string_view>

#include "plot/plot_frame.h"
#include "plot/plot_view.h"
#include "refine/parameter_file.h"

namespace plot {

inline constexpr int kTableLineLength = 40;
inline constexpr int kTableCellLength = 13;
inline constexpr int kTableHeaderLines = 4;
inline constexpr int kMaxTableRows = 42;
inline constexpr int kMaxAsymmetryLines = 3;
inline constexpr int kTableColumns = 4;

using TableLine = std::array<char, kTableLineLength>;
using TableCell = std::array<char, kTableCellLength>;

// Indexed from 1: header[1..4], rows[1..rowCount][1..4], asymmetry[1..asymmetryLineCount].
struct ResultsTable {
  std::array<TableLine, kTableHeaderLines + 1> header{};
  int rowCount = 0;
  std::array<std::array<TableCell, kTableColumns + 1>, kMaxTableRows + 1> rows{};
  int asymmetryLineCount = 0;
  std::array<TableLine, kMaxAsymmetryLines + 1> asymmetry{};
};

// Where the table stands, in world coordinates: the x of column 1 (also of the header and
// asymmetry lines) and the right ends of columns 2-4, the y above the first line and the step.
struct TableLayout {
  std::array<float, kTableColumns + 1> columnX{};
  float startY = 0.0f;
  float lineStep = 0.0f;
};

// The table for peakCount peaks from the values read back from the parameter file. Peak rows stop
// where the parameter count or the row capacity ends.
ResultsTable BuildResultsTable(const refine::ParameterFileContents& contents, int peakCount,
                               const FitDisplayData& fit);

TableLayout ComputeTableLayout(const PlotFrame& frame);

inline std::string_view LineText(const TableLine& line) { return {line.data(), line.size()}; }
inline std::string_view CellText(const TableCell& cell) { return {cell.data(), cell.size()}; }

}  // namespace plot
