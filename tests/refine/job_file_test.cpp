/*
 * Checks the text form of a refinement job from both sides. The writer turns a job description
 * into records, which are compared with literal lines column by column; joined into one text, they
 * then feed the reader, whose engine job must give back the same values. For the refusals a count,
 * a value or a finished record is altered first, and the error must carry the right fault or name
 * the right record. The reader stops before the flag records, which are taken from the same source
 * one at a time afterwards, so the order of those calls matters. The last tests repeat the round
 * trip for jobs with a K-alpha-2 doublet record.
 */
#include "refine/job_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "records/fatal_input_error.h"
#include "tests/refine/refine_test_support.h"

namespace refine {
namespace {

using refine_test::StringSink;
using refine_test::StringSource;

// 25 points, two peaks, esds, no asymmetry; values exactly representable.
std::unique_ptr<JobDescription> SmallJob() {
  // The arrays for points and parameters are filled from index 1, so values[0] below is a mere
  // placeholder. The parameter count is 4 shared ones plus 2 for each of the two peaks; tests that
  // change one count must keep this sum, or the writer refuses the job.
  auto job = std::make_unique<JobDescription>();
  job->title.fill(' ');
  const std::string_view title = "quartz 101";
  std::copy(title.begin(), title.end(), job->title.begin());
  job->pointCount = 25;
  job->profileParameterCount = 8;
  job->parameterCount = 8;
  job->firstTwoThetaDeg = 20.0f;
  job->twoThetaStepDeg = 0.01;
  job->lastTwoThetaDeg = 20.24f;
  job->esdFlag = 1;
  job->asymmetryFlag = 0;
  job->distanceMm = 200.0f;
  job->detectorHalfSizeMm = 2.0f;
  for (int i = 1; i <= 25; ++i) {
    job->intensity[i] = 1.5f * static_cast<float>(i);
    job->esd[i] = 0.5f + static_cast<float>(i);
  }
  const float values[] = {0.0f, 123.5f, 98.25f, 0.0625f, 0.75f, 1500.5f, 20.0625f, 800.25f, 20.1875f};
  for (int i = 1; i <= 8; ++i) job->parameters[i] = values[i];
  job->flagRecords[0].fill('1');
  // The first flag record holds both background parameters fixed and the later ones free them.
  // This difference lets the reading tests tell the first record from the second.
  job->flagRecords[0][0] = '0';
  job->flagRecords[0][1] = '0';
  for (int r = 1; r < kFlagRecordCount; ++r) job->flagRecords[r].fill('1');
  return job;
}

// Every record gets its line end, the last one included, so the text can be cut after any record.
std::string JoinLines(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& record : records) text += record + "\n";
  return text;
}

// The sum counts title, header, intensities, esds, parameter lines and flag records. Ten values
// fit in a record, so 25 points take three, the last with five values.
TEST(WriteJobRecords, SmallJobHasTheExactRecords) {
  StringSink sink;
  WriteJobRecords(sink, *SmallJob());
  const std::vector<std::string>& r = sink.records;
  ASSERT_EQ(r.size(), 1u + 1u + 3u + 3u + 8u + 4u);
  EXPECT_EQ(r[0], "quartz 101" + std::string(70, ' '));
  // Fields touch without blanks: 20.00000 is followed directly by the step 0.010000000, and
  // 20.24000 by the esd flag 1 and the asymmetry flag 0. Shifting a field by one column changes
  // its neighbours as well.
  EXPECT_EQ(r[1], " 25    25  4  8   20.000000.010000000   20.2400010 200.0   2.0");
  EXPECT_EQ(r[2], "     1.5     3.0     4.5     6.0     7.5     9.0    10.5    12.0    13.5    15.0");
  EXPECT_EQ(r[4], "    31.5    33.0    34.5    36.0    37.5");
  EXPECT_EQ(r[5], "     1.5     2.5     3.5     4.5     5.5     6.5     7.5     8.5     9.5    10.5");
  EXPECT_EQ(r[7], "    21.5    22.5    23.5    24.5    25.5");
  EXPECT_EQ(r[8], "      LOW  BKGD                             123.5000000     1.0");
  EXPECT_EQ(r[9], "      HIGH BKGD                              98.2500000     1.0");
  EXPECT_EQ(r[10], "      FWHM                                    0.0625000   0.001");
  EXPECT_EQ(r[11], "      ETA                                     0.7500000   0.001");
  EXPECT_EQ(r[12], "      INT. INT. 1                          1500.5000000     5.0");
  EXPECT_EQ(r[13], "      POSITION 1                             20.0625000   0.001");
  EXPECT_EQ(r[14], "      INT. INT. 2                           800.2500000     5.0");
  EXPECT_EQ(r[15], "      POSITION 2                             20.1875000   0.001");
  // Eight parameter flags, then a ninth digit for the sample size, which is 0 in a job without
  // asymmetry.
  EXPECT_EQ(r[16], "001111110");
  EXPECT_EQ(r[17], "111111110");
  EXPECT_EQ(r[19], "111111110");
}

TEST(WriteJobRecords, AsymmetryAddsTheSampleSizeLineAndItsDigit) {
  auto job = SmallJob();
  job->esdFlag = 0;
  // The flag and the parameter count change together: the sample size is parameter 9, one past the
  // 8 profile parameters.
  job->asymmetryFlag = 1;
  job->parameterCount = 9;
  job->parameters[9] = 1.25f;
  job->sampleSizeRefinementFlag = 1;
  StringSink sink;
  WriteJobRecords(sink, *job);
  const std::vector<std::string>& r = sink.records;
  ASSERT_EQ(r.size(), 1u + 1u + 3u + 9u + 4u);  // no esd records
  // The two digits after 20.24000 are now 0 for the esds and 1 for the asymmetry.
  EXPECT_EQ(r[1], " 25    25  4  9   20.000000.010000000   20.2400001 200.0   2.0");
  EXPECT_EQ(r[13], "      Sample Size                             1.2500000   0.5");
  // The last digit now comes from sampleSizeRefinementFlag instead of being 0.
  EXPECT_EQ(r[14], "001111111");
  EXPECT_EQ(r[15], "111111111");
}

// The step in columns 27-37 with as many decimals as they hold, and the 32-bit real the engine
// reads from them with F11.5: every written decimal counts.
struct StepCase {
  const char* what;
  double stepDeg;
  const char* header;
  float engineStepDeg;
};

TEST(WriteJobRecords, TheStepFillsItsFieldWithDecimalsAndIsReadBackWhole) {
  // The field has 11 columns, so the digits before the point decide how many decimals remain: nine
  // for 0.01, eight for 12.5. In the last case nine decimals would round to 10.000000000, which
  // takes 12 columns, so the number is written with eight.
  const StepCase cases[] = {
      {"0.01", 0.01, " 25    25  4  8   20.000000.010000000   20.2400010 200.0   2.0", 0.01f},
      {"0.02", 0.02, " 25    25  4  8   20.000000.020000000   20.2400010 200.0   2.0", 0.02f},
      {"1.0", 1.0, " 25    25  4  8   20.000001.000000000   20.2400010 200.0   2.0", 1.0f},
      {"12.5: one decimal less", 12.5, " 25    25  4  8   20.0000012.50000000   20.2400010 200.0   2.0",
       12.5f},
      {"negative: the sign takes a decimal's column", -0.01,
       " 25    25  4  8   20.00000-0.01000000   20.2400010 200.0   2.0", -0.01f},
      // Mean step of a frame of 1024 channels at 100 degrees, 0.0125 degrees per channel from
      // channel 512, as the frame reader computes it from the channels' 32-bit two-theta.
      {"a type-4 frame's mean step", 0.012499998508427267,
       " 25    25  4  8   20.000000.012499999   20.2400010 200.0   2.0", 0.012499999f},
      // The 32-bit difference of two points near 99.4 degrees, once written 0.00999.
      {"a 32-bit difference", 0.0099945068359375,
       " 25    25  4  8   20.000000.009994507   20.2400010 200.0   2.0", 0.009994507f},
      {"9.9999999999 rounds up to 10", 9.9999999999,
       " 25    25  4  8   20.0000010.00000000   20.2400010 200.0   2.0", 10.0f},
  };
  for (const StepCase& c : cases) {
    auto job = SmallJob();
    job->twoThetaStepDeg = c.stepDeg;
    StringSink sink;
    WriteJobRecords(sink, *job);
    EXPECT_EQ(sink.records[1], c.header) << c.what;
    StringSource source(JoinLines(sink.records));
    auto engineJob = std::make_unique<EngineJob>();
    ReadJobFile(source, *engineJob);
    // The comparison is exact on purpose; a tolerance would hide a lost last decimal, such as
    // 0.00999 in place of 0.009994507.
    EXPECT_EQ(engineJob->header.twoThetaStepDeg, c.engineStepDeg) << c.what;
    // The neighbours are read back too, because a completely filled step field leaves no blank
    // between them and would disturb them if it were a column too wide.
    EXPECT_EQ(engineJob->header.firstTwoThetaDeg, 20.0f) << c.what;
    EXPECT_EQ(engineJob->header.lastTwoThetaDeg, 20.24f) << c.what;
  }
}

// The integer part alone has 12 digits, one more than the field holds. The writer does not throw
// here but fills columns 27-37 with asterisks.
TEST(WriteJobRecords, AStepTooLargeForItsFieldIsAsterisks) {
  auto job = SmallJob();
  job->twoThetaStepDeg = 1.0e11;
  StringSink sink;
  WriteJobRecords(sink, *job);
  EXPECT_EQ(sink.records[1].substr(26, 11), std::string(11, '*'));
}

TEST(WriteJobRecords, WithoutPeaksOnlyTheSharedLinesAreWritten) {
  auto job = SmallJob();
  job->profileParameterCount = 4;
  job->parameterCount = 4;
  StringSink sink;
  WriteJobRecords(sink, *job);
  const std::vector<std::string>& r = sink.records;
  ASSERT_EQ(r.size(), 1u + 1u + 3u + 3u + 4u + 4u);
  EXPECT_EQ(r[11].substr(0, 10), "      ETA ");
  // Four flags and the sample-size digit: the record shrinks with the parameter count.
  EXPECT_EQ(r[12], "00110");
}

TEST(WriteJobRecords, CountsThatDoNotFitTheFileAreRefused) {
  struct Case {
    const char* what;
    int pointCount, profileParameterCount, parameterCount, asymmetryFlag;
  };
  // Just the counts are altered, not the arrays. The 41 parameters are 40 plus the sample size and
  // agree with the asymmetry flag, so their number alone is the reason for refusal; 1000 points
  // would need a fourth digit in a three-column field.
  const Case cases[] = {
      {"no points", 0, 8, 8, 0},
      {"1000 points", 1000, 8, 8, 0},
      {"41 parameters", 25, 40, 41, 1},
      {"parameter count not matching", 25, 8, 9, 0},
      {"sample size missing", 25, 8, 8, 1},
      {"odd profile parameter count", 25, 7, 7, 0},
  };
  for (const Case& c : cases) {
    auto job = SmallJob();
    job->pointCount = c.pointCount;
    job->profileParameterCount = c.profileParameterCount;
    job->parameterCount = c.parameterCount;
    job->asymmetryFlag = c.asymmetryFlag;
    StringSink sink;
    try {
      WriteJobRecords(sink, *job);
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const records::FatalInputError& error) {
      EXPECT_EQ(error.fault(), records::InputFault::CapacityExceeded) << c.what;
    }
    // The counts must be checked before the first record goes out, so that a refused job leaves no
    // partial output.
    EXPECT_TRUE(sink.records.empty()) << c.what;
  }
}

TEST(ReadJobFile, ReadsBackWhatTheWriterWrote) {
  const auto written = SmallJob();
  StringSink sink;
  WriteJobRecords(sink, *written);
  StringSource source(JoinLines(sink.records));
  auto job = std::make_unique<EngineJob>();
  ReadJobFile(source, *job);

  // The title is a fixed array padded with blanks, so a given number of characters is compared.
  EXPECT_EQ(std::string(job->title.data(), 10), "quartz 101");
  const JobHeader& h = job->header;
  EXPECT_EQ(h.pointCount, 25);
  // Columns 4-6 are blank in a single-line job, and blank must read as 0.
  EXPECT_EQ(h.doubletRecordCount, 0);
  EXPECT_EQ(h.fitPointCount, 25);
  EXPECT_EQ(h.flagRecordCount, 4);
  EXPECT_EQ(h.parameterCount, 8);
  EXPECT_FLOAT_EQ(h.firstTwoThetaDeg, 20.0f);
  EXPECT_FLOAT_EQ(h.twoThetaStepDeg, 0.01f);
  EXPECT_FLOAT_EQ(h.lastTwoThetaDeg, 20.24f);
  EXPECT_EQ(h.esdFlag, 1);
  EXPECT_EQ(h.asymmetryFlag, 0);
  EXPECT_FLOAT_EQ(h.distanceMm, 200.0f);
  EXPECT_FLOAT_EQ(h.detectorHalfSizeMm, 2.0f);
  for (int i = 1; i <= 25; ++i) {
    // Exact equality holds because the values are multiples of 0.5 and lose nothing in a field
    // with one decimal.
    EXPECT_EQ(job->observed[i], written->intensity[i]) << i;
    EXPECT_EQ(job->esd[i], written->esd[i]) << i;
  }
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(job->parameters[i], written->parameters[i]) << i;
  // The name is the fixed-width text before the value, leading and trailing blanks included: 17
  // characters and 19 blanks.
  EXPECT_EQ(std::string(job->parameterNames[5].data(), kParameterNameLength),
            "      INT. INT. 1" + std::string(19, ' '));
  EXPECT_EQ(job->zeroEsdCount, 0);

  RefinementFlags flags{};
  // Goes on where ReadJobFile stopped, so the first call gets the record with both backgrounds
  // held and the second call the next one.
  ReadFlagRecord(source, flags);
  // Flags past the eighth must be 0: the ninth digit is written as 0, and the columns after it are
  // empty.
  for (int k = 1; k <= 40; ++k) EXPECT_EQ(flags[k], k >= 3 && k <= 8 ? 1 : 0) << k;
  ReadFlagRecord(source, flags);
  for (int k = 1; k <= 40; ++k) EXPECT_EQ(flags[k], k <= 8 ? 1 : 0) << k;
}

// Without esd records the reader takes the square root of the intensity, so 4 gives 2. Intensities
// of 0 and -3 get an esd of 1, which avoids a zero esd and the root of a negative number.
TEST(ReadJobFile, WithoutEsdsTheyComeFromTheIntensities) {
  auto written = SmallJob();
  written->esdFlag = 0;
  written->intensity[1] = 0.0f;
  written->intensity[2] = -3.0f;
  written->intensity[3] = 4.0f;
  StringSink sink;
  WriteJobRecords(sink, *written);
  StringSource source(JoinLines(sink.records));
  auto job = std::make_unique<EngineJob>();
  ReadJobFile(source, *job);
  EXPECT_EQ(job->esd[1], 1.0f);
  EXPECT_EQ(job->esd[2], 1.0f);
  EXPECT_EQ(job->esd[3], 2.0f);
  EXPECT_FLOAT_EQ(job->esd[25], std::sqrt(37.5f));
}

// One decimal turns 0.04 into 0.0, so the reader cannot tell it from a true zero. Both become
// 0.05, the size at which a value starts to round up to 0.1, and both are counted in zeroEsdCount;
// the esd of 5.5 beside them stays as written.
TEST(ReadJobFile, EsdsOfZeroAreTakenAsTheLeastTheFieldShows) {
  auto written = SmallJob();
  written->esd[4] = 0.04f;  // written as 0.0
  written->esd[9] = 0.0f;
  StringSink sink;
  WriteJobRecords(sink, *written);
  StringSource source(JoinLines(sink.records));
  auto job = std::make_unique<EngineJob>();
  ReadJobFile(source, *job);
  EXPECT_EQ(job->zeroEsdCount, 2);
  EXPECT_EQ(job->esd[4], 0.05f);
  EXPECT_EQ(job->esd[9], 0.05f);
  EXPECT_EQ(job->esd[5], 5.5f);
}

// Replaces the header after writing, since the writer itself would refuse such counts. The other
// records remain those of the small job.
std::string SmallJobTextWithHeader(const std::string& header) {
  StringSink sink;
  WriteJobRecords(sink, *SmallJob());
  sink.records[1] = header;
  return JoinLines(sink.records);
}

TEST(ReadJobFile, HeadersBeyondTheCapacitiesAreRefusedNamingFileAndRecord) {
  struct Case {
    const char* what;
    const char* header;
  };
  // The 41-parameter header also sets the asymmetry digit, which makes the odd count consistent
  // and leaves its size as the reason for refusal. The two parity cases do the reverse, with
  // counts within the limit that contradict the digit.
  const Case cases[] = {
      {"fit points above points", " 25    26  4  8   20.00000    0.01000   20.2400010 200.0   2.0"},
      {"no fit points", " 25     0  4  8   20.00000    0.01000   20.2400010 200.0   2.0"},
      {"negative point count", " -5    25  4  8   20.00000    0.01000   20.2400010 200.0   2.0"},
      {"flag-record count 0", " 25    25  0  8   20.00000    0.01000   20.2400010 200.0   2.0"},
      {"41 parameters", " 25    25  4 41   20.00000    0.01000   20.2400011 200.0   2.0"},
      {"3 parameters", " 25    25  4  3   20.00000    0.01000   20.2400010 200.0   2.0"},
      {"odd count without asymmetry", " 25    25  4  9   20.00000    0.01000   20.2400010 200.0   2.0"},
      {"even count with asymmetry", " 25    25  4  8   20.00000    0.01000   20.2400011 200.0   2.0"},
      {"doublet-record count 2", " 25  2 25  4  8   20.00000    0.01000   20.2400010 200.0   2.0"},
      {"negative doublet-record count", " 25 -1 25  4  8   20.00000    0.01000   20.2400010 200.0   2.0"},
  };
  for (const Case& c : cases) {
    // The second argument is the name under which the source reports its errors; the test looks
    // for it in the message.
    StringSource source(SmallJobTextWithHeader(c.header), "VORN.INP;1");
    auto job = std::make_unique<EngineJob>();
    try {
      ReadJobFile(source, *job);
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const records::FatalInputError& error) {
      EXPECT_EQ(error.fault(), records::InputFault::CapacityExceeded) << c.what;
      EXPECT_NE(error.report().find("VORN.INP;1"), std::string::npos) << error.report();
      // Records are numbered from 1 in reports, so the header at index 1 of the sink is record 2.
      EXPECT_NE(error.report().find("record 2"), std::string::npos) << error.report();
    }
  }
}

TEST(ReadJobFile, AsterisksAreAFatalErrorNamingFileAndRecord) {
  StringSink sink;
  auto written = SmallJob();
  written->intensity[13] = 1.0e6f;  // does not fit F8.1
  WriteJobRecords(sink, *written);
  // Point 13 is the third value of the second intensity record, hence index 3 and offset 2 * 8 =
  // 16. This assertion first makes sure that the writer produced asterisks, as the rest of the
  // test depends on them.
  ASSERT_EQ(sink.records[3].substr(16, 8), "********");
  StringSource source(JoinLines(sink.records), "VORN.INP;1");
  auto job = std::make_unique<EngineJob>();
  try {
    ReadJobFile(source, *job);
    ADD_FAILURE() << "asterisks read without complaint";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::UnreadableField);
    EXPECT_NE(error.report().find("VORN.INP;1"), std::string::npos) << error.report();
    EXPECT_NE(error.report().find("record 4"), std::string::npos) << error.report();
  }
}

