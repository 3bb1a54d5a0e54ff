// The job file "VORN.INP;1": one complete, editable description of one fit, written by the driver
// and read by the engine. Arrays are indexed from 1.
//
// Records: the title; the header (point count, doublet-record count, fit point count, flag-record
// count, parameter count, first two-theta, step, last two-theta, esd flag, asymmetry flag,
// sample-to-detector distance and detector half-size in mm); the doublet record, only when the
// doublet-record count (columns 4-6, blank in a job of single lines) is 1; the intensities; the esds when the
// esd flag is 1; one line per parameter; and the flag records, one character per profile parameter ('1'
// refine, '0' hold) followed by the sample-size digit.
#pragma once

#include <array>

#include "input/pattern_store.h"
#include "profile/profile_types.h"
#include "records/record_layout.h"

namespace refine {

inline constexpr const char* kJobFileName = "VORN.INP;1";
inline constexpr int kMaxJobPoints = 1000;     // engine capacity
inline constexpr int kMaxWrittenPoints = 999;  // largest count the three-column field holds
inline constexpr int kFlagRecordCount = 4;
inline constexpr int kTitleReadLength = 72;  // the engine reads 18A4 of the title
inline constexpr int kParameterNameLength = 36;
// An esd of 0 in a job (the writer shows esds below 0.05 as 0.0) would give its point an infinite
// weight; the engine takes it as 0.05, the least esd the field can show.
inline constexpr float kSmallestJobEsd = 0.05f;

// What the driver puts into a job.
struct JobDescription {
  input::Text80 title{};
  int pointCount = 0;
  int parameterCount = 0;         // profile parameters, plus 1 with the asymmetry
  int profileParameterCount = 0;  // 2n + 4
  float firstTwoThetaDeg = 0.0f;
  double twoThetaStepDeg = 0.0;  // written with as many decimals as its field holds
  float lastTwoThetaDeg = 0.0f;
  int esdFlag = 0;
  int asymmetryFlag = 0;
  float distanceMm = 0.0f;
  float detectorHalfSizeMm = 0.0f;
  std::array<float, kMaxJobPoints + 1> intensity{};
  std::array<float, kMaxJobPoints + 1> esd{};
  profile::ParameterVector
      parameters{};  // 1 .. parameterCount; the last is the sample half-size with the asymmetry
  // Flag records: '0'/'1' for each profile parameter (first profileParameterCount characters used).
  std::array<std::array<char, profile::kMaxParameters>, kFlagRecordCount> flagRecords{};
  int sampleSizeRefinementFlag = 0;  // the digit that ends every flag record
  profile::Ka2Doublet ka2{};         // K-alpha-2 companions: written as the doublet record; off by default
};

// Writes "VORN.INP;1" in the working directory, whole or not at all. A job whose counts do not fit
// the file (point count outside 1 .. 999, parameter counts beyond 40 or not matching each other,
// a doublet whose ratios are not positive) is refused as a capacity fault before anything is written.
void WriteJobFile(const JobDescription& job);
// The records of a job, to any sink (the file writer above uses it).
void WriteJobRecords(records::RecordSink& sink, const JobDescription& job);

// The header record as the engine reads it.
struct JobHeader {
  int pointCount = 0;
  int doubletRecordCount = 0;  // columns 4-6: 1 when the doublet record follows, blank (0) otherwise
  int fitPointCount = 0;
  int flagRecordCount = 0;
  int parameterCount = 0;
  float firstTwoThetaDeg = 0.0f;
  float twoThetaStepDeg = 0.0f;
  float lastTwoThetaDeg = 0.0f;  // read and not used
  int esdFlag = 0;
  int asymmetryFlag = 0;
  float distanceMm = 0.0f;
  float detectorHalfSizeMm = 0.0f;
  profile::Ka2Doublet ka2{};  // from the doublet record; off without one
};

// The header record a job description writes, with the values as held in memory (the file rounds
// them to its fields), the step as the 32-bit real the engine holds.
JobHeader HeaderOf(const JobDescription& job);

// The profile model's settings for a job: its scan, parameter count and asymmetry geometry.
profile::ProfileSettings ProfileSettingsOf(const JobHeader& header);

// The doublet record: "K-ALPHA-2 L2/L1 I2/I1" and the two ratios, lambda2 / lambda1 in columns
// 37-55 and the companion's intensity ratio in columns 56-65.
inline constexpr const char* kDoubletRecordName = "K-ALPHA-2 L2/L1 I2/I1";

// The job as the engine holds it after reading the records before the flag records.
struct EngineJob {
  std::array<char, kTitleReadLength> title{};
  JobHeader header;
  std::array<float, kMaxJobPoints + 1> observed{};
  std::array<float, kMaxJobPoints + 1> esd{};  // of the fit points: from the job, or from the intensities
  std::array<std::array<char, kParameterNameLength>, profile::kMaxParameters + 1> parameterNames{};
  profile::ParameterVector parameters{};
  int zeroEsdCount = 0;  // esds of 0 in the job, taken as kSmallestJobEsd
};

// Flag of each slot for the current cycle: 0 held, nonzero refined (after renumbering, the slot's
// index in the normal equations).
using RefinementFlags = std::array<int, profile::kMaxParameters + 1>;

// Reads the title, header, intensities, esds and parameter lines. A record that cannot be read,
// a missing record, or a header beyond the engine's capacities (more than 1000 points, a fit point
// count outside 1 .. point count, a parameter count outside 4 .. 40 or one that does not fit the
// peaks and the sample half-size, a flag-record count below 1, a doublet-record count other than 0
// or 1) and a doublet record whose ratios are not positive and finite are fatal input errors
// naming the file and the record.
void ReadJobFile(records::RecordSource& jobFile, EngineJob& job);

// Reads the next flag record: 40 one-digit flags, a blank column reading as 0.
void ReadFlagRecord(records::RecordSource& jobFile, RefinementFlags& flags);

}  // namespace refine
