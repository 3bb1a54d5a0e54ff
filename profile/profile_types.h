// Records shared by the profile model and the refinement engine. Slots are indexed from 1
// (slot 0 is unused): 1 low background, 2 high background, 3 fwhm, 4 eta, 2j+3 and 2j+4 the
// integrated intensity and position of peak j, then the sample half-size when the asymmetry is on.
#pragma once

#include <array>

namespace profile {

using Real = float;   // data, parameters and derivatives
using Wide = double;  // normal equations and the divergence angles

inline constexpr int kMaxParameters = 40;

// The slot numbering, the one place it is written: 4 slots shared by the peaks (the backgrounds,
// fwhm and eta), 2 per peak, and the sample half-size after the last peak when a job carries it.
inline constexpr int kSharedParameterCount = 4;
constexpr int IntensitySlot(int peak) { return 2 * peak + 3; }
constexpr int PositionSlot(int peak) { return 2 * peak + 4; }
constexpr int ProfileParameterCount(int peakCount) { return PositionSlot(peakCount); }  // 2n + 4
constexpr int SampleHalfSizeSlot(int peakCount) { return ProfileParameterCount(peakCount) + 1; }
constexpr int PeakCountOf(int profileParameterCount) {
  return (profileParameterCount - kSharedParameterCount) / 2;
}
// The most peaks a parameter vector holds, without and with the sample half-size.
inline constexpr int kMaxPeaksSymmetric = PeakCountOf(kMaxParameters);
inline constexpr int kMaxPeaksWithSampleSize = PeakCountOf(kMaxParameters - 1);
static_assert(ProfileParameterCount(kMaxPeaksSymmetric) <= kMaxParameters);
static_assert(SampleHalfSizeSlot(kMaxPeaksWithSampleSize) <= kMaxParameters);
static_assert(SampleHalfSizeSlot(kMaxPeaksSymmetric) > kMaxParameters, "one peak less with the half-size");
static_assert(PeakCountOf(ProfileParameterCount(7)) == 7);

using ParameterVector = std::array<Real, kMaxParameters + 1>;

// Four points evaluated together, one per lane of a vector register: + - * / and comparisons act
// lane by lane exactly as on scalars.
inline constexpr int kBlockPoints = 4;
typedef Real RealQuad __attribute__((vector_size(kBlockPoints * sizeof(Real))));
typedef int LaneMask __attribute__((vector_size(kBlockPoints * sizeof(int))));  // all bits set where true
// Eight points together, for the symmetric model: twice the lanes where the machine has 256-bit
// vectors, and two of the four-point registers where it has not; the lanes act alike either way.
inline constexpr int kOctetPoints = 8;
typedef Real RealOctet __attribute__((vector_size(kOctetPoints * sizeof(Real))));
using DerivativeVector = std::array<Real, kMaxParameters + 1>;

// K-alpha-2 companions: every line j has a companion where the second wavelength diffracts from the
// same d, with intensityRatio times its intensity and the same fwhm, eta and asymmetry. An
// intensity ratio of 0 means single lines, the model without companions.
struct Ka2Doublet {
  Wide wavelengthRatio = 0.0;  // lambda2 / lambda1
  Real intensityRatio = 0.0f;  // companion intensity over line intensity
};

// Filled by the engine from the job header before the first evaluation; only read here.
struct ProfileSettings {
  Real firstTwoThetaDeg = 0.0f;
  Real twoThetaStepDeg = 0.0f;
  int asymmetryFlag = 0;  // 1: axial-divergence asymmetry; anything else: symmetric peaks
  Real sampleDetectorDistanceMm = 0.0f;
  Real detectorHalfSizeMm = 0.0f;
  int parameterCount = 0;
  Ka2Doublet ka2;  // off unless the job carries the doublet
};

// True when the job's peaks are symmetric (an asymmetry flag other than 1).
inline bool HasSymmetricPeaks(const ProfileSettings& settings) { return settings.asymmetryFlag != 1; }

// True when every line of the job has a K-alpha-2 companion.
inline bool HasKa2Companions(const Ka2Doublet& ka2) { return ka2.intensityRatio > 0.0f; }
inline bool HasKa2Companions(const ProfileSettings& settings) { return HasKa2Companions(settings.ka2); }

}  // namespace profile
