/*
 * Turns the argument list into one CommandLine in two stages: a loop takes the arguments in order,
 * and checks after it judge combinations that can be known only once the whole line has been read.
 * Failure is reported through line.error rather than by an exception, so a caller has to look
 * there before it uses the other fields. An argument the loop cannot use ends the parse at once
 * and leaves later options at their defaults. The help and version texts are kept here as well, as
 * string literals.
 */
#include "driver/command_line.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#ifndef STEPFIT_VERSION
#error "STEPFIT_VERSION must give the project version"
#endif

namespace driver {
namespace {

// A positive, finite number written whole, or 0 when the text is not one.
float PositiveNumber(const char* text) {
  // The tests refuse text without a number, trailing characters, overflow to infinity, NaN and
  // anything not above zero: "4" gives 4, while "4x", "-3", "inf" and "1e50" give 0. Zero can
  // stand for failure because neither caller accepts it as a value.
  char* end = nullptr;
  const float value = std::strtof(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || !(value > 0.0f)) return 0.0f;
  return value;
}

// With --auto, the names on the line are the pattern FILE, or the FILEs of a series.
void TakePatternFile(CommandLine& line) {
  // Two or more names make a series. The list is emptied in both cases, because a name left in it
  // is later reported as a directory given without --refine.
  if (line.refineDirectories.size() > 1) {
    line.seriesFiles = line.refineDirectories;
    line.startup.patternFile = line.refineDirectories.front();  // the start-up options need a FILE
    line.refineDirectories.clear();
    if (line.outputs.directory.empty()) line.error = "a series of patterns needs --out DIR";
    return;
  }
  // With no name at all patternFile stays empty, which is how the dialogue is asked for.
  if (line.refineDirectories.empty()) return;
  line.startup.patternFile = line.refineDirectories.front();
  line.refineDirectories.clear();
}

// The start-up options answer the questions for FILE; the output options belong to a session.
void CheckAutoOptions(CommandLine& line) {
  // An earlier message, such as a series without --out, is kept, since it names the first thing to
  // put right.
  if (!line.error.empty()) return;
  const std::string& option = line.startup.firstOptionGiven;
  // The stored option name is quoted, so the message shows what was typed. For a series
  // patternFile holds the first name, so these options pass here for several patterns as they do
  // for one.
  if (!option.empty() && !line.autoSession)
    line.error = option + " is an option of --auto FILE";
  else if (!option.empty() && line.startup.patternFile.empty())
    line.error = option + " needs the pattern FILE";
  else if (line.startup.refineSampleSize && !line.startup.asymmetry) {
    line.error = "--refine-sample-size needs --asymmetry S,H,L";
  }
  const OutputOptions& outputs = line.outputs;
  // Output options are accepted with or without --auto, as both are sessions; only a refinement
  // run excludes them.
  const bool anyOutput = !outputs.directory.empty() || !outputs.csvFile.empty() || !outputs.plotFile.empty();
  if (line.error.empty() && anyOutput && line.refineOnly)
    line.error = "--out, --csv and --plot are not options of --refine";
}

}  // namespace

// Starts at index 1 because argv[0] is the program's name. Branches that take a value move i past
// it, so the loop's own increment lands on the next option.
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--refine") {
      line.refineOnly = true;
    } else if (arg == "--help" || arg == "-h") {
      // Parsing goes on after --help and --version, so one command line can set these flags and
      // still end with an error, as "--help --jobs 0" does.
      line.showHelp = true;
    } else if (arg == "--version") {
      line.showVersion = true;
    } else if (arg == "--auto") {
      line.autoSession = true;
    } else if (arg == "--sequential") {
      line.sequential = true;
    } else if (arg == "--jobs") {
      // The count is read as a float and cut to a whole number: "2.7" gives 2, while "0.5" gives 0
      // and is refused below. A missing value also becomes 0 and gets the same message.
      line.jobs = hasValue ? static_cast<int>(PositiveNumber(argv[++i])) : 0;
      if (line.jobs < 1) {
        line.error = "--jobs needs a positive number of workers";
        return line;
      }
    } else if (arg == "--threshold") {
      line.peakThresholdEsds = hasValue ? PositiveNumber(argv[++i]) : 0.0f;
      // The exact comparison with zero works because PositiveNumber returns precisely 0 for
      // refused text. A stored threshold of 0 therefore means only that the option was not given.
      if (line.peakThresholdEsds == 0.0f) {
        line.error = "--threshold needs a positive number of esds";
        return line;
      }
    } else if (arg == "--ka2") {
      line.ka2.wanted = true;
      // The value is optional, so the next argument is looked at before it is consumed. In "--ka2
      // --auto" the second word does not begin like a number, and it is left for the next turn of
      // the loop.
      if (hasValue && IsKa2Value(argv[i + 1])) {
        line.error = ParseKa2Value(argv[++i], line.ka2);
        // An empty string from ParseKa2Value means success, so the flag follows directly from the
        // message. It marks errors that are shown as one line without the usage text.
        line.errorIsRefusedValue = !line.error.empty();
        if (!line.error.empty()) return line;
      }
    } else if (arg == "--cursor" || arg == "--screen" || arg == "--record") {
      if (!hasValue) {
        line.error = std::string(arg) + " needs a value";
        return line;
      }
      // One branch serves the three options by binding a reference to the field that belongs to
      // the name. A name added to the condition above needs its own arm here, or its value lands
      // in recordFile.
      std::string& field = arg == "--cursor"   ? line.devices.cursorFile
                           : arg == "--screen" ? line.devices.screenDevice
                                               : line.devices.recordFile;
      // The next argument is taken as it stands, even when it begins with a dash.
      field = argv[++i];
    } else if (!arg.starts_with("-")) {
      // Whether a bare name is a directory or a pattern is not known yet, because --auto or
      // --refine may still follow it. All names are collected here and sorted out after the loop.
      line.refineDirectories.emplace_back(arg);
    } else if (const OptionTaken taken =
                   TakeAutoOption(argc, argv, i, line.startup, line.outputs, line.error);
               taken != OptionTaken::NotThisKind) {
      // TakeAutoOption has already written the message into line.error and, for an option it took,
      // moved i past the value. Only a refusal needs more work here.
      if (taken == OptionTaken::Refused) {
        line.errorIsRefusedValue = true;
        return line;
      }
    } else {
      line.error = "unknown option " + std::string(arg);
      return line;
    }
  }
  // Must run before the checks below, which read patternFile, seriesFiles and what remains in
  // refineDirectories. With --refine the names stay directories.
  if (line.autoSession && !line.refineOnly) TakePatternFile(line);
  CheckAutoOptions(line);
  // TakePatternFile has emptied the list for an --auto session, so a name still here without
  // --refine was given without --auto too.
  if (line.error.empty() && !line.refineDirectories.empty() && !line.refineOnly) {
    line.error = "a directory (" + line.refineDirectories.front() + ") is only taken with --refine";
  }
  if (line.peakThresholdEsds > 0.0f && !line.autoSession) line.error = "--threshold is an option of --auto";
  // seriesFiles is filled only by --auto with at least two names, so "--auto A --sequential" is
  // refused as well. A jobs count above 0 likewise means that --jobs was given.
  if (line.sequential && line.seriesFiles.empty() && line.error.empty())
    line.error = "--sequential is an option of a series (--auto FILE FILE ...)";
  if (line.sequential && line.jobs > 0 && line.error.empty())
    line.error = "--sequential fits one pattern after the other: it takes no --jobs";
  if (line.jobs > 0 && line.seriesFiles.empty() && line.error.empty())
    line.error = "--jobs is an option of a series (--auto FILE FILE ...)";
  // This check and the next replace any earlier message, because the clash of modes is the real
  // cause. For "--auto --refine --zero 0.1 DIR" the name was never taken as a pattern, and the
  // complaint about a missing FILE would mislead. When --ka2 is present too, its message is the
  // one that remains.
  if (line.autoSession && line.refineOnly) line.error = "--auto and --refine cannot be given together";
  if (line.ka2.wanted && line.refineOnly)
    line.error = "--ka2 is not taken with --refine: the job file carries the doublet";
  return line;
}

