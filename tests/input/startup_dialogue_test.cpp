// The start-up dialogue run in process: what it leaves in the pattern store and the run options
// for each input type and each way through the questions.
#include "input/startup_dialogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "records/fatal_input_error.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/scripted_console.h"

namespace input {
namespace {

using support::Replies;

// Cuts the blank padding at the end. For an all-blank field the search returns npos, and npos + 1
// wraps to 0, so the result is empty.
std::string Trimmed(const Text80& text) {
  std::string s(text.data(), text.size());
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The search resumes one character further on, so overlapping matches count too: "aa" occurs twice
// in "aaa". The part must not be empty.
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Ten intensities 1..10 at 5.0, 5.1, ...; with esds, an esd record of 0.5 .. 5.0 after it.
std::string Type1File(bool withEsds) {
  // The third header value equals the first, yet ten points up to 5.9 degrees are expected: 5.0 +
  // 9 x 0.1.
  std::string text = "Korbet title\n    5.00    0.10    5.00\n";
  text += "     1.0     2.0     3.0     4.0     5.0     6.0     7.0     8.0     9.0    10.0\n";
  if (withEsds) text += "     0.5     1.0     1.5     2.0     2.5     3.0     3.5     4.0     4.5     5.0\n";
  return text;
}

// Start and step are in hundredths of a degree, so point 7 lies at (500 + 6 x 5) / 100 = 5.3.
// Every esd is a tenth of its intensity. With 0 points the loop writes nothing and the file ends
// after its header.
std::string Type2File(int points) {
  char header[96];
  std::snprintf(header, sizeof header, "BANK 1  %8d%8d STD   %10s%10s\n", points, points, "500.", "5.");
  std::string text = std::string("GSAS title\n") + header;
  for (int i = 1; i <= points; ++i) {
    char pair[24];
    std::snprintf(pair, sizeof pair, "%8.1f%8.1f", 100.0 * i, 10.0 * i);
    text += pair;
    if (i % 5 == 0 || i == points) text += "\n";
  }
  return text;
}

// Sixteen records come before the data: the title, four unused, seven values and four more, the
// first of them in the place of the scan line. The three points have 100 counts each, so a changed
// intensity comes from the monitor scaling alone.
std::string Type3File(const char* title, float monitorCounts, float firstTwoThetaDeg) {
  std::string text = std::string(title) + "\n";
  for (int k = 0; k < 4; ++k) text += "unused\n";
  for (int k = 0; k < 7; ++k) text += "HEADER VALUE                 1.000\n";
  for (int k = 0; k < 4; ++k) text += "unused\n";
  for (int k = 0; k < 3; ++k) {
    char line[96];
    std::snprintf(line, sizeof line, "%10.3f%10.3f%15.1f%15.1f\n",
                  firstTwoThetaDeg + 0.1f * static_cast<float>(k), 1.0, 100.0, monitorCounts);
    text += line;
  }
  return text;
}

// One run of the dialogue over fixture files in a scratch directory.
class StartupDialogue : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return directory_.PathOf(name); }
  void Write(const char* name, const std::string& contents) const { directory_.WriteFile(name, contents); }

  // Runs the dialogue on the replies; returns the screen.
  std::string Run(const std::string& replies) {
    support::ScriptedConsole script(replies);
    try {
      RunStartupDialogue(script.console(), *pattern_, options_, readers_);
    } catch (...) {
      // Saves the screen before the error goes on, so a test that expects an exception can still
      // check what was shown.
      screen_ = script.Output();
      throw;
    }
    screen_ = script.Output();
    return screen_;
  }

