/*
 * Turns a taken refinement run into fixed-column text records: a parameter table that goes to both
 * the results listing and the console, and one row per peak for a separate peak table. The run's
 * values are read from its TakenRun rather than from the fit's current list, so slots, counts and
 * asymmetry flag stay consistent even after a peak has been added. ComputeDSpacings has to fill
 * the spacing list before AppendPeakRows reads it, and both use 0 in that list to mean that a peak
 * has no d-spacing.
 */
#include "driver/result_listings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace driver {
namespace {

// pi / 360: turns a corrected two-theta in degrees into the Bragg angle in radians.
constexpr float kBraggAngleRadPerTwoThetaDeg = 0.008726646f;
// Written for a d-spacing or q that has no value: too wide for any field, so it prints as asterisks.
constexpr float kNoValue = 1.0e30f;

void WriteEmptyRecord(records::RecordSink& sink) { sink.PutRecord(""); }

// One parameter record (value, esd, DELTA/SIGMA) of the results.
void WriteParameterRecord(records::RecordSink& sink, const records::RecordLayout& layout, const TakenRun& run,
                          int slot) {
  records::WriteRecords(sink, layout, {run.values[slot], run.esds[slot], run.shiftOverEsd[slot]});
}

// The slot is passed beside the peak number because each peak owns two: peak 2 has its intensity
// in slot 7 and its position in slot 8.
void WritePeakRecord(records::RecordSink& sink, const records::RecordLayout& layout, const TakenRun& run,
                     int peak, int slot) {
  records::WriteRecords(sink, layout, {peak, run.values[slot], run.esds[slot], run.shiftOverEsd[slot]});
}

// Records 1 to 2n+7 of one run.
void WriteParameterTable(records::RecordSink& sink, const TakenRun& run) {
  // Three heading records, four shared parameters and two records per peak make up the table, so a
  // run with 2 peaks gives 11 records.
  static const records::RecordLayout kGofLine(R"(5X,"LEAST-SQUARES RESULTS: GOF = ",F10.3)");
  static const records::RecordLayout kHeadLine(R"(" PARAMETER",6X,"VALUE",7X,"SIGMA",5X,"DELTA/SIGMA")");
  // T10 starts the numbers at column 10 in every parameter layout, so they line up whatever the
  // length of the label before them.
  static const records::RecordLayout kLowBackground(R"(" LOW BG",T10,3F13.5)");
  static const records::RecordLayout kHighBackground(R"(" HI BG",T10,3F13.5)");
  static const records::RecordLayout kFwhm(R"(" FWHM",T10,3F13.5)");
  static const records::RecordLayout kEta(R"(" ETA",T10,3F13.5)");
  static const records::RecordLayout kIntensity(R"(" INT.",I2,T10,3F13.5)");
  static const records::RecordLayout kPosition(R"(" POS.",I2,T10,3F13.5)");

  records::WriteRecords(sink, kGofLine, {run.gof});
  records::WriteRecords(sink, kHeadLine, {});
  WriteEmptyRecord(sink);
  WriteParameterRecord(sink, kLowBackground, run, 1);
  WriteParameterRecord(sink, kHighBackground, run, 2);
  WriteParameterRecord(sink, kFwhm, run, 3);
  WriteParameterRecord(sink, kEta, run, 4);
  for (int k = 1; k <= run.peakCount; ++k) {
    WritePeakRecord(sink, kIntensity, run, k, profile::IntensitySlot(k));
    WritePeakRecord(sink, kPosition, run, k, profile::PositionSlot(k));
  }
}

// The records that follow a run whose job carried the asymmetry correction.
void WriteAsymmetryRecords(records::RecordSink& sink, const TakenRun& run) {
  static const records::RecordLayout kSampleSize(R"(" SAM",T10,3F13.5)");
  static const records::RecordLayout kGeometry(R"(" Distance:     ",F5.1,", Detector Half Size:",F5.1)");
  static const records::RecordLayout kFixedGeometry(
      R"(" Sample Half Size:",F5.1,", Detector Half Size:",F5.1,", Distance:",F8.1)");
  // These are the settings stored with the run, so settings changed for a later refit do not alter
  // what is printed here.
  const AsymmetrySettings& asymmetry = run.asymmetry;
  if (asymmetry.sampleSizeRefinement == 1) {
    // A refined half-size is the last parameter of the job, slot 2n+5 (9 for 2 peaks), and so has
    // an esd and a shift ratio to show. The other branch prints the fixed value from the settings.
    WriteParameterRecord(sink, kSampleSize, run, run.parameterCount);
    records::WriteRecords(sink, kGeometry, {asymmetry.distanceMm, asymmetry.detectorHalfSizeMm});
  } else {
    records::WriteRecords(sink, kFixedGeometry,
                          {asymmetry.sampleHalfSizeMm, asymmetry.detectorHalfSizeMm, asymmetry.distanceMm});
  }
}

// The record that follows a run whose job modelled K-alpha-2 companions.
void WriteKa2Record(records::RecordSink& sink, const TakenRun& run) {
  static const records::RecordLayout kKa2(
      R"(" K-alpha-2 companions in the model: intensity ratio",F7.4,", lambda2/lambda1",F13.9)");
  records::WriteRecords(sink, kKa2, {run.ka2.intensityRatio, run.ka2.wavelengthRatio});
}

// A parameter's name as the results records show it: "LOW BG", "HI BG", "FWHM", "ETA", "INT. k",
// "POS. k", or "SAM" for the sample half-size that ends a job with the asymmetry.
struct ParameterName {
  // The longest names, such as "LOW BG" and "POS.12", take 6 characters, which leaves room for the
  // terminating null that snprintf writes.
  std::array<char, 8> text{};
  std::size_t length = 0;
};

// The sample half-size has to be tested before the peak formula: its slot 2n+5 is odd, so with 2
// peaks slot 9 would otherwise be named "INT. 3". For peak slots, odd means intensity and even
// means position; 7 and 8 both give peak 2 through (slot - 3) / 2 in integer division.
ParameterName NameOfParameter(const TakenRun& run, int slot) {
  static constexpr std::array<const char*, 5> kSharedNames = {"", "LOW BG", "HI BG", "FWHM", "ETA"};
  ParameterName name;
  int written = 0;
  if (slot >= 1 && slot <= 4) {
    written = std::snprintf(name.text.data(), name.text.size(), "%s", kSharedNames[slot]);
  } else if (run.jobAsymmetryFlag == 1 && slot == run.parameterCount) {
    written = std::snprintf(name.text.data(), name.text.size(), "SAM");
  } else {
    // The I2 of the records: "INT. 2", "POS.12".
    written = std::snprintf(name.text.data(), name.text.size(), "%s%2d", slot % 2 == 1 ? "INT." : "POS.",
                            (slot - 3) / 2);
  }
  // snprintf returns the length it wanted to write, or a negative number on failure; the clamp
  // keeps the length within the characters the buffer can hold.
  name.length = static_cast<std::size_t>(std::clamp(written, 0, static_cast<int>(name.text.size()) - 1));
  return name;
}

// The records of one run on one sink, as one group.
void WriteRunRecords(records::RecordSink& sink, const TakenRun& run) {
  // The group is a named object so that it lasts until the function returns and spans the optional
  // records as well as the table.
  const records::RecordGroup group(sink);
  WriteParameterTable(sink, run);
  if (run.jobAsymmetryFlag == 1) WriteAsymmetryRecords(sink, run);
  if (profile::HasKa2Companions(run.ka2)) WriteKa2Record(sink, run);
}

}  // namespace

