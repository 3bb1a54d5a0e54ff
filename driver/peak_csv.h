// The CSV peak table of --csv FILE: a header, then one row per line of every accepted region, with
// the values in full precision (%.9g, never asterisks), fields quoted as RFC 4180 asks (a field
// holding a comma, a double quote or a line end is put in double quotes, its quotes doubled) and
// records ended by CR LF. The file is written whole through a temporary name after every accepted
// region, so a reader never sees half a table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "autofit/starting_lines.h"
#include "driver/region_setup.h"
#include "driver/result_listings.h"
#include "input/run_options.h"

namespace driver {

// More lines than a 15000-point pattern can show as separate peaks.
inline constexpr int kMaxCsvRows = 4000;

struct CsvPeakRow {
  int regionNumber = 0;
  int lineNumber = 0;        // from 1 over the whole run, as the picture numbers the lines
  float twoThetaDeg = 0.0f;  // refined position less the zero point
  float twoThetaEsdDeg = 0.0f;
  float dSpacing = 0.0f;   // in the wavelength's unit; 0: none (a zero divisor, no wavelength)
  float intensity = 0.0f;  // integrated
  float intensityEsd = 0.0f;
  float fwhmDeg = 0.0f;
  float eta = 0.0f;
  float regionGof = 0.0f;
  float regionStartDeg = 0.0f;  // two-theta of the region's first and last points
  float regionEndDeg = 0.0f;
};

struct PeakCsvTable {
  int rowCount = 0;
  int rowsNotHeld = 0;  // lines beyond kMaxCsvRows
  std::array<CsvPeakRow, kMaxCsvRows + 1> rows{};
};

struct RegionOfRows {
  int regionNumber = 0;
  float startDeg = 0.0f;
  float endDeg = 0.0f;
};

// The header record, without its line end.
const char* PeakCsvHeader();

// The field as RFC 4180 writes it.
std::string CsvField(std::string_view text);
// The fields of a record as CsvField writes them, quotes taken off.
std::vector<std::string> CsvFields(const std::string& record);
// The rows of a table file without its header and their CR LF; none when it cannot be read.
std::vector<std::string> CsvRows(const std::string& fileName);

// Where the values stand in a row of the table (0-based fields).
inline constexpr std::size_t kTwoThetaColumn = 3;
inline constexpr std::size_t kIntensityColumn = 7;
inline constexpr std::size_t kFwhmColumn = 9;

// The lines of a table as the starting lines of the next pattern of a sequential series: each
// line's two-theta (the zero point added back), intensity and fwhm.
void ReadStartingLines(const std::string& fileName, float zeroPointDeg, autofit::StartingLines& starting);

// Adds one row per peak of the region's taken run, in the order the peaks were marked.
void AddRegionRows(PeakCsvTable& table, const TakenRun& run, const input::RunOptions& options,
                   const RegionOfRows& region);

// Writes the header and every row to fileName, whole; a file that cannot be written is a fatal
// error naming it.
void WritePeakCsv(std::string_view fileName, std::string_view patternFile, const PeakCsvTable& table);

}  // namespace driver
