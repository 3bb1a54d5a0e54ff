// Plain text patterns: what is read from them, and the one fault (with its line) that refuses each
// kind of unusable input.
#include "input/read_text_pattern.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace input {
namespace {

// Turns small in-memory texts into a TextPattern and compares either the points or the first
// fault, with its line and exact message. All the tests go through Convert, which runs
// ReadTextPattern and then, if that found no fault, CheckEvenRisingSteps. The good and bad inputs
// stand in two tables, and a last test tries the point limit from both sides.
constexpr int kMaxPoints = 15000;

// The first fault of reading and checking the text, or none.
std::optional<TextPatternFault> Convert(const std::string& text, TextPattern& pattern,
                                        int maxPoints = kMaxPoints) {
  // Lets the reader work on a FILE without a file on disk. The stream reads from the string's own
  // bytes, so it must be closed before text goes away; mode "r" means the const_cast leads to no
  // write.
  std::FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (stream == nullptr) return TextPatternFault{0, "fmemopen failed"};
  auto fault = ReadTextPattern(stream, maxPoints, pattern);
  std::fclose(stream);
  // The step check needs a completely read pattern, so a reading fault ends here and is the one
  // reported.
  if (fault) return fault;
  return CheckEvenRisingSteps(pattern);
}

TEST(ReadTextPattern, GoodInputsGiveTheirPoints) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<double> twoThetaDeg;
    std::vector<double> intensity;
    // Empty for a text of two columns; the expected columnCount is derived from this.
    std::vector<double> esd;
    // The comment's text without its # or ! and the blanks around it; empty if no comment has
    // text.
    std::string firstComment;
  };
  // In the 0.1 % case the steps are 0.010009, 0.009991 and 0.01: the median is 0.01 and the
  // largest deviation 0.09 %. The line below the cap has 3 + 1019 = 1022 characters. The
  // byte-order marks are literals of their own because a hex escape runs on through following hex
  // digits, so \xBF would swallow the a of "angle".
  const Case cases[] = {
      {"blanks", "10.0 100\n10.5 200\n11.0 300\n", {10.0, 10.5, 11.0}, {100, 200, 300}, {}, ""},
      {"tabs and CR LF", "10.0\t100\r\n10.5\t200\r\n", {10.0, 10.5}, {100, 200}, {}, ""},
      {"commas with a header of words",
       "Angle,Counts,Sigma\n10,4,2\n10.5,9,3\n",
       {10.0, 10.5},
       {4, 9},
       {2, 3},
       ""},
      {"semicolons and blanks around them",
       "  10.0 ; 1.5e2 ;1\n10.5;+2E2;2\n",
       {10.0, 10.5},
       {150, 200},
       {1, 2},
       ""},
      {"comments, blank lines, four-word header",
       "! exported\n# Quartz, Cu Ka1  \n\ntwo theta counts esd\n10 1 1\n\n# mid\n10.25 2 1\n",
       {10.0, 10.25},
       {1, 2},
       {1, 1},
       "exported"},
      {"negative intensity", "5 -3\n6 0\n", {5, 6}, {-3, 0}, {}, ""},
      {"steps within 0.1 % of the median",
       "20.000 1\n20.010009 1\n20.020 1\n20.030 1\n",
       {20.0, 20.010009, 20.02, 20.03},
       {1, 1, 1, 1},
       {},
       ""},
      {"a UTF-8 byte-order mark before a comment",
       "\xEF\xBB\xBF"
       "# Title\n1 1\n2 1\n",
       {1, 2},
       {1, 1},
       {},
       "Title"},
      {"a UTF-8 byte-order mark before a header",
       "\xEF\xBB\xBF"
       "angle,counts\n1,1\n2,1\n",
       {1, 2},
       {1, 1},
       {},
       ""},
      {"two-theta from 0 to 180 degrees", "0 1\n90 1\n180 1\n", {0, 90, 180}, {1, 1, 1}, {}, ""},
      {"a line just below the cap", "1 1" + std::string(1019, ' ') + "\n2 1\n", {1, 2}, {1, 1}, {}, ""},
      {"an empty first comment leaves the title to a later one",
       "#\n#   \n# Title\n1 1\n2 1\n",
       {1, 2},
       {1, 1},
       {},
       "Title"},
  };
  for (const Case& c : cases) {
    TextPattern pattern;
    const auto fault = Convert(c.text, pattern);
    // The streamed text is evaluated only on failure, so fault is dereferenced only when it holds
    // one.
    ASSERT_FALSE(fault) << c.name << ": line " << fault->lineNumber << ": " << fault->message;
    // Compared exactly: a number read from the text must be the same double as the literal in the
    // table.
    EXPECT_EQ(pattern.twoThetaDeg, c.twoThetaDeg) << c.name;
    EXPECT_EQ(pattern.intensity, c.intensity) << c.name;
    EXPECT_EQ(pattern.esd, c.esd) << c.name;
    EXPECT_EQ(pattern.columnCount, c.esd.empty() ? 2 : 3) << c.name;
    EXPECT_EQ(pattern.firstComment, c.firstComment) << c.name;
  }
}

