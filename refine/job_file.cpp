/*
 * Turns a fit description into fixed-column text records and reads such records back into the
 * engine's storage. Writing checks the counts first, then sends the records to a sink in the one
 * order the reader expects; the file version adds only the opening and the commit. Reading goes
 * strictly forward: the header's counts are checked first, because they decide how many later
 * records are read and how far the 1-based arrays are filled. The flag records are left in the
 * source and taken one per call afterwards. Layouts come in writer and reader pairs, so a column
 * moved in one must move in the other.
 */
#include "refine/job_file.h"

#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>

#include "records/fatal_input_error.h"
#include "records/text_file.h"
#include "refine/real_records.h"

namespace refine {
namespace {

using records::RecordLayout;
using records::RecordTarget;
using records::RecordValue;

// Must equal the repeat count in the 10F8.1 and 10F8.0 layouts below.
constexpr int kIntensitiesPerRecord = 10;

// 18 words of 4 characters fill the 72 characters of EngineJob::title exactly, so these two, the
// 18A4 layout and kTitleReadLength change together.
constexpr int kTitleWords = 18;
constexpr int kTitleWordLength = 4;

// Throws on every call, so the checks that use it need no return after it. The detail text is cut
// at the buffer's size rather than overrunning it.
[[noreturn]] void RefuseJob(std::string_view where, int recordNumber, const char* what, int value) {
  char detail[160];
  std::snprintf(detail, sizeof detail, "record %d: %s %d", recordNumber, what, value);
  throw records::FatalInputError(records::InputFault::CapacityExceeded, where, detail);
}

// ---- writing ----

constexpr int kValuesPerPeak = 4;  // peak number, intensity, peak number, position

// Checks the counts against each other as well as against the limits. Three peaks need 2 * 3 + 4 =
// 10 profile parameters, and parameterCount must then be 10, or 11 when the asymmetry flag is 1.
void CheckWritable(const JobDescription& job) {
  const int withSampleSize = job.asymmetryFlag == 1 ? 1 : 0;
  if (job.pointCount < 1 || job.pointCount > kMaxWrittenPoints) {
    RefuseJob(kJobFileName, 2, "point count", job.pointCount);
  }
  // Four shared parameters and a pair per peak make the count even and at least 4. The sample
  // half-size takes one more slot, so it counts towards the limit too.
  if (job.profileParameterCount < 4 || job.profileParameterCount % 2 != 0 ||
      job.profileParameterCount + withSampleSize > profile::kMaxParameters) {
    RefuseJob(kJobFileName, 2, "profile parameter count", job.profileParameterCount);
  }
  if (job.parameterCount != job.profileParameterCount + withSampleSize) {
    RefuseJob(kJobFileName, 2, "parameter count", job.parameterCount);
  }
  // The condition is written as a negated "is good" test because comparisons with NaN are false: a
  // NaN ratio fails it and is refused.
  if (profile::HasKa2Companions(job.ka2) &&
      !(job.ka2.wavelengthRatio > 0.0 && std::isfinite(job.ka2.wavelengthRatio) &&
        std::isfinite(job.ka2.intensityRatio))) {
    throw records::FatalInputError(records::InputFault::CapacityExceeded, kJobFileName,
                                   "record 3: K-alpha-2 ratios that are not positive");
  }
}

// The step's field: 11 columns, read with F11.5, which takes every decimal written after a point.
constexpr int kStepFieldWidth = 11;
constexpr int kMostStepDecimals = kStepFieldWidth - 2;  // "0." and nine decimals fill the field
using StepField = std::array<char, kStepFieldWidth>;

// True when the fixed form shows its value whole: no asterisks, and the digit before the point
// kept (the writer drops a leading "0" rather than overflow).
bool ShowsWhole(std::string_view fixedForm) {
  // Asterisks contain no point. For ".500000000" the point is at index 0, and in "-.010000000" a
  // sign stands before it, so both are rejected and the caller tries fewer decimals.
  const std::size_t point = fixedForm.find('.');
  return point != std::string_view::npos && point > 0 && fixedForm[point - 1] >= '0' &&
         fixedForm[point - 1] <= '9';
}

// The step with as many decimals as its field holds: 0.01 is written 0.010000000, 12.5 is
// 12.50000000 and -0.01 is -0.01000000, so that the engine places every point of the region where
// it was measured. A step too large for the field is asterisks, as any value is.
std::string_view StepText(double stepDeg, StepField& field) {
  // The index is the number of decimals, so the entries must stay in this order.
  static const std::array<RecordLayout, kMostStepDecimals + 1> kFixedForms{
      RecordLayout("F11.0"), RecordLayout("F11.1"), RecordLayout("F11.2"), RecordLayout("F11.3"),
      RecordLayout("F11.4"), RecordLayout("F11.5"), RecordLayout("F11.6"), RecordLayout("F11.7"),
      RecordLayout("F11.8"), RecordLayout("F11.9")};
  std::size_t length = 0;
  // Goes from most to fewest decimals and stops at the first whole form. 12.5 needs 12 characters
  // with nine decimals and becomes asterisks, then fits as 12.50000000 with eight. If no form
  // passes, the text of the last try, F11.0, is what remains.
  for (int decimals = kMostStepDecimals; decimals >= 0; --decimals) {
    length = records::FormatRecord(field, kFixedForms[decimals], {stepDeg});
    if (ShowsWhole({field.data(), length})) break;
  }
  // The view points into the caller's field, which must outlive it.
  return {field.data(), length};
}

void WriteHeader(records::RecordSink& sink, const JobDescription& job) {
  // Differs from the doublet layout only in columns 4-6, left blank here. The reader uses one
  // layout for both and takes the blank as a count of 0.
  static const RecordLayout kHeader("I3,3X,3I3,F11.5,A11,F11.5,2I1,2F6.1");
  // A doublet job says in columns 4-6 that the doublet record follows.
  static const RecordLayout kDoubletHeader("5I3,F11.5,A11,F11.5,2I1,2F6.1");
  // The step is the one value not taken from this header: there it is already narrowed to 32 bits,
  // while the text is made from the job's 64-bit value.
  const JobHeader h = HeaderOf(job);
  StepField stepField;
  const std::string_view stepText = StepText(job.twoThetaStepDeg, stepField);
  if (h.doubletRecordCount == 0) {
    records::WriteRecords(
        sink, kHeader,
        {h.pointCount, h.fitPointCount, h.flagRecordCount, h.parameterCount, h.firstTwoThetaDeg, stepText,
         h.lastTwoThetaDeg, h.esdFlag, h.asymmetryFlag, h.distanceMm, h.detectorHalfSizeMm});
    return;
  }
  records::WriteRecords(sink, kDoubletHeader,
                        {h.pointCount, h.doubletRecordCount, h.fitPointCount, h.flagRecordCount,
                         h.parameterCount, h.firstTwoThetaDeg, stepText, h.lastTwoThetaDeg, h.esdFlag,
                         h.asymmetryFlag, h.distanceMm, h.detectorHalfSizeMm});
}

void WriteDoubletRecord(records::RecordSink& sink, const JobDescription& job) {
  static const RecordLayout kDoubletRecord("6X,A,T37,F19.10,F10.5");
  // The same test sets doubletRecordCount in HeaderOf, so the header announces this record exactly
  // when it is written.
  if (!profile::HasKa2Companions(job.ka2)) return;
  records::WriteRecords(sink, kDoubletRecord,
                        {kDoubletRecordName, job.ka2.wavelengthRatio, job.ka2.intensityRatio});
}

// Values start at index 1; element 0 is not written. 25 points give two records of ten and one of
// five.
void WritePointValues(records::RecordSink& sink, const std::array<float, kMaxJobPoints + 1>& values,
                      int count) {
  static const RecordLayout kPointValues("10F8.1");
  RealRecordWriter writer(sink, kPointValues, kIntensitiesPerRecord);
  for (int i = 1; i <= count; ++i) writer.Put(values[i]);
  writer.Finish();
}

// Slots 1 to 4 in order. Each value fills columns 37-55, where the reader's A36,F19.7 looks for
// it; the literal after it lies beyond the columns that are read.
void WriteSharedParameterLines(records::RecordSink& sink, const JobDescription& job) {
  static const RecordLayout kSharedLines(
      R"(6X,"LOW  BKGD",T37,F19.7,"     1.0"/6X,"HIGH BKGD",T37,F19.7,"     1.0"/)"
      R"(6X,"FWHM",T37,F19.7,"   0.001"/6X,"ETA ",T37,F19.7,"   0.001")");
  const profile::ParameterVector& p = job.parameters;
  records::WriteRecords(sink, kSharedLines, {p[1], p[2], p[3], p[4]});
}

// One statement for all peaks: the two-line layout is reused for every peak.
void WritePeakParameterLines(records::RecordSink& sink, const JobDescription& job) {
  static const RecordLayout kPeakLines(
      R"(6X,"INT. INT.",I2,T37,F19.7,"     5.0"/6X,"POSITION",I2,T37,F19.7,"   0.001")");
  const int peakCount = profile::PeakCountOf(job.profileParameterCount);
  if (peakCount == 0) return;  // an empty statement would still write the first literals
  const profile::ParameterVector& p = job.parameters;
  std::array<RecordValue, kValuesPerPeak * profile::kMaxPeaksSymmetric> peakValues;
  for (int k = 1; k <= peakCount; ++k) {
    // Peak k starts at 4 * (k - 1): peak 1 fills elements 0-3 and peak 2 elements 4-7. The number
    // appears twice because both of the peak's lines print it.
    RecordValue* peak = &peakValues[kValuesPerPeak * (k - 1)];
    peak[0] = RecordValue(k);
    peak[1] = RecordValue(p[profile::IntensitySlot(k)]);
    peak[2] = RecordValue(k);
    peak[3] = RecordValue(p[profile::PositionSlot(k)]);
  }
  // Only the filled part is passed, since the number of values decides how often the layout
  // repeats.
  records::WriteRecords(sink, kPeakLines,
                        std::span<const RecordValue>(peakValues.data(), kValuesPerPeak * peakCount));
}

void WriteSampleSizeLine(records::RecordSink& sink, const JobDescription& job) {
  static const RecordLayout kSampleSizeLine(R"(6X,"Sample Size",T37,F19.7,"   0.5")");
  if (job.asymmetryFlag != 1) return;
  // With the asymmetry the last slot is the sample half-size; CheckWritable has made sure that it
  // directly follows the profile parameters.
  records::WriteRecords(sink, kSampleSizeLine, {job.parameters[job.parameterCount]});
}

// The A field is as wide as the flag string, so the digit lands in the next column. With 10
// profile parameters it is column 11, which ReadFlagRecord stores as flag 11, the slot of the
// sample half-size. Without the asymmetry that slot lies past parameterCount and the renumbering
// does not reach it.
void WriteFlagRecords(records::RecordSink& sink, const JobDescription& job) {
  static const RecordLayout kFlagRecord("A,I1");
  for (const auto& flags : job.flagRecords) {
    const std::string_view profileFlags(flags.data(), job.profileParameterCount);
    records::WriteRecords(sink, kFlagRecord, {profileFlags, job.sampleSizeRefinementFlag});
  }
}

// ---- reading ----

void ReadTitle(records::RecordSource& jobFile, EngineJob& job) {
  static const RecordLayout kTitle("18A4");
  std::array<RecordTarget, kTitleWords> words;
  // The words are adjacent pieces of one buffer, so the title comes out as continuous text: word 2
  // covers characters 8 to 11.
  for (int k = 0; k < kTitleWords; ++k) {
    words[k] = RecordTarget(std::span<char>(job.title.data() + k * kTitleWordLength, kTitleWordLength));
  }
  records::ReadRecordsOrFail(jobFile, kTitle, words);
}

// Runs right after the header is read, so the record number in a refusal is the header's.
void CheckCapacities(const records::RecordSource& jobFile, const JobHeader& h) {
  const std::string_view where = jobFile.SourceName();
  const int record = jobFile.RecordNumber();
  if (h.pointCount < 1 || h.pointCount > kMaxJobPoints) RefuseJob(where, record, "point count", h.pointCount);
  // Later loops use intensities and esds up to fitPointCount, but only pointCount of them are
  // read.
  if (h.fitPointCount < 1 || h.fitPointCount > h.pointCount) {
    RefuseJob(where, record, "fit point count", h.fitPointCount);
  }
  if (h.flagRecordCount < 1) RefuseJob(where, record, "flag-record count", h.flagRecordCount);
  // Only a count of 1 makes ReadJobFile read a doublet record; with another nonzero count, the
  // records that follow would be taken for the wrong ones.
  if (h.doubletRecordCount != 0 && h.doubletRecordCount != 1) {
    RefuseJob(where, record, "doublet-record count", h.doubletRecordCount);
  }
  // 4 shared parameters and 2 per peak, then the sample half-size with the asymmetry.
  const int withSampleSize = h.asymmetryFlag == 1 ? 1 : 0;
  const int n = h.parameterCount;
  // The lower bound is tested first, so the remainder is taken of a number that is not negative.
  // With the asymmetry, 11 leaves 6, three peaks, and passes; 10 leaves 5 and is refused.
  if (n < 4 + withSampleSize || n > profile::kMaxParameters || (n - 4 - withSampleSize) % 2 != 0) {
    RefuseJob(where, record, "parameter count", n);
  }
}

void ReadHeader(records::RecordSource& jobFile, JobHeader& h) {
  static const RecordLayout kHeader("5I3,3F11.5,2I1,3F6.1");
  records::ReadRecordsOrFail(jobFile, kHeader,
                             {h.pointCount, h.doubletRecordCount, h.fitPointCount, h.flagRecordCount,
                              h.parameterCount, h.firstTwoThetaDeg, h.twoThetaStepDeg, h.lastTwoThetaDeg,
                              h.esdFlag, h.asymmetryFlag, h.distanceMm, h.detectorHalfSizeMm});
  CheckCapacities(jobFile, h);
}

// The doublet record of a doublet job: both ratios positive and finite.
void ReadDoubletRecord(records::RecordSource& jobFile, JobHeader& h) {
  static const RecordLayout kDoubletRecord("A36,F19.10,F10.5");
  // The label is read only to get past its columns; its text is not compared with
  // kDoubletRecordName.
  std::array<char, kParameterNameLength> name{};
  profile::Ka2Doublet ka2;
  records::ReadRecordsOrFail(jobFile, kDoubletRecord, {name, ka2.wavelengthRatio, ka2.intensityRatio});
  if (!(ka2.wavelengthRatio > 0.0 && std::isfinite(ka2.wavelengthRatio) && ka2.intensityRatio > 0.0f &&
        std::isfinite(ka2.intensityRatio))) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "record %d: K-alpha-2 ratios that are not positive",
                  jobFile.RecordNumber());
    throw records::FatalInputError(records::InputFault::UnreadableField, jobFile.SourceName(), detail);
  }
  // Stored only after the check, so a refused record leaves the header's ratios as they were.
  h.ka2 = ka2;
}

