#include "bench/synthetic_patterns.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "bench/bench_noise.h"
#include "input/read_text_pattern.h"
#include "input/write_type1_file.h"
#include "profile/evaluate_profile.h"
#include "profile/profile_constants.h"
#include "records/text_file.h"

namespace bench {
namespace {

// The usual pattern of a family unless it says otherwise.
constexpr double kDefaultStartDeg = 20.0;
constexpr double kDefaultEndDeg = 100.0;
constexpr double kDefaultStepDeg = 0.02;
constexpr double kDefaultFwhmDeg = 0.1;
constexpr double kDefaultEta = 0.5;
constexpr double kDefaultBackgroundCounts = 100.0;
constexpr double kDefaultBackgroundRise = 0.3;  // the background at the end, as a fraction above its start

constexpr double kGaussianFwhmToSigma = 2.3548200450309493;  // 2 sqrt(2 ln 2)

struct BackgroundPlan {
  double levelCounts = kDefaultBackgroundCounts;
  double riseFraction = kDefaultBackgroundRise;  // linear rise from start to end, times the level
  double decayCounts = 0.0;                      // decayCounts x exp(-(t - start) / decayLengthDeg)
  double decayLengthDeg = 1.0;
  double humpCounts = 0.0;  // a Gaussian hump (amorphous scattering) of this height
  double humpCentreDeg = 0.0;
  double humpFwhmDeg = 1.0;
};

// A line to draw; its height is given in esds of the local noise and becomes an intensity.
struct LinePlan {
  double positionDeg = 0.0;
  double heightEsds = 0.0;
  double fwhmDeg = kDefaultFwhmDeg;
  double eta = kDefaultEta;
};

struct PatternPlan {
  double startDeg = kDefaultStartDeg;
  double stepDeg = kDefaultStepDeg;
  int pointCount = 0;
  BackgroundPlan background;
  std::vector<LinePlan> lines;
  bool kAlphaDoublets = false;  // every line gets its K-alpha-2 partner
};

int PointsFromTo(double startDeg, double endDeg, double stepDeg) {
  return static_cast<int>(std::lround((endDeg - startDeg) / stepDeg)) + 1;
}

PatternPlan DefaultPlan() {
  PatternPlan plan;
  plan.pointCount = PointsFromTo(kDefaultStartDeg, kDefaultEndDeg, kDefaultStepDeg);
  return plan;
}

double EndDeg(const PatternPlan& plan) { return plan.startDeg + (plan.pointCount - 1) * plan.stepDeg; }

double Between(Noise& random, double low, double high) { return low + (high - low) * random.Uniform(); }

double LogBetween(Noise& random, double low, double high) {
  return low * std::exp(std::log(high / low) * random.Uniform());
}

// count positions, one in each of count equal cells of [lowDeg, highDeg], jittered within the
// middle of its cell, so neighbours stay at least 0.4 of a cell apart.
std::vector<double> SpreadPositions(Noise& random, int count, double lowDeg, double highDeg) {
  std::vector<double> positions;
  const double cellDeg = (highDeg - lowDeg) / count;
  for (int k = 0; k < count; ++k) positions.push_back(lowDeg + cellDeg * (k + Between(random, 0.2, 0.8)));
  return positions;
}

// Lines at spread positions with log-uniform heights.
void AddSpreadLines(PatternPlan& plan, Noise& random, int count, double lowDeg, double highDeg,
                    double lowestEsds, double highestEsds, double fwhmDeg = kDefaultFwhmDeg,
                    double eta = kDefaultEta) {
  for (const double positionDeg : SpreadPositions(random, count, lowDeg, highDeg)) {
    plan.lines.push_back({positionDeg, LogBetween(random, lowestEsds, highestEsds), fwhmDeg, eta});
  }
}

double FwhmFromWidthLaw(double u, double v, double w, double twoThetaDeg) {
  const double tanTheta = std::tan(twoThetaDeg * 0.5 * std::numbers::pi / 180.0);
  return std::sqrt(u * tanTheta * tanTheta + v * tanTheta + w);
}

// ---- The families ----

void BuildIsolated(PatternPlan& plan, Noise& random) {
  AddSpreadLines(plan, random, 10, 22.0, 98.0, 20.0, 200.0);
}

void BuildHighBackground(PatternPlan& plan, Noise& random) {
  plan.background.levelCounts = 5000.0;
  AddSpreadLines(plan, random, 10, 22.0, 98.0, 10.0, 60.0);
}

void BuildLowBackground(PatternPlan& plan, Noise& random) {
  plan.background.levelCounts = 3.0;
  plan.background.riseFraction = 0.0;
  AddSpreadLines(plan, random, 10, 22.0, 98.0, 15.0, 100.0);
}

void BuildDecayingBackground(PatternPlan& plan, Noise& random) {
  plan.background.levelCounts = 60.0;
  plan.background.decayCounts = 3000.0;
  plan.background.decayLengthDeg = 12.0;
  AddSpreadLines(plan, random, 10, 22.0, 98.0, 15.0, 100.0);
}

void BuildWidthsWithAngle(PatternPlan& plan, Noise& random) {
  constexpr double kU = 0.03, kV = -0.01, kW = 0.004;  // fwhm^2 = U tan^2 theta + V tan theta + W
  plan.pointCount = PointsFromTo(plan.startDeg, 140.0, plan.stepDeg);
  AddSpreadLines(plan, random, 12, 22.0, 138.0, 20.0, 150.0);
  for (LinePlan& line : plan.lines) line.fwhmDeg = FwhmFromWidthLaw(kU, kV, kW, line.positionDeg);
}

void BuildBroadLines(PatternPlan& plan, Noise& random) {
  for (const double positionDeg : SpreadPositions(random, 6, 25.0, 95.0)) {
    plan.lines.push_back(
        {positionDeg, LogBetween(random, 8.0, 40.0), LogBetween(random, 0.6, 1.5), kDefaultEta});
  }
}

// Two lines separationFwhm apart around centreDeg, the second of heightRatio the first's height.
void AddPair(PatternPlan& plan, double centreDeg, double separationFwhm, double heightEsds,
             double heightRatio) {
  const double halfDeg = 0.5 * separationFwhm * kDefaultFwhmDeg;
  plan.lines.push_back({centreDeg - halfDeg, heightEsds});
  plan.lines.push_back({centreDeg + halfDeg, heightEsds * heightRatio});
}

void BuildPairs(PatternPlan& plan, Noise& random) {
  std::vector<double> separationsFwhm = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0};
  // A seeded shuffle, so each seed puts the separations at other angles.
  for (std::size_t k = separationsFwhm.size() - 1; k > 0; --k) {
    std::swap(separationsFwhm[k], separationsFwhm[static_cast<std::size_t>(random.Uniform() * (k + 1))]);
  }
  const std::vector<double> centresDeg = SpreadPositions(random, 6, 24.0, 96.0);
  for (std::size_t k = 0; k < centresDeg.size(); ++k) {
    AddPair(plan, centresDeg[k], separationsFwhm[k], LogBetween(random, 40.0, 150.0),
            Between(random, 0.4, 1.0));
  }
}

void BuildTriplets(PatternPlan& plan, Noise& random) {
  for (const double centreDeg : SpreadPositions(random, 5, 24.0, 96.0)) {
    const double lowGapDeg = Between(random, 1.0, 2.0) * kDefaultFwhmDeg;
    const double highGapDeg = Between(random, 1.0, 2.0) * kDefaultFwhmDeg;
    const double heightEsds = LogBetween(random, 40.0, 150.0);
    plan.lines.push_back({centreDeg - lowGapDeg, heightEsds * Between(random, 0.4, 1.0)});
    plan.lines.push_back({centreDeg, heightEsds});
    plan.lines.push_back({centreDeg + highGapDeg, heightEsds * Between(random, 0.4, 1.0)});
  }
}

// About 190 lines of a low-symmetry cell: their number per degree grows with the angle, so they
// crowd and overlap towards the end; heights from the noise up.
void BuildLowSymmetryCluster(PatternPlan& plan, Noise& random) {
  constexpr int kLineCount = 190;
  constexpr double kLowDeg = 15.0, kHighDeg = 78.0;
  constexpr double kU = 0.01, kV = -0.005, kW = 0.006;
  plan.startDeg = 10.0;
  plan.pointCount = PointsFromTo(plan.startDeg, 80.0, plan.stepDeg);
  for (int k = 0; k < kLineCount; ++k) {
    // Density proportional to two-theta: the inverse of its cumulative distribution.
    const double positionDeg =
        std::sqrt(kLowDeg * kLowDeg + random.Uniform() * (kHighDeg * kHighDeg - kLowDeg * kLowDeg));
    plan.lines.push_back({positionDeg, LogBetween(random, 3.0, 150.0),
                          FwhmFromWidthLaw(kU, kV, kW, positionDeg), kDefaultEta});
  }
}

// A line near each end (0.3 to 3 fwhm inside), a neighbour 8 fwhm further in, and three inside.
void BuildEdges(PatternPlan& plan, Noise& random) {
  plan.startDeg = 30.0;
  plan.pointCount = PointsFromTo(plan.startDeg, 50.0, plan.stepDeg);
  const double endDeg = EndDeg(plan);
  const double lowEdgeDeg = plan.startDeg + Between(random, 0.3, 3.0) * kDefaultFwhmDeg;
  const double highEdgeDeg = endDeg - Between(random, 0.3, 3.0) * kDefaultFwhmDeg;
  for (const double positionDeg :
       {lowEdgeDeg, lowEdgeDeg + 8.0 * kDefaultFwhmDeg, highEdgeDeg - 8.0 * kDefaultFwhmDeg, highEdgeDeg}) {
    plan.lines.push_back({positionDeg, LogBetween(random, 30.0, 150.0)});
  }
  AddSpreadLines(plan, random, 3, 34.0, 46.0, 30.0, 150.0);
}

// Twelve lines from 3 to 6 esds high, and three strong ones.
void BuildWeakLines(PatternPlan& plan, Noise& random) {
  constexpr int kWeakCount = 12;
  plan.background.levelCounts = 200.0;
  const std::vector<double> positionsDeg = SpreadPositions(random, kWeakCount + 3, 22.0, 98.0);
  for (std::size_t k = 0; k < positionsDeg.size(); ++k) {
    const bool strong = k % 5 == 2;
    const double heightEsds = strong ? LogBetween(random, 50.0, 100.0) : Between(random, 3.0, 6.0);
    plan.lines.push_back({positionsDeg[k], heightEsds});
  }
}

void BuildGaussian(PatternPlan& plan, Noise& random) {
  AddSpreadLines(plan, random, 10, 22.0, 98.0, 20.0, 200.0, kDefaultFwhmDeg, 0.0);
}

void BuildLorentzian(PatternPlan& plan, Noise& random) {
  AddSpreadLines(plan, random, 10, 22.0, 98.0, 20.0, 200.0, kDefaultFwhmDeg, 1.0);
}

void BuildKAlphaDoublets(PatternPlan& plan, Noise& random) {
  plan.pointCount = PointsFromTo(plan.startDeg, 130.0, plan.stepDeg);
  plan.kAlphaDoublets = true;
  AddSpreadLines(plan, random, 8, 25.0, 125.0, 30.0, 150.0);
}

void BuildAmorphousHump(PatternPlan& plan, Noise& random) {
  plan.background.levelCounts = 80.0;
  plan.background.humpCounts = 400.0;
  plan.background.humpCentreDeg = 26.0;
  plan.background.humpFwhmDeg = 10.0;
  AddSpreadLines(plan, random, 10, 22.0, 98.0, 20.0, 150.0);
}

void BuildCoarseSteps(PatternPlan& plan, Noise& random) {
  plan.stepDeg = 0.05;
  plan.pointCount = PointsFromTo(plan.startDeg, kDefaultEndDeg, plan.stepDeg);
  AddSpreadLines(plan, random, 10, 22.0, 98.0, 20.0, 200.0, 0.15);
}

void BuildFineSteps(PatternPlan& plan, Noise& random) {
  plan.stepDeg = 0.005;
  plan.pointCount = PointsFromTo(plan.startDeg, 70.0, plan.stepDeg);
  AddSpreadLines(plan, random, 10, 22.0, 68.0, 20.0, 200.0, 0.04);
}

// Broad lines of one phase, sharp ones of another: three sharp lines alone and three 0.3 to 0.6
// degrees beside a broad one.
void BuildTwoPhases(PatternPlan& plan, Noise& random) {
  constexpr double kSharpFwhmDeg = 0.06, kBroadFwhmDeg = 0.5;
  const std::vector<double> broadDeg = SpreadPositions(random, 5, 25.0, 95.0);
  for (const double positionDeg : broadDeg) {
    plan.lines.push_back({positionDeg, LogBetween(random, 10.0, 40.0), kBroadFwhmDeg, kDefaultEta});
  }
  for (std::size_t k = 0; k < 3; ++k) {
    const double sideDeg = (k % 2 == 0 ? 1.0 : -1.0) * Between(random, 0.3, 0.6);
    plan.lines.push_back(
        {broadDeg[k] + sideDeg, LogBetween(random, 30.0, 150.0), kSharpFwhmDeg, kDefaultEta});
    const double aloneDeg = 0.5 * (broadDeg[k + 1] + broadDeg[k + 2]);
    plan.lines.push_back({aloneDeg, LogBetween(random, 30.0, 150.0), kSharpFwhmDeg, kDefaultEta});
  }
}

void BuildDynamicRange(PatternPlan& plan, Noise& random) {
  AddSpreadLines(plan, random, 10, 22.0, 98.0, 5.0, 5000.0);
}

// 1237 points: the last record of ten holds only seven, and a line stands 0.4 degrees before the end.
void BuildOddPointCount(PatternPlan& plan, Noise& random) {
  plan.startDeg = 25.0;
  plan.pointCount = 1237;
  AddSpreadLines(plan, random, 5, 26.0, 47.0, 20.0, 150.0);
  plan.lines.push_back({EndDeg(plan) - 0.4, LogBetween(random, 20.0, 150.0)});
}

void BuildPureNoise(PatternPlan&, Noise&) {}

using FamilyBuilder = void (*)(PatternPlan&, Noise&);

struct Family {
  FamilyInfo info;
  FamilyBuilder build;
};

const std::vector<Family>& Families() {
  static const std::vector<Family> families = {
      {{"isolated", "10 lines well apart, 20-200 esds high"}, BuildIsolated},
      {{"high_background", "10 lines on 5000 counts of background"}, BuildHighBackground},
      {{"low_background", "10 lines on 3 counts of background"}, BuildLowBackground},
      {{"decaying_background", "a background falling from 3000 counts at low angle"},
       BuildDecayingBackground},
      {{"widths_with_angle", "fwhm^2 = 0.03 tan^2 - 0.01 tan + 0.004, 20-140 deg"}, BuildWidthsWithAngle},
      {{"broad_lines", "6 lines of fwhm 0.6-1.5 deg"}, BuildBroadLines},
      {{"pairs", "6 pairs 0.5-3 fwhm apart"}, BuildPairs},
      {{"triplets", "5 triplets, 1-2 fwhm between lines"}, BuildTriplets},
      {{"low_symmetry_cluster", "190 lines crowding with angle, 3-150 esds high"}, BuildLowSymmetryCluster},
      {{"edges", "lines 0.3-3 fwhm inside either end"}, BuildEdges},
      {{"weak_lines", "12 lines 3-6 esds high, 3 strong"}, BuildWeakLines},
      {{"gaussian", "10 lines of eta 0"}, BuildGaussian},
      {{"lorentzian", "10 lines of eta 1"}, BuildLorentzian},
      {{"kalpha_doublets", "8 K-alpha-1 lines with their K-alpha-2"}, BuildKAlphaDoublets},
      {{"amorphous_hump", "10 lines, a hump of 400 counts at 26 deg"}, BuildAmorphousHump},
      {{"coarse_steps", "0.05 deg steps, fwhm 0.15"}, BuildCoarseSteps},
      {{"fine_steps", "0.005 deg steps, fwhm 0.04, 10001 points"}, BuildFineSteps},
      {{"two_phases", "broad lines (fwhm 0.5) beside sharp ones (0.06)"}, BuildTwoPhases},
      {{"dynamic_range", "10 lines 5-5000 esds high"}, BuildDynamicRange},
      {{"odd_point_count", "1237 points, a line near the end"}, BuildOddPointCount},
      {{"pure_noise", "no lines"}, BuildPureNoise},
  };
  return families;
}

// ---- Drawing ----

unsigned long long MixedSeed(std::string_view family, int seed) {
  unsigned long long state = 14695981039346656037ull;  // FNV-1a of the family name, then the seed
  for (const char c : family) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  state ^= static_cast<unsigned long long>(seed) * 0x9E3779B97F4A7C15ull;
  state ^= state >> 31;  // splitmix-style finish
  state *= 0xBF58476D1CE4E5B9ull;
  return state ^ (state >> 29);
}

double BackgroundAt(const BackgroundPlan& plan, double startDeg, double rangeDeg, double twoThetaDeg) {
  const double fromStartDeg = twoThetaDeg - startDeg;
  double counts = plan.levelCounts * (1.0 + plan.riseFraction * fromStartDeg / rangeDeg);
  counts += plan.decayCounts * std::exp(-fromStartDeg / plan.decayLengthDeg);
  const double humpSigmaDeg = plan.humpFwhmDeg / kGaussianFwhmToSigma;
  const double fromHumpDeg = (twoThetaDeg - plan.humpCentreDeg) / humpSigmaDeg;
  counts += plan.humpCounts * std::exp(-0.5 * fromHumpDeg * fromHumpDeg);
  return counts;
}

// One line through stepfit's profile function: a one-peak model on a zero background.
class LineProfile {
 public:
  LineProfile(double startDeg, double stepDeg) : rules_(std::make_unique<profile::AsymmetryRules>()) {
    settings_.firstTwoThetaDeg = static_cast<profile::Real>(startDeg);
    settings_.twoThetaStepDeg = static_cast<profile::Real>(stepDeg);
    settings_.parameterCount = 6;
  }

