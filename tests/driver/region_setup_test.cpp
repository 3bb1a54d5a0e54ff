#include "driver/region_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "input/read_type1_file.h"
#include "records/fatal_input_error.h"
#include "records/text_file.h"
#include "refine/parameter_file.h"
#include "refine/run_refinement.h"
#include "tests/driver/session_fixture.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/scripted_console.h"

namespace {

using driver::AsymmetrySettings;
using driver::RegionFit;

// A pattern of 20 points from 10.0 degrees in steps of 0.05, intensity 100 + i, esd 10 + i.
std::unique_ptr<input::PatternStore> MakePattern(int esdsPresent) {
  auto pattern = std::make_unique<input::PatternStore>();
  pattern->pointCount = 20;
  pattern->esdsPresent = esdsPresent;
  pattern->title.fill(' ');
  for (int i = 1; i <= pattern->pointCount; ++i) {
    pattern->twoThetaDeg[i] = 10.0f + 0.05f * static_cast<float>(i - 1);
    pattern->intensity[i] = 100.0f + static_cast<float>(i);
    pattern->esd[i] = 10.0f + static_cast<float>(i);
  }
  return pattern;
}

plot::PeakList TwoPeaks() {
  plot::PeakList peaks;
  peaks.count = 2;
  peaks.height[1] = 10.0f;
  peaks.positionDeg[1] = 10.3f;
  peaks.height[2] = 5.0f;
  peaks.positionDeg[2] = 10.6f;
  return peaks;
}

// The two peaks and a third, as the fit display appends one.
plot::PeakList TwoPeaksAndAThird() {
  plot::PeakList peaks = TwoPeaks();
  peaks.count = 3;
  peaks.height[3] = 30.0f;
  peaks.positionDeg[3] = 10.8f;
  return peaks;
}

std::string FlagRecord(const refine::JobDescription& job, int record) {
  return std::string(job.flagRecords[record].data(), static_cast<std::size_t>(job.profileParameterCount));
}

class RegionSetUpTest : public ::testing::Test {
 protected:
  // Composes the next job and records it as written, as a run does.
  refine::JobDescription WriteJob() {
    const refine::JobDescription job = driver::ComposeJob(*fit_, pattern_->title, asymmetry_);
    driver::RecordJobWritten(job, *fit_);
    return job;
  }

  // After the set-up of TwoPeaks: the symmetric first run, a second run that carries the sample
  // half-size and is taken, then a third peak added.
  void TakeAnAsymmetricRunAndAddAThirdPeak();

