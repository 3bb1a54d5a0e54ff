// The scored benchmark of stepfit --auto: every synthetic family (bench/synthetic_patterns.h) with
// several seeds is written as input type 1 into a fresh scratch directory, fitted by the stepfit
// program as a child process with the start-up replies on its standard input, and scored against
// its truth (bench/auto_scoring.h). Prints one table: a row per family, then the overall row (every
// line pooled) and the mean of the families' ratios.
//
//   auto_score [--seeds N] [--first-seed S] [--families a,b,...] [--stepfit PATH] [--per-pattern]
//              [--lines] [--keep] [--list] [-- STEPFIT-OPTIONS...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/auto_scoring.h"
#include "bench/synthetic_patterns.h"

#ifndef STEPFIT_BINARY
#error "STEPFIT_BINARY must name the stepfit program"
#endif

namespace {

// Returned for options that cannot be used. A run in which sessions fail still returns 0; failures
// show in the failed column and on standard error.
constexpr int kExitUsage = 2;
constexpr int kDefaultSeeds = 3;
constexpr rlim_t kSessionCpuSeconds = 120;  // a session that runs longer is stopped and counted failed
// The same name is spelled out again inside kReplies, as the answer to stepfit's question for the
// file, so the two must change together.
constexpr const char* kPatternFile = "pattern.dat";
constexpr const char* kTranscriptFile = "transcript.txt";
constexpr const char* kPeakTableFile = "VORN.pks";
// Type 1, esds yes, the file, a peak table, the wavelength, zero point 0, no stepping, the default
// starting fwhm, no asymmetry correction.
constexpr const char* kReplies = "1\n\npattern.dat\ny\n1.5406\n0\n\n\n\n";

constexpr const char* kUsage =
    "usage: auto_score [--seeds N] [--first-seed S] [--families NAME,NAME,...] [--stepfit PATH]\n"
    "                  [--per-pattern] [--lines] [--keep] [--list] [-- STEPFIT-OPTIONS...]\n"
    "Generates the synthetic patterns of each family (seeds S .. S+N-1; default 1 .. 3), fits each\n"
    "with stepfit --auto in a scratch directory and prints the scores, a row per family and overall.\n"
    "  --per-pattern  also print a row per pattern\n"
    "  --lines        also print every true line with its match, and the rows that match none\n"
    "  --keep         keep the scratch directories (their paths are printed to standard error)\n"
    "  --list         list the families and exit\n"
    "  -- ...         options given to stepfit after --auto, e.g. -- --threshold 3\n";

// What the command line asks for. An empty error means the options can be used; main prints a
// non-empty one with the usage text and stops before any pattern is fitted.
struct Options {
  int seeds = kDefaultSeeds;
  int firstSeed = 1;
  std::vector<std::string> families;  // empty: all
  std::string stepfit = STEPFIT_BINARY;
  std::vector<std::string> stepfitOptions;
  bool perPattern = false;
  bool lines = false;
  bool keep = false;
  bool list = false;
  bool help = false;
  std::string error;
};

// Empty parts are dropped, so "a,,b," gives a and b. A lone "," gives no names at all, which
// FamiliesToRun takes as every family.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The whole text has to be one decimal number: "" fails because strtol moves nowhere, "3x" because
// text is left over. On failure count keeps its old value. The cap of 1000000 also turns away what
// strtol clamps on overflow, and keeps firstSeed + seeds at 2000000 or less, well inside an int.
bool ReadCount(const char* text, int least, int& count) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < least || value > 1000000) return false;
  count = static_cast<int>(value);
  return true;
}