  // Lives as long as the fixture, so files written once serve several runs within a test.
  support::ScratchDirectory directory_;
  std::unique_ptr<PatternStore> pattern_ = std::make_unique<PatternStore>();
  RunOptions options_;
  ReaderState readers_;
  std::string screen_;
};

// The replies in order: type, esds (empty means yes), name, peak table, three refused wavelengths,
// 154, zero point, stepping and starting width.
TEST_F(StartupDialogue, Type1WithEsdsAndEveryOption) {
  Write("k.dat", Type1File(true));
  const std::string screen =
      Run(Replies({"1", "", Path("k.dat").c_str(), "Y", "0", "0.0", "", "154", "-0.0125", "yes", "0.05"}));
  EXPECT_EQ(pattern_->esdsPresent, 1);
  ASSERT_EQ(pattern_->pointCount, 10);
  EXPECT_FLOAT_EQ(pattern_->intensity[10], 10.0f);
  EXPECT_FLOAT_EQ(pattern_->esd[10], 5.0f);
  EXPECT_FLOAT_EQ(pattern_->twoThetaDeg[10], 5.9f);
  EXPECT_EQ(Trimmed(pattern_->title), "Korbet title");
  EXPECT_EQ(Trimmed(pattern_->fileName), Path("k.dat"));
  EXPECT_EQ(pattern_->fileName[79], ' ');
  EXPECT_EQ(options_.peakTableWanted, 1);
  EXPECT_FLOAT_EQ(options_.wavelength, 0.000154f);  // six implied decimals
  EXPECT_FLOAT_EQ(options_.zeroPointDeg, -0.0125f);
  EXPECT_EQ(options_.steppingOption, 1);
  EXPECT_FLOAT_EQ(options_.startingFwhmDeg, 0.05f);
  EXPECT_EQ(CountOf(screen, "What is the wavelength?  "), 4);  // 0, 0.0 and empty ask again
}

// Zero is refused as a wavelength, a negative number is not. The three empty replies then give a
// zero point of 0, no stepping and a width of 0.
TEST_F(StartupDialogue, NegativeWavelengthIsAccepted) {
  Write("k.dat", Type1File(false));
  Run(Replies({"1", "n", Path("k.dat").c_str(), "y", "-1.5406", "", "", ""}));
  EXPECT_FLOAT_EQ(options_.wavelength, -1.5406f);
  EXPECT_FLOAT_EQ(options_.zeroPointDeg, 0.0f);
  EXPECT_FLOAT_EQ(options_.startingFwhmDeg, 0.0f);  // stands for the default
}

TEST_F(StartupDialogue, LetterRepliesCountByTheirFirstCharacter) {
  // One reply goes to all three letter questions. "x" and the empty reply show their different
  // defaults: yes for the esds, no for the other two.
  struct Case {
    const char* reply;
    int esds;      // "(<y>/n)": only n or N says no
    int yesFlags;  // "(y/<n>)": only y or Y says yes
  };
  Write("k.dat", Type1File(true));
  for (const Case& c : {Case{"No", 0, 0}, Case{"n", 0, 0}, Case{"yes", 1, 1}, Case{"Y", 1, 1},
                        Case{"x", 1, 0}, Case{"", 1, 0}}) {
    *pattern_ = PatternStore{};
    // Store and options start afresh for each reply; otherwise a flag set by "Y" could remain and
    // hide a wrong result for "x".
    options_ = RunOptions{};
    // A yes to the peak table brings the wavelength and zero-point questions, so that list has two
    // more replies. With the shorter list, later replies would land on the wrong questions.
    Run(c.yesFlags ? Replies({"1", c.reply, Path("k.dat").c_str(), c.reply, "1.5406", "0", c.reply, ""})
                   : Replies({"1", c.reply, Path("k.dat").c_str(), c.reply, c.reply, ""}));
    EXPECT_EQ(pattern_->esdsPresent, c.esds) << '"' << c.reply << '"';
    EXPECT_EQ(options_.peakTableWanted, c.yesFlags) << '"' << c.reply << '"';
    EXPECT_EQ(options_.steppingOption, c.yesFlags) << '"' << c.reply << '"';
  }
}

// For type 1 an empty name ends the dialogue normally: no exception, no option questions, and the
// file prompt with its echoed empty reply is the last thing on the screen.
TEST_F(StartupDialogue, Type1EmptyNameReturnsWithEmptyStoreAndNoOptionQuestions) {
  // Sets a known value, so the check after the run does not depend on the default in RunOptions.
  options_.startingFwhmDeg = 0.0f;
  const std::string screen = Run(Replies({"1", "", ""}));
  EXPECT_EQ(pattern_->pointCount, 0);
  EXPECT_EQ(options_.peakTableWanted, 0);
  EXPECT_EQ(options_.steppingOption, 0);
  EXPECT_FLOAT_EQ(options_.startingFwhmDeg, 0.0f);
  EXPECT_EQ(screen.find(".pks"), std::string::npos);
  const std::string lastPrompt = "Type name of input file:  \n";
  EXPECT_EQ(screen.substr(screen.size() - lastPrompt.size()), lastPrompt);
}

// Both failures return to the name question and not to the esd question, hence three name prompts
// and one about esds. The "x.10" in the header brings a different message from that of the missing
// file.
TEST_F(StartupDialogue, Type1AsksAgainAfterAMissingFileOrAnUnreadableHeader) {
  Write("bad.dat", "title\n    5.00    x.10    7.00\n");
  Write("k.dat", Type1File(false));
  const std::string screen = Run(Replies(
      {"1", "n", Path("none.dat").c_str(), Path("bad.dat").c_str(), Path("k.dat").c_str(), "", "", ""}));
  EXPECT_EQ(CountOf(screen, "Does the file contain esds"), 1);
  EXPECT_EQ(CountOf(screen, "Type name of input file:  "), 3);
  EXPECT_EQ(CountOf(screen, "\n File NOT Found!!\n"), 1);
  EXPECT_EQ(CountOf(screen, "\n***** Error Reading File *****\n"), 1);
  EXPECT_EQ(pattern_->pointCount, 10);
  EXPECT_EQ(pattern_->esdsPresent, 0);
  EXPECT_EQ(Trimmed(pattern_->fileName), Path("k.dat"));
}

// The name is stored even though the file cannot be opened. The empty reply that ends the dialogue
// does not overwrite it.
TEST_F(StartupDialogue, NameOfAMissingFileStillReplacesTheStoredName) {
  Run(Replies({"1", "", Path("none.dat").c_str(), ""}));
  EXPECT_EQ(Trimmed(pattern_->fileName), Path("none.dat"));
  EXPECT_EQ(pattern_->pointCount, 0);
}

// Blanks are taken as a name and lead to the message; just the empty reply after them leaves the
// dialogue.
TEST_F(StartupDialogue, Type1BlankNameIsAFileThatDoesNotExist) {
  const std::string screen = Run(Replies({"1", "", "   ", ""}));
  EXPECT_EQ(CountOf(screen, "File NOT Found!!"), 1);
  EXPECT_EQ(pattern_->pointCount, 0);
}

// Neither the missing file nor the blank name brings a message, so the three prompts are the one
// sign of the repeats. No reply is given for esds, because type 2 does not ask. The menu accepts
// its digit after leading blanks.
TEST_F(StartupDialogue, Type2AsksAgainSilentlyAndAlwaysHasEsds) {
  Write("g.raw", Type2File(7));
  const std::string screen =
      Run(Replies({"  2", Path("missing.raw").c_str(), "   ", Path("g.raw").c_str(), "n", "n", "0.03"}));
  EXPECT_EQ(CountOf(screen, "Type Name of Input File?   "), 3);
  EXPECT_EQ(screen.find("NOT Found"), std::string::npos);
  EXPECT_EQ(pattern_->esdsPresent, 1);
  ASSERT_EQ(pattern_->pointCount, 7);
  EXPECT_FLOAT_EQ(pattern_->esd[7], 70.0f);
  EXPECT_FLOAT_EQ(pattern_->twoThetaDeg[7], 5.3f);
  EXPECT_FLOAT_EQ(options_.startingFwhmDeg, 0.03f);
}

// The esd flag follows from the file type, not from the data, and a file without points still
// leads on to the option questions.
TEST_F(StartupDialogue, Type2WithZeroPointsStillSetsEsds) {
  Write("g.raw", Type2File(0));
  Run(Replies({"2", Path("g.raw").c_str(), "", "", ""}));
  EXPECT_EQ(pattern_->pointCount, 0);
  EXPECT_EQ(pattern_->esdsPresent, 1);
}

// The same empty name that ends type 1 normally and takes type 3 to the options is a StopProgram
// here.
TEST_F(StartupDialogue, Type2EmptyNameStopsTheProgram) {
  EXPECT_THROW(Run(Replies({"2", ""})), records::StopProgram);
}

// "x" and "7" each bring the menu back; the third menu meets the end of the replies. That is a
// StopProgram, while the same end at a later question is a fatal input error.
TEST_F(StartupDialogue, EndOfInputAtTheMenuStopsTheProgram) {
  EXPECT_THROW(Run(Replies({"x", "7"})), records::StopProgram);
  EXPECT_EQ(CountOf(screen_, "Enter Type of File :"), 3);
}

// The points and monitor reference of the first file survive the detour through the missing one:
// the second file's counts become 100 x 200 / 100 = 200. The next-file prompt appears after each
// file read, and there a blank name ends the joining.
TEST_F(StartupDialogue, Type3JoinsFilesUntilABlankName) {
  Write("a.raw", Type3File("first scan", 200.0f, 10.0f));
  Write("b.raw", Type3File("second scan", 100.0f, 20.0f));
  const std::string screen = Run(Replies(
      {"3", Path("a.raw").c_str(), Path("none.raw").c_str(), Path("b.raw").c_str(), "    ", "", "", ""}));
  // The missing file sends the dialogue back to the first-file prompt.
  EXPECT_EQ(CountOf(screen, "Type name of input file:  "), 2);
  EXPECT_EQ(CountOf(screen, "Type name of next file: "), 2);
  EXPECT_EQ(CountOf(screen, "File NOT Found!!"), 1);
  ASSERT_EQ(pattern_->pointCount, 6);
  EXPECT_FLOAT_EQ(pattern_->intensity[1], 100.0f);
  EXPECT_FLOAT_EQ(pattern_->intensity[4], 200.0f);  // normalised to the first file's monitor counts
  EXPECT_FLOAT_EQ(pattern_->twoThetaDeg[4], 20.0f);
  EXPECT_EQ(pattern_->esdsPresent, 0);
  EXPECT_EQ(Trimmed(pattern_->title), "second scan");
  EXPECT_EQ(Trimmed(pattern_->fileName), Path("b.raw"));
  EXPECT_EQ(CountOf(screen, "Give the starting fwhm"), 1);
}

// Without any file, type 3 still asks the option questions; the same reply for type 1 would skip
// them.
TEST_F(StartupDialogue, Type3EmptyFirstNameGoesToTheOptions) {
  Run(Replies({"3", "", "y", "1.54", "0", "", ""}));
  EXPECT_EQ(pattern_->pointCount, 0);
  EXPECT_EQ(options_.peakTableWanted, 1);
  EXPECT_FLOAT_EQ(options_.wavelength, 1.54f);
}

TEST_F(StartupDialogue, EndOfInputOrAnUnreadableReplyAfterTheMenuIsFatal) {
  Write("k.dat", Type1File(false));
  const std::string name = Path("k.dat");
  struct Case {
    std::string replies;
    records::InputFault fault;
  };
  // Letters for the wavelength or the starting width are fatal at once, unlike a wavelength of
  // zero, which is asked again. The other cases run out of replies at the first question after the
  // menu or at the wavelength.
  const Case cases[] = {
      {Replies({"1"}), records::InputFault::EndOfInput},
      {Replies({"1", "n", name.c_str(), "y"}), records::InputFault::EndOfInput},
      {Replies({"1", "n", name.c_str(), "y", "abc"}), records::InputFault::UnreadableField},
      {Replies({"1", "n", name.c_str(), "n", "n", "wide"}), records::InputFault::UnreadableField},
      {Replies({"3"}), records::InputFault::EndOfInput},
  };
  for (const Case& c : cases) {
    try {
      Run(c.replies);
      ADD_FAILURE() << "no error for " << c.replies;
    } catch (const records::FatalInputError& error) {
      EXPECT_EQ(error.fault(), c.fault) << c.replies << error.report();
      EXPECT_NE(error.report().find("the console"), std::string::npos) << error.report();
    }
  }
}

}  // namespace
}  // namespace input
