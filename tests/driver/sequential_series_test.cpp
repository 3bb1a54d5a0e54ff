// stepfit --auto --sequential over a generated thermal expansion of 200 patterns
// (bench/thermal_series.h): every line keeps one identity from the first pattern to the last, the
// line that appears takes a new one and the one that vanishes is named, and every region of every
// pattern after the first, started from the pattern before, converges in at most 3 runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/thermal_series.h"
#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

namespace {

using sessiontest::Lines;

// A fitted line is the true line it stands within this many of its fwhm of.
constexpr double kSameLineFwhm = 0.5;
// The most runs a region of a pattern started from the one before may take to converge.
constexpr int kMaxRunsFromPreviousPattern = 3;

struct FittedLine {
  int identity = 0;
  double twoThetaDeg = 0.0;
};

// The series, written into a scratch directory in memory (on a disk the safe replacement of every
// file would take most of the time), fitted by one stepfit --auto --sequential.
struct FittedSeries {
  bench::ThermalSeriesPlan plan;
  std::vector<bench::ThermalPattern> truth;
  support::StepfitSession session{support::ScratchDirectory::Place::Memory};
  support::StepfitRun run;
  std::vector<std::vector<FittedLine>> lines;  // per pattern, from the series table

  FittedSeries() {
    std::vector<std::string> arguments = {"--auto", "--sequential", "--out", "runs", "--csv", "series.csv"};
    for (int i = 0; i < plan.patternCount; ++i) {
      truth.push_back(bench::ThermalSeriesPattern(plan, i));
      const std::string name = bench::ThermalSeriesFileName(i);
      const std::string fault = bench::WriteType1File(truth.back().pattern, session.path() + "/" + name);
      if (!fault.empty()) ADD_FAILURE() << fault;
      arguments.push_back(name);
    }
    support::LaunchOptions options;
    options.arguments = arguments;
    options.timeoutSeconds = 120;
    run = session.Run("", options);
    lines.resize(static_cast<std::size_t>(plan.patternCount));
    for (const std::string& row : Lines(session.ReadFile("series.csv"))) ReadRow(row);
  }

  // A row "pattern,name,line_id,pattern_file,region,line,two_theta_deg,...".
  void ReadRow(const std::string& row) {
    std::istringstream fields(row);
    std::vector<std::string> field;
    for (std::string text; std::getline(fields, text, ',');) field.push_back(text);
    if (field.size() < 7 || field[0] == "pattern") return;
    const int place = std::stoi(field[0]);
    if (place < 1 || place > plan.patternCount) return;
    lines[static_cast<std::size_t>(place - 1)].push_back({std::stoi(field[2]), std::stod(field[6])});
  }

  // The key of the true line of pattern index that the fitted line is; 0 for none.
  int KeyOf(int index, const FittedLine& line) const {
    const bench::ThermalPattern& pattern = truth[static_cast<std::size_t>(index)];
    for (std::size_t k = 0; k < pattern.pattern.lines.size(); ++k) {
      const bench::TrueLine& trueLine = pattern.pattern.lines[k];
      if (std::abs(line.twoThetaDeg - trueLine.positionDeg) <= kSameLineFwhm * trueLine.fwhmDeg)
        return pattern.lineKeys[k];
    }
    return 0;
  }