// Reads the option at argv[k] (and its value, moving k past it); false with options.error set
// when it cannot be used.
bool ReadOption(int argc, char** argv, int& k, Options& options) {
  const std::string option = argv[k];
  const bool hasValue = k + 1 < argc;
  // The assignment yields true, so a switch is set and reported as read in one step, without
  // moving k.
  if (option == "--per-pattern") return options.perPattern = true;
  if (option == "--lines") return options.lines = true;
  if (option == "--keep") return options.keep = true;
  if (option == "--list") return options.list = true;
  if (option == "--help") return options.help = true;
  // Names are checked before the value is asked for, so a misspelt option at the end of the line
  // is called unknown and not short of a value.
  if (option != "--seeds" && option != "--first-seed" && option != "--families" && option != "--stepfit") {
    options.error = "unknown option " + option;
    return false;
  }
  if (!hasValue) {
    options.error = option + " needs a value";
    return false;
  }
  // k is the caller's loop index: moving it here makes ParseOptions go on after the value instead
  // of reading the value as an option.
  const char* value = argv[++k];
  if (option == "--families") options.families = SplitAtCommas(value);
  if (option == "--stepfit") options.stepfit = value;
  if (option == "--seeds" && !ReadCount(value, 1, options.seeds))
    options.error = "--seeds wants a count of 1 or more";
  if (option == "--first-seed" && !ReadCount(value, 0, options.firstSeed)) {
    options.error = "--first-seed wants a number of 0 or more";
  }
  return options.error.empty();
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int k = 1; k < argc; ++k) {
    // The "--" itself is dropped and all that follows goes to stepfit unread, so an option such as
    // --lines after it no longer belongs to this program.
    if (std::string(argv[k]) == "--") {
      options.stepfitOptions.assign(argv + k + 1, argv + argc);
      break;
    }
    if (!ReadOption(argc, argv, k, options)) break;
  }
  // The sessions run in their scratch directories.
  options.stepfit = std::filesystem::absolute(options.stepfit).string();
  // A family is tried by generating its pattern, after the loop so that firstSeed has its final
  // value. RunBenchmark dereferences what GeneratePattern returns without a test of its own, so a
  // name from the command line has to be turned away here.
  for (const std::string& name : options.families) {
    if (!bench::GeneratePattern(name, options.firstSeed))
      options.error = "no family " + name + " (see --list)";
  }
  return options;
}

// Prefers /dev/shm, which Linux keeps in memory, so that disk speed weighs less in the measured
// times. The error_code overload makes a system without that directory fall through to the
// temporary directory instead of throwing.
std::filesystem::path ScratchRoot() {
  const std::filesystem::path memory = "/dev/shm";
  std::error_code error;
  if (std::filesystem::is_directory(memory, error) && access(memory.c_str(), W_OK) == 0) return memory;
  return std::filesystem::temp_directory_path();
}

// Gives an empty path when the directory cannot be made, which FitAndScore tests for. Family and
// seed are part of the name so that kept directories can be told apart.
std::filesystem::path MakeScratchDirectory(const bench::SyntheticPattern& pattern) {
  std::string name =
      (ScratchRoot() / ("auto-score-" + pattern.family + "-" + std::to_string(pattern.seed) + "-XXXXXX"))
          .string();
  // mkdtemp writes the unique ending over the six X's in place, so the name has to be a writable
  // string that ends in them.
  if (mkdtemp(name.data()) == nullptr) return {};
  return name;
}