void WritePeakTableHeader(records::RecordSink& table, const input::Text80& title,
                          const input::RunOptions& options) {
  const records::RecordGroup group(table);
  static const records::RecordLayout kTitle(R"(5X,A)");
  static const records::RecordLayout kWavelength(R"(5X,"Input wavelength =",F10.6)");
  static const records::RecordLayout kZeroPoint(
      R"(5X,"2-theta values corrected by subtracting  ",F10.6," degrees")");
  // The "layout" delimiter is needed because the text contains a parenthesis followed by a quote,
  // in "sigma(I)", which would end a plain raw string early.
  static const records::RecordLayout kColumnHeads(
      R"layout(3X,"2-theta",4X,"sigma",7X,"d",9X,"q",12X,"I",8X,"sigma(I)",5X,"fwhm")layout");
  static const records::RecordLayout kUnderlines(
      R"(3X,"-------",4X,"-----",6X,"---",7X,"---",10X,"---",7X,"--------",5X,"----")");
  // The title is passed with an explicit length, so it needs no terminating null.
  records::WriteRecords(table, kTitle, {std::string_view(title.data(), title.size())});
  WriteEmptyRecord(table);
  records::WriteRecords(table, kWavelength, {options.wavelength});
  WriteEmptyRecord(table);
  records::WriteRecords(table, kZeroPoint, {options.zeroPointDeg});
  WriteEmptyRecord(table);
  records::WriteRecords(table, kColumnHeads, {});
  records::WriteRecords(table, kUnderlines, {});
}

