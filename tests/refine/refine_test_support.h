// Helpers of the refine tests: records in memory, a private working directory, a console whose
// output is kept, and synthetic jobs made from a known model.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/console.h"
#include "records/record_layout.h"
#include "refine/job_file.h"

namespace refine_test {

// Collects output records.
class StringSink : public records::RecordSink {
 public:
  void PutRecord(std::string_view record) override { records.emplace_back(record); }
  std::vector<std::string> records;
};

// Supplies the lines of a text as records.
class StringSource : public records::RecordSource {
 public:
  StringSource(std::string_view text, std::string name = "test records");
  records::ReadStatus NextRecord(std::string_view& record) override;
  std::string_view SourceName() const override { return name_; }
  int RecordNumber() const override { return next_; }

 private:
  std::vector<std::string> lines_;
  std::string name_;
  int next_ = 0;
};

// A fresh temporary directory that is the working directory while the object lives.
class PrivateWorkingDirectory {
 public:
  PrivateWorkingDirectory();
  ~PrivateWorkingDirectory();
  PrivateWorkingDirectory(const PrivateWorkingDirectory&) = delete;
  PrivateWorkingDirectory& operator=(const PrivateWorkingDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

std::string ReadFileText(const std::string& name);  // "" when missing
void WriteFileText(const std::string& name, std::string_view text);
bool FileExists(const std::string& name);
std::vector<std::string> SplitLines(std::string_view text);

// A job of two peaks marked at one two-theta, with starting intensities far from the data: its
// weighted sum of squares overflows 32 bits in cycle 3 and its esds are then not finite, so the
// run diverges.
inline constexpr const char* kGofOverflowJob =
    "Two peaks in one place, GOF overflows\n"
    " 20    20  4  8   30.00000    0.02000   30.3800010   0.0   0.0\n"
    "   123.0   153.0   144.0   196.0   219.0   292.0   402.0   600.0  1046.0  1794.0\n"
    "  3052.0  4203.0  4753.0  4259.0  3039.0  1848.0  1040.0   608.0   367.0   281.0\n"
    "    11.1    12.4    12.0    14.0    14.8    17.1    20.0    24.5    32.3    42.4\n"
    "    55.2    64.8    68.9    65.3    55.1    43.0    32.2    24.7    19.2    16.8\n"
    "      LOW  BKGD                              50.0000000     1.0\n"
    "      HIGH BKGD                              50.0000000     1.0\n"
    "      FWHM                                    0.2000000   0.001\n"
    "      ETA                                     0.8000000   0.001\n"
    "      INT. INT. 1                          9571.2616290     5.0\n"
    "      POSITION 1                             30.2400000   0.001\n"
    "      INT. INT. 2                          2340.6555433     5.0\n"
    "      POSITION 2                             30.2400000   0.001\n"
    "001111110\n111111110\n111111110\n111111110\n";
inline constexpr int kGofOverflowJobPoints = 20;

// A console that reads nothing and keeps what is written to it.
class CapturedConsole {
 public:
  CapturedConsole();
  ~CapturedConsole();
  records::Console& console() { return *console_; }
  std::string Text();  // everything written so far
  int CountLines(std::string_view prefix);

 private:
  std::FILE* in_;
  std::FILE* out_;
  std::unique_ptr<records::Console> console_;
};

// A model for synthetic jobs: background, shared fwhm and eta, peaks (intensity, position), and
// optionally the asymmetry with its geometry.
struct SyntheticModel {
  float lowBackground = 100.0f;
  float highBackground = 100.0f;
  float fwhmDeg = 0.1f;
  float eta = 0.5f;
  std::vector<std::pair<float, float>> peaks;  // integrated intensity, position
  bool asymmetry = false;
  float sampleHalfSizeMm = 2.0f;
  float detectorHalfSizeMm = 2.0f;
  float distanceMm = 200.0f;
  int pointCount = 200;
  float firstTwoThetaDeg = 20.0f;
  float twoThetaStepDeg = 0.01f;
  profile::Ka2Doublet ka2{};  // K-alpha-2 companions in the model and the job; none by default
};

// The job of fitting the model to its own profile, with Poisson-like noise of the given seed
// (seed 0: no noise) and the esds carried when withEsds. Starting values are the model's;
// flags refine everything, sample half-size included when the model is asymmetric.
std::unique_ptr<refine::JobDescription> MakeSyntheticJob(const SyntheticModel& model, unsigned seed,
                                                         bool withEsds);

// Sets every flag record to the same characters (one per profile parameter).
void SetAllFlagRecords(refine::JobDescription& job, char flag);

}  // namespace refine_test
