#include "driver/result_listings.h"

#include <cmath>
#include <string_view>

namespace driver {
namespace {

// pi / 360: turns a corrected two-theta in degrees into the Bragg angle in radians.
constexpr float kBraggAngleRadPerTwoThetaDeg = 0.008726646f;
// Written for a d-spacing or q that has no value: too wide for any field, so it prints as asterisks.
constexpr float kNoValue = 1.0e30f;

void WriteEmptyRecord(RecordSink& sink) { sink.PutRecord(""); }

// One parameter record (value, esd, DELTA/SIGMA) of the results.
void WriteParameterRecord(RecordSink& sink, const RecordLayout& layout, const RegionFit& fit, int slot) {
  WriteRecords(sink, layout, {fit.values[slot], fit.esds[slot], fit.shiftOverEsd[slot]});
}

void WritePeakRecord(RecordSink& sink, const RecordLayout& layout, const RegionFit& fit, int peak, int slot) {
  WriteRecords(sink, layout, {peak, fit.values[slot], fit.esds[slot], fit.shiftOverEsd[slot]});
}

// Records 1 to 2n+7 of one run.
void WriteParameterTable(RecordSink& sink, const RegionFit& fit) {
  static const RecordLayout kGofLine(R"(5X,"LEAST-SQUARES RESULTS: GOF = ",F10.3)");
  static const RecordLayout kHeadLine(R"(" PARAMETER",6X,"VALUE",7X,"SIGMA",5X,"DELTA/SIGMA")");
  static const RecordLayout kLowBackground(R"(" LOW BG",T10,3F13.5)");
  static const RecordLayout kHighBackground(R"(" HI BG",T10,3F13.5)");
  static const RecordLayout kFwhm(R"(" FWHM",T10,3F13.5)");
  static const RecordLayout kEta(R"(" ETA",T10,3F13.5)");
  static const RecordLayout kIntensity(R"(" INT.",I2,T10,3F13.5)");
  static const RecordLayout kPosition(R"(" POS.",I2,T10,3F13.5)");

  WriteRecords(sink, kGofLine, {fit.gof});
  WriteRecords(sink, kHeadLine, {});
  WriteEmptyRecord(sink);
  WriteParameterRecord(sink, kLowBackground, fit, 1);
  WriteParameterRecord(sink, kHighBackground, fit, 2);
  WriteParameterRecord(sink, kFwhm, fit, 3);
  WriteParameterRecord(sink, kEta, fit, 4);
  for (int k = 1; k <= PeakCount(fit); ++k) {
    WritePeakRecord(sink, kIntensity, fit, k, 2 * k + 3);
    WritePeakRecord(sink, kPosition, fit, k, 2 * k + 4);
  }
}

// The records that follow a run whose job carried the asymmetry correction.
void WriteAsymmetryRecords(RecordSink& sink, const RegionFit& fit, const AsymmetrySettings& asymmetry) {
  static const RecordLayout kSampleSize(R"(" SAM",T10,3F13.5)");
  static const RecordLayout kGeometry(R"(" Distance:     ",F5.1,", Detector Half Size:",F5.1)");
  static const RecordLayout kFixedGeometry(
      R"(" Sample Half Size:",F5.1,", Detector Half Size:",F5.1,", Distance:",F8.1)");
  if (asymmetry.sampleSizeRefinement == 1) {
    WriteParameterRecord(sink, kSampleSize, fit, fit.parameterCount);
    WriteRecords(sink, kGeometry, {asymmetry.distanceMm, asymmetry.detectorHalfSizeMm});
  } else {
    WriteRecords(sink, kFixedGeometry,
                 {asymmetry.sampleHalfSizeMm, asymmetry.detectorHalfSizeMm, asymmetry.distanceMm});
  }
}

}  // namespace

void WritePeakTableHeader(RecordSink& table, const input::Text80& title, const input::RunOptions& options) {
  static const RecordLayout kTitle(R"(5X,A)");
  static const RecordLayout kWavelength(R"(5X,"Input wavelength =",F10.6)");
  static const RecordLayout kZeroPoint(R"(5X,"2-theta values corrected by subtracting  ",F10.6," degrees")");
  static const RecordLayout kColumnHeads(
      R"layout(3X,"2-theta",4X,"sigma",7X,"d",9X,"q",12X,"I",8X,"sigma(I)",5X,"fwhm")layout");
  static const RecordLayout kUnderlines(
      R"(3X,"-------",4X,"-----",6X,"---",7X,"---",10X,"---",7X,"--------",5X,"----")");
  WriteRecords(table, kTitle, {std::string_view(title.data(), title.size())});
  WriteEmptyRecord(table);
  WriteRecords(table, kWavelength, {options.wavelength});
  WriteEmptyRecord(table);
  WriteRecords(table, kZeroPoint, {options.zeroPointDeg});
  WriteEmptyRecord(table);
  WriteRecords(table, kColumnHeads, {});
  WriteRecords(table, kUnderlines, {});
}

void CreatePeakTable(TextFileWriter& table, const input::PatternStore& pattern,
                     const input::RunOptions& options) {
  table.OpenOrFail(kPeakTableName, TextFileWriter::Mode::Replace);
  WritePeakTableHeader(table, pattern.title, options);
}

void OpenResultsListing(TextFileWriter& listing) {
  if (!listing.IsOpen()) listing.OpenOrFail(kResultsListingName, TextFileWriter::Mode::Replace);
}

void WriteRunResults(RecordSink& listing, RecordSink& console, const RegionFit& fit,
                     const AsymmetrySettings& asymmetry) {
  WriteParameterTable(listing, fit);
  WriteParameterTable(console, fit);
  if (fit.jobAsymmetryFlag == 1) {
    WriteAsymmetryRecords(listing, fit, asymmetry);
    WriteAsymmetryRecords(console, fit, asymmetry);
  }
}

void ComputeDSpacings(const RegionFit& fit, const input::RunOptions& options, DSpacingList& dSpacings) {
  for (int k = 1; k <= PeakCount(fit); ++k) {
    const float braggAngleRad = (fit.values[2 * k + 4] - options.zeroPointDeg) * kBraggAngleRadPerTwoThetaDeg;
    const float divisor = 2.0f * std::sin(braggAngleRad);
    const float d = divisor == 0.0f ? 0.0f : options.wavelength / divisor;
    dSpacings[k] = std::isfinite(d) ? d : 0.0f;
  }
}

void AppendPeakRows(RecordSink& table, const RegionFit& fit, const input::RunOptions& options,
                    const DSpacingList& dSpacings) {
  static const RecordLayout kRow(R"(3F10.5,2X,F10.8,2F12.4,3X,F8.6)");
  for (int k = 1; k <= PeakCount(fit); ++k) {
    const int intensitySlot = 2 * k + 3;
    const int positionSlot = 2 * k + 4;
    const float d = dSpacings[k];
    const bool hasSpacing = d != 0.0f;
    const float q = hasSpacing ? 1.0f / (d * d) : kNoValue;
    WriteRecords(
        table, kRow,
        {fit.values[positionSlot] - options.zeroPointDeg, fit.esds[positionSlot], hasSpacing ? d : kNoValue,
         q, fit.values[intensitySlot], fit.esds[intensitySlot], fit.values[3]});
  }
}

}  // namespace driver