  std::unique_ptr<input::PatternStore> pattern_ = MakePattern(1);
  std::unique_ptr<RegionFit> fit_ = std::make_unique<RegionFit>();
  AsymmetrySettings asymmetry_;
};

TEST_F(RegionSetUpTest, CopiesTheRegionAndTakesThePatternsOwnStep) {
  pattern_->stepDeg = 0.05;           // as a header gives it
  pattern_->twoThetaDeg[6] = 10.26f;  // the region's second point does not set the step
  driver::SetUpRegion(*pattern_, 5, 12, TwoPeaks(), 0.0f, *fit_);
  EXPECT_EQ(fit_->pointCount, 8);
  EXPECT_EQ(fit_->esdsPresent, 1);
  for (int j = 1; j <= 8; ++j) {
    EXPECT_EQ(fit_->twoThetaDeg[j], pattern_->twoThetaDeg[j + 4]);
    EXPECT_EQ(fit_->intensity[j], pattern_->intensity[j + 4]);
    EXPECT_EQ(fit_->esd[j], pattern_->esd[j + 4]);
  }
  EXPECT_EQ(fit_->firstTwoThetaDeg, pattern_->twoThetaDeg[5]);
  EXPECT_EQ(fit_->twoThetaStepDeg, 0.05);
  EXPECT_EQ(fit_->lastTwoThetaDeg, pattern_->twoThetaDeg[12]);
  EXPECT_EQ(WriteJob().twoThetaStepDeg, 0.05);
}

// Joined type-3 files have no one step: each region takes the mean of its own, from its first and
// last points, in 64 bits, however its inner points lie.
TEST_F(RegionSetUpTest, WithoutAPatternStepTheRegionTakesItsOwnMeanStep) {
  for (int i = 1; i <= 10; ++i) pattern_->twoThetaDeg[i] = 10.0f + 0.25f * static_cast<float>(i - 1);
  for (int i = 11; i <= 20; ++i) pattern_->twoThetaDeg[i] = 20.0f + 0.125f * static_cast<float>(i - 11);
  pattern_->twoThetaDeg[4] = 10.8f;
  driver::SetUpRegion(*pattern_, 3, 9, TwoPeaks(), 0.0f, *fit_);
  EXPECT_EQ(fit_->twoThetaStepDeg, 0.25);
  driver::SetUpRegion(*pattern_, 12, 20, TwoPeaks(), 0.0f, *fit_);
  EXPECT_EQ(fit_->twoThetaStepDeg, 0.125);
  // 64 bits: (10.05 - 10.0) / 3 of the 32-bit angles, which a 32-bit quotient would round.
  pattern_->twoThetaDeg[1] = 10.0f;
  pattern_->twoThetaDeg[4] = 10.05f;
  driver::SetUpRegion(*pattern_, 1, 4, TwoPeaks(), 0.0f, *fit_);
  EXPECT_EQ(fit_->twoThetaStepDeg, (static_cast<double>(10.05f) - 10.0) / 3.0);
}

TEST_F(RegionSetUpTest, WithoutEsdsTheEsdsAreNeitherCopiedNorPutInTheJob) {
  pattern_ = MakePattern(0);
  driver::SetUpRegion(*pattern_, 1, 10, TwoPeaks(), 0.0f, *fit_);
  EXPECT_EQ(fit_->esd[1], 0.0f);
  const refine::JobDescription job = WriteJob();
  EXPECT_EQ(job.esdFlag, 0);
  EXPECT_EQ(job.esd[1], 0.0f);
  EXPECT_EQ(job.intensity[10], pattern_->intensity[10]);
}

TEST_F(RegionSetUpTest, StartingParametersFromTheMarkedHeightsOverTheDefaultFwhm) {
  for (const float startingFwhm : {0.0f, -0.0f}) {
    driver::SetUpRegion(*pattern_, 3, 17, TwoPeaks(), startingFwhm, *fit_);
    EXPECT_EQ(fit_->profileParameterCount, 8);
    EXPECT_FLOAT_EQ(fit_->values[1], 103.0f);
    EXPECT_FLOAT_EQ(fit_->values[2], 117.0f);
    EXPECT_FLOAT_EQ(fit_->values[3], 0.04f);
    EXPECT_FLOAT_EQ(fit_->values[4], 0.8f);
    EXPECT_FLOAT_EQ(fit_->values[5], 250.0f);
    EXPECT_FLOAT_EQ(fit_->values[6], 10.3f);
    EXPECT_FLOAT_EQ(fit_->values[7], 125.0f);
    EXPECT_FLOAT_EQ(fit_->values[8], 10.6f);
  }
}

TEST_F(RegionSetUpTest, AGivenStartingFwhmIsUsedForTheWidthAndTheIntensities) {
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.05f, *fit_);
  EXPECT_FLOAT_EQ(fit_->values[3], 0.05f);
  EXPECT_FLOAT_EQ(fit_->values[5], 200.0f);
  EXPECT_FLOAT_EQ(fit_->values[7], 100.0f);
}

TEST_F(RegionSetUpTest, FirstRunHoldsTheBackgroundsInItsFirstCycleOnly) {
  for (const int sampleDigit : {0, 1}) {
    asymmetry_.sampleSizeRefinement = sampleDigit;
    driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
    EXPECT_EQ(fit_->firstRunPending, 1);
    const refine::JobDescription first = WriteJob();
    EXPECT_EQ(FlagRecord(first, 0), "00111111");
    for (int r = 1; r < refine::kFlagRecordCount; ++r) EXPECT_EQ(FlagRecord(first, r), "11111111");
    EXPECT_EQ(first.sampleSizeRefinementFlag, sampleDigit);
    EXPECT_EQ(fit_->firstRunPending, 0);

    const refine::JobDescription second = WriteJob();
    for (int r = 0; r < refine::kFlagRecordCount; ++r) EXPECT_EQ(FlagRecord(second, r), "11111111");
  }
}