// Runs stepfit --auto in the directory with the replies on its standard input and its output in
// the transcript file. The exit status, or -1 when it did not exit by itself; wall clock in seconds.
int RunAutoSession(const Options& options, const std::filesystem::path& directory, double& seconds) {
  // The unnamed stream is closed at the end of this statement, so the replies are completely
  // written before the child opens the file.
  std::ofstream(directory / "replies.txt") << kReplies;
  std::vector<std::string> arguments = {options.stepfit, "--auto"};
  arguments.insert(arguments.end(), options.stepfitOptions.begin(), options.stepfitOptions.end());
  // The pointers lead into the strings of arguments, which must not be changed or resized before
  // execv. Building the list before the fork leaves the child only system calls to make.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);

  // Started before the fork, so the time includes starting and loading the program as well as the
  // fit.
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // The limit counts processor time, not wall clock, and survives execv, so it holds for stepfit
    // itself. A session that reaches it is killed by a signal and comes back as -1.
    const rlimit cpuLimit = {kSessionCpuSeconds, kSessionCpuSeconds};
    setrlimit(RLIMIT_CPU, &cpuLimit);
    // Has to come before the opens and execv: the replies, the transcript and the pattern are all
    // named relative to the scratch directory, and the peak table is looked for there afterwards.
    if (chdir(directory.c_str()) != 0) _exit(127);
    const int input = open("replies.txt", O_RDONLY);
    const int output = open(kTranscriptFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || output < 0) _exit(127);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    // Both streams share one open file and thus one write position, so messages and errors follow
    // each other in the transcript instead of overwriting one another.
    dup2(output, STDERR_FILENO);
    // execv does not search PATH, so a bare name given to --stepfit means a file in the directory
    // auto_score was started from.
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit leaves the parent's copied stdio buffers unflushed;
    // exit would print table text still waiting in them a second time. The status 127 then counts
    // as a failed run.
    _exit(127);
  }
  int status = 0;
  // A failed fork gives -1, which must not reach waitpid, where it would mean any child. The test
  // of child comes first for that reason.
  const bool waited = child > 0 && waitpid(child, &status, 0) == child;
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Only a normal exit carries a status; a session ended by a signal has none and is reported as
  // -1.
  if (!waited || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A file that is missing or cannot be opened reads as empty text, so a session that died before
// writing its table can still be scored.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Goes through the true lines first, marking each row that one of them took; the rows left
// unmarked are then printed as false lines.
void PrintLines(const bench::SyntheticPattern& pattern, const std::vector<bench::ReportedLine>& rows) {
  std::printf(
      "%s seed %d: true line (2-theta, I, fwhm, eta, height/noise) -> reported (2-theta, esd, z, I, z)\n",
      pattern.family.c_str(), pattern.seed);
  // One entry per true line, in the same order: the index of its row, or a negative number for a
  // line not found.
  const std::vector<int> matchOfLine = bench::MatchLines(pattern.lines, rows);
  std::vector<bool> rowMatched(rows.size(), false);
  for (std::size_t k = 0; k < pattern.lines.size(); ++k) {
    const bench::TrueLine& line = pattern.lines[k];
    std::printf("  %9.5f %11.1f %6.3f %4.2f %7.1f%s", line.positionDeg, line.intensity, line.fwhmDeg,
                line.eta, line.peakHeightCounts / line.localNoiseCounts, line.kAlpha2 ? " a2" : "   ");
    if (matchOfLine[k] < 0) {
      std::printf("  -> not found\n");
      continue;
    }
    const bench::ReportedLine& row = rows[static_cast<std::size_t>(matchOfLine[k])];
    rowMatched[static_cast<std::size_t>(matchOfLine[k])] = true;
    // Each z is reported minus true in units of the reported esd: a line at 30.000 reported at
    // 30.004 with esd 0.002 shows 2.0, and a minus sign means the fit lies low.
    std::printf("  -> %9.5f %8.5f %6.1f %11.1f %6.1f\n", row.positionDeg, row.positionEsdDeg,
                (row.positionDeg - line.positionDeg) / row.positionEsdDeg, row.intensity,
                (row.intensity - line.intensity) / row.intensityEsd);
  }
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (rowMatched[row]) continue;
    std::printf("  false line %9.4f I %11.1f fwhm %6.3f%s\n", rows[row].positionDeg, rows[row].intensity,
                rows[row].fwhmDeg, rows[row].hasAsterisks ? " (asterisks)" : "");
  }
}