// Reads pointCount values even when fewer are fitted, because the next kind of record starts after
// the last of them. A decimal point in the field overrides the layout's zero decimals, so 123.4 is
// read as 123.4.
void ReadPointValues(records::RecordSource& jobFile, std::array<float, kMaxJobPoints + 1>& values,
                     int count) {
  static const RecordLayout kPointValues("10F8.0");
  RealRecordReader reader(jobFile, kPointValues, kIntensitiesPerRecord, count);
  for (int i = 1; i <= count; ++i) values[i] = reader.Get();
}

// Esds of the fit points when the job carries none: sqrt of a positive intensity, else 1.
void EsdsFromIntensities(EngineJob& job) {
  for (int i = 1; i <= job.header.fitPointCount; ++i) {
    job.esd[i] = job.observed[i] > 0.0f ? std::sqrt(job.observed[i]) : 1.0f;
  }
}

void ReplaceZeroEsds(EngineJob& job) {
  job.zeroEsdCount = 0;
  for (int i = 1; i <= job.header.fitPointCount; ++i) {
    if (job.esd[i] == 0.0f) {
      // The cycle weights a point by 1 / esd², so 0.05 gives a weight of 400 where 0 would give
      // infinity.
      job.esd[i] = kSmallestJobEsd;
      ++job.zeroEsdCount;
    }
  }
}

