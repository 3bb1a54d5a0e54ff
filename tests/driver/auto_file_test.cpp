// stepfit --auto [OPTIONS] FILE as a whole program: option values refused before anything is read,
// a text pattern read directly, --out, the CSV table and the picture of the whole fit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "records/directory_lock.h"
#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

#ifndef STEPFIT_SOURCE_DIR
#error "STEPFIT_SOURCE_DIR must name the project's source directory"
#endif
#ifndef TEXT_TO_PATTERN_BINARY
#error "TEXT_TO_PATTERN_BINARY must name the text-to-pattern program"
#endif

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string ReadSourceFile(const std::string& relativePath) {
  std::ifstream file(std::string(STEPFIT_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The fields of a Korbet record of ten 8-column numbers, as written.
std::vector<std::string> Fields(const std::string& record) {
  std::vector<std::string> fields;
  for (std::size_t column = 0; column + 8 <= record.size() + 7 && column < record.size(); column += 8) {
    std::istringstream field(record.substr(column, 8));
    std::string value;
    if (field >> value) fields.push_back(value);
  }
  return fields;
}

// examples/cubic.dat (input type 1 with esds, 3000 points) as a three-column text pattern with a
// comment title and a header line, every value as the Korbet file writes it.
std::string CubicAsXye() {
  const std::vector<std::string> lines = Lines(ReadSourceFile("examples/cubic.dat"));
  std::istringstream header(lines[1]);
  double startDeg = 0.0;
  double stepDeg = 0.0;
  header >> startDeg >> stepDeg;
  std::string text = "# " + lines[0].substr(0, lines[0].find_last_not_of(' ') + 1) + "\n2theta,counts,esd\n";
  int point = 0;
  for (std::size_t r = 2; r + 1 < lines.size(); r += 2) {
    const std::vector<std::string> counts = Fields(lines[r]);
    const std::vector<std::string> esds = Fields(lines[r + 1]);
    for (std::size_t k = 0; k < counts.size(); ++k, ++point) {
      char twoTheta[32];
      std::snprintf(twoTheta, sizeof twoTheta, "%.2f", startDeg + point * stepDeg);
      text += std::string(twoTheta) + "," + counts[k] + "," + esds[k] + "\n";
    }
  }
  return text;
}

support::StepfitRun RunStepfit(const support::StepfitSession& session, std::vector<std::string> arguments) {
  support::LaunchOptions options;
  options.arguments = std::move(arguments);
  return session.Run("", options);
}

std::set<std::string> FilesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(AutoFileTest, AValueNoScanCanHaveIsRefusedWithOneLineNamingTheOptionBeforeAnythingIsRead) {
  struct Case {
    std::vector<std::string> options;
    std::string named;  // the option the line must name
  };
  const Case cases[] = {
      {{"--wavelength", "1,5406"}, "--wavelength 1,5406: use a point as the decimal mark"},
      {{"--wavelength", "0.05"}, "--wavelength 0.05"},
      {{"--wavelength", "6"}, "--wavelength 6"},
      {{"--wavelength", "Cu"}, "--wavelength Cu"},
      {{"--zero", "0,02"}, "--zero 0,02"},
      {{"--fwhm", "5.5"}, "--fwhm 5.5"},
      {{"--fwhm", "-0.1"}, "--fwhm -0.1"},
      {{"--fwhm", "0,1"}, "--fwhm 0,1"},
      {{"--asymmetry", "5,-1,200"}, "--asymmetry 5,-1,200"},
      {{"--asymmetry", "5,1"}, "--asymmetry 5,1"},
      {{"--asymmetry", "5,1,200,3"}, "--asymmetry 5,1,200,3"},
      {{"--type", "5"}, "--type 5"},
      {{"--plot", "fit.gif"}, "--plot fit.gif"},
      // Known only once the pattern is read: cubic.dat steps by 0.02 degrees.
      {{"--fwhm", "0.03"}, "--fwhm 0.03: a starting fwhm spans at least two steps"},
      {{"--esds", "--type", "3"}, "--esds"},
  };
  support::StepfitSession session;
  session.WriteFile("cubic.dat", ReadSourceFile("examples/cubic.dat"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<std::string> arguments = {"--auto"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("cubic.dat");
    const support::StepfitRun run = RunStepfit(session, arguments);
    EXPECT_EQ(run.exitStatus, 64) << run.Describe();
    EXPECT_THAT(run.errors, StartsWith("stepfit: " + c.named));
    EXPECT_EQ(Lines(run.errors).size(), 1u) << run.errors;
    EXPECT_EQ(run.transcript, "");
    EXPECT_EQ(FilesIn(session.path()), std::set<std::string>{"cubic.dat"});
  }
}

TEST(AutoFileTest, ATextPatternFittedDirectlyGivesThePeakTableOfItsConversionFittedThroughTheDialogue) {
  support::StepfitSession session;
  session.WriteFile("scan.xye", CubicAsXye());
  session.MakeDirectory("direct");
  session.MakeDirectory("converted");
  const support::StepfitRun direct = RunStepfit(session, {"--auto", "scan.xye", "--out", "direct"});
  ASSERT_EQ(direct.exitStatus, 0) << direct.Describe() << direct.errors;
  EXPECT_THAT(direct.transcript, HasSubstr("Pattern scan.xye (a text pattern, with esds): 3000 points"));

  support::LaunchOptions convert;
  convert.program = TEXT_TO_PATTERN_BINARY;
  convert.arguments = {"scan.xye", "converted/scan.dat"};
  ASSERT_EQ(session.Run("", convert).exitStatus, 0);
  support::LaunchOptions dialogue;
  dialogue.arguments = {"--auto", "--out", "converted"};
  // The dialogue reads scan.dat from the starting directory: answer with its path there.
  const support::StepfitRun throughDialogue = session.Run(
      support::Replies({"1", "", "converted/scan.dat", "y", "1.5406", "0", "", "", ""}), dialogue);
  ASSERT_EQ(throughDialogue.exitStatus, 0) << throughDialogue.Describe();

  const std::string peakTable = session.ReadFile("direct/VORN.pks");
  EXPECT_EQ(sessiontest::ParsePeakRows(peakTable).size(), 19u);
  EXPECT_EQ(peakTable, session.ReadFile("converted/VORN.pks"));
}

TEST(AutoFileTest, ATextPatternThatCannotBeUsedIsRefusedNamingTheFileAndTheLine) {
  struct Case {
    std::string text;
    std::string report;
  };
  const Case cases[] = {
      {"20.00 5\n20.02 6\n20.01 7\n", "scan.xy, line 3: "},
      {"20.00 5\n20.02 6\n20.04 x\n", "scan.xy, line 3: "},
      {"20.00 5\n20.02 6\n20.10 7\n20.12 7\n", "scan.xy, line 3: "},
  };
  support::StepfitSession session;
  for (const Case& c : cases) {
    session.WriteFile("scan.xy", c.text);
    const support::StepfitRun run = RunStepfit(session, {"--auto", "scan.xy"});
    EXPECT_EQ(run.exitStatus, 2) << run.Describe();
    EXPECT_THAT(run.transcript, HasSubstr("**** Input error: unreadable value in " + c.report))
        << run.transcript;
  }
}

// RFC 4180: fields separated by commas, records by CR LF, a quoted field holds commas, line ends
// and doubled quotes.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        field += text[++i];
      else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      records.back().push_back(field);
      field.clear();
      records.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  if (records.back().empty()) records.pop_back();
  return records;
}

TEST(AutoFileTest, OutLeavesTheWorkingDirectoryUntouchedAndTheCsvTableReadsBackToThePeakTable) {
  const std::string patternName = "cubic, \"a\".dat";
  support::StepfitSession session;
  session.WriteFile(patternName, ReadSourceFile("examples/cubic.dat"));
  const support::StepfitRun run =
      RunStepfit(session, {"--auto", "--out", "run 1/fits", "--csv", "run 1/fits/lines.csv", patternName});
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.errors;
  EXPECT_EQ(FilesIn(session.path()), (std::set<std::string>{patternName, "run 1"}));
  EXPECT_EQ(FilesIn(session.PathOf("run 1/fits")),
            (std::set<std::string>{"VORN.INP;1", "VORN.LST;1", "VORN.PRM;1", "VORN.out;1", "VORN.pks",
                                   "lines.csv"}));

  const std::vector<sessiontest::PeakRow> rows =
      sessiontest::ParsePeakRows(session.ReadFile("run 1/fits/VORN.pks"));
  const std::vector<std::vector<std::string>> csv = ParseCsv(session.ReadFile("run 1/fits/lines.csv"));
  ASSERT_EQ(rows.size(), 19u);
  ASSERT_EQ(csv.size(), rows.size() + 1);
  EXPECT_EQ(csv[0],
            (std::vector<std::string>{"pattern_file", "region", "line", "two_theta_deg", "two_theta_esd_deg",
                                      "d", "inv_d2", "intensity", "intensity_esd", "fwhm_deg", "eta",
                                      "region_gof", "region_start_deg", "region_end_deg"}));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].text);
    const std::vector<std::string>& record = csv[k + 1];
    ASSERT_EQ(record.size(), 14u);
    EXPECT_EQ(record[0], patternName);
    EXPECT_EQ(record[2], std::to_string(k + 1));
    auto value = [&](int column) {
      return std::strtod(record[static_cast<std::size_t>(column)].c_str(), nullptr);
    };
    // Within half a unit of the peak table's last printed digit (a tie may round either way). The
    // table's q is computed in single precision, so its eighth decimal may be off by two roundings.
    auto halfUnit = [](int decimals) { return 0.5e0 * std::pow(10.0, -decimals) * (1.0 + 1e-6); };
    EXPECT_NEAR(value(3), rows[k].twoThetaDeg, halfUnit(5));
    EXPECT_NEAR(value(4), rows[k].sigma, halfUnit(5));
    EXPECT_NEAR(value(5), rows[k].d, halfUnit(5));
    EXPECT_NEAR(value(6), rows[k].q, halfUnit(8) + rows[k].q * std::ldexp(1.0, -22));
    EXPECT_NEAR(value(7), rows[k].intensity, halfUnit(4));
    EXPECT_NEAR(value(8), rows[k].sigmaIntensity, halfUnit(4));
    EXPECT_NEAR(value(9), rows[k].fwhmDeg, halfUnit(6));
    EXPECT_LE(value(12), value(3));
    EXPECT_GE(value(13), value(3));
    EXPECT_EQ(record[1].find('*'), std::string::npos);
  }
  // The overlapping pair near 28.5 degrees shares its region and its GOF.
  EXPECT_EQ(csv[1][1], csv[2][1]);
  EXPECT_EQ(csv[1][11], csv[2][11]);
  EXPECT_NE(csv[2][1], csv[3][1]);
}

// A run with --out works in DIR: it takes DIR's lock, not the starting directory's, so runs into
// different directories go on side by side and two into one do not.
TEST(AutoFileTest, OutLocksItsOwnDirectory) {
  support::StepfitSession session;
  session.WriteFile("cubic.dat", ReadSourceFile("examples/cubic.dat"));
  session.MakeDirectory("busy");
  records::DirectoryLock startLock;
  records::DirectoryLock busyLock;
  ASSERT_EQ(startLock.TryTake(session.path().c_str()), records::DirectoryLock::Outcome::Taken);
  ASSERT_EQ(busyLock.TryTake(session.PathOf("busy").c_str()), records::DirectoryLock::Outcome::Taken);

  const support::StepfitRun free = RunStepfit(session, {"--auto", "--out", "free", "cubic.dat"});
  EXPECT_EQ(free.exitStatus, 0) << free.Describe() << free.errors;
  EXPECT_TRUE(session.HasFile("free/VORN.pks"));
  const support::StepfitRun busy = RunStepfit(session, {"--auto", "--out", "busy", "cubic.dat"});
  EXPECT_EQ(busy.exitStatus, 2) << busy.Describe();
  EXPECT_THAT(busy.transcript,
              HasSubstr("**** Output error: busy is in use: another stepfit is working in it ****"));
  EXPECT_FALSE(session.HasFile("busy/VORN.pks"));
}

struct Rgb {
  int r, g, b;
};

// The picture's pixels, row by row from the top, through ImageMagick.
bool ReadPicture(const std::string& png, int& width, int& height, std::vector<Rgb>& pixels) {
  const std::string size = png + ".size";
  const std::string raw = png + ".rgb";
  const std::string command = "identify -format '%w %h' '" + png + "' > '" + size + "' && convert '" + png +
                              "' -depth 8 rgb:'" + raw + "'";
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream(size) >> width >> height;
  std::ifstream bytes(raw, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(bytes)), std::istreambuf_iterator<char>());
  if (width <= 0 || height <= 0 || data.size() != static_cast<std::size_t>(width * height * 3)) return false;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    pixels.push_back({static_cast<unsigned char>(data[i]), static_cast<unsigned char>(data[i + 1]),
                      static_cast<unsigned char>(data[i + 2])});
  }
  return true;
}

