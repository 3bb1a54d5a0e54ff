#include "autofit/auto_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "autofit/peak_search.h"
#include "tests/autofit/pattern_store_builder.h"
#include "tests/support/scripted_console.h"

namespace {

using ::testing::HasSubstr;

// What one scripted run gives back.
struct ScriptedRun {
  bool taken;
  float largestShiftOverEsd;
  float gof;
  int weakLine = 0;  // a line whose intensity comes out at 2 esds
  // Eta held at a bound, its large DELTA/SIGMA never applied: halved towards 0, or at the cap 1.3.
  enum class Eta { Free, AtZero, AtCap } eta = Eta::Free;
  int fadedLine = 0;  // a line whose intensity comes out at half an esd
};

// Stands for the driver: each run takes the next scripted result, a plausible fit of the peaks set
// up (every line where it was found, 100 esds strong); regions set up and accepted are recorded.
class ScriptedFitter final : public autofit::RegionFitter {
 public:
  explicit ScriptedFitter(std::vector<ScriptedRun> runs) : runs_(std::move(runs)) {}

  bool SetUp(int firstPoint, int lastPoint, const plot::PeakList& peaks,
             const autofit::RegionStart& start) override {
    setUps.push_back({firstPoint, lastPoint, peaks, start.fwhmDeg, start.holdEtaFirstRun, start.holdShape});
    return true;
  }
  bool RunOnce() override {
    const bool wide = wideFromPoint > 0 && setUps.back().firstPoint >= wideFromPoint;
    const bool ownScript = wide && !wideRuns.empty();
    const std::vector<ScriptedRun>& script = ownScript ? wideRuns : runs_;
    std::size_t& next = ownScript ? nextWide_ : next_;
    const ScriptedRun run = script.at(next < script.size() ? next : script.size() - 1);
    ++next;
    ++runsMade;
    if (!run.taken) return false;
    const plot::PeakList& peaks = setUps.back().peaks;
    fit_->peakCount = peaks.count;
    fit_->parameterCount = 4 + 2 * peaks.count;
    fit_->values[1] = fit_->values[2] = 100.0f;
    fit_->values[3] = wide ? wideFwhmDeg : 0.1f;
    // The region's points, for a residual to be read; its calculated intensities stay 0.
    if (residualRead) fit_->pointCount = setUps.back().lastPoint - setUps.back().firstPoint + 1;
    fit_->values[4] = 0.5f;
    for (int k = 1; k <= peaks.count; ++k) {
      fit_->values[autofit::IntensitySlot(k)] = k == run.weakLine    ? 20.0f
                                                : k == run.fadedLine ? 5.0f
                                                                     : 1000.0f;
      fit_->values[autofit::PositionSlot(k)] = peaks.positionDeg[k];
    }
    // A held shape keeps its starting fwhm and has no esd; the largest shift moves a background.
    const bool shapeHeld = setUps.back().shapeHeld;
    const int largestShiftSlot = shapeHeld ? 1 : 3;
    for (int i = 1; i <= fit_->parameterCount; ++i) {
      fit_->esds[i] = i == 3 ? 0.001f : 10.0f;
      fit_->shiftOverEsd[i] = i == largestShiftSlot ? -run.largestShiftOverEsd : 0.01f;
    }
    if (shapeHeld) {
      fit_->values[3] = setUps.back().startingFwhmDeg;
      fit_->esds[3] = fit_->esds[4] = 0.0f;
      fit_->shiftOverEsd[3] = fit_->shiftOverEsd[4] = 0.0f;
    }
    if (run.eta == ScriptedRun::Eta::AtZero) {
      fit_->values[4] = 1.0e-4f;
      fit_->shiftOverEsd[4] = -3.0f;
    } else if (run.eta == ScriptedRun::Eta::AtCap) {
      fit_->values[4] = autofit::kEtaCap;
      fit_->shiftOverEsd[4] = 2.0f;
    }
    fit_->gof = run.gof;
    return true;
  }
  const autofit::FitRun& LastRun() const override { return *fit_; }
  void Show() override { ++shown; }
  void Accept() override { ++accepted; }

  struct SetUpCall {
    int firstPoint, lastPoint;
    plot::PeakList peaks;
    float startingFwhmDeg;
    bool etaHeld;
    bool shapeHeld;
  };
  std::vector<SetUpCall> setUps;
  int runsMade = 0;
  int shown = 0;
  int accepted = 0;
  // Regions from this pattern point on come out with this fwhm (0: none do).
  int wideFromPoint = 0;
  float wideFwhmDeg = 0.0f;
  bool residualRead = false;  // the run's point count set, so that its residual is read
  // The runs of the regions from wideFromPoint on, when they have their own (the last repeats).
  std::vector<ScriptedRun> wideRuns;