void ReadParameterLines(records::RecordSource& jobFile, EngineJob& job) {
  static const RecordLayout kParameterLine("A36,F19.7");
  // The line's position alone decides its slot; the name is kept but not used to find it. Lines in
  // another order would therefore load values into the wrong parameters.
  for (int i = 1; i <= job.header.parameterCount; ++i) {
    records::ReadRecordsOrFail(jobFile, kParameterLine, {job.parameterNames[i], job.parameters[i]});
  }
}

}  // namespace

void WriteJobRecords(records::RecordSink& sink, const JobDescription& job) {
  static const RecordLayout kTitle("A");
  // Comes before the first record, so a refused job leaves the sink untouched.
  CheckWritable(job);
  records::WriteRecords(sink, kTitle, {std::string_view(job.title.data(), job.title.size())});
  WriteHeader(sink, job);
  WriteDoubletRecord(sink, job);
  WritePointValues(sink, job.intensity, job.pointCount);
  if (job.esdFlag == 1) WritePointValues(sink, job.esd, job.pointCount);
  WriteSharedParameterLines(sink, job);
  WritePeakParameterLines(sink, job);
  WriteSampleSizeLine(sink, job);
  WriteFlagRecords(sink, job);
}

void WriteJobFile(const JobDescription& job) {
  // Checked here as well so that a refusal comes before the file is opened.
  CheckWritable(job);
  records::TextFileWriter file;
  file.OpenOrFail(kJobFileName, records::TextFileWriter::Mode::ReplaceWhole);
  WriteJobRecords(file, job);
  // An exception while the records are written skips this commit, which is what keeps a partial
  // job from replacing the file.
  file.CommitOrFail();
}

