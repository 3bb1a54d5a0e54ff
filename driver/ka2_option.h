// The --ka2 option: a K-alpha-2 companion for every line of every fit of the run. "--ka2" alone
// takes the copper doublet (lambda2 / lambda1 = 1.544414 / 1.540593, intensity ratio 0.5);
// "--ka2 L2[,R]" gives the second wavelength L2 in angstrom, lambda1 being the wavelength of the
// start-up dialogue (or of --auto PATTERN), and optionally the intensity ratio R.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "driver/region_setup.h"
#include "input/run_options.h"
#include "profile/profile_types.h"

namespace driver {

struct Ka2Request {
  bool wanted = false;
  double secondWavelengthA = 0.0;  // L2; 0: the copper doublet's own ratio
  float intensityRatio = 0.0f;     // R; 0: the default 0.5
};

// True when the argument after --ka2 is its value: it begins with a digit or a decimal point (a
// pattern FILE or another option does not).
bool IsKa2Value(std::string_view argument);

// Reads "L2" or "L2,R" into the request. Returns the one-line refusal naming the option, or an
// empty string: L2 must be a positive number of angstrom below 100, R a number above 0 and at most 1.
std::string ParseKa2Value(std::string_view text, Ka2Request& request);

// A command line that the replies of the start-up dialogue make unusable; ends the program with
// the exit status of a command line that cannot be used.
class UnusableOption : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The doublet of the run's jobs; off when --ka2 was not given. An explicit L2 needs the wavelength
// of K-alpha-1 (asked by the dialogue only with a peak table; given by --wavelength or its default
// with --auto PATTERN): without one, or with one that is not positive, it throws UnusableOption.
profile::Ka2Doublet DoubletOfRun(const Ka2Request& request, const input::RunOptions& options);

// The two-theta of the K-alpha-2 companion of each line of the run, less the zero point, into
// positionsDeg[1 ..] in the order of the lines; returns their count: 0 when the run's job had no
// companions, and a line whose companion would pass 90 degrees theta has none.
int CompanionPositions(const TakenRun& run, float zeroPointDeg,
                       std::array<float, kMaxParameters + 1>& positionsDeg);

}  // namespace driver
