/*
 * Gathers the peaks of each taken run into a fixed-size table, writes that table as CSV, and reads
 * such a file back as the starting lines of another fit. AddRegionRows appends to the table and
 * WritePeakCsv turns the rows it holds into records; CsvRows, CsvFields and ReadStartingLines take
 * the opposite path. Reading goes by position, so the header text, the field order in RowRecord
 * and the column constants have to change together. Positions are stored less the zero point,
 * which ReadStartingLines adds back.
 */
#include "driver/peak_csv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "records/text_file.h"

namespace driver {
namespace {

// RFC 4180 ends every record with CR LF; the writer adds the LF.
constexpr std::string_view kCarriageReturn = "\r";

// %.9g gives back every digit of a 32-bit real; a value that is not finite, or absent, stays empty.
std::string NumberField(float value) {
  if (!std::isfinite(value)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// A spacing of 0 means there is none, so the field stays empty and nothing is divided by zero; a
// spacing of 2 gives 0.25.
std::string InverseSquareField(float dSpacing) {
  if (dSpacing == 0.0f) return {};
  char text[32];
  const double d = static_cast<double>(dSpacing);
  std::snprintf(text, sizeof text, "%.9g", 1.0 / (d * d));
  return text;
}

std::string RowRecord(std::string_view patternFile, const CsvPeakRow& row) {
  std::string record = CsvField(patternFile);
  // An absent value still gets its comma, so the columns after it keep their index.
  for (const std::string& field :
       {std::to_string(row.regionNumber), std::to_string(row.lineNumber), NumberField(row.twoThetaDeg),
        NumberField(row.twoThetaEsdDeg), row.dSpacing == 0.0f ? std::string() : NumberField(row.dSpacing),
        InverseSquareField(row.dSpacing), NumberField(row.intensity), NumberField(row.intensityEsd),
        NumberField(row.fwhmDeg), NumberField(row.eta), NumberField(row.regionGof),
        NumberField(row.regionStartDeg), NumberField(row.regionEndDeg)}) {
    record += ',';
    record += field;
  }
  return record;
}

}  // namespace

const char* PeakCsvHeader() {
  return "pattern_file,region,line,two_theta_deg,two_theta_esd_deg,d,inv_d2,intensity,intensity_esd,"
         "fwhm_deg,eta,region_gof,region_start_deg,region_end_deg";
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    // An inner quote is written twice: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void AddRegionRows(PeakCsvTable& table, const TakenRun& run, const input::RunOptions& options,
                   const RegionOfRows& region) {
  DSpacingList dSpacings{};
  if (options.wavelength != 0.0f) ComputeDSpacings(run, options, dSpacings);
  for (int k = 1; k <= run.peakCount; ++k) {
    // Once the last slot is filled, further peaks are only counted, and the rows already held stay
    // as they are.
    if (table.rowCount == kMaxCsvRows) {
      ++table.rowsNotHeld;
      continue;
    }
    // The count is raised before it is used as index, so rows fill slots 1 to kMaxCsvRows and slot
    // 0 stays unused.
    CsvPeakRow& row = table.rows[static_cast<std::size_t>(++table.rowCount)];
    row.regionNumber = region.regionNumber;
    row.lineNumber = table.rowCount;
    row.twoThetaDeg = run.values[profile::PositionSlot(k)] - options.zeroPointDeg;
    row.twoThetaEsdDeg = run.esds[profile::PositionSlot(k)];
    row.dSpacing = dSpacings[k];
    row.intensity = run.values[profile::IntensitySlot(k)];
    row.intensityEsd = run.esds[profile::IntensitySlot(k)];
    // Width and eta come from fixed slots of the run, not from slots of peak k, so all rows of a
    // region share them.
    row.fwhmDeg = run.values[3];
    row.eta = run.values[4];
    row.regionGof = run.gof;
    row.regionStartDeg = region.startDeg;
    row.regionEndDeg = region.endDeg;
  }
}

std::vector<std::string> CsvFields(const std::string& record) {
  // Starting with one field and adding one per unquoted comma keeps empty fields: a,,b gives
  // three.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    // This test must come before the single-quote one, or a doubled quote would toggle twice and
    // be lost. The record "a""b",c gives a"b and c.
    if (quoted && c == '"' && i + 1 < record.size() && record[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<std::string> CsvRows(const std::string& fileName) {
  std::vector<std::string> rows;
  std::ifstream file(fileName, std::ios::binary);
  std::string line;
  if (!std::getline(file, line)) return rows;  // the header
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

void ReadStartingLines(const std::string& fileName, float zeroPointDeg, autofit::StartingLines& starting) {
  starting.count = 0;
  for (const std::string& row : CsvRows(fileName)) {
    const std::vector<std::string> fields = CsvFields(row);
    // The width column is the highest of the three read, so this one check covers them all; a
    // shorter row is skipped without using a slot.
    if (fields.size() <= kFwhmColumn || starting.count >= autofit::kMaxFoundPeaks) continue;
    autofit::StartingLine& line = starting.lines[static_cast<std::size_t>(++starting.count)];
    line.positionDeg = std::strtof(fields[kTwoThetaColumn].c_str(), nullptr) + zeroPointDeg;
    // An empty field, as NumberField leaves for a value that is not finite, reads as 0.
    line.intensity = std::strtof(fields[kIntensityColumn].c_str(), nullptr);
    line.fwhmDeg = std::strtof(fields[kFwhmColumn].c_str(), nullptr);
  }
}

void WritePeakCsv(std::string_view fileName, std::string_view patternFile, const PeakCsvTable& table) {
  records::TextFileWriter file;
  file.OpenOrFail(fileName, records::TextFileWriter::Mode::ReplaceWhole);
  file.PutRecord(std::string(PeakCsvHeader()) + std::string(kCarriageReturn));
  for (int r = 1; r <= table.rowCount; ++r) {
    file.PutRecord(RowRecord(patternFile, table.rows[static_cast<std::size_t>(r)]) +
                   std::string(kCarriageReturn));
  }
  // The commit has to follow the last record, since it is what puts the finished table under its
  // name.
  file.CommitOrFail();
}

}  // namespace driver
