// Whole-program tests of the start-up dialogue: the built program with piped replies, compared on
// its transcript. Input ends right after the start-up questions, so the later steps of a run end at
// their first question; the comparisons stop at the last start-up reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "input/binary_record_writer.h"
#include "records/record_layout.h"
#include "tests/support/run_stepfit.h"

namespace {

using support::Replies;
using support::StepfitRun;
using support::StepfitSession;
using support::TranscriptThrough;

const std::string kBanner =
    "\n"
    "Step-Scan Data Peak Fitting Program - 09-Aug-95\n"
    "Uses pseudo-Voigt function with gamma (fwhm), and eta\n"
    "Permitted values of eta between 0.0 - 1.3\n"
    "Asymmetry Version with Adjustable Sample Size\n"
    "\n"
    "\n";

// The menu up to the line where the reply is typed.
const std::string kMenu =
    "\n"
    "Types of Input Files Supported\n"
    "\n"
    "1 - Korbet format\n"
    "2 - GSAS format\n"
    "3 - T9K Raw data\n"
    "4 - PSD Binary Frame\n"
    "\n"
    "Enter Type of File :\n";

const std::string kOptionsNoPeakTable =
    "Do you want a .pks file (y/<n>)?  n\n"
    "Do you want the stepping option (y/<n>)?  n\n"
    "Give the starting fwhm <0.04>:  \n";
const char kLastStartupReply[] = "Give the starting fwhm <0.04>:  ";

// Ten points from 5 degrees in steps of 0.1.
const char kKorbetFile[] =
    "Korbet title\n"
    "    5.00    0.10    5.00\n"
    "     1.0     2.0     3.0     4.0     5.0     6.0     7.0     8.0     9.0    10.0\n";

std::string T9kFile(const char* title, double monitorCounts) {
  std::string text = std::string(title) + "\n";
  for (int k = 0; k < 4; ++k) text += "unused\n";
  for (int k = 0; k < 7; ++k) text += "HEADER VALUE                 1.000\n";
  for (int k = 0; k < 4; ++k) text += "unused\n";
  for (int k = 0; k < 5; ++k) {
    char line[96];
    std::snprintf(line, sizeof line, "%10.3f%10.3f%15.1f%15.1f\n", 10.0 + 0.1 * k, 1.0, 100.0, monitorCounts);
    text += line;
  }
  return text;
}

// The transcript up to the end of the line of the last start-up reply.
std::string StartupPart(const StepfitRun& run) {
  const std::string_view through = TranscriptThrough(run.transcript, kLastStartupReply);
  const std::size_t lineEnd = run.transcript.find('\n', through.size());
  return run.transcript.substr(0, lineEnd == std::string::npos ? run.transcript.size() : lineEnd + 1);
}

// The run ended by itself, through Stop or the report of a later question meeting the end of input.
void ExpectOrderlyEnd(const StepfitRun& run) {
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.termSignal, 0) << run.Describe();
  EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 2) << run.Describe();
}

TEST(StartupSession, MenuIsShownAgainForEveryUnusableReplyAndEndOfInputStops) {
  StepfitSession session;
  const StepfitRun run = session.Run(Replies({"x", "0", "5", "-1", "", "123456"}));
  std::string expected = kBanner;
  for (const char* reply : {"x", "0", "5", "-1", "", "123456"}) expected += kMenu + reply + "\n";
  expected += kMenu;
  EXPECT_EQ(run.transcript, expected);
  EXPECT_EQ(run.exitStatus, 0) << run.Describe();
  EXPECT_EQ(run.errors, "");
}

// A reply longer than a mebibyte is read by its leading columns: 1 and blanks chooses type 1.
TEST(StartupSession, AnOverlongTypeReplyIsReadByItsLeadingColumns) {
  StepfitSession session;
  const std::string reply = "1" + std::string((std::size_t{1} << 20) + 10, ' ');
  const StepfitRun run = session.Run(Replies({reply}));
  const std::string echoed = reply.substr(0, records::kMaxRecordLength);
  EXPECT_EQ(TranscriptThrough(run.transcript, "esds"),
            kBanner + kMenu + echoed + "\nDoes the file contain esds")
      << run.Describe();
  EXPECT_EQ(run.exitStatus, 2) << run.Describe();  // the end of input at the esd question
}

TEST(StartupSession, TypeTwoWithLeadingBlanksThenAnEmptyNameStops) {
  StepfitSession session;
  const StepfitRun run = session.Run(Replies({"  2", ""}));
  EXPECT_EQ(run.transcript, kBanner + kMenu + "  2\nType Name of Input File?   \n");
  EXPECT_EQ(run.exitStatus, 0) << run.Describe();
}

TEST(StartupSession, TypeOneAsksAgainForAMissingFileAndForAZeroWavelength) {
  StepfitSession session;
  session.WriteFile("a.dat", kKorbetFile);
  const StepfitRun run =
      session.Run(Replies({"1", "n", "nope", "a.dat", "y", "0", "", "154", "-0.01", "yes", "0.05"}));
  EXPECT_EQ(StartupPart(run), kBanner + kMenu +
                                  "1\n"
                                  "Does the file contain esds (<y>/n)?  n\n"
                                  "\n"
                                  "Type name of input file:  nope\n"
                                  " File NOT Found!!\n"
                                  "\n"
                                  "Type name of input file:  a.dat\n"
                                  "Do you want a .pks file (y/<n>)?  y\n"
                                  "What is the wavelength?  0\n"
                                  "What is the wavelength?  \n"
                                  "What is the wavelength?  154\n"
                                  "What is the DORVAT zeropoint?  -0.01\n"
                                  "Do you want the stepping option (y/<n>)?  yes\n"
                                  "Give the starting fwhm <0.04>:  0.05\n");
  ExpectOrderlyEnd(run);
}