void ReadJobFile(records::RecordSource& jobFile, EngineJob& job) {
  ReadTitle(jobFile, job);
  ReadHeader(jobFile, job.header);
  // The engine's storage outlives the job: a job without the record has no companions.
  job.header.ka2 = {};
  if (job.header.doubletRecordCount == 1) ReadDoubletRecord(jobFile, job.header);
  ReadPointValues(jobFile, job.observed, job.header.pointCount);
  if (job.header.esdFlag != 0) {
    ReadPointValues(jobFile, job.esd, job.header.pointCount);
  } else {
    EsdsFromIntensities(job);
  }
  // Must follow both branches. Esds derived from intensities are never 0, so the count covers only
  // esds read from the job.
  ReplaceZeroEsds(job);
  ReadParameterLines(jobFile, job);
}

void ReadFlagRecord(records::RecordSource& jobFile, RefinementFlags& flags) {
  static const RecordLayout kFlagRecord("80I1");
  std::array<RecordTarget, profile::kMaxParameters> targets;
  // Column k goes to flags[k], and element 0 is unused. Each call sets every slot anew, which
  // matters because RenumberRefinedSlots overwrites the flags with equation indices during a
  // cycle.
  for (int k = 1; k <= profile::kMaxParameters; ++k) targets[k - 1] = RecordTarget(flags[k]);
  records::ReadRecordsOrFail(jobFile, kFlagRecord, targets);
}