// Writes the pattern into the directory, fits it and scores what the session left there. A
// pattern that cannot be written, or a session that does not end with status 0, is a failed run
// (scored on whatever files it left).
bench::Score FitAndScoreIn(const Options& options, const bench::SyntheticPattern& pattern,
                           const std::filesystem::path& directory) {
  // An empty string means the file was written; otherwise it is the message to show.
  const std::string fault = bench::WriteType1File(pattern, (directory / kPatternFile).string());
  if (!fault.empty()) {
    std::fprintf(stderr, "auto_score: %s\n", fault.c_str());
    // Scored against no rows instead of being skipped, so that a pattern that was never fitted
    // still has a score to add to its family.
    bench::Score failed = bench::ScorePattern(pattern, {}, {});
    failed.failedRuns = 1;
    return failed;
  }
  double seconds = 0.0;
  const int status = RunAutoSession(options, directory, seconds);
  // A bad status is only reported here; scoring goes on with the files the session left.
  if (status != 0) {
    std::fprintf(stderr, "auto_score: %s seed %d: stepfit ended with status %d (%s)\n",
                 pattern.family.c_str(), pattern.seed, status, directory.c_str());
  }
  const std::vector<bench::ReportedLine> rows =
      bench::ReadPeakTableRows(FileText(directory / kPeakTableFile));
  if (options.lines) PrintLines(pattern, rows);
  bench::Score score =
      bench::ScorePattern(pattern, rows, bench::ReadRegionCounts(FileText(directory / kTranscriptFile)));
  // Set after ScorePattern, which is not told how the session ended or how long it took.
  score.failedRuns = status == 0 ? 0 : 1;
  // For one session the total and the slowest time are the same number. They part once scores are
  // added: PrintRow divides the total by the patterns, while RunBenchmark prints the slowest
  // alone.
  score.seconds = seconds;
  score.slowestSeconds = seconds;
  return score;
}

// Fits one pattern in a scratch directory of its own and scores it.
bench::Score FitAndScore(const Options& options, const bench::SyntheticPattern& pattern) {
  const std::filesystem::path directory = MakeScratchDirectory(pattern);
  if (directory.empty()) {
    std::fprintf(stderr, "auto_score: %s seed %d: no scratch directory\n", pattern.family.c_str(),
                 pattern.seed);
    bench::Score failed = bench::ScorePattern(pattern, {}, {});
    failed.failedRuns = 1;
    return failed;
  }
  const bench::Score score = FitAndScoreIn(options, pattern, directory);
  if (options.keep) std::fprintf(stderr, "auto_score: kept %s\n", directory.c_str());
  // Comes last because the table and the transcript are read from the directory during scoring. A
  // pattern that could not be written passes here too, so its directory is also removed.
  if (!options.keep) std::filesystem::remove_all(directory);
  return score;
}

// An undefined ratio prints as "-", to keep it apart from a true 0.00; 3 of 4 gives "0.75".
std::string Ratio(int part, int whole) {
  if (whole == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(part) / whole);
  return text;
}

// The field widths are repeated in PrintRow and PrintFamilyMeanRow and must change in all three
// for the columns to stay aligned.
void PrintHeading() {
  std::printf("%-26s %4s %5s %6s %5s %7s %6s %9s %5s %9s %6s %6s %8s %6s\n", "family", "pats", "lines",
              "recall", "vis", "recall5", "rows", "precision", "stars", "left out", "pos|z|", "int|z|",
              "ms/pat", "failed");
}

// A true line and a row are matched one to one, so foundLines serves as numerator of both recall
// and precision: 8 found of 10 true lines with 16 rows give 0.80 and 0.50.
void PrintRow(const std::string& name, const bench::Score& score) {
  const std::string leftOut =
      std::to_string(score.regionsLeftOut) + "/" + std::to_string(score.regionsPlanned);
  const double msPerPattern = score.patterns > 0 ? 1000.0 * score.seconds / score.patterns : 0.0;
  std::printf("%-26s %4d %5d %6s %5d %7s %6d %9s %5d %9s %6s %6s %8.1f %6d\n", name.c_str(), score.patterns,
              score.trueLines, Ratio(score.foundLines, score.trueLines).c_str(), score.visibleLines,
              Ratio(score.foundVisibleLines, score.visibleLines).c_str(), score.reportedLines,
              Ratio(score.foundLines, score.reportedLines).c_str(), score.asteriskRows, leftOut.c_str(),
              Ratio(score.positionsWithinEsds, score.foundLines).c_str(),
              Ratio(score.intensitiesWithinEsds, score.foundLines).c_str(), msPerPattern, score.failedRuns);
}

