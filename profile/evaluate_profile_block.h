// The model at four two-theta values at once, one point per lane of a vector register. Every lane
// performs exactly the float operations of EvaluateProfile at its two-theta, in the same order
// (divisions included), so every lane's value and derivatives are bit for bit those of
// EvaluateProfile; only the work is shared out over the vector lanes. Nothing is allocated.
#pragma once

#include <array>

#include "profile/asymmetry_rules.h"
#include "profile/ka2_companion.h"
#include "profile/profile_types.h"

namespace profile {

// The K-alpha-2 companion of one peak as last computed, with the line position and wavelength
// ratio it was computed for.
struct CompanionMemo {
  bool valid = false;
  Real positionDeg = 0.0f;
  Wide wavelengthRatio = 0.0;
  CompanionLine companion;
};

struct ProfileBlock {
  RealQuad twoThetaDeg;                                  // in: the points' two-theta, degrees
  RealQuad value;                                        // out: calculated intensity
  std::array<RealQuad, kMaxParameters + 1> derivatives;  // out: slot by slot; slots above the count untouched
  // Kept from block to block: each peak's companion is computed again only when its position or
  // the wavelength ratio has changed, so a pass over the points computes it once.
  std::array<CompanionMemo, kMaxProfilePeaks + 1> companions{};
};

// Eight points at once, for the symmetric model only.
struct ProfileOctet {
  RealOctet twoThetaDeg;
  RealOctet value;
  std::array<RealOctet, kMaxParameters + 1> derivatives;
  std::array<CompanionMemo, kMaxProfilePeaks + 1> companions{};
};

// For a job without asymmetry (an asymmetry flag other than 1): fills value and the derivative
// slots 1 .. parameterCount of every lane.
void EvaluateSymmetricBlock(const ParameterVector& parameters, const ProfileSettings& settings,
                            ProfileBlock& block);
// The same for eight points, each lane bit for bit as in the four-point form.
void EvaluateSymmetricOctet(const ParameterVector& parameters, const ProfileSettings& settings,
                            ProfileOctet& octet);

// For a job with asymmetry (flag 1). The peaks' node sets come from the rules' caches; where the four
// points of a peak share one node set, its sums run in the lanes together. A point whose shape is
// negative or has no value is evaluated by EvaluateProfile alone, which falls back to symmetric peaks.
void EvaluateAsymmetricBlock(const ParameterVector& parameters, const ProfileSettings& settings,
                             AsymmetryRules& rules, ProfileBlock& block);

}  // namespace profile
