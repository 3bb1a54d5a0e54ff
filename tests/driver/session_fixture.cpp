/*
 * Makes the input of whole-program driver tests and turns the program's output back into values
 * that can be compared. A pattern becomes file text with reproducible noise, while picks and
 * replies become the cursor script and standard input. After the run, the text readers split their
 * input with Lines and cut numbers from fixed columns with Field. Field yields 0 for a missing or
 * unreadable column, so a misplaced record shows up as a wrong value, not as an error. The
 * functions share no state.
 */
#include "tests/driver/session_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/support/golden_file.h"

namespace sessiontest {
namespace {

// Unit-area pseudo-Voigt of unit fwhm at x fwhm from its centre; the Gaussian part is cut at 2 fwhm
// as in the fitted model.
double PseudoVoigt(double x, double eta) {
  // Both profiles fall to half height at x = 0.5: exp(-(gaussC * 0.5)^2) = 1/2 and 1 / (1 + 4 *
  // 0.25) = 1/2. So eta shifts area between the parts without changing the fwhm.
  const double gaussC = 2.0 * std::sqrt(std::log(2.0));
  const double gaussHeight = 2.0 * std::sqrt(std::log(2.0) / M_PI);
  const double lorentzHeight = 2.0 / M_PI;
  const double gauss =
      std::fabs(x) <= 2.0 ? (1.0 - eta) * gaussHeight * std::exp(-(gaussC * x) * (gaussC * x)) : 0.0;
  return gauss + eta * lorentzHeight / (1.0 + 4.0 * x * x);
}

double Field(std::string_view record, std::size_t firstColumn, std::size_t width) {
  // Columns count from 1. The test also keeps substr from throwing on a short record.
  if (record.size() < firstColumn) return 0.0;
  // The copy ends the text at the field's width; strtod would otherwise read on into an adjoining
  // field.
  const std::string text(record.substr(firstColumn - 1, width));
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

SyntheticPattern OverlappingPair() {
  SyntheticPattern pattern;
  pattern.peaks = {{30.0, 20000.0}, {30.25, 8000.0}};
  return pattern;
}

std::vector<Pick> OverlappingPairPicks() {
  return {{29.5, 0, 'a'}, {30.8, 0, 'a'}, {30.0, 3000, 'a'}, {30.25, 1300, 'a'}};
}

std::vector<Pick> OverlappingPairPicksThenExit() {
  std::vector<Pick> picks = OverlappingPairPicks();
  picks.push_back({0, 0, 'e'});
  return picks;
}

std::string KorbetFileWithEsds(const SyntheticPattern& pattern) {
  // The standard fixes this engine's sequence but not the algorithm of normal_distribution, so
  // another standard library may give other counts for the same seed.
  std::mt19937 generator(pattern.seed);
  std::normal_distribution<double> unitNormal(0.0, 1.0);
  std::vector<double> counts(static_cast<std::size_t>(pattern.pointCount));
  for (int i = 0; i < pattern.pointCount; ++i) {
    const double t = pattern.firstDeg + i * pattern.stepDeg;
    double mean = pattern.backgroundCounts;
    for (const TruePeak& peak : pattern.peaks) {
      // The factor stepDeg / fwhmDeg turns unit area into counts per step. For 20000 counts, step
      // 0.02, fwhm 0.1 and eta 0.5 the top is 20000 * 0.2 * 0.788 = 3152 above background, close
      // to the 3000 marked in OverlappingPairPicks.
      mean += peak.integratedIntensity * pattern.stepDeg / pattern.fwhmDeg *
              PseudoVoigt((t - peak.positionDeg) / pattern.fwhmDeg, pattern.eta);
    }
    counts[static_cast<std::size_t>(i)] = std::round(mean + std::sqrt(mean) * unitNormal(generator));
  }
  char line[128];
  std::string text = "Synthetic pattern with known peaks";
  text.resize(80, ' ');
  text += '\n';
  const double lastDeg = pattern.firstDeg + (pattern.pointCount - 1) * pattern.stepDeg;
  std::snprintf(line, sizeof line, "%8.2f%8.2f%8.2f\n", pattern.firstDeg, pattern.stepDeg, lastDeg);
  text += line;
  // Points i to i + 9 take two records after the two header records, so point 101 (index 100)
  // opens record index 2 + 2 * 10 = 22.
  for (int start = 0; start < pattern.pointCount; start += 10) {
    std::string intensities;
    std::string esds;
    // A last record of fewer than ten values is short: the reader fills it up with zeros.
    for (int i = start; i < std::min(start + 10, pattern.pointCount); ++i) {
      const double value = counts[static_cast<std::size_t>(i)];
      // Values must stay below 1000000: a wider one takes nine columns and shifts the rest of its
      // record.
      std::snprintf(line, sizeof line, "%8.1f", value);
      intensities += line;
      // The floor of 1 avoids a zero esd, and the root of a negative count where noise exceeds a
      // low mean.
      std::snprintf(line, sizeof line, "%8.1f", std::sqrt(std::max(value, 1.0)));
      esds += line;
    }
    text += intensities + "\n" + esds + "\n";
  }
  return text;
}

std::string CursorScript(const std::vector<Pick>& picks) {
  std::string text;
  char line[96];
  for (const Pick& pick : picks) {
    std::snprintf(line, sizeof line, "%.4f %.4f %c\n", pick.x, pick.y, pick.key);
    text += line;
  }
  return text;
}

std::vector<std::string> StartReplies(std::string_view fileName, double zeroPointDeg, bool stepping) {
  char zero[32];
  std::snprintf(zero, sizeof zero, "%.4f", zeroPointDeg);
  // The starting fwhm stays last because callers with broader peaks replace it through back();
  // they append the later answers themselves.
  return {"1", "y", std::string(fileName), "y", "1.5406", zero, stepping ? "y" : "n", "0.1"};
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    // A final newline adds no empty line, but inner empty lines are kept: "a\n\nb\n" gives "a", ""
    // and "b".
    start = end + 1;
  }
  return lines;
}

std::string JoinReplies(const std::vector<std::string>& replies) {
  std::string text;
  for (const std::string& reply : replies) text += reply + "\n";
  return text;
}

std::vector<std::string> With(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

int Occurrences(std::string_view text, std::string_view marker) {
  int count = 0;
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1))
    ++count;
  return count;
}

std::vector<ResultBlock> ParseListing(std::string_view listing) {
  std::vector<ResultBlock> blocks;
  for (const std::string& record : Lines(listing)) {
    if (record.rfind("     LEAST-SQUARES RESULTS: GOF = ", 0) == 0) {
      blocks.emplace_back();
      blocks.back().gof = Field(record, 35, 10);
    }
    // Records ahead of the first GOF record belong to no run and are dropped.
    if (blocks.empty()) continue;
    blocks.back().records.push_back(record);
    // A name of 9 columns and three numbers of 13 make 48. The 46-character distance record
    // therefore stays in records only.
    const bool parameterRecord =
        record.size() == 48 && record[0] == ' ' && record.compare(0, 10, " PARAMETER") != 0;
    if (parameterRecord) {
      blocks.back().parameters.push_back(
          {record.substr(0, 9), Field(record, 10, 13), Field(record, 23, 13), Field(record, 36, 13)});
    }
  }
  return blocks;
}

std::vector<PeakRow> ParsePeakRows(std::string_view peakTable) {
  std::vector<PeakRow> rows;
  const std::vector<std::string> lines = Lines(peakTable);
  // Each later line becomes a row, even a blank one, so the row count also checks for stray lines.
  for (std::size_t i = 8; i < lines.size(); ++i) {
    const std::string& r = lines[i];
    rows.push_back({Field(r, 1, 10), Field(r, 11, 10), Field(r, 21, 10), Field(r, 33, 10), Field(r, 43, 12),
                    Field(r, 55, 12), Field(r, 70, 8), r});
  }
  return rows;
}

namespace {
struct JobShape {
  int pointCount;
  int parameterCount;
  int esdFlag;
  std::size_t firstParameterLine;
};
// Locates the parameter lines from the counts in the second line. With 66 points and esds there
// are 7 records of each kind, so parameters begin at index 2 + 7 * 2 = 16.
JobShape ShapeOf(const std::vector<std::string>& lines) {
  JobShape shape{};
  if (lines.size() < 2) return shape;
  shape.pointCount = static_cast<int>(Field(lines[1], 1, 3));
  shape.parameterCount = static_cast<int>(Field(lines[1], 13, 3));
  shape.esdFlag = lines[1].size() >= 49 && lines[1][48] == '1' ? 1 : 0;
  const std::size_t pointRecords = static_cast<std::size_t>((shape.pointCount + 9) / 10);
  shape.firstParameterLine = 2 + pointRecords * static_cast<std::size_t>(1 + shape.esdFlag);
  return shape;
}
}  // namespace

std::vector<double> JobParameterValues(std::string_view jobFile) {
  const std::vector<std::string> lines = Lines(jobFile);
  const JobShape shape = ShapeOf(lines);
  std::vector<double> values;
  for (int p = 0; p < shape.parameterCount; ++p) {
    const std::size_t index = shape.firstParameterLine + static_cast<std::size_t>(p);
    // Lines past the end are skipped, so callers check the size before indexing.
    if (index < lines.size()) values.push_back(Field(lines[index], 37, 19));
  }
  return values;
}

std::vector<std::string> JobFlagRecords(std::string_view jobFile) {
  const std::vector<std::string> lines = Lines(jobFile);
  const JobShape shape = ShapeOf(lines);
  std::vector<std::string> flags;
  for (int r = 0; r < 4; ++r) {
    // Flags follow directly after the parameters: with 8 parameters from index 16, they are at 24
    // to 27.
    const std::size_t index = shape.firstParameterLine + static_cast<std::size_t>(shape.parameterCount + r);
    if (index < lines.size()) flags.push_back(lines[index]);
  }
  return flags;
}

void ExpectRunMatchesGolden(const support::StepfitSession& session, const support::StepfitRun& run,
                            const std::string& goldenDirectory, const std::string& baseName) {
  // The console comes from run but the files from session, so run must be the session's latest for
  // the three to belong together.
  support::ExpectMatchesGolden(run.transcript, goldenDirectory, baseName + ".console", "the console");
  support::ExpectMatchesGolden(session.ReadFile("VORN.PRM;1"), goldenDirectory, baseName + ".prm",
                               "VORN.PRM;1");
  support::ExpectMatchesGolden(session.ReadFile("VORN.LST;1"), goldenDirectory, baseName + ".lst",
                               "VORN.LST;1");
}

}  // namespace sessiontest