TEST(ReadJobFile, AShortJobIsAFatalError) {
  StringSink sink;
  WriteJobRecords(sink, *SmallJob());
  // Twelve records are the title, the header, six records of point data and four of the eight
  // parameter lines.
  sink.records.resize(12);  // ends inside the parameter lines
  StringSource source(JoinLines(sink.records), "VORN.INP;1");
  auto job = std::make_unique<EngineJob>();
  try {
    ReadJobFile(source, *job);
    ADD_FAILURE() << "short job read without complaint";
  } catch (const records::FatalInputError& error) {
    EXPECT_EQ(error.fault(), records::InputFault::EndOfInput);
  }
}

}  // namespace
}  // namespace refine

namespace refine {
namespace {

// The wavelength ratio L2/L1 comes first, then the intensity ratio I2/I1.
constexpr profile::Ka2Doublet kCopper{1.544414 / 1.540593, 0.5f};

// A doublet job: columns 4-6 of the header say that the doublet record follows it; everything else
// is the single-line job's, record for record.
TEST(WriteJobRecords, ADoubletJobAddsItsRecordAfterTheHeader) {
  StringSink single;
  WriteJobRecords(single, *SmallJob());
  auto job = SmallJob();
  job->ka2 = kCopper;
  StringSink doublet;
  WriteJobRecords(doublet, *job);
  const std::vector<std::string>& r = doublet.records;
  ASSERT_EQ(r.size(), single.records.size() + 1);
  EXPECT_EQ(r[1], " 25  1 25  4  8   20.000000.010000000   20.2400010 200.0   2.0");
  EXPECT_EQ(r[2], "      K-ALPHA-2 L2/L1 I2/I1                1.0024802138   0.50000");
  EXPECT_EQ(r[0], single.records[0]);
  // The added record moves the later ones down by one, so single record i must equal doublet
  // record i + 1. The header is compared apart, as its columns 4-6 differ.
  for (std::size_t i = 2; i < single.records.size(); ++i) EXPECT_EQ(r[i + 1], single.records[i]) << i;
}

TEST(ReadJobFile, ADoubletJobReadsBackItsRatiosIntoTheProfileSettings) {
  auto written = SmallJob();
  written->ka2 = {1.7928900 / 1.7889960, 0.4f};  // cobalt
  StringSink sink;
  WriteJobRecords(sink, *written);
  StringSource source(JoinLines(sink.records));
  auto job = std::make_unique<EngineJob>();
  ReadJobFile(source, *job);
  EXPECT_EQ(job->header.doubletRecordCount, 1);
  // The ratio is written with ten decimals, so rounding costs at most 5e-11, which lies within the
  // tolerance.
  EXPECT_NEAR(job->header.ka2.wavelengthRatio, written->ka2.wavelengthRatio, 1e-10);
  EXPECT_EQ(job->header.ka2.intensityRatio, 0.4f);
  // Points, parameters and flags are checked again because a doublet record that was skipped or
  // read twice would shift everything after it.
  for (int i = 1; i <= 25; ++i) EXPECT_EQ(job->observed[i], written->intensity[i]) << i;
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(job->parameters[i], written->parameters[i]) << i;
  RefinementFlags flags{};
  ReadFlagRecord(source, flags);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[3], 1);

