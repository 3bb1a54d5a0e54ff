// text-to-pattern as a program: a refused input leaves OUT as it was and says why in one line; a
// converted pattern fitted in a whole session gives the same results as the same pattern written
// by hand in input type 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "input/read_type1_file.h"
#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"
#include "tests/support/scripted_console.h"

#ifndef TEXT_TO_PATTERN_BINARY
#error "TEXT_TO_PATTERN_BINARY must name the text-to-pattern binary"
#endif
#ifndef STEPFIT_SOURCE_DIR
#error "STEPFIT_SOURCE_DIR must name the project's source directory"
#endif

namespace {

// Runs the converter in place of the session's own program. The tests pass bare file names, the
// same ones they give to session.WriteFile, so both must mean the session's directory.
support::StepfitRun Convert(const support::StepfitSession& session,
                            const std::vector<std::string>& arguments) {
  support::LaunchOptions options;
  options.program = TEXT_TO_PATTERN_BINARY;
  options.arguments = arguments;
  return session.Run("", options);
}

TEST(TextToPattern, ARefusedInputLeavesOutAsItWasAndNamesFileAndLine) {
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"not a number", "# t\n10 1\n10.1 one\n", "pattern.xy line 3: the intensity \"one\" is not a number"},
      {"uneven", "10 1\n10.1 1\n10.3 1\n10.4 1\n",
       "pattern.xy line 3: uneven step: 0.2 degrees where the median step is 0.1"},
      {"zero esd", "10 1 1\n10.1 1 0\n", "pattern.xy line 2: the esd 0 is not above zero"},
      {"does not fit", "10 1\n10.1 123456789\n",
       "pattern.xy line 2: the intensity 123456789 does not fit the 8 columns of input type 1"},
  };
  for (const Case& c : cases) {
    // A new session for each case keeps the file listing below down to the two files written here.
    support::StepfitSession session;
    session.WriteFile("pattern.xy", c.input);
    session.WriteFile("pattern.dat", "an earlier file\n");
    const support::StepfitRun run = Convert(session, {"pattern.xy", "pattern.dat"});
    EXPECT_EQ(run.exitStatus, 1) << c.name << ": " << run.Describe();
    EXPECT_EQ(run.errors, "text-to-pattern: " + c.message + "\n") << c.name;
    EXPECT_EQ(session.ReadFile("pattern.dat"), "an earlier file\n") << c.name;
    // The exact listing also catches a temporary file left behind: the converter can still refuse
    // a pattern after it has opened its temporary output.
    EXPECT_EQ(session.FileNames(), (std::vector<std::string>{"pattern.dat", "pattern.xy"})) << c.name;
  }
  support::StepfitSession session;
  // The input is opened before any output is looked at, so a missing input must not create OUT.
  const support::StepfitRun missing = Convert(session, {"absent.xy", "pattern.dat"});
  EXPECT_EQ(missing.exitStatus, 1) << missing.Describe();
  EXPECT_EQ(missing.errors, "text-to-pattern: absent.xy: cannot open: No such file or directory\n");
  EXPECT_FALSE(session.HasFile("pattern.dat"));
  // Exit status 64 has two causes here: a wrong number of files, and an unknown option even though
  // two files follow it.
  EXPECT_EQ(Convert(session, {"only-one.xy"}).exitStatus, 64);
  EXPECT_EQ(Convert(session, {"--bogus", "a", "b"}).exitStatus, 64);
}

