/*
 * Recognises one command line option at a time and stores its value in the start-up answers or the
 * output options. TakeAutoOption tries the switches first, then fetches the value of a value
 * option and offers it to the start-up readers and after them to the output options. Each reader
 * returns a Refusal, which is empty when the value was accepted and otherwise holds the message
 * for the user. The index into argv is shared with the caller: it is left on the last argument
 * used, so the caller still has to step past it.
 */
#include "driver/auto_options.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace driver {
namespace {

using Refusal = std::optional<std::string>;

std::string Quoted(std::string_view option, std::string_view value) {
  return std::string(option) + " " + std::string(value);
}

// A finite number written whole in free format; a comma in it is refused as a decimal mark.
Refusal ReadNumber(std::string_view option, std::string_view text, double& value) {
  // Tested before the conversion, so that 1,5406 gets the hint about the decimal mark and is not
  // left to strtod.
  if (text.find(',') != std::string_view::npos) {
    return Quoted(option, text) + ": use a point as the decimal mark (1.5406, not 1,5406)";
  }
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  // An empty text needs its own test, because there the end pointer equals both the start and the
  // end of the copy. The pointer comparison refuses trailing characters as in 1.5x, and isfinite
  // refuses inf, nan and overflow such as 1e999.
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value)) {
    return Quoted(option, text) + ": not a number";
  }
  return std::nullopt;
}

Refusal ReadWavelength(std::string_view text, StartupAnswers& answers) {
  double value = 0.0;
  if (Refusal refusal = ReadNumber("--wavelength", text, value)) return refusal;
  // Both limits are themselves allowed, and the comparison is made in double, before the value is
  // narrowed to float.
  if (!(value >= kMinWavelength && value <= kMaxWavelength)) {
    return Quoted("--wavelength", text) + ": a wavelength lies between 0.1 and 5 angstrom";
  }
  answers.wavelength = static_cast<float>(value);
  return std::nullopt;
}

Refusal ReadZeroPoint(std::string_view text, StartupAnswers& answers) {
  double value = 0.0;
  if (Refusal refusal = ReadNumber("--zero", text, value)) return refusal;
  answers.zeroPointDeg = static_cast<float>(value);
  return std::nullopt;
}

Refusal ReadFwhm(std::string_view text, StartupAnswers& answers) {
  double value = 0.0;
  if (Refusal refusal = ReadNumber("--fwhm", text, value)) return refusal;
  // Zero is refused because a starting fwhm of 0 stands for none given. Whether the value is wide
  // enough for the pattern's step can only be checked later, once the pattern is loaded.
  if (!(value > 0.0 && value <= kMaxStartingFwhmDeg)) {
    return Quoted("--fwhm", text) + ": a starting fwhm lies above 0 and at most 5 degrees";
  }
  answers.startingFwhmDeg = static_cast<float>(value);
  return std::nullopt;
}