void CreatePeakTable(records::TextFileWriter& table, const input::PatternStore& pattern,
                     const input::RunOptions& options) {
  table.OpenOrFail(kPeakTableName, records::TextFileWriter::Mode::Replace);
  WritePeakTableHeader(table, pattern.title, options);
}

void OpenResultsListing(records::TextFileWriter& listing) {
  // Opening replaces the file, so a listing that is already open is left alone and keeps the
  // records of earlier runs.
  if (!listing.IsOpen()) listing.OpenOrFail(kResultsListingName, records::TextFileWriter::Mode::Replace);
}

void WriteRunResults(records::RecordSink& listing, records::RecordSink& console, const TakenRun& run) {
  WriteRunRecords(listing, run);
  WriteRunRecords(console, run);
}

// The summary has to belong to this run, since a slot is named by the run's parameter count and
// asymmetry flag.
void WriteUndeterminedParameters(records::RecordSink& console, const TakenRun& run,
                                 const refine::RefinementSummary& summary) {
  static const records::RecordLayout kUndetermined(R"(" Not determined by the data (pivot replaced): ",A)");
  // The cap keeps the names within the list buffer, which is sized from kMaxParameters: 40 names
  // of 6 characters and 39 separators of 2 need 318 of its 320 characters.
  const int count = std::min(summary.undeterminedCount, kMaxParameters);
  if (count <= 0) return;
  // The names, separated by commas: at most 40 of at most 6 characters.
  std::array<char, kMaxParameters * 8> list{};
  std::size_t length = 0;
  for (int i = 1; i <= count; ++i) {
    const ParameterName name = NameOfParameter(run, summary.undeterminedSlots[i]);
    const std::string_view separator = i == 1 ? "" : ", ";
    for (const char c : separator) list[length++] = c;
    for (std::size_t k = 0; k < name.length; ++k) list[length++] = name.text[k];
  }
  records::WriteRecords(console, kUndetermined, {std::string_view(list.data(), length)});
}

// Applies Bragg's law, d = wavelength / (2 sin theta), to each position after subtracting the zero
// point. A corrected two-theta of 60 degrees gives theta = 0.5236, a divisor of 1 and so d equal
// to the wavelength.
void ComputeDSpacings(const TakenRun& run, const input::RunOptions& options, DSpacingList& dSpacings) {
  for (int k = 1; k <= run.peakCount; ++k) {
    const float braggAngleRad =
        (run.values[profile::PositionSlot(k)] - options.zeroPointDeg) * kBraggAngleRadPerTwoThetaDeg;
    const float divisor = 2.0f * std::sin(braggAngleRad);
    const float d = divisor == 0.0f ? 0.0f : options.wavelength / divisor;
    // An overflowing quotient or a NaN position also ends up as 0, the same mark as a zero
    // divisor, so readers of the list need only one test.
    dSpacings[k] = std::isfinite(d) ? d : 0.0f;
  }
}

// The spacings must come from the same run and options as the rows. The run's positions are
// uncorrected, and the zero point is subtracted again here for the two-theta column.
void AppendPeakRows(records::RecordSink& table, const TakenRun& run, const input::RunOptions& options,
                    const DSpacingList& dSpacings) {
  static const records::RecordLayout kRow(R"(3F10.5,2X,F10.8,2F12.4,3X,F8.6)");
  const records::RecordGroup group(table);
  for (int k = 1; k <= run.peakCount; ++k) {
    const int intensitySlot = profile::IntensitySlot(k);
    const int positionSlot = profile::PositionSlot(k);
    const float d = dSpacings[k];
    const bool hasSpacing = d != 0.0f;
    // q is 1/d², so d = 2 gives 0.25; testing for a spacing first avoids dividing by zero.
    const float q = hasSpacing ? 1.0f / (d * d) : kNoValue;
    // The values follow the order of the column heads. The fwhm in slot 3 is shared by the peaks,
    // so it repeats on every row.
    records::WriteRecords(
        table, kRow,
        {run.values[positionSlot] - options.zeroPointDeg, run.esds[positionSlot], hasSpacing ? d : kNoValue,
         q, run.values[intensitySlot], run.esds[intensitySlot], run.values[3]});
  }
}

}  // namespace driver