  void SetLine(const TrueLine& line) {
    parameters_.fill(0.0f);
    parameters_[3] = static_cast<profile::Real>(line.fwhmDeg);
    parameters_[4] = static_cast<profile::Real>(line.eta);
    parameters_[5] = static_cast<profile::Real>(line.intensity);
    parameters_[6] = static_cast<profile::Real>(line.positionDeg);
  }

  double CountsAt(double twoThetaDeg) {
    return profile::EvaluateProfile(parameters_, static_cast<profile::Real>(twoThetaDeg), derivatives_,
                                    settings_, *rules_);
  }

 private:
  std::unique_ptr<profile::AsymmetryRules> rules_;
  profile::ProfileSettings settings_;
  profile::ParameterVector parameters_{};
  profile::DerivativeVector derivatives_{};
};

// The height of the unit-area shape at its centre, per unit fwhm.
double CentreShapeHeight(double eta) {
  return (1.0 - eta) * profile::kGaussianHeight + eta * profile::kLorentzianHeight;
}

// The counting noise of the background under a line, at least 1 count.
double LocalNoise(double backgroundCounts) { return std::sqrt(std::fmax(backgroundCounts, 1.0)); }

// The line's intensity for its planned height (held in the profile's 32 bits, so the truth is
// exactly what was drawn) and its height and noise.
TrueLine TrueLineFor(const LinePlan& plan, double backgroundCounts, double stepDeg) {
  TrueLine line;
  line.positionDeg = static_cast<profile::Real>(plan.positionDeg);
  line.fwhmDeg = plan.fwhmDeg;
  line.eta = plan.eta;
  line.localNoiseCounts = LocalNoise(backgroundCounts);
  const double heightCounts = plan.heightEsds * line.localNoiseCounts;
  line.intensity =
      static_cast<profile::Real>(heightCounts * plan.fwhmDeg / (stepDeg * CentreShapeHeight(plan.eta)));
  return line;
}

// Where the K-alpha-2 wavelength diffracts from the d of the line at twoThetaDeg.
double KAlpha2TwoThetaDeg(double twoThetaDeg) {
  const double sinTheta = std::sin(twoThetaDeg * 0.5 * std::numbers::pi / 180.0);
  return 2.0 * std::asin(sinTheta * kKAlpha2Angstrom / kKAlpha1Angstrom) * 180.0 / std::numbers::pi;
}

void AddKAlpha2Partners(std::vector<TrueLine>& lines, const PatternPlan& plan) {
  const double rangeDeg = EndDeg(plan) - plan.startDeg;
  const std::size_t alpha1Count = lines.size();
  for (std::size_t k = 0; k < alpha1Count; ++k) {
    TrueLine partner = lines[k];
    partner.kAlpha2 = true;
    partner.positionDeg = static_cast<profile::Real>(KAlpha2TwoThetaDeg(lines[k].positionDeg));
    partner.intensity = static_cast<profile::Real>(kKAlpha2IntensityRatio * lines[k].intensity);
    const double background = BackgroundAt(plan.background, plan.startDeg, rangeDeg, partner.positionDeg);
    partner.localNoiseCounts = LocalNoise(background);
    lines.push_back(partner);
  }
}

std::vector<TrueLine> TrueLines(const PatternPlan& plan) {
  const double rangeDeg = EndDeg(plan) - plan.startDeg;
  std::vector<TrueLine> lines;
  for (const LinePlan& line : plan.lines) {
    const double background = BackgroundAt(plan.background, plan.startDeg, rangeDeg, line.positionDeg);
    lines.push_back(TrueLineFor(line, background, plan.stepDeg));
  }
  return lines;
}

void DrawLines(SyntheticPattern& pattern) {
  LineProfile profile(pattern.startDeg, pattern.stepDeg);
  for (TrueLine& line : pattern.lines) {
    profile.SetLine(line);
    line.peakHeightCounts = profile.CountsAt(line.positionDeg);
    for (int i = 0; i < pattern.PointCount(); ++i)
      pattern.expectedCounts[i] += profile.CountsAt(pattern.twoThetaDeg[i]);
  }
}

void AddCountingNoise(SyntheticPattern& pattern, Noise& noise) {
  for (int i = 0; i < pattern.PointCount(); ++i) {
    const double expected = pattern.expectedCounts[i];
    const double counts = std::round(expected + std::sqrt(std::fmax(expected, 0.0)) * noise.Next());
    pattern.counts.push_back(std::fmax(counts, 0.0));
    pattern.esd.push_back(input::CountingEsd(pattern.counts.back()));
  }
}

// The scan's points and its expected background, without lines or noise yet.
SyntheticPattern ScanWithBackground(const PatternPlan& plan) {
  SyntheticPattern pattern;
  pattern.startDeg = plan.startDeg;
  pattern.stepDeg = plan.stepDeg;
  const double rangeDeg = EndDeg(plan) - plan.startDeg;
  for (int i = 0; i < plan.pointCount; ++i) {
    const double twoThetaDeg = plan.startDeg + i * plan.stepDeg;
    pattern.twoThetaDeg.push_back(twoThetaDeg);
    pattern.backgroundCounts.push_back(BackgroundAt(plan.background, plan.startDeg, rangeDeg, twoThetaDeg));
  }
  pattern.expectedCounts = pattern.backgroundCounts;
  return pattern;
}

// Draws the pattern's lines, in rising two-theta, on its background, and adds the counting noise.
void DrawLinesWithNoise(SyntheticPattern& pattern, Noise& noise) {
  std::sort(pattern.lines.begin(), pattern.lines.end(),
            [](const TrueLine& a, const TrueLine& b) { return a.positionDeg < b.positionDeg; });
  DrawLines(pattern);
  AddCountingNoise(pattern, noise);
}

SyntheticPattern Render(const PatternPlan& plan, const FamilyInfo& info, int seed, Noise& noise) {
  SyntheticPattern pattern = ScanWithBackground(plan);
  pattern.family = info.name;
  pattern.seed = seed;
  pattern.title =
      ("synthetic " + info.name + " seed " + std::to_string(seed) + ": " + info.description).substr(0, 80);
  pattern.lines = TrueLines(plan);
  if (plan.kAlphaDoublets) AddKAlpha2Partners(pattern.lines, plan);
  DrawLinesWithNoise(pattern, noise);
  return pattern;
}

}  // namespace