TEST_F(RegionSetUpTest, JobHeaderValuesComeFromTheRegionAndTheSettings) {
  asymmetry_ = {1, 0.5f, 7.5f, 200.0f, 0};
  driver::SetUpRegion(*pattern_, 2, 11, TwoPeaks(), 0.0f, *fit_);
  pattern_->title[0] = 'T';
  const refine::JobDescription job = WriteJob();
  EXPECT_EQ(job.title[0], 'T');
  EXPECT_EQ(job.pointCount, 10);
  EXPECT_EQ(job.esdFlag, 1);
  EXPECT_EQ(job.firstTwoThetaDeg, pattern_->twoThetaDeg[2]);
  EXPECT_EQ(job.twoThetaStepDeg, fit_->twoThetaStepDeg);
  EXPECT_EQ(job.lastTwoThetaDeg, pattern_->twoThetaDeg[11]);
  EXPECT_EQ(job.distanceMm, 200.0f);
  EXPECT_EQ(job.detectorHalfSizeMm, 7.5f);
  for (int j = 1; j <= 10; ++j) {
    EXPECT_EQ(job.intensity[j], pattern_->intensity[j + 1]);
    EXPECT_EQ(job.esd[j], pattern_->esd[j + 1]);
  }
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(job.parameters[i], fit_->values[i]);
}

TEST_F(RegionSetUpTest, AsymmetryEntersFromTheSecondRunWithTheSampleHalfSizeLast) {
  asymmetry_ = {1, 0.75f, 5.0f, 173.0f, 1};
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
  const refine::JobDescription first = WriteJob();
  EXPECT_EQ(first.asymmetryFlag, 0);
  EXPECT_EQ(first.parameterCount, 8);
  EXPECT_EQ(first.profileParameterCount, 8);

  const refine::JobDescription second = WriteJob();
  EXPECT_EQ(second.asymmetryFlag, 1);
  EXPECT_EQ(second.parameterCount, 9);
  EXPECT_EQ(second.profileParameterCount, 8);
  EXPECT_EQ(second.parameters[9], 0.75f);
  EXPECT_EQ(fit_->jobAsymmetryFlag, 1);
  EXPECT_EQ(fit_->parameterCount, 9);
}

TEST_F(RegionSetUpTest, WithoutAsymmetryWantedNoJobCarriesIt) {
  asymmetry_ = {0, 0.75f, 5.0f, 173.0f, 1};
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
  for (int run = 0; run < 3; ++run) {
    const refine::JobDescription job = WriteJob();
    EXPECT_EQ(job.asymmetryFlag, 0);
    EXPECT_EQ(job.parameterCount, 8);
  }
}

TEST_F(RegionSetUpTest, ARefitThatMarksTheFirstRunPendingAgainHoldsTheBackgroundsAgain) {
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
  WriteJob();
  fit_->firstRunPending = 1;
  const refine::JobDescription refit = WriteJob();
  EXPECT_EQ(FlagRecord(refit, 0), "00111111");
  EXPECT_EQ(FlagRecord(refit, 1), "11111111");
}

refine::ParameterFileContents Results(int parameterCount, int pointCount) {
  refine::ParameterFileContents contents;
  for (int i = 1; i <= parameterCount; ++i) {
    contents.value[i] = 1.5f * static_cast<float>(i);
    contents.shift[i] = 0.25f * static_cast<float>(i);
    contents.esd[i] = 0.5f;
  }
  contents.gof = 1.25f;
  for (int j = 1; j <= pointCount; ++j) contents.calculated[j] = 50.0f + static_cast<float>(j);
  return contents;
}

