// Sessions at the limits: patterns of 15000 points of input types 1, 2 and 3; a region of 999
// points with 18 peaks, and with 17 and the sample half-size; values too large for their fields,
// which show as asterisks in the listing and the peak table; and a job whose fields overflowed,
// which the engine refuses with a report naming the job file instead of fitting something else.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/hardening/session_files.h"
#include "tests/support/run_stepfit.h"

namespace hardening {
namespace {

using sessiontest::Pick;
using sessiontest::With;

constexpr int kPatternPoints = 15000;
constexpr double kFirstDeg = 10.0;
constexpr double kStepDeg = 0.01;
constexpr double kFwhmDeg = 0.1;
constexpr double kBackgroundCounts = 100.0;
// The region: points 2001 to 2999 of the pattern, 30.00 to 39.98 degrees.
constexpr double kRegionLeftDeg = 29.995;
constexpr double kRegionRightDeg = 39.975;
constexpr double kFirstPeakDeg = 30.5;
constexpr double kPeakSpacingDeg = 0.5;
constexpr double kPeakIntegratedIntensity = 2000.0;  // counts x points
constexpr int kTimeoutSeconds = 120;

std::vector<double> PeakPositions(int peakCount) {
  std::vector<double> positions;
  for (int k = 0; k < peakCount; ++k) positions.push_back(kFirstPeakDeg + k * kPeakSpacingDeg);
  return positions;
}

// Lorentzian peaks of the region's fwhm on a flat background, without noise.
std::vector<double> PatternCounts(int peakCount) {
  std::vector<double> counts;
  const std::vector<double> positions = PeakPositions(peakCount);
  for (int i = 0; i < kPatternPoints; ++i) {
    const double t = kFirstDeg + i * kStepDeg;
    double value = kBackgroundCounts;
    for (double position : positions) {
      const double x = (t - position) / kFwhmDeg;
      value += kPeakIntegratedIntensity * kStepDeg / kFwhmDeg * (2.0 / M_PI) / (1.0 + 4.0 * x * x);
    }
    counts.push_back(std::round(value));
  }
  return counts;
}

std::string Formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Title(const char* text) {
  std::string title = text;
  title.resize(80, ' ');
  return title + "\n";
}

std::string KorbetFile(const std::vector<double>& counts) {
  std::string text = Title("Korbet pattern of 15000 points");
  const double lastDeg = kFirstDeg + (kPatternPoints - 1) * kStepDeg;
  text += Formatted("%8.2f", kFirstDeg) + Formatted("%8.2f", kStepDeg) + Formatted("%8.2f", lastDeg) + "\n";
  for (std::size_t start = 0; start < counts.size(); start += 10) {
    std::string intensities, esds;
    for (std::size_t i = start; i < start + 10; ++i) {
      intensities += Formatted("%8.1f", counts[i]);
      esds += Formatted("%8.1f", std::sqrt(counts[i]));
    }
    text += intensities + "\n" + esds + "\n";
  }
  return text;
}

std::string GsasFile(const std::vector<double>& counts) {
  std::string text = Title("GSAS pattern of 15000 points");
  char header[96];
  std::snprintf(header, sizeof header, "BANK   1%8d%8d CONST %10.2f%10.2f\n", kPatternPoints, kPatternPoints,
                kFirstDeg * 100.0, kStepDeg * 100.0);
  text += header;
  std::string record;
  int inRecord = 0;
  for (double value : counts) {
    for (double field : {value, std::sqrt(value)}) {
      record += Formatted("%8.1f", field);
      if (++inRecord == 10) {
        text += record + "\n";
        record.clear();
        inRecord = 0;
      }
    }
  }
  if (!record.empty()) text += record + "\n";
  return text;
}

// Raw data, one point per record, from firstDeg on in steps of kStepDeg.
std::string RawDataFileFrom(double firstDeg, const std::vector<double>& counts) {
  std::string text = Title("T9K pattern");
  for (int k = 0; k < 4; ++k) text += "unused\n";
  for (int k = 0; k < 7; ++k) text += "HEADER VALUE                 1.000\n";
  for (int k = 0; k < 4; ++k) text += "unused\n";
  char line[96];
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::snprintf(line, sizeof line, "%10.3f%10.3f%15.1f%15.1f\n", firstDeg + i * kStepDeg, 1.0, counts[i],
                  1000.0);
    text += line;
  }
  return text;
}

std::string RawDataFile(const std::vector<double>& counts) { return RawDataFileFrom(kFirstDeg, counts); }

struct PatternType {
  const char* name;
  std::string (*write)(const std::vector<double>&);
  std::vector<std::string> startReplies;  // up to the asymmetry question
};

void PrintTo(const PatternType& type, std::ostream* out) { *out << type.name; }

const PatternType kKorbet{"Korbet", KorbetFile, {"1", "y", "pattern.dat", "y", "1.5406", "0", "n", "0.1"}};
const PatternType kGsas{"Gsas", GsasFile, {"2", "pattern.dat", "y", "1.5406", "0", "n", "0.1"}};
const PatternType kRawData{"RawData", RawDataFile, {"3", "pattern.dat", "", "y", "1.5406", "0", "n", "0.1"}};

std::vector<Pick> RegionAndPeakPicks(int peakCount) {
  std::vector<Pick> picks = {{kRegionLeftDeg, 0, 'a'}, {kRegionRightDeg, 0, 'a'}};
  const double height = kBackgroundCounts + kPeakIntegratedIntensity * kStepDeg / kFwhmDeg * (2.0 / M_PI);
  for (double position : PeakPositions(peakCount)) picks.push_back({position, height, 'a'});
  picks.push_back({0, 0, 'e'});
  return picks;
}

support::StepfitRun RunSession(const support::StepfitSession& session,
                               const std::vector<std::string>& replies, const std::vector<Pick>& picks) {
  session.WriteFile("picks.txt", sessiontest::CursorScript(picks));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  options.timeoutSeconds = kTimeoutSeconds;
  return session.Run(sessiontest::JoinReplies(replies), options);
}

void ExpectPositionsFound(const sessiontest::ResultBlock& block, int peakCount) {
  const std::vector<double> truth = PeakPositions(peakCount);
  int found = 0;
  for (const sessiontest::ResultRecord& record : block.parameters) {
    if (record.name.rfind(" POS.", 0) != 0) continue;
    ASSERT_LT(found, peakCount);
    EXPECT_NEAR(record.value, truth[static_cast<std::size_t>(found)], 0.005) << record.name;
    ++found;
  }
  EXPECT_EQ(found, peakCount);
}

class FullPatternTest : public ::testing::TestWithParam<PatternType> {};

// 15000 points of each type; a region of 999 points with 18 peaks (a 19th is refused).
TEST_P(FullPatternTest, ARegionOf999PointsWith18PeaksIsFitted) {
  const PatternType& type = GetParam();
  constexpr int kPeaks = 18;
  support::StepfitSession session;
  session.WriteFile("pattern.dat", type.write(PatternCounts(kPeaks)));
  const support::StepfitRun run =
      RunSession(session, With(type.startReplies, {"n", "19", "18", "y", "n", "n", "n", "n"}),
                 RegionAndPeakPicks(kPeaks));
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << "\n" << run.transcript.substr(0, 6000);
  EXPECT_EQ(Occurrences(run.transcript, "The number of peaks must lie between 0 and 18"), 1);

  const std::vector<std::string> job = TextLines(session.ReadFile("VORN.INP;1"));
  ASSERT_GE(job.size(), 2u);
  EXPECT_EQ(job[1].substr(0, 3), "999");
  EXPECT_EQ(job[1].substr(12, 3), " 40");
  ExpectExchangeFilesWholeOrAbsent(session);

  const std::string listing = session.ReadFile("VORN.out;1");
  EXPECT_EQ(ExpectListingBlocksWhole(listing, kPeaks, false), 2);
  ExpectPositionsFound(sessiontest::ParseListing(listing).back(), kPeaks);
  EXPECT_EQ(ExpectPeakTableWhole(session.ReadFile("VORN.pks")), kPeaks);
}

INSTANTIATE_TEST_SUITE_P(Types, FullPatternTest, ::testing::Values(kKorbet, kGsas, kRawData),
                         [](const ::testing::TestParamInfo<PatternType>& info) {
                           return std::string(info.param.name);
                         });

// With the asymmetry 17 peaks is the most (an 18th is refused), and the sample half-size is the
// 39th parameter: refined from the second run on, and shown in the listing after it.
TEST(LimitsTest, SeventeenPeaksWithTheSampleHalfSize) {
  constexpr int kPeaks = 17;
  support::StepfitSession session;
  session.WriteFile("pattern.dat", KorbetFile(PatternCounts(kPeaks)));
  const std::vector<std::string> replies =
      With(kKorbet.startReplies, {"y", "     1.0     5.0   200.0", "y", "18", "17", "y", "n", "n", "n", "n"});
  const support::StepfitRun run = RunSession(session, replies, RegionAndPeakPicks(kPeaks));
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << "\n" << run.transcript.substr(0, 6000);
  EXPECT_EQ(Occurrences(run.transcript, "The number of peaks must lie between 0 and 17"), 1);

  const std::vector<std::string> job = TextLines(session.ReadFile("VORN.INP;1"));
  ASSERT_GE(job.size(), 4u);
  EXPECT_EQ(job[1].substr(12, 3), " 39");
  EXPECT_EQ(job[1][49], '1') << "the second run carries the asymmetry";
  EXPECT_EQ(job.back().size(), 39u) << "flag record: 38 profile flags and the sample-size digit";
  EXPECT_EQ(job.back().back(), '1');
  ExpectExchangeFilesWholeOrAbsent(session);

  const std::vector<sessiontest::ResultBlock> blocks =
      sessiontest::ParseListing(session.ReadFile("VORN.out;1"));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].records.size(), 41u) << "the first run is symmetric";
  ASSERT_EQ(blocks[1].records.size(), 43u) << "SAM and Distance records follow the second run";
  EXPECT_EQ(blocks[1].records[41].substr(0, 4), " SAM");
  EXPECT_EQ(blocks[1].records[42].substr(0, 15), " Distance:     ");
  ExpectPositionsFound(blocks[0], kPeaks);  // the symmetric run; the asymmetry moves the positions
  EXPECT_EQ(ExpectPeakTableWhole(session.ReadFile("VORN.pks")), kPeaks);
}

