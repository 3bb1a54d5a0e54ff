// A pattern file read without the dialogue: its type told from its content, a text pattern stored
// on the even grid of its steps with the esds it has or counting esds, and a frame mapped by the
// calibration file.
#include "input/pattern_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/binary_record_writer.h"
#include "records/fatal_input_error.h"
#include "tests/input/frame_test_files.h"
#include "tests/support/scripted_console.h"

namespace input {
namespace {

using ::testing::HasSubstr;

// Title, four unused records, seven header values in columns 24-34 and four more records: the
// sixteen records before the data of a T9K file.
std::string T9kFile() {
  std::string text = "T9K scan\n";
  for (int k = 0; k < 4; ++k) text += "unused header record\n";
  for (int k = 0; k < 7; ++k) text += "HEADER VALUE               5.000\n";
  text += "SCAN                  20-DEC-26    12:00:00\n";
  for (int k = 0; k < 3; ++k) text += "unused trailer record\n";
  for (int k = 0; k < 3; ++k) text += "    10.000     1.000          500.0          200.0\n";
  return text;
}

TEST(PatternFile, TheTypeIsToldFromTheContent) {
  struct Case {
    const char* name;
    std::string contents;
    PatternFileType type;
  };
  const std::string tenCounts =
      "   112.0   116.0   117.0   113.0   108.0   107.0   111.0   115.0   117.0   114.0\n";
  const Case cases[] = {
      {"korbet.dat", "Quartz, Cu Ka1\n   20.00    0.02   20.18\n" + tenCounts, PatternFileType::Type1},
      // Numbers that fill their 8 columns touch the next: the header as type 1 writes a fine step,
      // and counts of eight digits.
      {"brim.dat", "Fine steps\n   20.00  0.0267100.0733\n" + tenCounts, PatternFileType::Type1},
      {"bright.dat", "Bright\n   20.00    0.02   20.18\n12345678   116.01234567.   117.0\n" + tenCounts,
       PatternFileType::Type1},
      // A title beginning with K is no frame.
      {"kcl.dat", "KCl\n   20.00    0.02   20.18\n" + tenCounts + tenCounts, PatternFileType::Type1},
      {"gsas.gsa", "GSAS title\nBANK 1        10      99 STD      2000.00      2.00\n" + tenCounts,
       PatternFileType::Type2},
      {"t9k.raw", T9kFile(), PatternFileType::Type3},
      // Fields that only begin with a number ("20-DEC-26") are no numbers.
      {"dated.raw", "T9K scan\n20-DEC-26    12:00:00\n" + T9kFile().substr(T9kFile().find('\n', 9) + 1),
       PatternFileType::Type3},
      // A header beginning with K, in a tab-separated text, is no frame: tabs are text.
      {"kappa.xy", "Kappa\tcounts\n20.00\t112\n20.02\t116\n20.04\t117\n", PatternFileType::Text},
      {"scan.xy", "# comment\n20.00 112\n20.02 116\n20.04 117\n", PatternFileType::Text},
      {"scan.xye", "2theta,counts,esd\n20.00,112,10.6\n20.02,116,10.8\n20.04,117,10.8\n",
       PatternFileType::Text},
      {"bare.dat", "20.00 112 10.6\n20.02 116 10.8\n20.04 117 10.8\n20.06 113 10.6\n", PatternFileType::Text},
  };
  frame_test::ScratchDir dir;
  for (const Case& c : cases) {
    dir.WriteText(c.name, c.contents);
    EXPECT_EQ(FindPatternFileType(dir.PathOf(c.name)), c.type) << c.name;
  }
  const std::vector<std::int32_t> counts = {5, 6, 7, 8};
  ASSERT_TRUE(WriteDetectorFrame(dir.PathOf("frame.bin"), {"Frame", 30.0f, counts}));
  EXPECT_EQ(FindPatternFileType(dir.PathOf("frame.bin")), PatternFileType::Type4);
  EXPECT_THROW(FindPatternFileType(dir.PathOf("missing.xy")), records::FatalInputError);
}

struct Loaded {
  std::unique_ptr<PatternStore> pattern = std::make_unique<PatternStore>();
  std::string report;  // of a fatal input error
};

Loaded Load(const std::string& path, PatternFileType type, EsdChoice esds) {
  Loaded loaded;
  support::ScriptedConsole console("");
  ReaderState readers;
  try {
    LoadPatternFile(console.console(), path, type, esds, *loaded.pattern, readers);
  } catch (const records::FatalInputError& error) {
    loaded.report = error.report();
  }
  return loaded;
}

std::string TextOf(const Text80& text) {
  const std::string padded(text.data(), text.size());
  return padded.substr(0, padded.find_last_not_of(' ') + 1);
}

TEST(PatternFile, ATextPatternLiesOnTheGridOfItsMeanStepWithTheEsdsItHasOrCountingOnes) {
  frame_test::ScratchDir dir;
  dir.WriteText("scan.xy", "# My sample\n20.00 100\n20.02001 0\n20.04 400\n20.06 9\n");
  const Loaded counted = Load(dir.PathOf("scan.xy"), PatternFileType::FromContent, EsdChoice::AsTheFileHas);
  ASSERT_EQ(counted.report, "");
  const PatternStore& pattern = *counted.pattern;
  ASSERT_EQ(pattern.pointCount, 4);
  EXPECT_EQ(TextOf(pattern.title), "My sample");
  EXPECT_EQ(TextOf(pattern.fileName), dir.PathOf("scan.xy"));
  EXPECT_EQ(pattern.esdsPresent, 1);
  EXPECT_EQ(pattern.twoThetaDeg[2], 20.0f + 0.02f);  // on the grid, not the 20.02001 written
  EXPECT_EQ(pattern.intensity[3], 400.0f);
  EXPECT_EQ(pattern.esd[1], 10.0f);  // sqrt(max(I, 1))
  EXPECT_EQ(pattern.esd[2], 1.0f);

  dir.WriteText("untitled.xye", "20.00 100 7\n20.02 200 9\n");
  const Loaded given = Load(dir.PathOf("untitled.xye"), PatternFileType::Text, EsdChoice::AsTheFileHas);
  EXPECT_EQ(TextOf(given.pattern->title), "untitled.xye");  // the file's name without its directory
  EXPECT_EQ(given.pattern->esd[2], 9.0f);
  const Loaded ignored = Load(dir.PathOf("untitled.xye"), PatternFileType::Text, EsdChoice::Ignore);
  EXPECT_EQ(ignored.pattern->esdsPresent, 0);
}

TEST(PatternFile, ATextPatternThatCannotBeUsedIsAFatalErrorNamingTheFileAndLine) {
  frame_test::ScratchDir dir;
  dir.WriteText("falls.xy", "20.00 1\n20.02 2\n20.01 3\n");
  const Loaded falling = Load(dir.PathOf("falls.xy"), PatternFileType::Text, EsdChoice::AsTheFileHas);
  EXPECT_THAT(falling.report, HasSubstr(dir.PathOf("falls.xy") + ", line 3: "));
  const Loaded missing = Load(dir.PathOf("none.xy"), PatternFileType::Text, EsdChoice::AsTheFileHas);
  EXPECT_THAT(missing.report, HasSubstr("file not found: " + dir.PathOf("none.xy")));
}

TEST(PatternFile, AFrameIsMappedByTheCalibrationFileWhichItNeeds) {
  frame_test::ScratchDir dir(/*enterDirectory=*/true);
  const std::vector<std::int32_t> counts = {5, 6, 7, 8};
  ASSERT_TRUE(WriteDetectorFrame("frame.bin", {"Frame", 30.0f, counts}));
  const Loaded uncalibrated = Load("frame.bin", PatternFileType::Type4, EsdChoice::AsTheFileHas);
  EXPECT_THAT(uncalibrated.report, HasSubstr("psdcalib.cal"));

  dir.WriteText("psdcalib.cal", "2.0 0.5\n");
  const Loaded calibrated = Load("frame.bin", PatternFileType::FromContent, EsdChoice::AsTheFileHas);
  ASSERT_EQ(calibrated.report, "");
  ASSERT_EQ(calibrated.pattern->pointCount, 4);
  EXPECT_EQ(calibrated.pattern->twoThetaDeg[1], 29.5f);  // 30 + 0.5 x (1 - 2)
  EXPECT_EQ(calibrated.pattern->intensity[4], 8.0f);
  EXPECT_EQ(calibrated.pattern->esdsPresent, 0);
}

}  // namespace
}  // namespace input