struct Area {
  double left, right, top, bottom;  // fractions of the width and the height, from the top left
};

int CountIn(const std::vector<Rgb>& pixels, int width, int height, const Area& area, bool (*is)(const Rgb&)) {
  int count = 0;
  for (int y = static_cast<int>(area.top * height); y < static_cast<int>(area.bottom * height); ++y) {
    for (int x = static_cast<int>(area.left * width); x < static_cast<int>(area.right * width); ++x) {
      if (is(pixels[static_cast<std::size_t>(y * width + x)])) ++count;
    }
  }
  return count;
}

bool IsRed(const Rgb& p) { return p.r > 150 && p.g < 100 && p.b < 100; }
// The thin lines are drawn with anti-aliasing: their pixels are paler than their colour.
bool IsGreen(const Rgb& p) { return p.g > 120 && p.g - p.r > 50 && p.g - p.b > 30; }
bool IsBlue(const Rgb& p) { return p.b > 200 && p.b - p.r > 60 && p.b - p.g > 60; }
bool IsOrange(const Rgb& p) { return p.r > 200 && p.g > 100 && p.g < 180 && p.b < 60; }
bool IsDark(const Rgb& p) { return p.r < 100 && p.g < 100 && p.b < 100; }

// A line at 30 degrees that is fitted and one at 50 degrees too strong for the job file's F8.1
// fields, which is left out; 20 to 60 degrees, so 30 degrees stands a quarter of the way across.
std::string PatternWithARegionLeftOut() {
  std::string text = "# one region left out\n";
  unsigned noiseState = 12345u;
  auto noise = [&noiseState]() {  // roughly normal, from twelve uniform draws of an LCG
    double sum = -6.0;
    for (int k = 0; k < 12; ++k) {
      noiseState = noiseState * 1664525u + 1013904223u;
      sum += static_cast<double>(noiseState >> 8) / 16777216.0;
    }
    return sum;
  };
  for (int i = 0; i <= 2000; ++i) {
    const double x = 20.0 + 0.02 * i;
    auto line = [x](double centreDeg, double height) {
      const double u = (x - centreDeg) / 0.1;
      return height * (0.5 / (1.0 + 4.0 * u * u) + 0.5 * std::exp(-4.0 * std::log(2.0) * u * u));
    };
    char record[64];
    const double counts = 100.0 + line(30.0, 5.0e5) + line(50.0, 1.5e6);
    std::snprintf(record, sizeof record, "%.2f %.0f\n", x, counts + std::sqrt(counts) * noise());
    text += record;
  }
  return text;
}