TEST(ReadTextPattern, BadInputsAreRefusedAtTheirFirstOffendingLine) {
  struct Case {
    const char* name;
    std::string text;
    // Counted from 1, with comments, blank lines and the header included. Too few points are
    // reported at the last line of the text.
    int lineNumber;
    std::string message;
  };
  const Case cases[] = {
      {"a word among numbers", "10 1\n10.5 x1\n", 2, "the intensity \"x1\" is not a number"},
      {"a second header line", "a b\nc d\n1 2\n", 2, "the two-theta \"c\" is not a number"},
      {"a header after the data", "1 2\n2 2\nangle counts\n", 3, "the two-theta \"angle\" is not a number"},
      {"hexadecimal", "1 2\n2 0x10\n", 2, "the intensity \"0x10\" is not a number"},
      {"control characters and a long word are shown cut and masked",
       "1 2\n2 \x1b[2Jabcdefghijklmnopqrstuvwxyz\n", 2,
       "the intensity \"?[2Jabcdefghijklmnopqrst...\" is not a number"},
      {"a decimal comma read as a fourth column", "10,5;100;3\n", 1,
       "4 columns; expected two-theta, intensity and an optional esd"},
      {"NaN", "1 2\n2 nan\n", 2, "the intensity is NaN or infinite"},
      {"infinity", "1 2\n2 2 -inf\n", 2, "the esd is NaN or infinite"},
      {"beyond a double", "1 2\n1e400 2\n", 2, "the two-theta is NaN or infinite"},
      {"one column", "1 2\n3\n", 2, "1 column; expected two-theta, intensity and an optional esd"},
      {"column count changes", "1 2 1\n2 3\n", 2, "2 columns where the lines before have 3"},
      {"no points", "# only a comment\n\n", 2, "0 points; at least 2 are needed"},
      {"one point", "# c\n10 5\n# end\n", 3, "1 point; at least 2 are needed"},
      {"a byte-order mark after the first line",
       "1 1\n\xEF\xBB\xBF"
       "2 1\n",
       2, "the two-theta \"???2\" is not a number"},
      {"a negative two-theta", "-0.5 1\n0 1\n", 1, "the two-theta -0.5 is outside 0 to 180 degrees"},
      {"a two-theta beyond 180", "179.5 1\n180.5 1\n", 2, "the two-theta 180.5 is outside 0 to 180 degrees"},
      {"a zero esd", "10 4 2\n10.5 0 0\n", 2, "the esd 0 is not above zero"},
      {"a negative esd", "10 4 -2\n10.5 1 1\n", 1, "the esd -2 is not above zero"},
      {"a line at the cap", "1 1\n2 1" + std::string(1021, ' ') + "\n3 1\n", 2,
       "longer than 1023 characters"},
      {"a line beyond the reader's cap", "1 1\n2 1\n" + std::string(1100000, '7') + "\n", 3,
       "longer than 1023 characters"},
      {"falling", "10 1\n10.1 1\n10.05 1\n", 3, "two-theta 10.05 does not rise above the 10.1 before it"},
      {"repeated", "10 1\n10 1\n", 2, "two-theta 10 does not rise above the 10 before it"},
      {"a missing point", "1 1\n2 1\n4 1\n5 1\n6 1\n", 3,
       "uneven step: 2 degrees where the median step is 1"},
      {"a step 0.2 % off", "20.00 1\n20.01 1\n20.02002 1\n20.03 1\n20.04 1\n", 3,
       "uneven step: 0.01002 degrees where the median step is 0.01"},
  };
  for (const Case& c : cases) {
    TextPattern pattern;
    const auto fault = Convert(c.text, pattern);
    // Must stop the test when there is no fault, as the next lines dereference it.
    ASSERT_TRUE(fault) << c.name;
    EXPECT_EQ(fault->lineNumber, c.lineNumber) << c.name;
    EXPECT_EQ(fault->message, c.message) << c.name;
  }
}

TEST(ReadTextPattern, MorePointsThanTheLimitAreRefusedAtTheFirstPointBeyondIt) {
  std::string text = "# header comment\n";
  for (int i = 0; i < 6; ++i) text += std::to_string(10 + i) + " 1\n";
  TextPattern pattern;
  // Exactly as many points as the limit are accepted.
  EXPECT_FALSE(Convert(text, pattern, 6));
  const auto fault = Convert(text, pattern, 5);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->lineNumber, 7);
  EXPECT_EQ(fault->message, "more than 5 points");
}

}  // namespace
}  // namespace input