 private:
  std::vector<ScriptedRun> runs_;
  std::size_t next_ = 0;
  std::size_t nextWide_ = 0;
  std::unique_ptr<autofit::FitRun> fit_ = std::make_unique<autofit::FitRun>();
};

struct SeriesCase {
  const char* name;
  std::vector<ScriptedRun> runs;  // the last one repeats
  autofit::SeriesEnd end;
  int runs_made;
};

class RegionSeriesTest : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(RegionSeriesTest, EndsWhenConvergedRefusedOrAfterTenRuns) {
  ScriptedFitter fitter(GetParam().runs);
  plot::PeakList onePeak;
  onePeak.count = 1;
  onePeak.positionDeg[1] = 30.0f;
  fitter.SetUp(1, 100, onePeak, {});
  const autofit::SeriesOutcome outcome = autofit::RunRegionSeries(fitter);
  EXPECT_EQ(outcome.end, GetParam().end);
  EXPECT_EQ(outcome.runs, GetParam().runs_made);
  EXPECT_EQ(fitter.runsMade, GetParam().runs_made);
}

INSTANTIATE_TEST_SUITE_P(
    Series, RegionSeriesTest,
    ::testing::Values(
        // Small shifts and a steady GOF from the third run on.
        SeriesCase{"Converges",
                   {{true, 5.0f, 10.0f}, {true, 0.05f, 2.0f}, {true, 0.05f, 2.0f}},
                   autofit::SeriesEnd::Converged,
                   3},
        // The first run has no GOF before it to be steady against.
        SeriesCase{"NotOnTheFirstRun", {{true, 0.0f, 1.0f}}, autofit::SeriesEnd::Converged, 2},
        SeriesCase{"ShiftJustAtTheLimit", {{true, 0.1f, 1.0f}}, autofit::SeriesEnd::NotConverged, 10},
        // Every shift small, but the GOF still falls by 1 % a run.
        SeriesCase{"GofStillFalling",
                   {{true, 0.01f, 2.0f},
                    {true, 0.01f, 1.98f},
                    {true, 0.01f, 1.96f},
                    {true, 0.01f, 1.94f},
                    {true, 0.01f, 1.92f},
                    {true, 0.01f, 1.90f},
                    {true, 0.01f, 1.88f},
                    {true, 0.01f, 1.86f},
                    {true, 0.01f, 1.84f},
                    {true, 0.01f, 1.82f}},
                   autofit::SeriesEnd::NotConverged,
                   10},
        // A Gaussian region: eta halved towards 0 is settled, so the region converges.
        SeriesCase{"EtaAtZero",
                   {{true, 5.0f, 10.0f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 2.0f, 0, ScriptedRun::Eta::AtZero}},
                   autofit::SeriesEnd::Converged,
                   3},
        // Eta halved towards 0 run after run, the GOF falling with it by half a percent a run:
        // steady for a region with a halved parameter, though not for another (GofStillFalling).
        SeriesCase{"EtaHalvedTheGofFallingALittle",
                   {{true, 5.0f, 10.0f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 2.0f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 1.99f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 1.98f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 1.97f, 0, ScriptedRun::Eta::AtZero}},
                   autofit::SeriesEnd::Converged,
                   3},
        // Nor may the GOF rise while eta is halved.
        SeriesCase{"EtaHalvedTheGofRising",
                   {{true, 5.0f, 10.0f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 2.0f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 2.01f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 2.02f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 2.03f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 2.04f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 2.05f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 2.06f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 2.07f, 0, ScriptedRun::Eta::AtZero},
                    {true, 0.05f, 2.08f, 0, ScriptedRun::Eta::AtZero}},
                   autofit::SeriesEnd::NotConverged,
                   10},
        SeriesCase{"EtaAtItsCap",
                   {{true, 5.0f, 10.0f, 0, ScriptedRun::Eta::AtCap},
                    {true, 0.05f, 2.0f, 0, ScriptedRun::Eta::AtCap}},
                   autofit::SeriesEnd::Converged,
                   3},
        // Every shift small, but the GOF rises: not converged.
        SeriesCase{"GofRising",
                   {{true, 0.01f, 1.0f},
                    {true, 0.01f, 1.1f},
                    {true, 0.01f, 1.2f},
                    {true, 0.01f, 1.3f},
                    {true, 0.01f, 1.4f},
                    {true, 0.01f, 1.5f},
                    {true, 0.01f, 1.6f},
                    {true, 0.01f, 1.7f},
                    {true, 0.01f, 1.8f},
                    {true, 0.01f, 1.9f}},
                   autofit::SeriesEnd::NotConverged,
                   10},
        SeriesCase{
            "RefusedRun", {{true, 5.0f, 10.0f}, {false, 0.0f, 0.0f}}, autofit::SeriesEnd::RunRefused, 2}),
    [](const ::testing::TestParamInfo<SeriesCase>& info) { return std::string(info.param.name); });

// Three peaks in two regions of the whole pattern: one console line per region, the peaks and a
// measured starting fwhm handed to the set-up, and a region whose runs are refused fitted again
// from safer starting values, then with its shape held, then without a line, and only then left
// out.
TEST(AutoSessionTest, ChoosesRegionsReportsThemAndAcceptsOnlyConvergedOnes) {
  patterntest::PatternRecipe recipe;
  recipe.peaks = {{30.0, 10000.0}, {50.0, 10000.0}, {50.26, 4000.0}};
  const auto pattern = patterntest::MakePattern(recipe);
  input::RunOptions options;
  autofit::AutoSessionSettings settings;
  settings.windowSize = pattern->pointCount;
  settings.drawFits = true;
  // Region 1 converges in two runs; every run of region 2 is refused.
  ScriptedFitter fitter({{true, 0.01f, 1.0f}, {true, 0.01f, 1.0f}, {false, 0.0f, 0.0f}});
  support::ScriptedConsole script("");
  auto work = std::make_unique<autofit::AutoSessionWork>();
  autofit::RunAutoSession(script.console(), *pattern, options, settings, fitter, *work);

  ASSERT_EQ(fitter.setUps.size(), 5u);
  EXPECT_EQ(fitter.setUps[0].peaks.count, 1);
  EXPECT_NEAR(fitter.setUps[0].peaks.positionDeg[1], 30.0, 0.01);
  EXPECT_NEAR(fitter.setUps[0].startingFwhmDeg, 0.1, 0.02);
  EXPECT_FALSE(fitter.setUps[0].etaHeld);
  EXPECT_EQ(fitter.setUps[1].peaks.count, 2);
  EXPECT_NEAR(fitter.setUps[1].peaks.positionDeg[2], 50.26, 0.01);
  EXPECT_NEAR(pattern->twoThetaDeg[fitter.setUps[1].firstPoint], 49.6, 0.03);
  EXPECT_NEAR(pattern->twoThetaDeg[fitter.setUps[1].lastPoint], 50.66, 0.03);
  EXPECT_EQ(fitter.setUps[2].peaks.count, 2);  // the safer start: eta held
  EXPECT_TRUE(fitter.setUps[2].etaHeld);
  EXPECT_FALSE(fitter.setUps[2].shapeHeld);
  EXPECT_EQ(fitter.setUps[3].peaks.count, 2);  // then the expected shape held
  EXPECT_TRUE(fitter.setUps[3].shapeHeld);
  EXPECT_EQ(fitter.setUps[4].peaks.count, 1);  // then one line less
  EXPECT_EQ(fitter.accepted, 1);
  EXPECT_EQ(fitter.shown, 1);  // a region whose runs were refused has no fit to show

  const std::string output = script.Output();
  EXPECT_THAT(output, HasSubstr("Region 1: 29.600 to 30.400 degrees, 1 peak\n"));
  EXPECT_THAT(output, HasSubstr("Region 1 converged in 2 runs: accepted."));
  EXPECT_THAT(output, HasSubstr(" degrees, 2 peaks\n"));
  EXPECT_THAT(output,
              HasSubstr("Region 2: a run was refused or its results were not taken; fitted again from "
                        "safer starting values."));
  EXPECT_THAT(output,
              HasSubstr("Region 2: a run was refused or its results were not taken; fitted again with the "
                        "expected fwhm and eta held."));
  EXPECT_THAT(output,
              HasSubstr("Region 2: a run was refused or its results were not taken; the line at 50.260 "
                        "degrees is taken out."));
  EXPECT_THAT(output,
              HasSubstr("Region 2 is left out of the peak table: a run was refused or its results were "
                        "not taken."));
  EXPECT_THAT(output, HasSubstr("Automatic fit done: 1 of 2 regions accepted."));
}

// A line that fades below an esd while the region is still far from converged ends the series
// at once, before it can make the fit diverge; the region is fitted again without it.
TEST(AutoSessionTest, AFadingLineEndsTheSeriesAndIsTakenOut) {
  patterntest::PatternRecipe recipe;
  recipe.peaks = {{50.0, 10000.0}, {50.26, 4000.0}};
  const auto pattern = patterntest::MakePattern(recipe);
  input::RunOptions options;
  autofit::AutoSessionSettings settings;
  settings.windowSize = pattern->pointCount;
  ScriptedFitter fitter({{true, 5.0f, 10.0f, 0, ScriptedRun::Eta::Free, 2}, {true, 0.01f, 1.0f}});
  support::ScriptedConsole script("");
  auto work = std::make_unique<autofit::AutoSessionWork>();
  autofit::RunAutoSession(script.console(), *pattern, options, settings, fitter, *work);
  ASSERT_EQ(fitter.setUps.size(), 2u);
  EXPECT_EQ(fitter.setUps[1].peaks.count, 1);
  EXPECT_EQ(fitter.accepted, 1);
  EXPECT_THAT(script.Output(),
              HasSubstr("Region 1: a line faded below 1 esd; the line at 50.260 degrees is taken out."));
}

// A region whose converged run has a line weaker than 3 esds is fitted again with the expected
// fwhm and eta held; when the line is still too weak it is taken out and the region fitted again.
TEST(AutoSessionTest, AWeakLineIsFittedWithItsShapeHeldThenTakenOut) {
  patterntest::PatternRecipe recipe;
  recipe.peaks = {{50.0, 10000.0}, {50.26, 4000.0}};
  const auto pattern = patterntest::MakePattern(recipe);
  input::RunOptions options;
  autofit::AutoSessionSettings settings;
  settings.windowSize = pattern->pointCount;
  const ScriptedRun weak{true, 0.01f, 1.0f, 2};
  ScriptedFitter fitter({weak, weak, weak, weak, {true, 0.01f, 1.0f}});
  support::ScriptedConsole script("");
  auto work = std::make_unique<autofit::AutoSessionWork>();
  autofit::RunAutoSession(script.console(), *pattern, options, settings, fitter, *work);
  ASSERT_EQ(fitter.setUps.size(), 3u);
  EXPECT_FALSE(fitter.setUps[0].shapeHeld);
  EXPECT_TRUE(fitter.setUps[1].shapeHeld);
  EXPECT_EQ(fitter.setUps[1].peaks.count, 2);
  EXPECT_NEAR(fitter.setUps[1].startingFwhmDeg, 0.1, 0.02);
  EXPECT_EQ(fitter.setUps[2].peaks.count, 1);
  EXPECT_NEAR(fitter.setUps[2].peaks.positionDeg[1], 50.0, 0.01);
  EXPECT_EQ(fitter.accepted, 1);
  const std::string output = script.Output();
  EXPECT_THAT(output, HasSubstr("Region 1: a line is weaker than 3 esds; fitted again with the expected fwhm "
                                "and eta held."));
  EXPECT_THAT(output,
              HasSubstr("Region 1: a line is weaker than 3 esds; the line at 50.260 degrees is taken out."));
}

// A weak line whose fwhm and eta wander off (its runs refused, from safer starting values too) is
// fitted with the expected fwhm and eta held, and accepted when that fit converges and passes.
TEST(AutoSessionTest, ALineWhoseRunsDivergeIsAcceptedWithItsShapeHeld) {
  patterntest::PatternRecipe recipe;
  recipe.peaks = {{50.0, 10000.0}};
  const auto pattern = patterntest::MakePattern(recipe);
  input::RunOptions options;
  autofit::AutoSessionSettings settings;
  settings.windowSize = pattern->pointCount;
  const ScriptedRun refused{false, 0.0f, 0.0f};
  const ScriptedRun converged{true, 0.01f, 1.0f};
  ScriptedFitter fitter({refused, refused, converged, converged});
  support::ScriptedConsole script("");
  auto work = std::make_unique<autofit::AutoSessionWork>();
  autofit::RunAutoSession(script.console(), *pattern, options, settings, fitter, *work);
  ASSERT_EQ(fitter.setUps.size(), 3u) << script.Output();
  EXPECT_TRUE(fitter.setUps[1].etaHeld);
  EXPECT_FALSE(fitter.setUps[1].shapeHeld);
  EXPECT_TRUE(fitter.setUps[2].shapeHeld);
  EXPECT_EQ(fitter.setUps[2].peaks.count, 1);
  EXPECT_NEAR(fitter.setUps[2].startingFwhmDeg, 0.1, 0.02);
  EXPECT_EQ(fitter.accepted, 1);
  EXPECT_THAT(script.Output(), HasSubstr("Region 1: a run was refused or its results were not taken; fitted "
                                         "again with the expected fwhm and eta held."));
  EXPECT_THAT(script.Output(), HasSubstr("Automatic fit done: 1 of 1 regions accepted."));
}

// At a low threshold a candidate nearer the noise than the default significance (2.7 esds high)
// whose runs diverge is not held up by a fit with the expected shape, which would measure noise
// as a line; one that stands out (6 esds high) is fitted so. Exact counts: no noise candidates.
TEST(AutoSessionTest, OnlyALineThatStandsOutIsFittedWithItsShapeHeldWhenItsRunsDiverge) {
  constexpr double kEsd = 10.0;
  for (const double heightEsds : {2.7, 6.0}) {
    SCOPED_TRACE(heightEsds);
    patterntest::PatternRecipe recipe;
    recipe.noisy = false;
    recipe.constantEsd = kEsd;
    recipe.peaks = {{30.0, 10000.0}, {50.0, 0.0}};
    const double unitHeight =
        patterntest::MeanCounts({.backgroundCounts = 0.0, .peaks = {{50.0, 1.0}}}, 50.0);
    recipe.peaks[1].integratedIntensity = heightEsds * kEsd / unitHeight;
    const auto pattern = patterntest::MakePattern(recipe);
    input::RunOptions options;
    autofit::AutoSessionSettings settings;
    settings.windowSize = pattern->pointCount;
    settings.thresholdEsds = 3.0f;
    const ScriptedRun converged{true, 0.01f, 1.0f};
    ScriptedFitter fitter({converged, converged, {false, 0.0f, 0.0f}});
    support::ScriptedConsole script("");
    auto work = std::make_unique<autofit::AutoSessionWork>();
    autofit::RunAutoSession(script.console(), *pattern, options, settings, fitter, *work);
    const bool standsOut = heightEsds > 5.0;
    ASSERT_EQ(fitter.setUps.size(), standsOut ? 4u : 3u) << script.Output();
    EXPECT_NEAR(fitter.setUps[1].peaks.positionDeg[1], 50.0, 0.02);
    EXPECT_TRUE(fitter.setUps[2].etaHeld);
    EXPECT_FALSE(fitter.setUps[2].shapeHeld);
    if (standsOut) {
      EXPECT_TRUE(fitter.setUps[3].shapeHeld);
    }
    EXPECT_THAT(script.Output(), HasSubstr("Region 2 is left out of the peak table"));
  }
}

// A region of a strong line and one standing 5 to 10 esds out whose weak line fails, with its shape
// held too, is fitted from its first start with the strong line alone; the weaker one, set aside,
// is tried after it (and, not improving the fit, not kept), never taken out before the strong
// line was fitted as a higher threshold fits it.
TEST(AutoSessionTest, ARegionWhoseLinesFailTogetherIsFittedWithItsStrongLinesFirst) {
  constexpr double kEsd = 10.0;
  patterntest::PatternRecipe recipe;
  recipe.noisy = false;
  recipe.constantEsd = kEsd;
  const double unitHeight = patterntest::MeanCounts({.backgroundCounts = 0.0, .peaks = {{50.0, 1.0}}}, 50.0);
  recipe.peaks = {{50.0, 100.0 * kEsd / unitHeight}, {50.3, 9.0 * kEsd / unitHeight}};
  const auto pattern = patterntest::MakePattern(recipe);
  // The premise: the second line stands between 5 and 10 esds out, the first far more.
  auto search = std::make_unique<autofit::PeakSearchWork>();
  auto found = std::make_unique<autofit::PeakSearchResult>();
  autofit::FindPeaks(*pattern, {1, pattern->pointCount, true, true}, 5.0f, 0.0f, *search, *found);
  ASSERT_EQ(found->count, 2);
  ASSERT_GT(found->peaks[1].significance, 10.0f);
  ASSERT_GT(found->peaks[2].significance, 5.0f);
  ASSERT_LT(found->peaks[2].significance, 10.0f);
  input::RunOptions options;
  autofit::AutoSessionSettings settings;
  settings.windowSize = pattern->pointCount;
  const ScriptedRun weak{true, 0.01f, 1.0f, 2};
  const ScriptedRun converged{true, 0.01f, 1.0f};
  ScriptedFitter fitter({weak, weak, weak, weak, converged});
  support::ScriptedConsole script("");
  auto work = std::make_unique<autofit::AutoSessionWork>();
  autofit::RunAutoSession(script.console(), *pattern, options, settings, fitter, *work);
  ASSERT_EQ(fitter.setUps.size(), 5u) << script.Output();
  EXPECT_TRUE(fitter.setUps[1].shapeHeld);
  EXPECT_EQ(fitter.setUps[2].peaks.count, 1);
  EXPECT_NEAR(fitter.setUps[2].peaks.positionDeg[1], 50.0, 0.01);
  EXPECT_FALSE(fitter.setUps[2].shapeHeld);
  EXPECT_EQ(fitter.setUps[3].peaks.count, 2);
  EXPECT_EQ(fitter.setUps[4].peaks.count, 1);
  EXPECT_EQ(fitter.accepted, 1);
  EXPECT_THAT(script.Output(), HasSubstr("Region 1: a line is weaker than 3 esds; fitted without its 1 line "
                                         "standing least out, which is tried after it."));
  EXPECT_THAT(script.Output(), HasSubstr("Region 1: 1 weaker line added is not kept; the one at 50.30"));
}

// Three sharp lines (fwhm 0.1) and a broad one (0.8) at 50 degrees.
auto BroadLineBesideSharpOnes() {
  patterntest::PatternRecipe recipe;
  recipe.peaks = {{25.0, 10000.0}, {30.0, 10000.0}, {35.0, 10000.0}, {50.0, 40000.0, 0.8}};
  return patterntest::MakePattern(recipe);
}

// A broad line (fwhm 0.8) beside sharp ones (0.1) starts from its own measured width; when its runs
// diverge it starts again from the width law's fwhm there, the safer start, not from its own.
TEST(AutoSessionTest, ARegionWhoseRunsDivergeStartsAgainFromTheWidthLaw) {
  const auto pattern = BroadLineBesideSharpOnes();
  input::RunOptions options;
  autofit::AutoSessionSettings settings;
  settings.windowSize = pattern->pointCount;
  // Each sharp region converges in two runs; every run of the broad one is refused.
  const ScriptedRun converged{true, 0.01f, 1.0f};
  ScriptedFitter fitter(
      {converged, converged, converged, converged, converged, converged, {false, 0.0f, 0.0f}});
  support::ScriptedConsole script("");
  auto work = std::make_unique<autofit::AutoSessionWork>();
  autofit::RunAutoSession(script.console(), *pattern, options, settings, fitter, *work);
  ASSERT_EQ(fitter.setUps.size(), 6u) << script.Output();
  EXPECT_NEAR(fitter.setUps[3].peaks.positionDeg[1], 50.0, 0.05);
  EXPECT_GT(fitter.setUps[3].startingFwhmDeg, 0.5f);
  EXPECT_TRUE(fitter.setUps[4].etaHeld);
  EXPECT_NEAR(fitter.setUps[4].startingFwhmDeg, 0.1, 0.02);
  EXPECT_TRUE(fitter.setUps[5].shapeHeld);  // last, its own expected width held
  EXPECT_GT(fitter.setUps[5].startingFwhmDeg, 0.5f);
  // The set-up takes a line's height over the starting fwhm as its intensity: each line starts at
  // the intensity its measured height gives with the starting fwhm, its true one from its own
  // width, an eighth of it from the law's 0.1 degrees.
  const double trueIntensities[] = {10000.0, 10000.0, 10000.0, 40000.0, 5000.0, 40000.0};
  for (std::size_t n = 0; n < fitter.setUps.size(); ++n) {
    const auto& setUp = fitter.setUps[n];
    EXPECT_NEAR(setUp.peaks.height[1] / setUp.startingFwhmDeg, trueIntensities[n], 0.25 * trueIntensities[n])
        << "set-up " << n;
  }
}

// The regions from 45 degrees on (the broad line's) come out with a fwhm of 0.145, the others 0.1,
// and their residuals are read.
void FitBroadLineAsSharp(const input::PatternStore& pattern, ScriptedFitter& fitter) {
  fitter.residualRead = true;
  fitter.wideFromPoint =
      static_cast<int>(std::lower_bound(pattern.twoThetaDeg.begin() + 1,
                                        pattern.twoThetaDeg.begin() + pattern.pointCount + 1, 45.0f) -
                       pattern.twoThetaDeg.begin());
  fitter.wideFwhmDeg = 0.145f;
}

// A blend of sharp lines that a wider filter found as one broad line (0.8 degrees at half height)
// is fitted as sharp: its fwhm comes out 0.145, over 1.4 times the law's 0.1 of the sharp lines
// beside it, though far narrower than the broad width its region was expected to hold. Its residual
// is read against the law's width, so that a line still blending two is split.
TEST(AutoSessionTest, ABroadLineFittedAsSharpIsSplitWhereItIsWiderThanTheLaw) {
  const auto pattern = BroadLineBesideSharpOnes();
  input::RunOptions options;
  autofit::AutoSessionSettings settings;
  settings.windowSize = pattern->pointCount;
  ScriptedFitter fitter({{true, 0.01f, 1.0f}});
  FitBroadLineAsSharp(*pattern, fitter);
  support::ScriptedConsole script("");
  auto work = std::make_unique<autofit::AutoSessionWork>();
  autofit::RunAutoSession(script.console(), *pattern, options, settings, fitter, *work);
  EXPECT_THAT(script.Output(), HasSubstr("Region 4: 46.400 to 53.560 degrees, 1 peak"));
  EXPECT_THAT(script.Output(), HasSubstr("Region 4: a line split in two"));
}

// A broad line fitted as sharp reads wider than the law and is split, but the split's fit with
// its fwhm and eta refined loses a line (it fades below 1 esd in the first run that frees them):
// two lines so close share a shape their overlap hardly tells. Fitted again with the shape held,
// the split converges, improves the fit beyond chance and is kept.
TEST(AutoSessionTest, ASplitLostWithItsShapeRefinedIsKeptWithItsShapeHeld) {
  const auto pattern = BroadLineBesideSharpOnes();
  input::RunOptions options;
  autofit::AutoSessionSettings settings;
  settings.windowSize = pattern->pointCount;
  const ScriptedRun converged{true, 0.01f, 1.0f};
  const ScriptedRun blendConverged{true, 0.01f, 3.0f};
  ScriptedRun faded{true, 5.0f, 1.5f};
  faded.fadedLine = 2;
  ScriptedFitter fitter({converged});
  // The blend fitted as one line, the split's first run (its shape held) and its first free run,
  // then the split with its shape held.
  fitter.wideRuns = {blendConverged, blendConverged, {true, 5.0f, 1.5f}, faded, converged};
  FitBroadLineAsSharp(*pattern, fitter);
  support::ScriptedConsole script("");
  auto work = std::make_unique<autofit::AutoSessionWork>();
  autofit::RunAutoSession(script.console(), *pattern, options, settings, fitter, *work);
  // The set-ups of the blend's region: the blend, the split with its shape refined, then held.
  std::vector<ScriptedFitter::SetUpCall> blendRegion;
  for (const auto& setUp : fitter.setUps) {
    if (setUp.firstPoint >= fitter.wideFromPoint) blendRegion.push_back(setUp);
  }
  ASSERT_GE(blendRegion.size(), 3u) << script.Output();
  const auto& free = blendRegion[1];
  const auto& held = blendRegion[2];
  EXPECT_EQ(free.peaks.count, 2);
  EXPECT_FALSE(free.shapeHeld);
  EXPECT_EQ(held.peaks.count, 2);
  EXPECT_TRUE(held.shapeHeld);
  EXPECT_EQ(held.peaks.positionDeg[1], free.peaks.positionDeg[1]);
  EXPECT_EQ(held.peaks.positionDeg[2], free.peaks.positionDeg[2]);
  EXPECT_NEAR(held.startingFwhmDeg, 0.1, 0.02);
  EXPECT_THAT(script.Output(), HasSubstr("Region 4: a line faded below 1 esd; the split fitted again with "
                                         "its fwhm and eta held."));
  EXPECT_THAT(script.Output(), ::testing::ContainsRegex("Region 4: a line split in two at [0-9.]+ degrees "
                                                        "improves the fit beyond chance: kept."));
  EXPECT_THAT(script.Output(), HasSubstr("Automatic fit done: 4 of 4 regions accepted."));
}

// A starting fwhm typed at start-up is the region's starting fwhm.
TEST(AutoSessionTest, AStartingFwhmGivenAtStartUpIsKept) {
  patterntest::PatternRecipe recipe;
  recipe.peaks = {{30.0, 10000.0}};
  const auto pattern = patterntest::MakePattern(recipe);
  input::RunOptions options;
  options.startingFwhmDeg = 0.07f;
  autofit::AutoSessionSettings settings;
  settings.windowSize = pattern->pointCount;
  ScriptedFitter fitter({{true, 0.01f, 1.0f}});
  support::ScriptedConsole script("");
  auto work = std::make_unique<autofit::AutoSessionWork>();
  autofit::RunAutoSession(script.console(), *pattern, options, settings, fitter, *work);
  ASSERT_EQ(fitter.setUps.size(), 1u);
  EXPECT_FLOAT_EQ(fitter.setUps[0].startingFwhmDeg, 0.07f);
}

// A pattern of a sequential series starts each line where the pattern before left it: the
// region's set-up gets the previous position, width and integrated intensity (the set-up takes a
// line's height over the starting fwhm as its intensity), whatever the search measured.
TEST(AutoSessionTest, AStartingLineIsSetUpAtItsPreviousPositionWidthAndIntensity) {
  patterntest::PatternRecipe recipe;
  recipe.peaks = {{30.0, 10000.0}};
  const auto pattern = patterntest::MakePattern(recipe);
  autofit::StartingLines starting;
  starting.count = 1;
  starting.lines[1] = {30.004f, 9000.0f, 0.09f};
  autofit::AutoSessionSettings settings;
  settings.windowSize = pattern->pointCount;
  settings.startingLines = &starting;
  ScriptedFitter fitter({{true, 0.01f, 1.0f}});
  support::ScriptedConsole script("");
  auto work = std::make_unique<autofit::AutoSessionWork>();
  autofit::RunAutoSession(script.console(), *pattern, input::RunOptions{}, settings, fitter, *work);
  ASSERT_GE(fitter.setUps.size(), 1u);
  const ScriptedFitter::SetUpCall& setUp = fitter.setUps[0];
  ASSERT_EQ(setUp.peaks.count, 1);
  EXPECT_FLOAT_EQ(setUp.peaks.positionDeg[1], 30.004f);
  EXPECT_FLOAT_EQ(setUp.startingFwhmDeg, 0.09f);
  EXPECT_NEAR(setUp.peaks.height[1] / setUp.startingFwhmDeg, 9000.0, 9.0);
}

// With windows of 10 degrees every peak is fitted once, those near a window's end included, and an
// overlapping pair at the end of the first window (30 degrees) shares one region, though the
// second peak lies too near the end to be seen in that window.
TEST(AutoSessionTest, SteppingWindowsFitEveryPeakOnce) {
  patterntest::PatternRecipe recipe;
  for (int k = 0; k < 12; ++k) recipe.peaks.push_back({22.0 + 4.7 * k, 8000.0});
  recipe.peaks.push_back({39.95, 8000.0});  // close to where a window ends
  recipe.peaks.push_back({29.45, 8000.0});
  recipe.peaks.push_back({29.95, 8000.0});
  const auto pattern = patterntest::MakePattern(recipe);
  input::RunOptions options;
  options.steppingOption = 1;
  autofit::AutoSessionSettings settings;
  settings.windowSize = 500;  // 10 degrees
  ScriptedFitter fitter({{true, 0.01f, 1.0f}});
  support::ScriptedConsole script("");
  auto work = std::make_unique<autofit::AutoSessionWork>();
  autofit::RunAutoSession(script.console(), *pattern, options, settings, fitter, *work);
  std::vector<float> positionsDeg;
  for (const auto& setUp : fitter.setUps) {
    for (int k = 1; k <= setUp.peaks.count; ++k) positionsDeg.push_back(setUp.peaks.positionDeg[k]);
  }
  std::vector<double> truth;
  for (const auto& peak : recipe.peaks) truth.push_back(peak.positionDeg);
  std::sort(truth.begin(), truth.end());
  std::sort(positionsDeg.begin(), positionsDeg.end());
  ASSERT_EQ(positionsDeg.size(), truth.size());
  for (std::size_t k = 0; k < truth.size(); ++k) EXPECT_NEAR(positionsDeg[k], truth[k], 0.01);
  const auto pairRegion = std::find_if(fitter.setUps.begin(), fitter.setUps.end(), [](const auto& setUp) {
    return std::fabs(setUp.peaks.positionDeg[1] - 29.45f) < 0.01f;
  });
  ASSERT_NE(pairRegion, fitter.setUps.end());
  EXPECT_EQ(pairRegion->peaks.count, 2);
}

}  // namespace
