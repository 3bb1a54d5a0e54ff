/*
 * Reads the value of --ka2, turns the request into the doublet that the fits use, and lists where
 * the companion lines fall. Parsing and resolving are separate steps because an explicit second
 * wavelength has to be divided by a first one that is known only after the start-up answers. Until
 * then, zeros in the request stand for values not given.
 */
#include "driver/ka2_option.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "profile/ka2_companion.h"

namespace driver {
namespace {

constexpr double kLongestSecondWavelengthA = 100.0;
constexpr float kLargestIntensityRatio = 1.0f;

constexpr const char* kValueRefusal =
    "--ka2 takes L2[,R]: a second wavelength L2 in angstrom (above 0, below 100) and an intensity "
    "ratio R (above 0, at most 1)";

// The whole text as a finite number, or NaN.
double NumberOf(std::string_view text) {
  // strtod needs terminated text, and a view cut at the comma is not terminated there, hence the
  // copy.
  const std::string digits(text);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // refuse a good number.
  errno = 0;
  const double value = std::strtod(digits.c_str(), &end);
  if (digits.empty() || end != digits.c_str() + digits.size() || errno == ERANGE || !std::isfinite(value)) {
    return std::nan("");
  }
  return value;
}

}  // namespace

bool IsKa2Value(std::string_view argument) {
  return !argument.empty() &&
         (std::isdigit(static_cast<unsigned char>(argument.front())) || argument.front() == '.');
}

std::string ParseKa2Value(std::string_view text, Ka2Request& request) {
  // Without a comma the whole text is the wavelength. "1.5444," leaves an empty ratio and
  // "1.5,0.5,3" leaves "0.5,3"; both become NaN.
  const std::size_t comma = text.find(',');
  const double wavelengthA = NumberOf(text.substr(0, comma));
  const double ratio =
      comma == std::string_view::npos ? profile::kDefaultKa2IntensityRatio : NumberOf(text.substr(comma + 1));
  // The negated form refuses NaN, which fails every comparison. The request is changed only after
  // both numbers pass.
  if (!(wavelengthA > 0.0 && wavelengthA < kLongestSecondWavelengthA) ||
      !(ratio > 0.0 && ratio <= kLargestIntensityRatio)) {
    return kValueRefusal;
  }
  request.secondWavelengthA = wavelengthA;
  request.intensityRatio = static_cast<float>(ratio);
  return {};
}

profile::Ka2Doublet DoubletOfRun(const Ka2Request& request, const input::RunOptions& options) {
  profile::Ka2Doublet doublet;
  if (!request.wanted) return doublet;
  doublet.intensityRatio =
      request.intensityRatio > 0.0f ? request.intensityRatio : profile::kDefaultKa2IntensityRatio;
  // Zero can only mean "not given", as the parser refuses it. The copper ratio needs no wavelength
  // from the run, so this returns before the checks below.
  if (request.secondWavelengthA == 0.0) {
    doublet.wavelengthRatio = profile::kCopperKa2WavelengthA / profile::kCopperKa1WavelengthA;
    return doublet;
  }
  // The dialogue leaves the wavelength at 0 when it asks none (no peak table).
  if (!(options.wavelength > 0.0f) && options.peakTableWanted != 1) {
    throw UnusableOption(
        "--ka2 L2 needs the wavelength of K-alpha-1, which is asked only with a .pks file: answer y to "
        "the .pks question, or give --ka2 alone for the copper doublet");
  }
  if (!(options.wavelength > 0.0f)) throw UnusableOption("--ka2 L2 needs a positive wavelength of K-alpha-1");
  // For example, 1.5444 over 1.5406 gives about 1.00247.
  doublet.wavelengthRatio = request.secondWavelengthA / static_cast<double>(options.wavelength);
  return doublet;
}

int CompanionPositions(const TakenRun& run, float zeroPointDeg,
                       std::array<float, kMaxParameters + 1>& positionsDeg) {
  if (!profile::HasKa2Companions(run.ka2)) return 0;
  int count = 0;
  for (int k = 1; k <= run.peakCount; ++k) {
    const profile::CompanionLine companion =
        profile::CompanionOf(run.values[profile::PositionSlot(k)], run.ka2.wavelengthRatio);
    if (companion.present) positionsDeg[++count] = companion.positionDeg - zeroPointDeg;
  }
  return count;
}

}  // namespace driver
