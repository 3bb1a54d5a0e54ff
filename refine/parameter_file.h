// The parameter file "VORN.PRM;1": value, shift and esd of every parameter, the goodness of fit,
// then the calculated profile, as one list of reals, eight to a record. The engine writes it; the
// driver and the fit display read it back. Arrays indexed from 1.
#pragma once

#include <array>

#include "profile/profile_types.h"
#include "records/record_layout.h"
#include "refine/job_file.h"

namespace refine {

inline constexpr const char* kParameterFileName = "VORN.PRM;1";
inline constexpr const char* kPointListingName = "VORN.LST;1";

using SlotReals = std::array<float, profile::kMaxParameters + 1>;
using PointReals = std::array<float, kMaxJobPoints + 1>;

struct ParameterFileContents {
  SlotReals value{};
  SlotReals shift{};
  SlotReals esd{};
  float gof = 0.0f;
  PointReals calculated{};
};

// The records of the parameter file: for i = 1 .. parameterCount the triplet value, shift, esd;
// the GOF; calculated 1 .. calculatedCount. Every value written can be read back: one that is not
// finite is written as the largest 32-bit real of its sign (a NaN as the positive one).
void WriteParameterRecords(records::RecordSink& sink, int parameterCount,
                           const profile::ParameterVector& value, const SlotReals& shift,
                           const SlotReals& esd, float gof, int calculatedCount,
                           const PointReals& calculated);

// Reads the triplets of parameterCount parameters and the GOF, then calculatedCount calculated
// intensities (0 for the fit display, which needs no profile). A missing file or a short or
// unreadable one is a fatal input error naming the file; counts beyond the capacities (40
// parameters, 1000 points) are refused the same way.
void ReadParameterFile(int parameterCount, int calculatedCount, ParameterFileContents& contents);
// The same from any source of records.
void ReadParameterRecords(records::RecordSource& source, int parameterCount, int calculatedCount,
                          ParameterFileContents& contents);

}  // namespace refine
