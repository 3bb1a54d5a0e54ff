// The parameter file "VORN.PRM;1" as the driver and the fit display read it back: value, shift and
// esd of every parameter, the goodness of fit, then the calculated profile. Arrays indexed from 1.
#pragma once

#include <array>

#include "profile/profile_types.h"
#include "refine/job_file.h"

namespace refine {

inline constexpr const char* kParameterFileName = "VORN.PRM;1";
inline constexpr const char* kPointListingName = "VORN.LST;1";

struct ParameterFileContents {
  std::array<float, profile::kMaxParameters + 1> value{};
  std::array<float, profile::kMaxParameters + 1> shift{};
  std::array<float, profile::kMaxParameters + 1> esd{};
  float gof = 0.0f;
  std::array<float, kMaxJobPoints + 1> calculated{};
};

// Reads the triplets of parameterCount parameters and the GOF, then calculatedCount calculated
// intensities (0 for the fit display, which needs no profile). A missing file or a short or
// unreadable one is a fatal input error naming the file.
void ReadParameterFile(int parameterCount, int calculatedCount, ParameterFileContents& contents);

}  // namespace refine