  const profile::ProfileSettings settings = ProfileSettingsOf(job->header);
  EXPECT_TRUE(profile::HasKa2Companions(settings));
  EXPECT_EQ(settings.ka2.intensityRatio, 0.4f);
  // A single-line job's settings have no companions.
  EXPECT_FALSE(profile::HasKa2Companions(ProfileSettingsOf(HeaderOf(*SmallJob()))));
}

// Covers a zero intensity ratio, a negative wavelength ratio and a negative intensity ratio, one
// at a time with the other ratio valid.
TEST(ReadJobFile, ADoubletRecordWithoutPositiveRatiosIsRefused) {
  for (const char* record : {"      K-ALPHA-2 L2/L1 I2/I1                1.0024802138   0.00000",
                             "      K-ALPHA-2 L2/L1 I2/I1               -1.0024802138   0.50000",
                             "      K-ALPHA-2 L2/L1 I2/I1                1.0024802138  -0.50000"}) {
    auto job = SmallJob();
    // A valid doublet is needed first so that the writer announces the record in the header and
    // puts it at index 2, where its text is then exchanged. In reports that is record 3.
    job->ka2 = kCopper;
    StringSink sink;
    WriteJobRecords(sink, *job);
    sink.records[2] = record;
    StringSource source(JoinLines(sink.records), "VORN.INP;1");
    auto read = std::make_unique<EngineJob>();
    try {
      ReadJobFile(source, *read);
      ADD_FAILURE() << record << ": not refused";
    } catch (const records::FatalInputError& error) {
      EXPECT_NE(error.report().find("record 3"), std::string::npos) << error.report();
    }
  }
}

}  // namespace
}  // namespace refine
