#include "driver/peak_csv.h"

#include <cmath>
#include <cstdio>

#include "driver/records/text_file.h"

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

std::string InverseSquareField(float dSpacing) {
  if (dSpacing == 0.0f) return {};
  char text[32];
  const double d = static_cast<double>(dSpacing);
  std::snprintf(text, sizeof text, "%.9g", 1.0 / (d * d));
  return text;
}

std::string RowRecord(std::string_view patternFile, const CsvPeakRow& row) {
  std::string record = CsvField(patternFile);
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
    if (table.rowCount == kMaxCsvRows) {
      ++table.rowsNotHeld;
      continue;
    }
    CsvPeakRow& row = table.rows[static_cast<std::size_t>(++table.rowCount)];
    row.regionNumber = region.regionNumber;
    row.lineNumber = table.rowCount;
    row.twoThetaDeg = run.values[2 * k + 4] - options.zeroPointDeg;
    row.twoThetaEsdDeg = run.esds[2 * k + 4];
    row.dSpacing = dSpacings[k];
    row.intensity = run.values[2 * k + 3];
    row.intensityEsd = run.esds[2 * k + 3];
    row.fwhmDeg = run.values[3];
    row.eta = run.values[4];
    row.regionGof = run.gof;
    row.regionStartDeg = region.startDeg;
    row.regionEndDeg = region.endDeg;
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
  file.CommitOrFail();
}

}  // namespace driver