TEST(StartupSession, TypeOneEmptyNameSkipsTheOptionQuestions) {
  StepfitSession session;
  const StepfitRun run = session.Run(Replies({"1", "", ""}));
  const std::string startup =
      kBanner + kMenu + "1\nDoes the file contain esds (<y>/n)?  \n\nType name of input file:  \n";
  EXPECT_EQ(run.transcript.substr(0, startup.size()), startup);
  EXPECT_EQ(run.transcript.find(".pks"), std::string::npos);
  EXPECT_EQ(run.transcript.find("stepping option"), std::string::npos);
  ExpectOrderlyEnd(run);
}

TEST(StartupSession, TypeOneWithFifteenThousandPointsSaysTooMany) {
  StepfitSession session;
  std::string file = "Long scan\n    1.00    0.01  200.00\n";
  const std::string record =
      "     1.0     2.0     3.0     4.0     5.0     6.0     7.0     8.0     9.0    10.0\n";
  for (int r = 0; r < 1600; ++r) file += record;
  session.WriteFile("long.dat", file);
  const StepfitRun run = session.Run(Replies({"1", "n", "long.dat", "n", "n", ""}));
  EXPECT_EQ(StartupPart(run), kBanner + kMenu +
                                  "1\n"
                                  "Does the file contain esds (<y>/n)?  n\n"
                                  "\n"
                                  "Type name of input file:  long.dat\n"
                                  "***** Too Many Data for Arrays *** \n" +
                                  kOptionsNoPeakTable);
  ExpectOrderlyEnd(run);
}

TEST(StartupSession, TypeTwoAsksAgainSilently) {
  StepfitSession session;
  session.WriteFile("g.raw",
                    "GSAS title\n"
                    "BANK 1         2       1 STD        500.0       5.0\n"
                    "   100.0    10.0   200.0    14.1\n");
  const StepfitRun run = session.Run(Replies({"2", "none.raw", "g.raw", "n", "n", ""}));
  EXPECT_EQ(StartupPart(run), kBanner + kMenu +
                                  "2\n"
                                  "Type Name of Input File?   none.raw\n"
                                  "Type Name of Input File?   g.raw\n" +
                                  kOptionsNoPeakTable);
  ExpectOrderlyEnd(run);
}

TEST(StartupSession, TypeThreeJoinsFilesAndGoesBackToTheFirstPromptForAMissingOne) {
  StepfitSession session;
  session.WriteFile("a.raw", T9kFile("first", 200.0));
  session.WriteFile("b.raw", T9kFile("second", 100.0));
  const StepfitRun run = session.Run(Replies({"3", "a.raw", "missing.raw", "b.raw", "", "n", "n", ""}));
  EXPECT_EQ(StartupPart(run), kBanner + kMenu +
                                  "3\n"
                                  "\n"
                                  "Type name of input file:  a.raw\n"
                                  "Type name of next file: missing.raw\n"
                                  " File NOT Found!!\n"
                                  "\n"
                                  "Type name of input file:  b.raw\n"
                                  "Type name of next file: \n" +
                                  kOptionsNoPeakTable);
  ExpectOrderlyEnd(run);
}

TEST(StartupSession, TypeFourFrameIsFollowedByNoOptionQuestions) {
  StepfitSession session;
  const std::vector<std::int32_t> counts(200, 50);
  input::DetectorFrame frame;
  frame.title = "PSD frame";
  frame.detectorTwoThetaDeg = 30.0f;
  frame.counts = counts;
  ASSERT_TRUE(input::WriteDetectorFrame(session.PathOf("frame.psd"), frame));
  // No calibration file in the directory: Ch0 and Deg/Ch are typed.
  const StepfitRun run = session.Run(Replies({"4", "     100.0      0.01", "frame.psd"}));
  const std::string start = kBanner + kMenu + "4\n";
  EXPECT_EQ(run.transcript.substr(0, start.size()), start);
  EXPECT_NE(run.transcript.find("frame.psd\n"), std::string::npos) << run.transcript;
  EXPECT_EQ(run.transcript.find(".pks"), std::string::npos) << run.transcript;
  EXPECT_EQ(run.transcript.find("starting fwhm"), std::string::npos) << run.transcript;
  ExpectOrderlyEnd(run);
}

TEST(StartupSession, LettersInATypeTwoDataRecordEndTheRunWithAnInputErrorReport) {
  StepfitSession session;
  session.WriteFile("bad.raw",
                    "GSAS title\n"
                    "BANK 1         2       1 STD        500.0       5.0\n"
                    "   100.0    10.0   2x0.0    14.1\n");
  const StepfitRun run = session.Run(Replies({"2", "bad.raw", "n", "n", ""}));
  EXPECT_EQ(run.exitStatus, 2) << run.Describe();
  EXPECT_EQ(run.transcript.find(".pks"), std::string::npos);
  const std::string lastLine =
      run.transcript.substr(run.transcript.rfind('\n', run.transcript.size() - 2) + 1);
  EXPECT_NE(lastLine.find("Input error"), std::string::npos) << lastLine;
  EXPECT_NE(lastLine.find("bad.raw"), std::string::npos) << lastLine;
}

}  // namespace