// A peak whose integrated intensity passes ten million overflows the listing's F13.5 and the
// peak table's F12.4: both show asterisks there, and the session goes on with the right fit.
TEST(LimitsTest, AnIntensityTooLargeForItsFieldShowsAsAsterisks) {
  sessiontest::SyntheticPattern pattern;
  pattern.fwhmDeg = 0.3;
  pattern.backgroundCounts = 1000.0;
  pattern.peaks = {{30.0, 1.5e7}};  // about 370000 counts at the top: the job's F8.1 still holds them
  support::StepfitSession session;
  session.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(pattern));
  std::vector<std::string> replies = sessiontest::StartReplies("pattern.dat", 0.0, false);
  replies.insert(replies.end(), {"n", "1", "y", "y", "n", "n", "n", "n"});
  const support::StepfitRun run =
      RunSession(session, replies, {{28.5, 0, 'a'}, {31.5, 0, 'a'}, {30.0, 370000, 'a'}, {0, 0, 'e'}});
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << "\n" << run.transcript.substr(0, 6000);

  const std::vector<sessiontest::ResultBlock> blocks =
      sessiontest::ParseListing(session.ReadFile("VORN.out;1"));
  ASSERT_EQ(blocks.size(), 3u);
  const std::string& intensityRecord = blocks.back().records[7];
  ASSERT_EQ(intensityRecord.substr(0, 8), " INT. 1 ");
  EXPECT_EQ(intensityRecord.substr(9, 13), std::string(13, '*'));
  const std::string& positionRecord = blocks.back().records[8];
  EXPECT_NEAR(std::atof(positionRecord.substr(9, 13).c_str()), 30.0, 0.002);

  const std::vector<sessiontest::PeakRow> rows = sessiontest::ParsePeakRows(session.ReadFile("VORN.pks"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text.substr(42, 12), std::string(12, '*'));
  EXPECT_NEAR(rows[0].twoThetaDeg, 30.0, 0.002);
}