// S,H,L: three sizes in mm, none negative; the detector half-size and the distance must fit the job.
Refusal ReadAsymmetry(std::string_view text, StartupAnswers& answers) {
  constexpr std::string_view kOption = "--asymmetry";
  double sizesMm[3] = {};
  std::string_view rest = text;
  for (int k = 0; k < 3; ++k) {
    const std::size_t comma = rest.find(',');
    // A comma must follow the first two sizes and must not follow the third. So 1,2 fails at k =
    // 1, where no comma is left, and 1,2,3,4 fails at k = 2, where one still is.
    if ((k < 2) != (comma != std::string_view::npos)) {
      return Quoted(kOption, text) +
             ": give three sizes in mm, S,H,L (sample half-size, detector half-size, "
             "distance), with points as decimal marks";
    }
    // For the last size comma is npos, and substr then takes all of the rest. An empty piece, as
    // in 5,,200, is refused as not a number.
    if (Refusal refusal = ReadNumber(kOption, rest.substr(0, comma), sizesMm[k])) return refusal;
    if (sizesMm[k] < 0.0) return Quoted(kOption, text) + ": a size cannot be negative";
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  if (sizesMm[1] > kMaxJobSizeMm || sizesMm[2] > kMaxJobSizeMm) {
    return Quoted(kOption, text) + ": the detector half-size and the distance lie below 9999.9 mm";
  }
  // Stored only after all three sizes have passed, so a refused text leaves the answers as they
  // were.
  answers.asymmetry = true;
  answers.sampleHalfSizeMm = static_cast<float>(sizesMm[0]);
  answers.detectorHalfSizeMm = static_cast<float>(sizesMm[1]);
  answers.distanceMm = static_cast<float>(sizesMm[2]);
  return std::nullopt;
}

Refusal ReadType(std::string_view text, StartupAnswers& answers) {
  using input::PatternFileType;
  if (text == "1")
    answers.type = PatternFileType::Type1;
  else if (text == "2")
    answers.type = PatternFileType::Type2;
  else if (text == "3")
    answers.type = PatternFileType::Type3;
  else if (text == "4")
    answers.type = PatternFileType::Type4;
  else if (text == "text")
    answers.type = PatternFileType::Text;
  else
    return Quoted("--type", text) + ": the type is 1, 2, 3, 4 or text";
  return std::nullopt;
}

Refusal ReadPlotFile(std::string_view text, OutputOptions& outputs) {
  // Stored before the check, so a refused name stays in outputs. An empty name is refused here
  // too, as it has no known ending.
  outputs.plotFile = std::string(text);
  if (PictureDevice(outputs.plotFile).empty()) {
    return Quoted("--plot", text) + ": the picture's name ends in .png, .pdf, .svg or .ps";
  }
  return std::nullopt;
}

// The start-up switches (no value); false when the argument is none of them.
bool TakeSwitch(std::string_view arg, StartupAnswers& answers) {
  // Opposite switches write the same field, so of --esds and --no-esds the later one on the
  // command line wins.
  if (arg == "--refine-sample-size")
    answers.refineSampleSize = true;
  else if (arg == "--esds")
    answers.esds = input::EsdChoice::Use;
  else if (arg == "--no-esds")
    answers.esds = input::EsdChoice::Ignore;
  else if (arg == "--pks")
    answers.peakTable = true;
  else if (arg == "--no-pks")
    answers.peakTable = false;
  else if (arg == "--stepping")
    answers.stepping = true;
  else
    return false;
  return true;
}

// The start-up options with a value; nullopt when the argument is none of them.
std::optional<Refusal> TakeStartupValue(std::string_view arg, std::string_view value,
                                        StartupAnswers& answers) {
  // Two levels of optional: the outer one is empty when the option is not known here, the inner
  // one when its value was accepted. Returning a reader's result always fills the outer level.
  if (arg == "--wavelength") return ReadWavelength(value, answers);
  if (arg == "--zero") return ReadZeroPoint(value, answers);
  if (arg == "--fwhm") return ReadFwhm(value, answers);
  if (arg == "--asymmetry") return ReadAsymmetry(value, answers);
  if (arg == "--type") return ReadType(value, answers);
  return std::nullopt;
}

// The output options; nullopt when the argument is none of them.
std::optional<Refusal> TakeOutputValue(std::string_view arg, std::string_view value, OutputOptions& outputs) {
  if (arg == "--out")
    outputs.directory = std::string(value);
  else if (arg == "--csv")
    outputs.csvFile = std::string(value);
  else if (arg == "--plot")
    return ReadPlotFile(value, outputs);
  else
    return std::nullopt;
  // Reached by --out and --csv only; --plot has returned with its own check.
  if (value.empty()) return std::string(arg) + " needs a name";
  // An accepted option, with the outer level filled and the inner empty; nullopt here would mean
  // that the option was not recognised.
  return Refusal{};
}

// Must name the same options as TakeStartupValue and TakeOutputValue together. A name only in this
// list would swallow its value and count as taken without any effect.
bool IsValueOption(std::string_view arg) {
  return arg == "--wavelength" || arg == "--zero" || arg == "--fwhm" || arg == "--asymmetry" ||
         arg == "--type" || arg == "--out" || arg == "--csv" || arg == "--plot";
}

bool IsOutputOption(std::string_view arg) { return arg == "--out" || arg == "--csv" || arg == "--plot"; }

}  // namespace

OptionTaken TakeAutoOption(int argc, char** argv, int& i, StartupAnswers& answers, OutputOptions& outputs,
                           std::string& error) {
  const std::string_view arg = argv[i];
  const bool isSwitch = TakeSwitch(arg, answers);
  if (!isSwitch && !IsValueOption(arg)) return OptionTaken::NotThisKind;
  // Keeps the first start-up option, switch or not, even if its value is refused afterwards;
  // output options do not count.
  if (!IsOutputOption(arg) && answers.firstOptionGiven.empty()) answers.firstOptionGiven = std::string(arg);
  if (isSwitch) return OptionTaken::Taken;
  if (i + 1 >= argc) {
    error = std::string(arg) + " needs a value";
    return OptionTaken::Refused;
  }
  // The next argument is the value whatever it looks like: in --zero --pks, the text --pks is read
  // as the number and refused.
  const std::string_view value = argv[++i];
  std::optional<Refusal> refusal = TakeStartupValue(arg, value, answers);
  if (!refusal) refusal = TakeOutputValue(arg, value, outputs);
  // Tests the outer level, then the inner; only a message in the inner one is a refusal.
  if (refusal && *refusal) {
    error = **refusal;
    return OptionTaken::Refused;
  }
  return OptionTaken::Taken;
}

// Appends the device type to the file name, so fit.png becomes fit.png/png. The ending is matched
// in lower case only, and something must stand before it: FIT.PNG and a bare .png both give the
// empty string, which ReadPlotFile turns into a refusal.
std::string PictureDevice(const std::string& fileName) {
  struct Kind {
    std::string_view extension;
    std::string_view deviceType;
  };
  // PostScript in colour, so that the fits and the regions left out keep their colours.
  static constexpr Kind kKinds[] = {{".png", "/png"}, {".pdf", "/pdf"}, {".svg", "/svg"}, {".ps", "/cps"}};
  for (const Kind& kind : kKinds) {
    if (fileName.size() > kind.extension.size() && fileName.ends_with(kind.extension)) {
      return fileName + std::string(kind.deviceType);
    }
  }
  return {};
}

}  // namespace driver