void RegionSetUpTest::TakeAnAsymmetricRunAndAddAThirdPeak() {
  WriteJob();
  WriteJob();
  driver::TakeResults(Results(9, 20), *fit_, asymmetry_);
  driver::AddPeak(TwoPeaksAndAThird(), *fit_);
}

TEST_F(RegionSetUpTest, ResultsGiveShiftOverEsdAndShowAHeldParameterAsZero) {
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
  WriteJob();
  refine::ParameterFileContents contents = Results(8, 20);
  contents.shift[1] = contents.esd[1] = 0.0f;  // held
  contents.shift[2] = 0.75f;
  contents.esd[2] = 0.0f;  // esd 0 with a shift: no ratio either
  driver::TakeResults(contents, *fit_, asymmetry_);
  const driver::TakenRun& taken = fit_->taken;
  EXPECT_TRUE(fit_->hasTakenRun);
  EXPECT_EQ(taken.peakCount, 2);
  EXPECT_EQ(taken.parameterCount, 8);
  EXPECT_EQ(taken.shiftOverEsd[1], 0.0f);
  EXPECT_EQ(taken.shiftOverEsd[2], 0.0f);
  for (int i = 3; i <= 8; ++i) {
    EXPECT_FLOAT_EQ(taken.shiftOverEsd[i], 0.5f * static_cast<float>(i));
    EXPECT_EQ(fit_->values[i], contents.value[i]);
    EXPECT_EQ(taken.values[i], contents.value[i]);
    EXPECT_EQ(taken.esds[i], 0.5f);
  }
  EXPECT_EQ(taken.gof, 1.25f);
  EXPECT_EQ(taken.calculated[1], 51.0f);
  EXPECT_EQ(taken.calculated[20], 70.0f);
}

// Runs the test body with the scratch directory as the working directory.
class InDirectory {
 public:
  explicit InDirectory(const std::string& path) {
    if (getcwd(previous_, sizeof previous_) == nullptr || chdir(path.c_str()) != 0) ADD_FAILURE() << path;
  }
  ~InDirectory() { EXPECT_EQ(chdir(previous_), 0); }

 private:
  char previous_[4096] = {};
};

// The parameter file of a run of 8 parameters and 20 points, as the engine writes it.
void WriteParameterFile(const refine::ParameterFileContents& contents) {
  records::TextFileWriter file;
  file.OpenOrFail(refine::kParameterFileName, records::TextFileWriter::Mode::Replace);
  refine::WriteParameterRecords(file, 8, contents.value, contents.shift, contents.esd, contents.gof, 20,
                                contents.calculated);
}

TEST_F(RegionSetUpTest, ResultsThatCannotBeReadBackLeaveTheFitAsItWas) {
  support::ScratchDirectory directory;
  InDirectory inDirectory(directory.path());
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
  WriteJob();
  refine::ParameterFileContents contents = Results(8, 20);
  contents.esd[5] = 1.0e30f;
  WriteParameterFile(contents);
  // A diverged run: one field of the file holds asterisks instead of a number.
  std::string text = directory.ReadFile(refine::kParameterFileName);
  const std::size_t field = text.find("0.10000000E+31");
  ASSERT_NE(field, std::string::npos) << text;
  text.replace(field - 1, 15, std::string(15, '*'));
  directory.WriteFile(refine::kParameterFileName, text);

  const RegionFit before = *fit_;
  EXPECT_FALSE(driver::ReadResults(*fit_, asymmetry_));
  EXPECT_EQ(fit_->values, before.values);
  EXPECT_FALSE(fit_->hasTakenRun);
  EXPECT_FALSE(fit_->parameterFileHoldsTakenRun);

  // The same file, readable, is taken.
  refine::ParameterFileContents readable = Results(8, 20);
  WriteParameterFile(readable);
  EXPECT_TRUE(driver::ReadResults(*fit_, asymmetry_));
  EXPECT_EQ(fit_->taken.gof, 1.25f);
  EXPECT_TRUE(fit_->parameterFileHoldsTakenRun);
}