// A pattern beyond 100000 degrees (raw data read as written) gives a job whose two-theta fields
// (F11.5) overflow: the session ends with a report naming the job file and its record, and no
// fit is made from the asterisks.
TEST(LimitsTest, ATwoThetaTooLargeForTheJobEndsWithAReportNamingTheJobFile) {
  std::vector<double> counts;
  for (int i = 0; i < 300; ++i) {
    const double x = (i * kStepDeg - 1.5) / kFwhmDeg;
    counts.push_back(std::round(kBackgroundCounts + 2000.0 / (1.0 + 4.0 * x * x)));
  }
  support::StepfitSession session;
  session.WriteFile("pattern.dat", RawDataFileFrom(200000.0, counts));
  const support::StepfitRun run =
      RunSession(session, {"3", "pattern.dat", "", "n", "n", "0.1", "n", "1", "n", "n", "n", "n"},
                 {{200001.0, 0, 'a'}, {200002.0, 0, 'a'}, {200001.5, 2000, 'a'}, {0, 0, 'e'}});
  EXPECT_EQ(run.exitStatus, 2) << run.Describe();
  EXPECT_NE(run.transcript.find("Input error: unreadable value in VORN.INP;1, record 2"), std::string::npos)
      << run.transcript;
  const std::vector<std::string> job = TextLines(session.ReadFile("VORN.INP;1"));
  ASSERT_GE(job.size(), 2u);
  EXPECT_EQ(job[1].substr(15, 11), std::string(11, '*'));
  EXPECT_FALSE(session.HasFile("VORN.PRM;1"));
  EXPECT_EQ(Occurrences(run.transcript, "LEAST-SQUARES RESULTS"), 0);
  ExpectNoTemporaryFiles(session);
}