// The mean over the families of each ratio (over the families where it is defined), so that a
// family of many lines does not outweigh the others as it does in the overall row.
void PrintFamilyMeanRow(const std::vector<bench::Score>& families) {
  struct Mean {
    double sum = 0.0;
    int count = 0;
    // Skips what Ratio would print as "-", so such a family neither lowers the mean nor counts in
    // it. Families with 1 of 2 and 90 of 100 give (0.50 + 0.90) / 2 = 0.70, where pooling gives 91
    // / 102 = 0.89.
    void Add(int part, int whole) {
      if (whole == 0) return;
      sum += static_cast<double>(part) / whole;
      ++count;
    }
    std::string Text() const {
      char text[16];
      std::snprintf(text, sizeof text, "%.2f", count > 0 ? sum / count : 0.0);
      return count > 0 ? text : "-";
    }
  };
  Mean recall, recallVisible, precision, positions, intensities;
  for (const bench::Score& score : families) {
    recall.Add(score.foundLines, score.trueLines);
    recallVisible.Add(score.foundVisibleLines, score.visibleLines);
    precision.Add(score.foundLines, score.reportedLines);
    positions.Add(score.positionsWithinEsds, score.foundLines);
    intensities.Add(score.intensitiesWithinEsds, score.foundLines);
  }
  std::printf("%-26s %4s %5s %6s %5s %7s %6s %9s %5s %9s %6s %6s\n", "mean of families", "", "",
              recall.Text().c_str(), "", recallVisible.Text().c_str(), "", precision.Text().c_str(), "", "",
              positions.Text().c_str(), intensities.Text().c_str());
}

void PrintLegend(const Options& options) {
  std::printf("stepfit --auto");
  for (const std::string& option : options.stepfitOptions) std::printf(" %s", option.c_str());
  // The last seed is included in the run: first seed 1 with 3 seeds prints "1 to 3".
  std::printf(", seeds %d to %d\n", options.firstSeed, options.firstSeed + options.seeds - 1);
  std::printf(
      "recall: true lines with a reported line within 0.5 fwhm (nearest first, one each), of all true lines\n"
      "        (K-alpha-2 and lines too weak to see included); recall5: the same of the lines at least 5 "
      "esds\n"
      "        of the local noise high (vis); rows: rows of VORN.pks; precision: matched rows / rows;\n"
      "stars: rows with asterisks; left out: transcript lines \"left out\" / regions planned;\n"
      "pos|z|, int|z|: matched lines whose |fit - true| / esd < 2; ms/pat: mean wall clock per session;\n"
      "failed: sessions not ending with status 0. overall: every line and row pooled; mean of families:\n"
      "        the mean of each family's ratio.\n\n");
}

// Where the positions that disagree with the truth (|z| of 2 or more) lie: among matched lines
// with a true neighbour they are not resolved from, among the others with an unmatched true
// neighbour near, or among the clear ones.
void PrintPositionDiagnosticRow(const std::string& name, const bench::Score& score) {
  // Unresolved and hidden lines do not overlap, so clear is what remains: 50 found with 10
  // unresolved and 5 hidden leave 35. These three columns add up to the first; the blend column
  // judges some of the unresolved again and is not part of the sum.
  const int clearLines = score.foundLines - score.unresolvedLines - score.hiddenNeighbourLines;
  const int clearWithin =
      score.positionsWithinEsds - score.unresolvedWithinEsds - score.hiddenNeighbourWithinEsds;
  // The scores count agreeing lines but the table shows disagreeing ones: 7 within of 10 lines
  // prints "3/10".
  const auto cell = [](int within, int lines) {
    return std::to_string(lines - within) + "/" + std::to_string(lines);
  };
  std::printf("%-26s %11s %11s %11s %11s %11s\n", name.c_str(),
              cell(score.positionsWithinEsds, score.foundLines).c_str(),
              cell(score.unresolvedWithinEsds, score.unresolvedLines).c_str(),
              cell(score.hiddenNeighbourWithinEsds, score.hiddenNeighbourLines).c_str(),
              cell(clearWithin, clearLines).c_str(),
              cell(score.blendGroupWithinEsds, score.blendGroupLines).c_str());
}