// Only a field that cannot be read is a run to pass over: a parameter file that is missing or ends
// early is an input fault that ends the program.
TEST_F(RegionSetUpTest, AMissingOrShortParameterFileIsFatal) {
  support::ScratchDirectory directory;
  InDirectory inDirectory(directory.path());
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
  WriteJob();
  refine::ParameterFileContents contents = Results(8, 20);
  WriteParameterFile(contents);
  const std::string whole = directory.ReadFile(refine::kParameterFileName);
  const struct {
    const char* what;
    std::string text;  // of the parameter file; none when empty
    records::InputFault fault;
  } cases[] = {
      {"missing", "", records::InputFault::MissingFile},
      {"short", whole.substr(0, whole.size() / 2), records::InputFault::EndOfInput},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(refine::kParameterFileName);
    if (!c.text.empty()) directory.WriteFile(refine::kParameterFileName, c.text);
    try {
      driver::ReadResults(*fit_, asymmetry_);
      ADD_FAILURE() << "the results were read";
    } catch (const records::FatalInputError& error) {
      EXPECT_EQ(error.fault(), c.fault) << error.report();
    }
  }
}

TEST_F(RegionSetUpTest, OnlyAJobThatRefinesTheSampleHalfSizeReplacesIt) {
  struct Case {
    int asymmetryWanted;
    int sampleSizeRefinement;
    int runs;
    float expectedHalfSizeMm;
  };
  // Results(9, ...) gives the ninth parameter the value 13.5.
  const Case cases[] = {{1, 1, 2, 13.5f}, {1, 0, 2, 0.75f}, {1, 1, 1, 0.75f}, {0, 1, 2, 0.75f}};
  for (const Case& c : cases) {
    asymmetry_ = {c.asymmetryWanted, 0.75f, 5.0f, 173.0f, c.sampleSizeRefinement};
    driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
    for (int run = 0; run < c.runs; ++run) WriteJob();
    driver::TakeResults(Results(fit_->parameterCount, 20), *fit_, asymmetry_);
    EXPECT_EQ(asymmetry_.sampleHalfSizeMm, c.expectedHalfSizeMm)
        << "wanted " << c.asymmetryWanted << " refined " << c.sampleSizeRefinement << " runs " << c.runs;
  }
}

TEST_F(RegionSetUpTest, AnAddedPeakStartsAboveTheRefinedLowBackground) {
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
  WriteJob();
  fit_->values[1] = 10.0f;
  fit_->values[3] = 0.05f;
  driver::AddPeak(TwoPeaksAndAThird(), *fit_);
  EXPECT_EQ(fit_->profileParameterCount, 10);
  EXPECT_FLOAT_EQ(fit_->values[9], 400.0f);
  EXPECT_FLOAT_EQ(fit_->values[10], 10.8f);
  EXPECT_EQ(fit_->firstRunPending, 0);
  const refine::JobDescription job = WriteJob();
  EXPECT_EQ(job.parameterCount, 10);
  for (int r = 0; r < refine::kFlagRecordCount; ++r) EXPECT_EQ(FlagRecord(job, r), "1111111111");
}

TEST_F(RegionSetUpTest, AnAddedPeakAfterAnAsymmetricRunTakesTheSampleSizeSlotAndMovesItLast) {
  asymmetry_ = {1, 0.75f, 5.0f, 173.0f, 0};
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
  TakeAnAsymmetricRunAndAddAThirdPeak();
  const refine::JobDescription job = WriteJob();
  EXPECT_EQ(job.parameterCount, 11);
  EXPECT_FLOAT_EQ(job.parameters[10], 10.8f);
  EXPECT_EQ(job.parameters[11], 0.75f);
}