// The adjacent literals join into one string that lives as long as the program, so the caller must
// not free it. Limits and defaults are written out by hand: the wavelength range 0.1 to 5 and
// default 1.5406 repeat constants of auto_options.h and have to be changed together with them.
const char* UsageText() {
  return "usage: stepfit [--refine [DIR ...]] [--cursor FILE] [--screen DEVICE] [--record FILE]\n"
         "       stepfit --auto [--threshold ESDS] [--screen DEVICE]\n"
         "       stepfit --auto [START-UP OPTIONS] [--out DIR] [--csv FILE] [--plot FILE] PATTERN\n"
         "       stepfit --auto [START-UP OPTIONS] --out DIR [--jobs N | --sequential]\n"
         "              [--csv FILE] [--plot FILE] PATTERN...\n"
         "       stepfit --ka2 [L2[,R]] [--auto] ...\n"
         "\n"
         "Interactive peak fitting of step-scan powder-diffraction patterns.\n"
         "Replies are read from standard input; the pattern is shown in a graphics window.\n"
         "\n"
         "  --refine          run one refinement on the job file VORN.INP;1 of the working\n"
         "                    directory, write VORN.PRM;1 and VORN.LST;1, and exit\n"
         "  --refine DIR ...  refine the job of each DIR in turn, one summary line per\n"
         "                    directory; exit status 0 only when every job was refined\n"
         "  --cursor FILE     take every cursor read from the next line of FILE, \"x y key\"\n"
         "                    (world coordinates; mouse buttons are A, D and X)\n"
         "  --screen DEVICE   plot device for screen passes, e.g. /null or screens.png/png\n"
         "                    (default: the window; /null with --cursor or --auto)\n"
         "  --record FILE     append every cursor read made in the window to FILE\n"
         "  --auto            after the start-up questions, find the peaks, choose the regions\n"
         "                    and fit them all; no window opens, but with --screen each\n"
         "                    fitted region is drawn in one screen pass\n"
         "  --threshold ESDS  with --auto: a peak must stand ESDS esds of its smoothed second\n"
         "                    derivative out of the noise (default 5)\n"
         "  --ka2 [L2[,R]]    every line has a K-alpha-2 companion at the second wavelength\n"
         "                    L2 (angstrom; lambda1 is the wavelength of the start-up) with\n"
         "                    R times its intensity; alone: 1.544414/1.540593 and 0.5\n"
         "\n"
         "With --auto PATTERN nothing is asked: PATTERN (input type 1 to 4, or a text pattern of\n"
         "two or three columns, .xy .xye .csv .dat) is read and fitted with these answers:\n"
         "  --type T          1, 2, 3, 4 or text (default: found from the file's content)\n"
         "  --wavelength A    in angstrom, 0.1 to 5 (default 1.5406, Cu K-alpha-1)\n"
         "  --zero DEG        zero point subtracted from the positions (default 0)\n"
         "  --fwhm DEG        starting fwhm, two steps to 5 degrees (default: measured)\n"
         "  --asymmetry S,H,L sample half-size, detector half-size, sample-to-detector\n"
         "                    distance in mm (default: no asymmetry correction)\n"
         "  --refine-sample-size  refine the sample half-size (needs --asymmetry)\n"
         "  --esds, --no-esds use the esds of the file, or none (default: type 1 yes, as the\n"
         "                    dialogue; sqrt(counts) for a two-column text pattern)\n"
         "  --pks, --no-pks   keep the peak table VORN.pks (default: yes)\n"
         "  --stepping        fit the pattern in 10-degree windows\n"
         "Numbers take a point as the decimal mark (1.5406, 1.5406e0); a value no scan can\n"
         "have is refused with status 64. Without PATTERN, --auto asks the start-up questions.\n"
         "With several PATTERNs each is fitted on its own into DIR/NAME (NAME: its file name),\n"
         "one line per pattern; --jobs N fits N at a time (default: every core available);\n"
         "--csv FILE then holds every line of every pattern, --plot FILE draws each line's\n"
         "two-theta and intensity against the pattern's place. Status 2 when any failed.\n"
         "--sequential fits them in turn, each from the accepted lines of the one before; the\n"
         "table then follows each line through the series (its column line_id).\n"
         "\n"
         "Outputs of a session (with or without --auto):\n"
         "  --out DIR         write the run's files in DIR (created when missing)\n"
         "  --csv FILE        every accepted line as a CSV table (full precision, RFC 4180)\n"
         "  --plot FILE       a picture of the whole pattern and its fits (.png .pdf .svg .ps)\n"
         "FILE names are taken from the starting directory.\n"
         "\n"
         "  --help            show this text\n"
         "  --version         show the version\n"
         "\n"
         "Cursor keys, in the window (move the pointer, press a key; the mouse buttons are the keys\n"
         "A, D and X: left, middle, right):\n"
         "  left edge of a region   any key marks it; E ends the program\n"
         "  right edge of a region  any key marks it; X (the right button) zooms in on the part\n"
         "                          between the edges and asks for both again\n"
         "  peaks, an added line    any key at the top of each peak\n"
         "\n"
         "Typed numbers are read from fixed columns: 1-10 for the wavelength, the zero point and the\n"
         "fwhm; 1-8, 9-16 and 17-24 for the three asymmetry sizes. A number typed without a decimal\n"
         "point takes its field's implied decimals: the wavelength, zero point and fwhm have six, so\n"
         "2 is read as 0.000002 (type 2.0). A comma is not a decimal mark: it is an input error.\n"
         "\n"
         "Files in the working directory:\n"
         "  VORN.out;1  results of every run: the GOF, and VALUE, SIGMA (esd) and DELTA/SIGMA of\n"
         "              LOW BG (background at the region's first two-theta), HI BG (background at\n"
         "              the first two-theta + 1 degree), FWHM, ETA, INT. k and POS. k (integrated\n"
         "              intensity and position of peak k) and SAM (sample half-size, refined)\n"
         "  VORN.pks    peak table, when asked for: per peak 2-theta (less the zero point) and its\n"
         "              sigma, d (wavelength / (2 sin theta)), q = 1/d^2, I (integrated intensity)\n"
         "              and sigma(I), and the region's fwhm\n"
         "  VORN.INP;1  job file of the last run; edit it and refine it again with --refine\n"
         "  VORN.PRM;1  refined values, shifts and esds, GOF and calculated profile of the last run\n"
         "  VORN.LST;1  two-theta and observed intensity of every fitted point of the last run\n";
}

// The macro is pasted between two literals, so the build has to define it as a quoted string; a
// bare number would not compile.
const char* VersionText() { return "stepfit " STEPFIT_VERSION "\n"; }

}  // namespace driver
