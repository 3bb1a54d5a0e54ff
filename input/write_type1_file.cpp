#include "input/write_type1_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/pattern_store.h"
#include "input/read_type1_file.h"

namespace input {
namespace {

constexpr int kFieldWidth = 8;
constexpr int kValuesPerRecord = 10;
constexpr int kMostDecimals = kFieldWidth - 1;
// Trailing zeros are dropped down to this many decimals: "27.00" in the header, "67.0" in data.
constexpr int kHeaderKeptDecimals = 2;
constexpr int kDataKeptDecimals = 1;
// stepfit places every point within this many steps of its measured two-theta.
constexpr double kMostPlacementErrorSteps = 0.1;

std::string WithDecimals(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%#.*f", decimals, value);
  std::string number = text;
  // "0.5" may drop its leading zero to make room for one more decimal.
  if (number.starts_with("0.") && number.size() > kFieldWidth) number.erase(0, 1);
  if (number.starts_with("-0.") && number.size() > kFieldWidth) number.erase(1, 1);
  return number;
}

// Drops zeros that do not change the value, and gives back the leading zero where it fits again.
void DropTrailingZeros(std::string& number, int keptDecimals, int width) {
  const std::size_t point = number.find('.');
  const std::size_t keepUpTo = point + keptDecimals;
  while (number.size() - 1 > keepUpTo && number.back() == '0') number.pop_back();
  if (static_cast<int>(number.size()) >= width) return;
  if (number.starts_with('.')) number.insert(0, "0");
  if (number.starts_with("-.")) number.insert(1, "0");
}

// The number with the most decimals that fit in width columns; empty when none does.
std::string MostPreciseFit(double value, int width, int keptDecimals) {
  for (int decimals = kMostDecimals; decimals >= 0; --decimals) {
    std::string number = WithDecimals(value, decimals);
    if (static_cast<int>(number.size()) <= width) {
      DropTrailingZeros(number, keptDecimals, width);
      return number;
    }
  }
  return {};
}

std::string Trimmed(const std::string& field) { return field.substr(field.find_first_not_of(' ')); }

std::string RightAligned(const std::string& number) {
  return std::string(kFieldWidth - number.size(), ' ') + number;
}

// A header field (F8.2): always with its decimal point. Empty when it does not fit.
std::string HeaderField(double valueDeg) {
  const std::string number = MostPreciseFit(valueDeg, kFieldWidth, kHeaderKeptDecimals);
  return number.empty() ? number : RightAligned(number);
}

// A data field (F8.0): a blank in front when that costs no precision, an 8-digit whole number
// without its point when nothing else fits. Empty when it does not fit.
std::string DataField(double value) {
  const std::string withBlank = MostPreciseFit(value, kFieldWidth - 1, kDataKeptDecimals);
  std::string number = MostPreciseFit(value, kFieldWidth, kDataKeptDecimals);
  if (!withBlank.empty() && std::strtod(withBlank.c_str(), nullptr) == std::strtod(number.c_str(), nullptr)) {
    number = withBlank;
  }
  if (number.empty()) {
    char whole[64];
    std::snprintf(whole, sizeof whole, "%.0f", value);
    if (std::string_view(whole).size() <= kFieldWidth) number = whole;
  }
  return number.empty() ? number : RightAligned(number);
}

std::string FormatValue(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

TextPatternFault DoesNotFit(int lineNumber, const char* what, double value) {
  return {lineNumber, std::string("the ") + what + " " + FormatValue(value) +
                          " does not fit the 8 columns of input type 1"};
}

// The value a header field holds, and the float stepfit reads from it.
double FieldValue(const std::string& field) { return std::strtod(field.c_str(), nullptr); }
float ReadBack(const std::string& field) { return std::strtof(field.c_str(), nullptr); }

// The point whose two-theta, as stepfit computes it from the header fields, lies farthest from
// the measured one, and how far that is in steps.
struct WorstPlacedPoint {
  std::size_t index = 0;
  double offSteps = 0.0;
  float placedDeg = 0.0f;
};

WorstPlacedPoint FindWorstPlacedPoint(const TextPattern& pattern, float startDeg, float stepDeg) {
  WorstPlacedPoint worst;
  for (std::size_t i = 0; i < pattern.twoThetaDeg.size(); ++i) {
    const float placedDeg = Type1TwoTheta(startDeg, stepDeg, static_cast<int>(i) + 1);
    const double offSteps = std::fabs(placedDeg - pattern.twoThetaDeg[i]) / pattern.stepDeg;
    if (offSteps > worst.offSteps) worst = {i, offSteps, placedDeg};
  }
  return worst;
}

// Refuses header fields that place any point more than kMostPlacementErrorSteps from where it was
// measured: a step whose last digits the 8 columns cannot hold drifts along the pattern.
std::optional<TextPatternFault> CheckPlacement(const TextPattern& pattern, const std::string& start,
                                               const std::string& step) {
  const WorstPlacedPoint worst = FindWorstPlacedPoint(pattern, ReadBack(start), ReadBack(step));
  if (worst.offSteps <= kMostPlacementErrorSteps) return std::nullopt;
  char text[256];
  std::snprintf(text, sizeof text,
                "the two-theta step %.9g does not fit the 8 columns of input type 1: written as %s, it "
                "puts this point at %.9g degrees, %.1f steps from its %.9g",
                pattern.stepDeg, Trimmed(step).c_str(), static_cast<double>(worst.placedDeg), worst.offSteps,
                pattern.twoThetaDeg[worst.index]);
  return TextPatternFault{pattern.lineNumber[worst.index], text};
}

std::optional<TextPatternFault> FormatHeader(const TextPattern& pattern, std::string& record) {
  const double startDeg = pattern.twoThetaDeg.front();
  const double endDeg = pattern.twoThetaDeg.back();
  const double toleranceDeg = kStepToleranceFraction * pattern.stepDeg;
  const std::string start = HeaderField(startDeg);
  if (start.empty() || std::fabs(FieldValue(start) - startDeg) > toleranceDeg) {
    return DoesNotFit(pattern.lineNumber.front(), "start two-theta", startDeg);
  }
  const std::string step = HeaderField(pattern.stepDeg);
  if (step.empty() || std::fabs(FieldValue(step) - pattern.stepDeg) > toleranceDeg) {
    return DoesNotFit(pattern.lineNumber[1], "two-theta step", pattern.stepDeg);
  }
  if (auto fault = CheckPlacement(pattern, start, step)) return fault;
  const std::string end = HeaderField(endDeg);
  const int pointCount = static_cast<int>(pattern.twoThetaDeg.size());
  const int records = (pointCount + kValuesPerRecord - 1) / kValuesPerRecord;
  if (end.empty() || Type1RecordCount(ReadBack(start), ReadBack(step), ReadBack(end)) != records) {
    return DoesNotFit(pattern.lineNumber.back(), "end two-theta", endDeg);
  }
  record = start + step + end;
  return std::nullopt;
}

// Records of up to ten fields of the values from index first on.
std::optional<TextPatternFault> FormatDataRecord(const std::vector<double>& values, std::size_t first,
                                                 const TextPattern& pattern, const char* what,
                                                 std::string& record) {
  record.clear();
  for (std::size_t i = first; i < values.size() && i < first + kValuesPerRecord; ++i) {
    const std::string field = DataField(values[i]);
    if (field.empty()) return DoesNotFit(pattern.lineNumber[i], what, values[i]);
    record += field;
  }
  return std::nullopt;
}

std::vector<double> EsdsToWrite(const TextPattern& pattern) {
  if (!pattern.esd.empty()) return pattern.esd;
  std::vector<double> esds;
  for (const double intensity : pattern.intensity) esds.push_back(CountingEsd(intensity));
  return esds;
}

}  // namespace

double CountingEsd(double intensity) { return std::sqrt(std::fmax(intensity, 1.0)); }

int Type1PaddingPoints(int pointCount) {
  return (kValuesPerRecord - pointCount % kValuesPerRecord) % kValuesPerRecord;
}

std::optional<TextPatternFault> WriteType1Pattern(records::RecordSink& sink, const TextPattern& pattern,
                                                  std::string_view title, Type1Esds esds) {
  std::vector<std::string> records;
  records.emplace_back(title.substr(0, kTextLength));
  std::string record;
  if (auto fault = FormatHeader(pattern, record)) return fault;
  records.push_back(record);

  const std::vector<double> esdValues =
      esds == Type1Esds::FromPattern ? EsdsToWrite(pattern) : std::vector<double>{};
  for (std::size_t first = 0; first < pattern.intensity.size(); first += kValuesPerRecord) {
    if (auto fault = FormatDataRecord(pattern.intensity, first, pattern, "intensity", record)) return fault;
    records.push_back(record);
    if (esds == Type1Esds::None) continue;
    if (auto fault = FormatDataRecord(esdValues, first, pattern, "esd", record)) return fault;
    records.push_back(record);
  }
  for (const std::string& line : records) sink.PutRecord(line);
  return std::nullopt;
}

}  // namespace input
