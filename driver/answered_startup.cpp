/*
 * Turns the answers collected from the command line into the state a run starts from: the loaded
 * pattern, the run options and the asymmetry settings. The function at the end of the file drives
 * the helpers above it in a fixed order, because the esd check needs the final file type and the
 * fwhm check needs the step of the loaded pattern. The checks throw OptionRefused, so the options
 * and settings are filled, and the two console lines written, only once both have passed.
 */
#include "driver/answered_startup.h"

#include <array>
#include <cstdio>
#include <string>

#include "input/pattern_file.h"

namespace driver {
namespace {

using input::PatternFileType;

// Only a request to use esds can be refused; the other choices pass for every type. The type must
// already be settled, since FromContent would slip through the comparison.
void CheckEsdsPossible(PatternFileType type, input::EsdChoice esds) {
  if (esds != input::EsdChoice::Use) return;
  if (type == PatternFileType::Type3 || type == PatternFileType::Type4) {
    throw OptionRefused{std::string("--esds: a file of ") + input::PatternFileTypeName(type) +
                        " holds no esds"};
  }
}

// A fwhm of 0 means none was given, and a pattern of fewer than two points has no step to compare
// with, so both pass. The arrays count from 1, so the step is the distance between points 1 and 2.
// With a step of 0.02 degrees and a limit of two steps, 0.03 is refused and 0.05 passes.
void CheckStartingFwhm(float startingFwhmDeg, const input::PatternStore& pattern) {
  if (startingFwhmDeg == 0.0f || pattern.pointCount < 2) return;
  const float stepDeg = pattern.twoThetaDeg[2] - pattern.twoThetaDeg[1];
  if (startingFwhmDeg >= kMinFwhmSteps * stepDeg) return;
  std::array<char, 160> text{};
  std::snprintf(text.data(), text.size(),
                "--fwhm %g: a starting fwhm spans at least two steps of the pattern (%g degrees)",
                static_cast<double>(startingFwhmDeg), static_cast<double>(kMinFwhmSteps * stepDeg));
  throw OptionRefused{text.data()};
}

void FillRunOptions(const StartupAnswers& answers, input::RunOptions& options) {
  options.peakTableWanted = answers.peakTable ? 1 : 0;
  // Set also without the peak table: the CSV table gives d-spacings too.
  options.wavelength = answers.wavelength;
  options.zeroPointDeg = answers.zeroPointDeg;
  options.steppingOption = answers.stepping ? 1 : 0;
  options.startingFwhmDeg = answers.startingFwhmDeg;
}

// The reset comes first, so that without --asymmetry nothing from earlier settings survives and
// the sizes and the refinement switch in the answers have no effect.
void FillAsymmetry(const StartupAnswers& answers, AsymmetrySettings& asymmetry) {
  asymmetry = AsymmetrySettings{};
  if (!answers.asymmetry) return;
  asymmetry.asymmetryWanted = 1;
  asymmetry.sampleHalfSizeMm = answers.sampleHalfSizeMm;
  asymmetry.detectorHalfSizeMm = answers.detectorHalfSizeMm;
  asymmetry.distanceMm = answers.distanceMm;
  asymmetry.sampleSizeRefinement = answers.refineSampleSize ? 1 : 0;
}

void ReportPattern(records::Console& console, const StartupAnswers& answers, PatternFileType type,
                   const input::PatternStore& pattern) {
  std::array<char, 512> text{};
  // The last point is at index pointCount, not pointCount - 1; an empty pattern is reported as 0
  // to 0 degrees instead of reading the arrays.
  const int last = pattern.pointCount;
  std::snprintf(text.data(), text.size(), "Pattern %s (%s, %s): %d points, %g to %g degrees",
                answers.patternFile.c_str(), input::PatternFileTypeName(type),
                pattern.esdsPresent == 1 ? "with esds" : "without esds", last,
                last > 0 ? static_cast<double>(pattern.twoThetaDeg[1]) : 0.0,
                last > 0 ? static_cast<double>(pattern.twoThetaDeg[last]) : 0.0);
  console.Message(text.data());
}

void ReportChoices(records::Console& console, const StartupAnswers& answers) {
  std::array<char, 64> fwhm{};
  if (answers.startingFwhmDeg > 0.0f) {
    std::snprintf(fwhm.data(), fwhm.size(), "%g degrees", static_cast<double>(answers.startingFwhmDeg));
  } else {
    std::snprintf(fwhm.data(), fwhm.size(), "measured");
  }
  std::array<char, 128> asymmetry{};
  if (answers.asymmetry) {
    std::snprintf(asymmetry.data(), asymmetry.size(), "asymmetry %g,%g,%g mm%s",
                  static_cast<double>(answers.sampleHalfSizeMm),
                  static_cast<double>(answers.detectorHalfSizeMm), static_cast<double>(answers.distanceMm),
                  answers.refineSampleSize ? " (sample refined)" : "");
  } else {
    std::snprintf(asymmetry.data(), asymmetry.size(), "no asymmetry");
  }
  std::array<char, 384> text{};
  std::snprintf(
      text.data(), text.size(), "Wavelength %g A, zero point %g degrees, starting fwhm %s, %s, %s, %s",
      static_cast<double>(answers.wavelength), static_cast<double>(answers.zeroPointDeg), fwhm.data(),
      asymmetry.data(), answers.stepping ? "10-degree windows" : "the whole pattern at once",
      answers.peakTable ? "peak table VORN.pks" : "no peak table");
  console.Message(text.data());
}

}  // namespace

void StartFromAnswers(records::Console& console, const StartupAnswers& answers, input::PatternStore& pattern,
                      input::RunOptions& options, input::ReaderState& readers, AsymmetrySettings& asymmetry) {
  PatternFileType type = answers.type;
  // Settled before the esd check, which judges the actual type; the same type then goes to the
  // reader and into the report.
  if (type == PatternFileType::FromContent) type = input::FindPatternFileType(answers.patternFile);
  CheckEsdsPossible(type, answers.esds);
  input::LoadPatternFile(console, answers.patternFile, type, answers.esds, pattern, readers);
  // A refusal here comes after the load, so the pattern may already be filled while options and
  // asymmetry are still untouched.
  CheckStartingFwhm(answers.startingFwhmDeg, pattern);
  FillRunOptions(answers, options);
  FillAsymmetry(answers, asymmetry);
  ReportPattern(console, answers, type, pattern);
  ReportChoices(console, answers);
}

}  // namespace driver