const std::vector<FamilyInfo>& SyntheticFamilies() {
  static const std::vector<FamilyInfo> infos = [] {
    std::vector<FamilyInfo> list;
    for (const Family& family : Families()) list.push_back(family.info);
    return list;
  }();
  return infos;
}

namespace {

constexpr int kFamilysOwnPointCount = 0;
// A step of another point count is rounded up to this, so that the 8 columns of input type 1 hold
// it and the end (3 decimals, a blank before it up to 999 degrees) exactly, and the range only grows.
constexpr double kStepResolutionDeg = 1e-3;
constexpr double kRoundingSlack = 1e-6;  // a step that is a whole multiple already stays

// The family's plan, drawn at its own points or at pointCount over the same range.
std::optional<SyntheticPattern> GenerateAt(std::string_view family, int seed, int pointCount) {
  for (const Family& candidate : Families()) {
    if (candidate.info.name != family) continue;
    const unsigned long long mixed = MixedSeed(family, seed);
    Noise choices(mixed);
    Noise counting(mixed ^ 0x5DEECE66Dull);
    PatternPlan plan = DefaultPlan();
    candidate.build(plan, choices);
    if (pointCount != kFamilysOwnPointCount) {
      const double stepDeg = (EndDeg(plan) - plan.startDeg) / (pointCount - 1);
      plan.stepDeg = std::ceil(stepDeg / kStepResolutionDeg - kRoundingSlack) * kStepResolutionDeg;
      plan.pointCount = pointCount;
    }
    return Render(plan, candidate.info, seed, counting);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SyntheticPattern> GeneratePattern(std::string_view family, int seed) {
  return GenerateAt(family, seed, kFamilysOwnPointCount);
}

std::optional<SyntheticPattern> GeneratePatternOfPoints(std::string_view family, int seed, int pointCount) {
  return GenerateAt(family, seed, std::max(pointCount, 2));
}

SyntheticPattern DrawScan(const ScanPlan& scan, const std::vector<TrueLine>& lines) {
  PatternPlan plan;
  plan.startDeg = scan.startDeg;
  plan.stepDeg = scan.stepDeg;
  plan.pointCount = scan.pointCount;
  plan.background.levelCounts = scan.backgroundCounts;
  plan.background.riseFraction = scan.backgroundRiseFraction;
  SyntheticPattern pattern = ScanWithBackground(plan);
  pattern.title = scan.title.substr(0, 80);
  const double rangeDeg = EndDeg(plan) - plan.startDeg;
  for (TrueLine line : lines) {
    // Held in the profile's 32 bits, so that the truth is exactly what is drawn.
    line.positionDeg = static_cast<profile::Real>(line.positionDeg);
    line.intensity = static_cast<profile::Real>(line.intensity);
    line.localNoiseCounts =
        LocalNoise(BackgroundAt(plan.background, plan.startDeg, rangeDeg, line.positionDeg));
    pattern.lines.push_back(line);
  }
  Noise counting(scan.noiseSeed);
  DrawLinesWithNoise(pattern, counting);
  return pattern;
}

std::string WriteType1File(const SyntheticPattern& pattern, const std::string& path) {
  input::TextPattern text;
  text.columnCount = 3;
  text.twoThetaDeg = pattern.twoThetaDeg;
  text.intensity = pattern.counts;
  text.esd = pattern.esd;
  for (int i = 1; i <= pattern.PointCount(); ++i) text.lineNumber.push_back(i);
  text.stepDeg = pattern.stepDeg;
  records::TextFileWriter out;
  if (!out.Open(path, records::TextFileWriter::Mode::ReplaceWhole)) {
    return path + ": cannot create: " + std::strerror(out.ErrorNumber());
  }
  if (const auto fault = input::WriteType1Pattern(out, text, pattern.title, input::Type1Esds::FromPattern)) {
    return path + ": point " + std::to_string(fault->lineNumber) + ": " + fault->message;
  }
  if (!out.Commit()) return path + ": cannot write: " + std::strerror(out.ErrorNumber());
  return {};
}

}  // namespace bench
