// The job file "VORN.INP;1": one complete, editable description of one fit, written by the driver
// and read by the engine. Arrays are indexed from 1.
#pragma once

#include <array>

#include "input/pattern_store.h"
#include "profile/profile_types.h"

namespace refine {

inline constexpr const char* kJobFileName = "VORN.INP;1";
inline constexpr int kMaxJobPoints = 1000;      // engine capacity
inline constexpr int kMaxWrittenPoints = 999;   // largest count the three-column field holds
inline constexpr int kFlagRecordCount = 4;

// What the driver puts into a job.
struct JobDescription {
  input::Text80 title{};
  int pointCount = 0;
  int parameterCount = 0;         // profile parameters, plus 1 with the asymmetry
  int profileParameterCount = 0;  // 2n + 4
  float firstTwoThetaDeg = 0.0f;
  float twoThetaStepDeg = 0.0f;
  float lastTwoThetaDeg = 0.0f;
  int esdFlag = 0;
  int asymmetryFlag = 0;
  float distanceMm = 0.0f;
  float detectorHalfSizeMm = 0.0f;
  std::array<float, kMaxJobPoints + 1> intensity{};
  std::array<float, kMaxJobPoints + 1> esd{};
  profile::ParameterVector parameters{};  // 1 .. parameterCount; the last is the sample half-size with the asymmetry
  // Flag records: '0'/'1' for each profile parameter (first profileParameterCount characters used).
  std::array<std::array<char, profile::kMaxParameters>, kFlagRecordCount> flagRecords{};
  int sampleSizeRefinementFlag = 0;  // the digit that ends every flag record
};

// Writes "VORN.INP;1" in the working directory, whole or not at all.
void WriteJobFile(const JobDescription& job);

}  // namespace refine
