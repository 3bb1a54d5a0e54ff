// The options that answer the start-up questions on the command line (stepfit --auto [OPTIONS]
// FILE), and the options that say where the results of a run go (--out, --csv, --plot).
//
// Numbers are read in free format (1.5406, 1.5406e0); a comma as the decimal mark is refused. A
// value that no diffraction scan can have is refused here, before anything is read, with one line
// that names the option; the starting fwhm is checked against the pattern's step once it is read.
#pragma once

#include <string>

#include "input/pattern_file.h"

namespace driver {

// Cu K-alpha-1, the wavelength of most laboratory scans, in angstrom.
inline constexpr float kDefaultWavelength = 1.5406f;
inline constexpr float kMinWavelength = 0.1f;
inline constexpr float kMaxWavelength = 5.0f;
inline constexpr float kMaxStartingFwhmDeg = 5.0f;
// A starting fwhm must span at least this many steps of the pattern.
inline constexpr float kMinFwhmSteps = 2.0f;
// The job file holds the detector half-size and the distance in F6.1 fields.
inline constexpr float kMaxJobSizeMm = 9999.9f;

// The start-up answers taken from the command line instead of the dialogue.
struct StartupAnswers {
  std::string patternFile;  // FILE; empty: the dialogue asks on standard input
  input::PatternFileType type = input::PatternFileType::FromContent;
  input::EsdChoice esds = input::EsdChoice::AsTheFileHas;
  bool peakTable = true;
  float wavelength = kDefaultWavelength;  // angstrom
  float zeroPointDeg = 0.0f;
  bool stepping = false;
  float startingFwhmDeg = 0.0f;  // 0: measured from the pattern
  bool asymmetry = false;
  float sampleHalfSizeMm = 0.0f;
  float detectorHalfSizeMm = 0.0f;
  float distanceMm = 0.0f;
  bool refineSampleSize = false;
  std::string firstOptionGiven;  // the first start-up option on the command line; empty: none
};

// Where the results of a run go; empty strings mean "not given".
struct OutputOptions {
  std::string directory;  // --out DIR: the run's files are written in DIR
  std::string csvFile;    // --csv FILE: the accepted lines as a CSV table
  std::string plotFile;   // --plot FILE: a picture of the whole pattern and its fits
};

// A start-up option whose value the pattern that was read rules out (a starting fwhm below two
// of its steps, esds asked of a type that has none); the program ends with the usage status.
struct OptionRefused {
  std::string message;  // one line naming the option, without "stepfit: "
};

enum class OptionTaken { NotThisKind, Taken, Refused };

// Takes argv[i], and its value from argv[i + 1] (i is moved past it), when it is a start-up or an
// output option. Refused: error holds the one line that says why.
OptionTaken TakeAutoOption(int argc, char** argv, int& i, StartupAnswers& answers, OutputOptions& outputs,
                           std::string& error);

// The device name the plotting library writes the picture of --plot FILE with: FILE and the
// device type of its extension (.png, .pdf, .svg, .ps); empty for another extension.
std::string PictureDevice(const std::string& fileName);

}  // namespace driver