// A job that is composed but refused before it is written leaves no trace: the next job is still
// the region's first run, and the fit keeps the counts of the last job written.
TEST_F(RegionSetUpTest, AJobThatIsNotWrittenLeavesTheFitAsItWas) {
  asymmetry_ = {1, 0.75f, 5.0f, 173.0f, 1};
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
  driver::ComposeJob(*fit_, pattern_->title, asymmetry_);
  EXPECT_EQ(fit_->firstRunPending, 1);
  const refine::JobDescription first = WriteJob();
  EXPECT_EQ(first.asymmetryFlag, 0);
  EXPECT_EQ(FlagRecord(first, 0), "00111111");
  const refine::JobDescription refused = driver::ComposeJob(*fit_, pattern_->title, asymmetry_);
  EXPECT_EQ(refused.parameterCount, 9);
  EXPECT_EQ(fit_->jobAsymmetryFlag, 0);
  EXPECT_EQ(fit_->parameterCount, 8);
}

// The taken run is the whole record of one run: a peak added afterwards changes the current list
// (and takes over the slot of the sample half-size), not the run. A new set-up clears it.
TEST_F(RegionSetUpTest, ATakenRunKeepsItsCountsAndValuesWhenAPeakIsAdded) {
  asymmetry_ = {1, 0.75f, 5.0f, 173.0f, 1};
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
  EXPECT_FALSE(fit_->hasTakenRun);
  TakeAnAsymmetricRunAndAddAThirdPeak();
  const driver::TakenRun& taken = fit_->taken;
  ASSERT_TRUE(fit_->hasTakenRun);
  EXPECT_EQ(taken.peakCount, 2);
  EXPECT_EQ(taken.parameterCount, 9);
  EXPECT_EQ(taken.jobAsymmetryFlag, 1);
  EXPECT_EQ(taken.values[9], 13.5f);  // the refined sample half-size
  EXPECT_EQ(taken.asymmetry.sampleHalfSizeMm, 13.5f);
  EXPECT_EQ(fit_->values[10], 10.8f);
  EXPECT_EQ(driver::PeakCount(*fit_), 3);
  driver::SetUpRegion(*pattern_, 1, 20, TwoPeaks(), 0.0f, *fit_);
  EXPECT_FALSE(fit_->hasTakenRun);
  EXPECT_FALSE(fit_->parameterFileHoldsTakenRun);
}

TEST_F(RegionSetUpTest, RefusesRegionsAndPeakCountsThatAJobCannotHold) {
  struct Case {
    int first;
    int last;
    int peakCount;
  };
  auto big = std::make_unique<input::PatternStore>();
  big->pointCount = 1200;
  const Case cases[] = {{5, 5, 2},    {6, 5, 2},  {0, 10, 2},  {1, 1000, 2},
                        {1, 1201, 2}, {1, 20, 0}, {1, 20, -1}, {1, 20, 19}};
  for (const Case& c : cases) {
    plot::PeakList peaks = TwoPeaks();
    peaks.count = c.peakCount;
    EXPECT_THROW(driver::SetUpRegion(*big, c.first, c.last, peaks, 0.0f, *fit_), std::invalid_argument)
        << c.first << ".." << c.last << " with " << c.peakCount << " peaks";
  }
  plot::PeakList peaks = TwoPeaks();
  peaks.count = driver::kMaxPeaksSymmetric;
  EXPECT_NO_THROW(driver::SetUpRegion(*big, 1, 999, peaks, 0.0f, *fit_));
  EXPECT_EQ(fit_->pointCount, 999);
}

TEST_F(RegionSetUpTest, TheParameterListNeverGrowsBeyondFortySlots) {
  plot::PeakList peaks = TwoPeaks();
  peaks.count = driver::kMaxPeaksSymmetric;
  driver::SetUpRegion(*pattern_, 1, 20, peaks, 0.0f, *fit_);
  EXPECT_EQ(fit_->profileParameterCount, 40);
  asymmetry_.asymmetryWanted = 1;
  WriteJob();
  EXPECT_THROW(WriteJob(), std::invalid_argument);
  peaks.count = driver::kMaxPeaksSymmetric + 1;
  EXPECT_THROW(driver::AddPeak(peaks, *fit_), std::invalid_argument);
  EXPECT_EQ(driver::MaxPeaksPerFit(asymmetry_), 17);
  asymmetry_.asymmetryWanted = 0;
  EXPECT_EQ(driver::MaxPeaksPerFit(asymmetry_), 18);
}