  std::string Transcript(int index) const {
    return session.ReadFile("runs/" + bench::ThermalSeriesFileName(index) + "/transcript.txt");
  }
};

// Every true line is found in every pattern it is in, and keeps one identity through the series.
void ExpectOneIdentityPerLine(const FittedSeries& series) {
  std::map<int, std::set<int>> identitiesOfKey;
  std::map<int, std::set<int>> keysOfIdentity;
  for (int i = 0; i < series.plan.patternCount; ++i) {
    std::multiset<int> keysFound;
    for (const FittedLine& line : series.lines[static_cast<std::size_t>(i)]) {
      const int key = series.KeyOf(i, line);
      EXPECT_NE(key, 0) << "pattern " << i + 1 << ": no true line at " << line.twoThetaDeg;
      keysFound.insert(key);
      identitiesOfKey[key].insert(line.identity);
      keysOfIdentity[line.identity].insert(key);
    }
    for (const int key : series.truth[static_cast<std::size_t>(i)].lineKeys)
      EXPECT_EQ(keysFound.count(key), 1u) << "pattern " << i + 1 << ", true line " << key;
  }
  for (const auto& [key, identities] : identitiesOfKey)
    EXPECT_EQ(identities.size(), 1u) << "true line " << key << " has " << identities.size() << " identities";
  for (const auto& [identity, keys] : keysOfIdentity)
    EXPECT_EQ(keys.size(), 1u) << "line " << identity << " is " << keys.size() << " true lines";
}

// The identity the series gave to the true line key; 0 when it never found it.
int IdentityOf(const FittedSeries& series, int key) {
  for (int i = 0; i < series.plan.patternCount; ++i)
    for (const FittedLine& line : series.lines[static_cast<std::size_t>(i)])
      if (series.KeyOf(i, line) == key) return line.identity;
  return 0;
}

// The line that appears takes a new identity, and the one that vanishes is named on the line of
// the pattern it is gone from, and on no other.
void ExpectNewAndVanishedLines(const FittedSeries& series) {
  const std::vector<std::string> patternLines = Lines(series.run.transcript);
  ASSERT_EQ(patternLines.size(), static_cast<std::size_t>(series.plan.patternCount)) << series.run.transcript;
  std::set<int> firstIdentities;
  for (const FittedLine& line : series.lines[0]) firstIdentities.insert(line.identity);
  const int appearing = IdentityOf(series, bench::kAppearingLineKey);
  EXPECT_NE(appearing, 0);
  EXPECT_FALSE(firstIdentities.contains(appearing)) << "line " << appearing;
  const int vanishing = IdentityOf(series, bench::kVanishingLineKey);
  ASSERT_TRUE(firstIdentities.contains(vanishing)) << "line " << vanishing;
  for (int i = 0; i < series.plan.patternCount; ++i) {
    const std::string& line = patternLines[static_cast<std::size_t>(i)];
    if (i == series.plan.vanishingFrom) {
      EXPECT_THAT(line,
                  ::testing::EndsWith(" 0 left out, vanished: line " + std::to_string(vanishing) + ", ok"));
    } else {
      EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("vanished"))) << "pattern " << i + 1;
    }
  }
}

// How a region of a pattern's transcript went: the runs its fit converged in (-1: it did not),
// and anything said of it besides its opening line, its residual proposals and its convergence
// (fitted again from safer values or without a line, split, left out): then the runs of its last
// fit are not all it took.
struct RegionCourse {
  int runs = -1;
  std::string otherwise;
};

std::vector<RegionCourse> RegionCourses(const std::string& transcript) {
  std::vector<RegionCourse> regions;
  for (const std::string& line : Lines(transcript)) {
    int number = 0;
    int length = 0;
    if (std::sscanf(line.c_str(), "Region %d%n", &number, &length) != 1 || number < 1) continue;
    const std::string rest = line.substr(static_cast<std::size_t>(length));
    double firstDeg = 0.0;
    double lastDeg = 0.0;
    if (std::sscanf(rest.c_str(), ": %lf to %lf degrees,", &firstDeg, &lastDeg) == 2) {
      regions.resize(std::max(regions.size(), static_cast<std::size_t>(number)));
      regions[static_cast<std::size_t>(number - 1)] = RegionCourse{};
      continue;
    }
    if (number > static_cast<int>(regions.size())) continue;
    RegionCourse& region = regions[static_cast<std::size_t>(number - 1)];
    int runs = 0;
    if (std::sscanf(rest.c_str(), " converged in %d runs", &runs) == 1) {
      region.runs = runs;
    } else if (rest.find("improves the fit beyond chance") == std::string::npos &&
               rest.find("is not kept") == std::string::npos) {
      region.otherwise += line + "\n";
    }
  }
  return regions;
}

// Every region of every pattern after the first converges in its first fit within 3 runs; none is
// planned for the line that vanished.
void ExpectConvergenceWithinThreeRuns(const FittedSeries& series) {
  for (int i = 1; i < series.plan.patternCount; ++i) {
    const std::vector<RegionCourse> regions = RegionCourses(series.Transcript(i));
    EXPECT_FALSE(regions.empty()) << "pattern " << i + 1;
    for (std::size_t r = 0; r < regions.size(); ++r) {
      const RegionCourse& region = regions[r];
      EXPECT_EQ(region.otherwise, "") << "pattern " << i + 1 << ", region " << r + 1;
      EXPECT_GE(region.runs, 2) << "pattern " << i + 1 << ", region " << r + 1;
      EXPECT_LE(region.runs, kMaxRunsFromPreviousPattern) << "pattern " << i + 1 << ", region " << r + 1;
    }
  }
}

// One series of 200 patterns for all three checks: it takes a few seconds.
TEST(SequentialSeriesTest, AThermalExpansionKeepsEveryLinesIdentityAndEachPatternStartsCloseEnough) {
  const FittedSeries series;
  ASSERT_EQ(series.run.exitStatus, 0) << series.run.Describe() << "\n" << series.run.transcript;
  ExpectOneIdentityPerLine(series);
  ExpectNewAndVanishedLines(series);
  ExpectConvergenceWithinThreeRuns(series);
}

}  // namespace