// Gives an empty string when the file cannot be opened, so the caller has to check for that.
std::string ReadSourceFile(const std::string& relativePath) {
  std::ifstream file(std::string(STEPFIT_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The hand-written type-1 example without its esd records (every second data record).
std::string WithoutEsdRecords(const std::string& korbetWithEsds) {
  std::istringstream lines(korbetWithEsds);
  std::string line;
  std::string result;
  for (int index = 0; std::getline(lines, line); ++index) {
    if (index < 2 || index % 2 == 0) result += line + "\n";
  }
  return result;
}

// The same pattern as three-column text: the title as its first comment, a header line, and
// one point per line with comma separators.
std::string AsXyeText(const std::string& korbetWithEsds) {
  support::ScratchDirectory directory;
  directory.WriteFile("pattern.dat", korbetWithEsds);
  support::ScriptedConsole script("");
  records::TextFileReader file;
  EXPECT_TRUE(file.Open(directory.PathOf("pattern.dat")));
  auto store = std::make_unique<input::PatternStore>();
  EXPECT_TRUE(input::ReadType1File(script.console(), file, true, *store));
  const std::string title(store->title.data(), store->title.size());
  // The trailing blanks of the title are cut; a title of blanks alone gives npos + 1 = 0 and so an
  // empty one. The converter takes its title from the first comment, and without it would use the
  // file name, which the hand-written pattern does not carry.
  std::string text = "# " + title.substr(0, title.find_last_not_of(' ') + 1) + "\ntwotheta, counts, esd\n";
  char line[128];
  // Points are stored from index 1, so the loop includes pointCount.
  for (int i = 1; i <= store->pointCount; ++i) {
    // Two decimals suit only a pattern whose angles are multiples of 0.01 degrees; a finer step
    // would be rounded and come out uneven.
    std::snprintf(line, sizeof line, "%.2f, %.9g, %.9g\n", store->twoThetaDeg[i], store->intensity[i],
                  store->esd[i]);
    text += line;
  }
  return text;
}

struct SessionResults {
  std::string transcript;
  std::string listing;
  std::string peakTable;
  std::string parameters;
};

// The fit of the walk-through's overlapping pair (two runs), on the file "pattern.dat".
SessionResults FitThePair(const support::StepfitSession& session, const char* esdReply) {
  session.WriteFile(
      "picks.txt",
      sessiontest::CursorScript(
          {{27.9, 0, 'a'}, {29.3, 0, 'a'}, {28.44, 3000, 'a'}, {28.70, 1500, 'a'}, {0, 0, 'e'}}));
  support::LaunchOptions options;
  options.arguments = {"--cursor", "picks.txt"};
  // Replies are consumed in the order of the program's questions, so a question added or removed
  // there shifts all later ones. The esd reply must agree with the records in pattern.dat.
  const support::StepfitRun run = session.Run(support::Replies({"1", esdReply, "pattern.dat", "y", "1.5406",
                                                                "0", "", "", "", "2", "", "n", "", "", ""}),
                                              options);
  EXPECT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  return {run.transcript, session.ReadFile("VORN.out;1"), session.ReadFile("VORN.pks"),
          session.ReadFile("VORN.PRM;1")};
}

TEST(TextToPattern, AConvertedPatternFitsAsTheSamePatternWrittenByHand) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* esdReply;
  };
  // Option and reply go together: a file written with --no-esd needs the answer "n".
  const Case cases[] = {{"with the esd column", {}, ""}, {"without esds", {"--no-esd"}, "n"}};
  const std::string byHandWithEsds = ReadSourceFile("examples/twopeaks.dat");
  ASSERT_FALSE(byHandWithEsds.empty());
  for (const Case& c : cases) {
    // Any option at all counts as "without esds"; a case with another option would need its own
    // flag.
    const bool withEsds = c.options.empty();
    support::StepfitSession byHand;
    byHand.WriteFile("pattern.dat", withEsds ? byHandWithEsds : WithoutEsdRecords(byHandWithEsds));
    const SessionResults expected = FitThePair(byHand, c.esdReply);

    support::StepfitSession converted;
    // The text has its esd column in both cases, so --no-esd must make the converter drop it.
    converted.WriteFile("pattern.xye", AsXyeText(byHandWithEsds));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"pattern.xye", "pattern.dat"});
    const support::StepfitRun conversion = Convert(converted, arguments);
    // Stops here on failure, since the fit needs the converted file.
    ASSERT_EQ(conversion.exitStatus, 0) << c.name << ": " << conversion.Describe() << conversion.errors;
    const SessionResults actual = FitThePair(converted, c.esdReply);

    // Two empty tables would compare equal and prove nothing.
    ASSERT_NE(expected.peakTable, "") << c.name;
    EXPECT_EQ(actual.transcript, expected.transcript) << c.name;
    EXPECT_EQ(actual.listing, expected.listing) << c.name;
    EXPECT_EQ(actual.peakTable, expected.peakTable) << c.name;
    EXPECT_EQ(actual.parameters, expected.parameters) << c.name;
  }
}

}  // namespace
