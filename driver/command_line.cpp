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
  char* end = nullptr;
  const float value = std::strtof(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || !(value > 0.0f)) return 0.0f;
  return value;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--refine") {
      line.refineOnly = true;
    } else if (arg == "--help" || arg == "-h") {
      line.showHelp = true;
    } else if (arg == "--version") {
      line.showVersion = true;
    } else if (arg == "--auto") {
      line.autoSession = true;
    } else if (arg == "--threshold") {
      line.peakThresholdEsds = hasValue ? PositiveNumber(argv[++i]) : 0.0f;
      if (line.peakThresholdEsds == 0.0f) {
        line.error = "--threshold needs a positive number of esds";
        return line;
      }
    } else if (arg == "--ka2") {
      line.ka2.wanted = true;
      if (hasValue && !std::string_view(argv[i + 1]).starts_with("-")) {
        line.error = ParseKa2Value(argv[++i], line.ka2);
        if (!line.error.empty()) return line;
      }
    } else if (arg == "--cursor" || arg == "--screen" || arg == "--record") {
      if (!hasValue) {
        line.error = std::string(arg) + " needs a value";
        return line;
      }
      std::string& field = arg == "--cursor"   ? line.devices.cursorFile
                           : arg == "--screen" ? line.devices.screenDevice
                                               : line.devices.recordFile;
      field = argv[++i];
    } else if (!arg.starts_with("-")) {
      line.refineDirectories.emplace_back(arg);
    } else {
      line.error = "unknown option " + std::string(arg);
      return line;
    }
  }
  if (!line.refineDirectories.empty() && !line.refineOnly) {
    line.error = "a directory (" + line.refineDirectories.front() + ") is only taken with --refine";
  }
  if (line.peakThresholdEsds > 0.0f && !line.autoSession) line.error = "--threshold is an option of --auto";
  if (line.autoSession && line.refineOnly) line.error = "--auto and --refine cannot be given together";
  if (line.ka2.wanted && line.refineOnly)
    line.error = "--ka2 is not taken with --refine: the job file carries the doublet";
  return line;
}

const char* UsageText() {
  return "usage: stepfit [--refine [DIR ...]] [--cursor FILE] [--screen DEVICE] [--record FILE]\n"
         "       stepfit --auto [--threshold ESDS] [--screen DEVICE]\n"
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
         "                    L2 (angstrom; lambda1 is the dialogue's wavelength) with R\n"
         "                    times its intensity; alone: 1.544414/1.540593 and 0.5\n"
         "  --help            show this text\n"
         "  --version         show the version\n";
}

const char* VersionText() { return "stepfit " STEPFIT_VERSION "\n"; }

}  // namespace driver