// A strong peak at high angle, read from a type-1 file and refined as the driver does it, from
// regions that start at ten successive points: the job's step keeps every point at its measured
// two-theta, so no start biases the position.
constexpr double kTruePositionDeg = 99.99;
constexpr int kRunsPerRegion = 4;  // the symmetric peak converges well within these
constexpr int kRegionPoints = 120;
constexpr int kStartsTried = 10;
constexpr double kMostEsdsOff = 2.0;

// 0.01-degree steps from 99.0 degrees; one strong peak of fwhm 0.1 at 99.99 on a flat background.
sessiontest::SyntheticPattern HighAnglePattern() {
  sessiontest::SyntheticPattern pattern;
  pattern.firstDeg = 99.0;
  pattern.stepDeg = 0.01;
  pattern.pointCount = 200;
  pattern.fwhmDeg = 0.1;
  pattern.eta = 0.5;
  pattern.backgroundCounts = 200.0;
  pattern.peaks = {{kTruePositionDeg, 1000000.0}};
  pattern.seed = 7;
  return pattern;
}

class HighAngleRegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_.WriteFile("pattern.dat", sessiontest::KorbetFileWithEsds(HighAnglePattern()));
    records::TextFileReader file;
    ASSERT_TRUE(file.Open(directory_.PathOf("pattern.dat")));
    ASSERT_TRUE(input::ReadType1File(console_.console(), file, true, *pattern_));
  }

  // The peak's refined position and esd after the runs of one region.
  std::pair<double, double> RefinedPosition(int firstPoint) {
    plot::PeakList peaks;
    peaks.count = 1;
    peaks.positionDeg[1] = 99.995f;  // marked a little off the top, as a cursor would
    peaks.height[1] = 5000.0f;
    driver::SetUpRegion(*pattern_, firstPoint, firstPoint + kRegionPoints - 1, peaks, 0.0f, *fit_);
    for (int run = 0; run < kRunsPerRegion; ++run) {
      const refine::JobDescription job = driver::ComposeJob(*fit_, pattern_->title, asymmetry_);
      refine::WriteJobFile(job);
      driver::RecordJobWritten(job, *fit_);
      refine::RunRefinement(*engine_, console_.console());
      if (!driver::ReadResults(*fit_, asymmetry_))
        ADD_FAILURE() << "results of run " << run + 1 << " refused";
    }
    return {fit_->taken.values[6], fit_->taken.esds[6]};
  }

  support::ScratchDirectory directory_;
  InDirectory inDirectory_{directory_.path()};
  support::ScriptedConsole console_{""};
  std::unique_ptr<input::PatternStore> pattern_ = std::make_unique<input::PatternStore>();
  std::unique_ptr<driver::RegionFit> fit_ = std::make_unique<driver::RegionFit>();
  std::unique_ptr<refine::RefinementEngine> engine_ = std::make_unique<refine::RefinementEngine>();
  driver::AsymmetrySettings asymmetry_;
};

TEST_F(HighAngleRegionTest, APeakRefinesWithinTwoEsdsOfItsPositionFromEveryStart) {
  // The peak stands 59 to 50 points after the first point of the regions.
  constexpr int kFirstStart = 41;
  for (int firstPoint = kFirstStart; firstPoint < kFirstStart + kStartsTried; ++firstPoint) {
    const auto [positionDeg, esdDeg] = RefinedPosition(firstPoint);
    ASSERT_GT(esdDeg, 0.0) << "region from point " << firstPoint;
    EXPECT_LE(std::fabs(positionDeg - kTruePositionDeg), kMostEsdsOff * esdDeg)
        << "region from point " << firstPoint << " (" << pattern_->twoThetaDeg[firstPoint]
        << " deg): position " << positionDeg << " esd " << esdDeg;
  }
}

}  // namespace