TEST(AutoFileTest, ThePictureHoldsTheFitTheDifferenceTheTicksTheLabelsAndTheRegionLeftOut) {
  if (std::system("command -v convert >/dev/null && command -v identify >/dev/null") != 0) {
    GTEST_SKIP() << "ImageMagick's convert and identify are not installed";
  }
  support::StepfitSession session;
  session.WriteFile("two.xy", PatternWithARegionLeftOut());
  const support::StepfitRun run =
      RunStepfit(session, {"--auto", "--no-pks", "--plot", "overview.png", "two.xy"});
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.errors;
  ASSERT_THAT(run.transcript, HasSubstr("Automatic fit done: 1 of 2 regions accepted."));
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  ASSERT_TRUE(ReadPicture(session.PathOf("overview.png"), width, height, pixels));

  const Area fittedLine{0.22, 0.34, 0.0, 1.0};
  const Area leftOutLine{0.62, 0.80, 0.0, 1.0};
  EXPECT_GT(CountIn(pixels, width, height, fittedLine, IsRed), 100);
  EXPECT_EQ(CountIn(pixels, width, height, leftOutLine, IsRed), 0);
  EXPECT_GT(CountIn(pixels, width, height, fittedLine, IsGreen), 10);
  EXPECT_GT(CountIn(pixels, width, height, fittedLine, IsBlue), 10);
  EXPECT_EQ(CountIn(pixels, width, height, leftOutLine, IsBlue), 0);
  // The bar over the region left out, in the top fifth.
  EXPECT_GT(CountIn(pixels, width, height, Area{0.62, 0.80, 0.0, 0.2}, IsOrange), 50);
  EXPECT_EQ(CountIn(pixels, width, height, Area{0.0, 0.6, 0.0, 1.0}, IsOrange), 0);
  // The title above the box, the two-theta label below it, the counts label left of it.
  EXPECT_GT(CountIn(pixels, width, height, Area{0.3, 0.7, 0.0, 0.06}, IsDark), 50);
  EXPECT_GT(CountIn(pixels, width, height, Area{0.4, 0.6, 0.95, 1.0}, IsDark), 30);
  EXPECT_GT(CountIn(pixels, width, height, Area{0.0, 0.035, 0.3, 0.7}, IsDark), 30);
}

}  // namespace
