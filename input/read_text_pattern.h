// Plain text patterns as instruments and other programs export them (.xy, .xye, .csv): one point
// per line, two-theta in degrees, intensity and an optional esd, separated by blanks, tabs, commas
// or semicolons. Lines starting with '#' or '!' are comments, blank lines are skipped, and the
// first line that is not a comment may be a header made only of words. Every point line holds the
// same number of columns (2 or 3). Two-theta lies within 0 to 180 degrees and esds are above zero.
// The two-theta values must rise in even steps: every step within kStepToleranceFraction of the
// median step.
//
// A pattern that cannot be used is refused with one fault naming the line (1-based) where it shows.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace input {

// Steps may differ from the median step by this fraction of it (rounding of the printed two-theta).
inline constexpr double kStepToleranceFraction = 1.0e-3;
inline constexpr int kMinTextPatternPoints = 2;

struct TextPattern {
  std::string firstComment;  // text of the first comment with words in it, trimmed; may be empty
  int columnCount = 0;       // 2, or 3 when every point carries its esd
  std::vector<double> twoThetaDeg;
  std::vector<double> intensity;
  std::vector<double> esd;      // empty when columnCount is 2
  std::vector<int> lineNumber;  // line of each point, for the faults found after reading
  double stepDeg = 0.0;         // mean step (last - first) / (count - 1), set by CheckEvenRisingSteps
};

struct TextPatternFault {
  int lineNumber = 0;
  std::string message;
};

// Reads the whole stream, line by line as stepfit reads its text files (a UTF-8 byte-order mark
// at the start is skipped). Refuses a line of kMaxRecordLength characters or more, a field that is
// not a number, NaN or infinity, a line with fewer than 2 or more than 3 columns or with another
// column count than the lines before, a two-theta outside 0 to 180 degrees, an esd that is zero
// or negative, and more than maxPoints points; also fewer than kMinTextPatternPoints (at the last
// line). A read error of the stream ends the reading as the end of the stream does: the caller
// tells it by std::ferror.
std::optional<TextPatternFault> ReadTextPattern(std::FILE* text, int maxPoints, TextPattern& pattern);

// Sets pattern.stepDeg to the mean step. Refuses, at the first offending line, a two-theta that
// does not rise above the one before, and a step that differs from the median step by more than
// kStepToleranceFraction of it.
std::optional<TextPatternFault> CheckEvenRisingSteps(TextPattern& pattern);

}  // namespace input
