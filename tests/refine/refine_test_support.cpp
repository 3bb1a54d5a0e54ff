/*
 * Gives the refine tests their surroundings: records taken from a string, a temporary working
 * directory, a console over temporary files, and jobs computed from a known model.
 * MakeSyntheticJob fills the header and parameters first, because the profile settings are derived
 * from them, and then evaluates the profile at each point to get intensities and esds. SplitLines
 * is the common base for feeding records and for counting console lines.
 */
#include "tests/refine/refine_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "profile/asymmetry_rules.h"
#include "profile/evaluate_profile.h"
#include "tests/support/temporary_file.h"

namespace refine_test {

StringSource::StringSource(std::string_view text, std::string name)
    : lines_(SplitLines(text)), name_(std::move(name)) {}

// The record is a view into lines_, so it is valid only while this source lives. next_ is both the
// index of the next line and the number of records handed out, which RecordNumber reports; it
// stays put at the end of input.
records::ReadStatus StringSource::NextRecord(std::string_view& record) {
  if (next_ >= static_cast<int>(lines_.size())) return records::ReadStatus::EndOfInput;
  record = lines_[next_++];
  return records::ReadStatus::Ok;
}

PrivateWorkingDirectory::PrivateWorkingDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "stepfit-refine-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern then holds the name of the directory
  // created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
  previous_ = std::filesystem::current_path().string();
  // The working directory belongs to the whole process, so objects of this class that overlap must
  // end in reverse order.
  std::filesystem::current_path(path_);
}

PrivateWorkingDirectory::~PrivateWorkingDirectory() {
  std::error_code ignored;
  // Leave the directory before removing it. The error_code forms keep a failure from throwing out
  // of the destructor.
  std::filesystem::current_path(previous_, ignored);
  if (std::getenv("STEPFIT_KEEP_TEST_DIRS") == nullptr) std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  // A missing file and an empty one both give "", so a test that must tell them apart needs
  // FileExists.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFileText(const std::string& name, std::string_view text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool FileExists(const std::string& name) { return std::filesystem::exists(name); }

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b", and an empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

CapturedConsole::CapturedConsole()
    : in_(std::tmpfile()),
      out_(std::tmpfile()),
      console_(std::make_unique<records::Console>(in_, out_, false, false)) {}

CapturedConsole::~CapturedConsole() {
  // The console was built on both streams, so it goes before they are closed.
  console_.reset();
  std::fclose(in_);
  std::fclose(out_);
}

std::string CapturedConsole::Text() { return support::WrittenSoFar(out_); }

int CapturedConsole::CountLines(std::string_view prefix) {
  int count = 0;
  for (const std::string& line : SplitLines(Text())) {
    if (line.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

std::unique_ptr<refine::JobDescription> MakeSyntheticJob(const SyntheticModel& model, unsigned seed,
                                                         bool withEsds) {
  auto job = std::make_unique<refine::JobDescription>();
  const int peakCount = static_cast<int>(model.peaks.size());
  job->title.fill(' ');
  const std::string_view title = "synthetic pattern";
  std::copy(title.begin(), title.end(), job->title.begin());
  job->pointCount = model.pointCount;
  // Four shared parameters come first, then an intensity and a position per peak: two peaks give
  // 8, with peak 2 in p[7] and p[8]. With asymmetry the sample half-size follows as p[9].
  job->profileParameterCount = 2 * peakCount + 4;
  job->asymmetryFlag = model.asymmetry ? 1 : 0;
  job->parameterCount = job->profileParameterCount + job->asymmetryFlag;
  job->firstTwoThetaDeg = model.firstTwoThetaDeg;
  job->twoThetaStepDeg = model.twoThetaStepDeg;
  job->lastTwoThetaDeg =
      model.firstTwoThetaDeg + static_cast<float>(model.pointCount - 1) * model.twoThetaStepDeg;
  job->esdFlag = withEsds ? 1 : 0;
  job->distanceMm = model.distanceMm;
  job->detectorHalfSizeMm = model.detectorHalfSizeMm;
  job->ka2 = model.ka2;

  profile::ParameterVector& p = job->parameters;
  p[1] = model.lowBackground;
  p[2] = model.highBackground;
  p[3] = model.fwhmDeg;
  p[4] = model.eta;
  for (int k = 1; k <= peakCount; ++k) {
    p[2 * k + 3] = model.peaks[k - 1].first;
    p[2 * k + 4] = model.peaks[k - 1].second;
  }
  if (model.asymmetry) p[job->parameterCount] = model.sampleHalfSizeMm;

  // Needs the header fields set above; a field assigned later would not reach the settings.
  const profile::ProfileSettings settings = refine::ProfileSettingsOf(refine::HeaderOf(*job));
  auto rules = std::make_unique<profile::AsymmetryRules>();
  profile::DerivativeVector derivatives{};
  std::mt19937 generator(seed);
  std::normal_distribution<double> unitNoise(0.0, 1.0);
  for (int i = 1; i <= model.pointCount; ++i) {
    const float t = model.firstTwoThetaDeg + static_cast<float>(i - 1) * model.twoThetaStepDeg;
    const double exact = profile::EvaluateProfile(p, t, derivatives, settings, *rules);
    // The floor of 1 keeps the esd above zero where the profile vanishes: an exact 0 gets sigma 1,
    // an exact 100 gets 10.
    const double sigma = std::sqrt(std::max(exact, 1.0));
    // Sigma comes from the exact value, not the noisy one, so the esds are the same for every
    // seed.
    const double noisy = seed == 0 ? exact : exact + sigma * unitNoise(generator);
    // As the file holds them: one decimal.
    job->intensity[i] = static_cast<float>(std::round(noisy * 10.0) / 10.0);
    job->esd[i] = static_cast<float>(std::round(sigma * 10.0) / 10.0);
  }
  // The profile flags do not cover the sample half-size, which has its own flag below.
  SetAllFlagRecords(*job, '1');
  job->sampleSizeRefinementFlag = model.asymmetry ? 1 : 0;
  return job;
}

void SetAllFlagRecords(refine::JobDescription& job, char flag) {
  for (auto& record : job.flagRecords) record.fill(flag);
}

}  // namespace refine_test
