// stepfit --auto --out DIR FILE FILE ... as a whole program: each pattern fitted on its own into
// DIR/NAME, one line per pattern in series order, a fault kept to its own pattern, the same results
// on one worker and on many as alone, and the series' CSV table merged in series order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

#ifndef STEPFIT_SOURCE_DIR
#error "STEPFIT_SOURCE_DIR must name the project's source directory"
#endif

namespace {

using sessiontest::Lines;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reads in binary mode so that the session gets the example's bytes unchanged.
std::string ReadSourceFile(const std::string& relativePath) {
  std::ifstream file(std::string(STEPFIT_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Starts the program with empty standard input; the files named in the arguments are relative to
// the session's directory.
support::StepfitRun RunStepfit(const support::StepfitSession& session, std::vector<std::string> arguments) {
  support::LaunchOptions options;
  options.arguments = std::move(arguments);
  return session.Run("", options);
}

// Two example patterns, a third pattern of its own, a copy of the first under the same file name
// in another directory, and a file that is not there.
struct SeriesFixture {
  support::StepfitSession session;
  // The absent file stands in the middle, so the two patterns after it show that the series goes
  // on past a fault. The order here is the series order that the tests check.
  std::vector<std::string> files = {"cubic.dat", "twopeaks.dat", "missing.dat", "other/cubic.dat",
                                    "third.dat"};
  // Runs parallel to files, index by index. Results go into a directory named after the file
  // alone, so the second cubic.dat gets the suffix -2 to keep the two apart.
  std::vector<std::string> names = {"cubic.dat", "twopeaks.dat", "missing.dat", "cubic.dat-2", "third.dat"};

  SeriesFixture() {
    session.WriteFile("cubic.dat", ReadSourceFile("examples/cubic.dat"));
    session.WriteFile("twopeaks.dat", ReadSourceFile("examples/twopeaks.dat"));
    std::filesystem::create_directories(session.path() + "/other");
    // Holds the data of the two-peak example, so it shares only its file name with the first
    // pattern. Results mixed up between the two would differ.
    session.WriteFile("other/cubic.dat", ReadSourceFile("examples/twopeaks.dat"));
    sessiontest::SyntheticPattern third;
    third.peaks = {{30.0, 4000.0}, {36.0, 9000.0}};
    session.WriteFile("third.dat", sessiontest::KorbetFileWithEsds(third));
  }

  // Options go before the files; without a --jobs in more, the program chooses the number of
  // workers itself.
  support::StepfitRun RunSeries(const std::string& out, std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments = {"--auto", "--out", out};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.insert(arguments.end(), files.begin(), files.end());
    return RunStepfit(session, arguments);
  }
};

TEST(SeriesTest, EachPatternIsFittedAloneIntoItsOwnDirectoryAndAFaultStaysWithItsPattern) {
  SeriesFixture fixture;
  const support::StepfitRun run = fixture.RunSeries("runs", {"--jobs", "3"});
  EXPECT_EQ(run.exitStatus, 2) << run.Describe();  // missing.dat failed
  const std::vector<std::string> lines = Lines(run.transcript);
  ASSERT_EQ(lines.size(), fixture.names.size()) << run.transcript;
  // The lines come in series order whichever of the three workers finishes first.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(fixture.names[i] + ": "));
  EXPECT_EQ(lines[0], "cubic.dat: 19 lines, 16 of 16 regions accepted, 0 left out, ok");
  EXPECT_EQ(lines[2],
            "missing.dat: 0 lines, no regions fitted, failed (status 2): **** Input error: file not found: "
            "missing.dat ****");
  EXPECT_THAT(lines[3], HasSubstr(", ok"));
  EXPECT_THAT(lines[4], HasSubstr(", ok"));
  // No progress line into a pipe; each child's console is in its own transcript.
  EXPECT_EQ(run.errors, "");
  EXPECT_THAT(fixture.session.ReadFile("runs/cubic.dat/transcript.txt"),
              HasSubstr("Automatic fit done: 16 of 16 regions accepted."));
}

// Every file a pattern leaves, byte for byte, and its console: the same alone as in a series on
// one worker, on a few or on every core.
TEST(SeriesTest, APatternsResultsAreTheSameAloneOnOneWorkerAndOnMany) {
  SeriesFixture fixture;
  // Each of the three series ends with 2 because of missing.dat; the patterns compared below are
  // the others.
  ASSERT_EQ(fixture.RunSeries("one", {"--jobs", "1"}).exitStatus, 2);
  ASSERT_EQ(fixture.RunSeries("many", {"--jobs", "5"}).exitStatus, 2);
  ASSERT_EQ(fixture.RunSeries("cores").exitStatus, 2);
  for (std::size_t i = 0; i < fixture.files.size(); ++i) {
    if (fixture.names[i] == "missing.dat") continue;
    const std::string alone = "alone/" + fixture.names[i];
    // The table is named lines.csv inside the output directory because a series leaves each
    // pattern's own table there under that name, even when no --csv is given.
    const support::StepfitRun aloneRun = RunStepfit(
        fixture.session, {"--auto", "--out", alone, "--csv", alone + "/lines.csv", fixture.files[i]});
    ASSERT_EQ(aloneRun.exitStatus, 0);
    // Makes sure the run left real content, so that the comparisons below do not match empty text
    // with empty text.
    EXPECT_THAT(fixture.session.ReadFile(alone + "/VORN.pks"), HasSubstr("\n"));
    std::vector<std::string> aloneFiles;
    for (const auto& entry : std::filesystem::directory_iterator(fixture.session.path() + "/" + alone))
      aloneFiles.push_back(entry.path().filename().string());
    EXPECT_EQ(aloneFiles.size(), 6u);  // the five files of a run and the table
    for (const std::string out : {"one/", "many/", "cores/"}) {
      const std::string inSeries = out + fixture.names[i];
      for (const std::string& file : aloneFiles) {
        EXPECT_EQ(fixture.session.ReadFile(inSeries + "/" + file),
                  fixture.session.ReadFile(alone + "/" + file))
            << inSeries << "/" << file;
      }
      // A pattern's transcript in a series holds both output streams of its fit, so the lone run's
      // standard output and standard error are joined for the comparison.
      EXPECT_EQ(fixture.session.ReadFile(inSeries + "/transcript.txt"), aloneRun.transcript + aloneRun.errors)
          << inSeries;
    }
  }
}

TEST(SeriesTest, TheSeriesTableHoldsEveryLineOfEveryPatternInSeriesOrderAndThePictureIsDrawn) {
  SeriesFixture fixture;
  ASSERT_EQ(
      fixture.RunSeries("runs", {"--csv", "series.csv", "--plot", "series.png", "--jobs", "4"}).exitStatus,
      2);
  // The first four bytes of the PNG signature are enough to tell that a picture was written.
  EXPECT_THAT(fixture.session.ReadFile("series.png"), StartsWith("\x89PNG"));
  const std::vector<std::string> rows = Lines(fixture.session.ReadFile("series.csv"));
  ASSERT_FALSE(rows.empty());
  // The table's lines end in CR LF. Splitting at the line feed leaves the carriage return on each
  // row, here and in the patterns' own tables, so the rows still compare equal.
  EXPECT_EQ(rows[0],
            "pattern,name,pattern_file,region,line,two_theta_deg,two_theta_esd_deg,d,inv_d2,intensity,"
            "intensity_esd,fwhm_deg,eta,region_gof,region_start_deg,region_end_deg\r");
  std::vector<std::string> expected = {rows[0]};
  for (std::size_t i = 0; i < fixture.names.size(); ++i) {
    if (fixture.names[i] == "missing.dat") continue;
    // The series table is each pattern's own table with two columns put in front and the repeated
    // headings left out.
    const std::vector<std::string> own =
        Lines(fixture.session.ReadFile("runs/" + fixture.names[i] + "/lines.csv"));
    ASSERT_GT(own.size(), 1u) << fixture.names[i];
    // Starts at 1 to skip the pattern's own heading. The number in front is the place in the
    // series and counts the failed pattern too: the rows after missing.dat, which is 3, begin with
    // 4,cubic.dat-2.
    for (std::size_t r = 1; r < own.size(); ++r)
      expected.push_back(std::to_string(i + 1) + "," + fixture.names[i] + "," + own[r]);
  }
  EXPECT_EQ(rows, expected);
}

TEST(SeriesTest, ASeriesCommandLineThatCannotBeUsedIsRefused) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // None of the named files exists, so getting these messages also shows that the command line is
  // refused before a pattern is read.
  const std::vector<Case> cases = {
      {{"--auto", "a.dat", "b.dat"}, "stepfit: a series of patterns needs --out DIR"},
      {{"--auto", "--jobs", "2", "a.dat"}, "stepfit: --jobs is an option of a series (--auto FILE FILE ...)"},
      {{"--auto", "--out", "d", "--jobs", "0", "a.dat", "b.dat"},
       "stepfit: --jobs needs a positive number of workers"},
  };
  const support::StepfitSession session;
  for (const Case& c : cases) {
    const support::StepfitRun run = RunStepfit(session, c.arguments);
    // Status 64 marks a refused command line and differs from the 2 that a failed pattern gives.
    EXPECT_EQ(run.exitStatus, 64) << c.message;
    EXPECT_THAT(run.errors, StartsWith(c.message + "\n"));
  }
}

TEST(SeriesTest, ASeriesIntoADirectoryAnotherSeriesWorksInIsRefused) {
  SeriesFixture fixture;
  // flock takes an exclusive lock on the directory runs and holds it while it runs stepfit as its
  // command, playing the part of the other series. It passes on the command's exit status, so the
  // 2 checked below is stepfit's.
  support::LaunchOptions holder;
  holder.program = "/usr/bin/flock";
  holder.arguments = {"runs",        support::StepfitBinary(), "--auto", "--out", "runs", "cubic.dat",
                      "twopeaks.dat"};
  const std::string runs = fixture.session.path() + "/runs";
  // The directory must be there before flock starts, which would otherwise create a plain file of
  // that name.
  std::filesystem::create_directories(runs);
  const support::StepfitRun run = fixture.session.Run("", holder);
  EXPECT_EQ(run.exitStatus, 2) << run.Describe();
  EXPECT_EQ(run.transcript, "**** Output error: runs is in use: another stepfit is working in it ****\n");
}

// A thermal expansion: three lines move up by 0.02, 0.03 and 0.04 degrees from one pattern to the
// next; in the pattern vanishingAt the middle line is gone.
std::vector<std::string> WriteExpandingSeries(const support::StepfitSession& session, int count,
                                              int vanishingAt) {
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    // Each pattern gets a seed of its own, fixed by its index, so the series is the same in every
    // run of the test.
    sessiontest::SyntheticPattern pattern;
    pattern.seed = 100u + static_cast<unsigned>(i);
    pattern.pointCount = 1500;  // 20 to 50 degrees
    // At i = 5 the lines stand at 30.10, 36.15 and 45.20 degrees. They stay far apart, so their
    // order by angle does not change along the series.
    pattern.peaks = {{30.0 + 0.02 * i, 6000.0}, {36.0 + 0.03 * i, 9000.0}, {45.0 + 0.04 * i, 5000.0}};
    // Index 1 is the line that starts at 36 degrees. vanishingAt counts from 0 while file names
    // count from 1, so 5 means t6.dat.
    if (i == vanishingAt) pattern.peaks.erase(pattern.peaks.begin() + 1);
    files.push_back("t" + std::to_string(i + 1) + ".dat");
    session.WriteFile(files.back(), sessiontest::KorbetFileWithEsds(pattern));
  }
  return files;
}

TEST(SeriesTest, ASequentialSeriesFollowsEachLineFromPatternToPatternAndSaysWhichVanished) {
  const support::StepfitSession session;
  const int patternCount = 8;
  const int vanishingAt = 5;  // t6.dat lacks the line at 36 degrees
  std::vector<std::string> arguments = {"--auto", "--sequential", "--out", "runs", "--csv", "series.csv"};
  for (const std::string& file : WriteExpandingSeries(session, patternCount, vanishingAt))
    arguments.push_back(file);
  const support::StepfitRun run = RunStepfit(session, arguments);
  // A vanished line is reported but is no failure, so the series still ends with 0.
  ASSERT_EQ(run.exitStatus, 0) << run.Describe() << run.transcript;
  const std::vector<std::string> lines = Lines(run.transcript);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(patternCount));
  // No region is planned where the line vanished.
  EXPECT_EQ(lines[vanishingAt], "t6.dat: 2 lines, 2 of 2 regions accepted, 0 left out, vanished: line 2, ok");
  EXPECT_EQ(lines[vanishingAt + 1], "t7.dat: 3 lines, 3 of 3 regions accepted, 0 left out, ok");
  // Pattern, its line identities in rising two-theta: 1 2 3 throughout, 1 3 where the line is gone,
  // and the line that comes back is a new one (4).
  std::vector<std::string> identities(patternCount);
  const std::vector<std::string> rows = Lines(session.ReadFile("series.csv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_THAT(rows[0], StartsWith("pattern,name,line_id,pattern_file,region,line,"));
  // Reads only the first three fields, place, name and identity, and appends the identity to its
  // pattern's string. Rows stand in rising two-theta within a pattern, so the string shows that
  // order too.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::istringstream row(rows[r]);
    std::string place, name, identity;
    std::getline(row, place, ',');
    std::getline(row, name, ',');
    std::getline(row, identity, ',');
    identities[static_cast<std::size_t>(std::stoi(place) - 1)] += identity + " ";
  }
  for (int i = 0; i < patternCount; ++i) {
    // The identity is not taken up again after a gap: from t7.dat on, the middle line is 4 and
    // stands between 1 and 3.
    const char* expected = i < vanishingAt ? "1 2 3 " : i == vanishingAt ? "1 3 " : "1 4 3 ";
    EXPECT_EQ(identities[static_cast<std::size_t>(i)], expected) << "pattern " << i + 1;
  }
  // Each pattern after the first starts close enough that its regions converge within 3 runs.
  for (int i = 2; i <= patternCount; ++i) {
    const std::string transcript = session.ReadFile("runs/t" + std::to_string(i) + ".dat/transcript.txt");
    for (const std::string& line : Lines(transcript)) {
      int runs = 0;
      // The region number is matched but not stored, so a line that fits gives a count of 1; other
      // transcript lines are passed over.
      if (std::sscanf(line.c_str(), "Region %*d converged in %d runs", &runs) == 1) {
        EXPECT_LE(runs, 3) << line;
      }
    }
  }
}

TEST(SeriesTest, OnATerminalOneProgressLineIsUpdatedInPlaceAndNoneOfItGoesIntoTheTableOfPatterns) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
  SeriesFixture fixture;
  support::LaunchOptions onTerminal;  // standard error on a pseudo-terminal, standard output to a file
  onTerminal.program = "/usr/bin/script";
  // With -e script returns the command's own exit status, and -c runs the command on a
  // pseudo-terminal. The redirection is inside the command, so only standard output leaves the
  // terminal; the typescript file goes to /dev/null.
  onTerminal.arguments = {"-qec",
                          std::string(support::StepfitBinary()) +
                              " --auto --out runs cubic.dat twopeaks.dat third.dat > patterns.txt",
                          "/dev/null"};
  const support::StepfitRun run = fixture.session.Run("", onTerminal);
  EXPECT_EQ(run.exitStatus, 0) << run.Describe();
  // A carriage return and the code that erases to the end of the line come before each update, so
  // a shorter text leaves no remains of a longer one. Before the first pattern is done there is no
  // rate, and a dash stands for the time left.
  EXPECT_THAT(run.transcript,
              HasSubstr("\r\033[K0 of 3 patterns, 0 lines, 0 failed, 0.0 patterns/s, - left"));
  // The count sums the fitted lines of all patterns: 19 from cubic.dat and 2 from each of the
  // other two.
  EXPECT_THAT(run.transcript, HasSubstr("\r\033[K3 of 3 patterns, 23 lines, 0 failed, "));
  EXPECT_THAT(run.transcript, ::testing::EndsWith("\r\033[K"));  // the line is taken off at the end
  const std::vector<std::string> lines = Lines(fixture.session.ReadFile("patterns.txt"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[2], StartsWith("third.dat: 2 lines, 2 of 2 regions accepted"));
}

// A worker killed in the middle of the series ends at most the pattern it held; a new worker
// fits the rest.
TEST(SeriesTest, AWorkerThatDiesEndsOnlyThePatternItHeld) {
  // Not every Linux kernel offers this list. The main thread's id equals the process id, which is
  // why the same number serves as the task name here and in the script.
  if (!std::filesystem::exists("/proc/self/task/" + std::to_string(getpid()) + "/children"))
    GTEST_SKIP() << "/proc does not list a process's children";
  SeriesFixture fixture;
  std::string names;
  constexpr int kCopies = 30;
  for (int i = 1; i <= kCopies; ++i) {
    const std::string name = "copy" + std::to_string(i) + ".dat";
    fixture.session.WriteFile(name, ReadSourceFile("examples/cubic.dat"));
    names += " " + name;
  }
  // The series' worker is killed once the second pattern's line is out.
  const std::string script = std::string(support::StepfitBinary()) + " --auto --out runs --jobs 1" + names +
                             " > patterns.txt & series=$!\n"
                             "until grep -q '^copy2.dat: ' patterns.txt 2>/dev/null; do sleep 0.01; done\n"
                             "kill -KILL $(cat /proc/$series/task/$series/children)\n"
                             "wait $series; echo \"series status $?\"\n";
  support::LaunchOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", script};
  const support::StepfitRun run = fixture.session.Run("", options);
  const std::vector<std::string> lines = Lines(fixture.session.ReadFile("patterns.txt"));
  // Each pattern still gets its line, the one lost with the worker included.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCopies)) << run.Describe() << run.transcript;
  int failed = 0;
  for (const std::string& line : lines) {
    if (line.ends_with(", ok")) continue;
    // 137 is 128 + 9, the usual shell form for an end by SIGKILL.
    EXPECT_THAT(line, HasSubstr("failed (status 137)"));
    ++failed;
  }
  // None fails when the kill falls between two patterns, so both outcomes are allowed, and the
  // status checked below must agree with the one that happened.
  EXPECT_LE(failed, 1);
  EXPECT_EQ(run.transcript, failed == 1 ? "series status 2\n" : "series status 0\n");
}

TEST(SeriesTest, SigtermEndsTheSeriesAndItsRunningChildrenWithoutTemporariesLeft) {
  SeriesFixture fixture;
  std::vector<std::string> arguments = {"--auto", "--out", "runs", "--jobs", "2"};
  // Forty patterns on two workers leave plenty to do when the signal comes after the second line.
  for (int i = 1; i <= 40; ++i) {
    const std::string name = "copy" + std::to_string(i) + ".dat";
    fixture.session.WriteFile(name, ReadSourceFile("examples/cubic.dat"));
    arguments.push_back(name);
  }
  support::LaunchOptions options;
  options.arguments = arguments;
  options.signalAfterText = "copy2.dat: ";
  options.signalNumber = SIGTERM;
  const support::StepfitRun run = fixture.session.Run("", options);
  // 143 is 128 + 15, the usual form for an end by SIGTERM.
  EXPECT_EQ(run.exitStatus, 143) << run.Describe();
  // Fewer lines than patterns shows that the series stopped early instead of running to its end.
  EXPECT_LT(Lines(run.transcript).size(), 40u);
  // Searches the pattern directories as well, since a fit cut off while writing could leave a
  // temporary there; such names contain .part-.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture.session.path() + "/runs"))
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".part-"))) << entry.path();
}

}  // namespace