// The share of matched positions within the esds when the lines that stand alone for a blend
// group are judged against the group's centroid instead of their own true position.
double PositionShareWithBlendCentroids(const bench::Score& score) {
  if (score.foundLines == 0) return 0.0;
  // Exchanges the verdicts on the blend lines: those within their esds of their own true position
  // go out, those within them of the centroid come in. With 80 within, 4 of them by own position,
  // and 9 by centroid, 100 found lines give 85 / 100 = 0.85.
  const int within = score.positionsWithinEsds - score.blendGroupOwnWithinEsds + score.blendGroupWithinEsds;
  return static_cast<double>(within) / score.foundLines;
}

// names[k] belongs to families[k]: RunBenchmark adds one score per name, in the order of the
// names.
void PrintPositionDiagnostics(const std::vector<std::string>& names,
                              const std::vector<bench::Score>& families, const bench::Score& overall) {
  std::printf(
      "\npositions with |z| >= 2 / matched lines: all; with a true line within %.1f fwhm (unresolved);\n"
      "else with an unmatched true line within %.1f fwhm (hidden); else clear; blend: the unresolved\n"
      "that alone stand for their group of true lines chained closer than %.1f fwhm, against its\n"
      "intensity-weighted centroid\n",
      bench::kUnresolvedFwhm, bench::kHiddenNeighbourFwhm, bench::kBlendGroupFwhm);
  std::printf("%-26s %11s %11s %11s %11s %11s\n", "family", "all", "unresolved", "hidden", "clear", "blend");
  for (std::size_t k = 0; k < families.size(); ++k) PrintPositionDiagnosticRow(names[k], families[k]);
  PrintPositionDiagnosticRow("overall", overall);
  std::printf("pos|z| < 2 overall with the blend lines judged against their centroids: %.3f\n",
              PositionShareWithBlendCentroids(overall));
}

// Names from the command line keep their order, and a name given twice is run and pooled twice.
std::vector<std::string> FamiliesToRun(const Options& options) {
  if (!options.families.empty()) return options.families;
  std::vector<std::string> names;
  for (const bench::FamilyInfo& family : bench::SyntheticFamilies()) names.push_back(family.name);
  return names;
}

// Scores are pooled in two steps, patterns into their family and families into the overall score.
// Sessions run one after another, since RunAutoSession waits for its child, so they do not compete
// with each other for time.
int RunBenchmark(const Options& options) {
  PrintLegend(options);
  PrintHeading();
  bench::Score overall;
  std::vector<bench::Score> families;
  const std::vector<std::string> names = FamiliesToRun(options);
  for (const std::string& family : names) {
    bench::Score familyScore;
    for (int seed = options.firstSeed; seed < options.firstSeed + options.seeds; ++seed) {
      const bench::Score score = FitAndScore(options, *bench::GeneratePattern(family, seed));
      // Indented and printed as soon as the pattern is scored, so these rows stand above the row
      // of their family.
      if (options.perPattern) PrintRow("  " + family + " #" + std::to_string(seed), score);
      familyScore.Add(score);
    }
    PrintRow(family, familyScore);
    // Shows each family as it finishes even when the output goes to a pipe or file, where stdio
    // would otherwise hold the rows back.
    std::fflush(stdout);
    overall.Add(familyScore);
    families.push_back(familyScore);
  }
  PrintRow("overall", overall);
  PrintFamilyMeanRow(families);
  std::printf("slowest session: %.1f ms\n", 1000.0 * overall.slowestSeconds);
  PrintPositionDiagnostics(names, families, overall);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // Help is tested before the error, so "--help --bogus" prints the usage and returns 0. In
  // "--bogus --help" reading stops at the first option, help is never set, and the run ends with
  // kExitUsage.
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "auto_score: %s\n\n%s", options.error.c_str(), kUsage);
    return kExitUsage;
  }
  // Comes after the error test, so --list together with an unknown family name is refused rather
  // than answered.
  if (options.list) {
    for (const bench::FamilyInfo& family : bench::SyntheticFamilies()) {
      std::printf("%-22s %s\n", family.name.c_str(), family.description.c_str());
    }
    return 0;
  }
  return RunBenchmark(options);
}