// A job whose values overflowed their fields shows asterisks there; the engine refuses it with a
// report naming the job file and the record, and the parameter file of the last good run is left
// as it was, whole.
struct OverflowedField {
  const char* name;
  std::size_t record;  // 1-based record of the golden job
  std::size_t firstColumn;
  std::size_t width;
};

void PrintTo(const OverflowedField& field, std::ostream* out) { *out << field.name; }

class AsterisksInJobTest : public ::testing::TestWithParam<OverflowedField> {};

TEST_P(AsterisksInJobTest, EndsWithAReportNamingTheJobFileAndKeepsTheLastParameterFile) {
  const OverflowedField& field = GetParam();
  support::StepfitSession session;
  std::FILE* golden = std::fopen(STEPFIT_SOURCE_DIR "/tests/refine/golden/small_job.inp", "rb");
  ASSERT_NE(golden, nullptr);
  std::string job;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, golden)) > 0;) job.append(chunk, got);
  std::fclose(golden);
  support::LaunchOptions options;
  options.arguments = {"--refine"};
  session.WriteFile("VORN.INP;1", job);
  ASSERT_EQ(session.Run("", options).exitStatus, 0);
  const std::string goodParameters = session.ReadFile("VORN.PRM;1");

  std::vector<std::string> records = TextLines(job);
  ASSERT_LE(field.record, records.size());
  std::string& record = records[field.record - 1];
  record.resize(std::max(record.size(), field.firstColumn - 1 + field.width), ' ');
  record.replace(field.firstColumn - 1, field.width, std::string(field.width, '*'));
  session.WriteFile("VORN.INP;1", sessiontest::JoinReplies(records));
  const support::StepfitRun run = session.Run("", options);
  EXPECT_EQ(run.exitStatus, 2) << run.Describe();
  EXPECT_NE(run.transcript.find("VORN.INP;1, record " + std::to_string(field.record)), std::string::npos)
      << run.transcript;
  EXPECT_EQ(session.ReadFile("VORN.PRM;1"), goodParameters);
  ExpectNoTemporaryFiles(session);
}

// The golden job: title, header, three intensity records, six parameter lines, four flag records.
INSTANTIATE_TEST_SUITE_P(
    Fields, AsterisksInJobTest,
    ::testing::Values(OverflowedField{"Distance", 2, 51, 6}, OverflowedField{"PointCount", 2, 1, 3},
                      OverflowedField{"Intensity", 4, 9, 8}, OverflowedField{"ParameterValue", 10, 37, 19},
                      OverflowedField{"FlagRecord", 12, 3, 1}),
    [](const ::testing::TestParamInfo<OverflowedField>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hardening