JobHeader HeaderOf(const JobDescription& job) {
  JobHeader header;
  header.pointCount = job.pointCount;
  // A written job fits all its points; the reader also accepts a smaller number.
  header.fitPointCount = job.pointCount;
  header.flagRecordCount = kFlagRecordCount;
  header.parameterCount = job.parameterCount;
  header.firstTwoThetaDeg = job.firstTwoThetaDeg;
  header.twoThetaStepDeg = static_cast<float>(job.twoThetaStepDeg);
  header.lastTwoThetaDeg = job.lastTwoThetaDeg;
  header.esdFlag = job.esdFlag;
  header.asymmetryFlag = job.asymmetryFlag;
  header.distanceMm = job.distanceMm;
  header.detectorHalfSizeMm = job.detectorHalfSizeMm;
  // Otherwise the doublet count keeps its default of 0 and the ratios stay off.
  if (profile::HasKa2Companions(job.ka2)) {
    header.doubletRecordCount = 1;
    header.ka2 = job.ka2;
  }
  return header;
}

// Copies only what the profile model needs; point counts, the esd flag and the last two-theta stay
// behind in the header.
profile::ProfileSettings ProfileSettingsOf(const JobHeader& header) {
  profile::ProfileSettings settings;
  settings.firstTwoThetaDeg = header.firstTwoThetaDeg;
  settings.twoThetaStepDeg = header.twoThetaStepDeg;
  settings.asymmetryFlag = header.asymmetryFlag;
  settings.sampleDetectorDistanceMm = header.distanceMm;
  settings.detectorHalfSizeMm = header.detectorHalfSizeMm;
  settings.parameterCount = header.parameterCount;
  settings.ka2 = header.ka2;
  return settings;
}

}  // namespace refine
