/*
 * Runs PlotView for tests inside a fresh temporary directory, which is the working directory of
 * the whole process while the session lives. A test prepares the pattern and the cursor script,
 * then a run feeds typed replies to a console on temporary files and keeps what was printed as the
 * transcript. The plot state and the peak list carry over from run to run, while the transcript is
 * replaced.
 */
#include "tests/plot/plot_test_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace plot::testing {
namespace {

// Closes a temporary file on every way out of a run, the unwinding of an exception included.
struct TemporaryFile {
  std::FILE* file = std::tmpfile();
  ~TemporaryFile() {
    if (file != nullptr) std::fclose(file);
  }
};

std::string ReadAll(std::FILE* file) {
  // A stream just written must be flushed or repositioned before it is read, and the reading has
  // to start at the first byte.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  std::array<char, 4096> chunk{};
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) text.append(chunk.data(), got);
  return text;
}

void SetText(input::Text80& field, const std::string& text) {
  // The field has a fixed width, is padded with blanks and gets no terminator; longer text is cut.
  field.fill(' ');
  text.copy(field.data(), std::min(text.size(), field.size()));
}

}  // namespace

PlotTestSession::PlotTestSession()
    : pattern_(std::make_unique<input::PatternStore>()), state_(std::make_unique<PlotState>()) {
  std::string templ = (std::filesystem::temp_directory_path() / "stepfit-plot-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = templ;
  previousDirectory_ = std::filesystem::current_path().string();
  // The parameter file and hardcopies are read and written in the working directory.
  std::filesystem::current_path(directory_);
  SetText(pattern_->title, "Test pattern: quartz 101 and 110");
  SetText(pattern_->fileName, "quartz.dat");
}

PlotTestSession::~PlotTestSession() {
  // The state goes while its directory still exists, and the directory is left before it is
  // removed.
  state_.reset();
  std::filesystem::current_path(previousDirectory_);
  if (std::getenv("STEPFIT_KEEP_TEST_DIRS") == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  } else {
    std::fprintf(stderr, "kept %s\n", directory_.c_str());
  }
}

void PlotTestSession::FillPattern(int pointCount, float startDeg, float stepDeg) {
  pattern_->pointCount = pointCount;
  for (int i = 1; i <= pointCount; ++i) {
    const float twoTheta = startDeg + stepDeg * static_cast<float>(i - 1);
    // The distance from the middle of the pattern in units of 0.3 degrees, so the peak of 400
    // falls to 200 at 0.3 degrees from its centre. For 21 points from 10 in steps of 0.25 the
    // centre is 12.625.
    const float offset = (twoTheta - (startDeg + 0.5f * stepDeg * static_cast<float>(pointCount))) / 0.3f;
    pattern_->twoThetaDeg[i] = twoTheta;
    pattern_->intensity[i] = 20.0f + 0.5f * static_cast<float>(i) + 400.0f / (1.0f + offset * offset);
  }
}

void PlotTestSession::WriteCursorScript(const std::string& lines) {
  WriteFile("picks.txt", lines);
  // A script already open would go on from its old position, so it is closed and forgotten before
  // the new one is named.
  if (state_->cursorScript != nullptr) {
    std::fclose(state_->cursorScript);
    state_->cursorScript = nullptr;
  }
  state_->options.cursorFile = directory_ + "/picks.txt";
}

void PlotTestSession::WriteFile(const std::string& name, const std::string& text) {
  std::ofstream(directory_ + "/" + name, std::ios::binary) << text;
}

bool PlotTestSession::HasFile(const std::string& name) const {
  return std::filesystem::exists(directory_ + "/" + name);
}

long PlotTestSession::FileSize(const std::string& name) const {
  std::error_code error;
  const auto size = std::filesystem::file_size(directory_ + "/" + name, error);
  // A missing file gives -1, which fails a size check without throwing.
  return error ? -1 : static_cast<long>(size);
}

void PlotTestSession::Run(int mode, const std::string& replies, int first, int last) {
  RunWith(mode, replies, nullptr, pattern_->twoThetaDeg.data(), pattern_->intensity.data(), first, last);
}

void PlotTestSession::RunFit(const std::string& replies, const FitDisplayData& fit, const float* x,
                             const float* y, int last) {
  RunWith(kModeShowFit, replies, &fit, x, y, 1, last);
}

void PlotTestSession::RunWith(int mode, const std::string& replies, const FitDisplayData* fit, const float* x,
                              const float* y, int first, int last) {
  TemporaryFile in;
  TemporaryFile out;
  ASSERT_NE(in.file, nullptr);
  ASSERT_NE(out.file, nullptr);
  std::fputs(replies.c_str(), in.file);
  std::rewind(in.file);
  struct TranscriptOnExit {
    std::FILE* file;
    std::string& transcript;
    ~TranscriptOnExit() { transcript = ReadAll(file); }
  };
  // The order of declaration matters: the transcript is read after the console is destroyed but
  // before the output file is closed, also when PlotView throws.
  const TranscriptOnExit keep{out.file, transcript_};
  records::Console console(in.file, out.file, true, false);
  PlotContext context{console, *pattern_, peaks_, *state_, maxPeaks, fit};
  PlotView(context, x, y, first, last, leftEdge, rightEdge, mode);
  console.Finish();
}

int PlotTestSession::Count(const std::string& text) const {
  int count = 0;
  // The search resumes one character after a hit, so overlapping matches count separately.
  for (std::size_t at = transcript_.find(text); at != std::string::npos;
       at = transcript_.find(text, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace plot::testing
