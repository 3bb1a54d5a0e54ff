// A PlotView session for tests: a fresh temporary working directory, a small pattern, a console
// on temporary files, a cursor script, and the /null screen device (or a --screen device).
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "input/pattern_store.h"
#include "plot/peak_list.h"
#include "plot/plot_state.h"
#include "plot/plot_view.h"
#include "records/console.h"

namespace plot::testing {

class PlotTestSession {
 public:
  PlotTestSession();
  ~PlotTestSession();
  PlotTestSession(const PlotTestSession&) = delete;
  PlotTestSession& operator=(const PlotTestSession&) = delete;

  // The pattern: pointCount points from startDeg in steps of stepDeg, intensity a peak on a
  // sloping background.
  void FillPattern(int pointCount, float startDeg, float stepDeg);
  // The cursor script, one "x y key" line per read; the state reads it from now on.
  void WriteCursorScript(const std::string& lines);
  void WriteFile(const std::string& name, const std::string& text);
  bool HasFile(const std::string& name) const;
  long FileSize(const std::string& name) const;
  const std::string& directory() const { return directory_; }

  // Runs one PlotView call with the typed replies; the console output lands in transcript().
  void Run(int mode, const std::string& replies, int first, int last);
  void RunFit(const std::string& replies, const FitDisplayData& fit, const float* x, const float* y,
              int last);
  const std::string& transcript() const { return transcript_; }
  int Count(const std::string& text) const;

  input::PatternStore& pattern() { return *pattern_; }
  PlotState& state() { return *state_; }
  PeakList& peaks() { return peaks_; }
  int leftEdge = -1;
  int rightEdge = -1;
  int maxPeaks = 18;

 private:
  void RunWith(int mode, const std::string& replies, const FitDisplayData* fit, const float* x,
               const float* y, int first, int last);

  std::string directory_;
  std::string previousDirectory_;
  std::unique_ptr<input::PatternStore> pattern_;
  std::unique_ptr<PlotState> state_;
  PeakList peaks_;
  std::string transcript_;
};

}  // namespace plot::testing
