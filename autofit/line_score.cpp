#include "autofit/line_score.h"

#include <algorithm>
#include <array>

#include "profile/peak_terms.h"
#include "profile/profile_constants.h"

namespace autofit {
namespace {

// The template of a candidate line reaches this many fwhm on each side of its top.
constexpr float kTemplateHalfWidthFwhm = 2.0f;
// A template of which less than this fraction (of its norm) is left once the fit's freedoms are
// taken out is a shape the fitted lines could mimic; it is not scored.
constexpr double kMinDistinctFraction = 0.2;
// A freedom of which less than this fraction is left once those before it are taken out adds none.
constexpr double kMinIndependentFraction = 1e-5;

// The basis columns are weighed against a template this many at a time (a divisor of their
// capacity).
constexpr int kColumnBlock = 8;
static_assert(kMaxParameters % kColumnBlock == 0);

using RegionColumn = std::array<double, kRegionCapacity>;

struct ScoreInput {
  const input::PatternStore& pattern;
  int firstPoint = 0;
  const FitRun& run;
};

float PointDeg(const ScoreInput& in, int j) { return in.pattern.twoThetaDeg[in.firstPoint + j - 1]; }

// 1 / esd of region point j; 0 for a point that cannot be weighed.
double PointWeight(const ScoreInput& in, int j) {
  const float esd = RegionPointEsd(in.pattern, in.firstPoint, j);
  return esd > 0.0f ? 1.0 / esd : 0.0;
}

// A pseudo-Voigt of unit area and its slopes against its position, fwhm and eta, at u from its top;
// its Gaussian part dropped beyond the refinement's cutoff, as the refinement drops it.
struct LineTerms {
  double value = 0.0;
  double position = 0.0;
  double fwhm = 0.0;
  double eta = 0.0;
};

LineTerms UnitAreaLine(double u, double fwhm, double eta) {
  const double gaussFactor = 4.0 * std::log(2.0);
  const double gauss = std::fabs(u) <= profile::kSymmetricCutoffFwhm * fwhm
                           ? profile::kGaussianHeight / fwhm * std::exp(-gaussFactor * u * u / (fwhm * fwhm))
                           : 0.0;
  const double denominator = fwhm * fwhm + 4.0 * u * u;
  const double lorentz = profile::kLorentzianHeight * fwhm / denominator;
  LineTerms terms;
  terms.value = (1.0 - eta) * gauss + eta * lorentz;
  terms.position = (1.0 - eta) * gauss * 2.0 * gaussFactor * u / (fwhm * fwhm) +
                   eta * profile::kLorentzianHeight * fwhm * 8.0 * u / (denominator * denominator);
  terms.fwhm = (1.0 - eta) * gauss * (2.0 * gaussFactor * u * u / (fwhm * fwhm * fwhm) - 1.0 / fwhm) +
               eta * profile::kLorentzianHeight * (4.0 * u * u - fwhm * fwhm) / (denominator * denominator);
  terms.eta = lorentz - gauss;
  return terms;
}

// A pseudo-Voigt of unit top, offsetFwhm of its fwhm from its top: the template of a candidate.
double UnitTopLine(double offsetFwhm, double eta) {
  const double x2 = offsetFwhm * offsetFwhm;
  return (1.0 - eta) * std::exp(-4.0 * std::log(2.0) * x2) + eta / (1.0 + 4.0 * x2);
}

// The background's slope at region point j: 0 at the region's first point, 1 at its last.
double SlopeAt(const ScoreInput& in, int j) {
  const double twoThetaDeg = PointDeg(in, j);
  return (twoThetaDeg - PointDeg(in, 1)) / (PointDeg(in, in.run.pointCount) - PointDeg(in, 1));
}

// Line k of the run at region point j: its unit-area profile and slopes at the run's values.
LineTerms LineTermsAt(const ScoreInput& in, int k, int j) {
  const FitRun& run = in.run;
  const double twoThetaDeg = PointDeg(in, j);
  const double fwhm = run.values[kFwhmSlot];
  const double eta = std::clamp(run.values[kEtaSlot], 0.0f, 1.0f);
  return UnitAreaLine(twoThetaDeg - run.values[PositionSlot(k)], fwhm, eta);
}

// The pending freedoms' components along basis column c.
__attribute__((target_clones("avx2", "default"))) std::array<double, kPendingFreedoms>
PendingAlongBasisColumn(int c, const LineScoreWork& work) {
  std::array<double, kPendingFreedoms> along{};
  for (int m = 0; m < work.pointCount; ++m) {
    const double basisValue = work.basis[m][c];
    for (int p = 0; p < kPendingFreedoms; ++p) along[p] += basisValue * work.pending[m][p];
  }
  return along;
}

// Takes basis columns first .. last - 1 out of every pending freedom, one after another (modified
// Gram-Schmidt). Each pass over the points takes one column out and sums the components along the
// next of what is left.
__attribute__((target_clones("avx2", "default"))) void TakeOutBasisColumns(int first, int last,
                                                                           LineScoreWork& work) {
  if (first >= last) return;
  std::array<double, kPendingFreedoms> along = PendingAlongBasisColumn(first, work);
  for (int c = first; c < last; ++c) {
    const bool nextToo = c + 1 < last;
    std::array<double, kPendingFreedoms> alongNext{};
    for (int m = 0; m < work.pointCount; ++m) {
      const double basisValue = work.basis[m][c];
      const double nextValue = nextToo ? work.basis[m][c + 1] : 0.0;
      for (int p = 0; p < kPendingFreedoms; ++p) {
        work.pending[m][p] -= along[p] * basisValue;
        alongNext[p] += nextValue * work.pending[m][p];
      }
    }
    along = alongNext;
  }
}

// Adds pending freedom p, what the basis spans already taken out, to the basis, normalised;
// not when too little of it is left.
void AddToBasis(int p, LineScoreWork& work) {
  const int n = work.pointCount;
  double left = 0.0;
  for (int m = 0; m < n; ++m) left += work.pending[m][p] * work.pending[m][p];
  if (!(left > kMinIndependentFraction * kMinIndependentFraction * work.pendingSquares[p])) return;
  const double scale = 1.0 / std::sqrt(left);
  for (int m = 0; m < n; ++m) work.basis[m][work.basisCount] = static_cast<float>(work.pending[m][p] * scale);
  ++work.basisCount;
  TakeOutBasisColumns(work.basisCount - 1, work.basisCount, work);
}

// Takes the pending freedoms into the basis in their order. Each has every basis column before it
// taken out, one after another, as if it were taken in alone; the block shares the passes.
void TakePendingIntoBasis(LineScoreWork& work) {
  const int n = work.pointCount;
  work.pendingSquares = {};
  for (int m = 0; m < n; ++m) {
    for (int p = work.pendingCount; p < kPendingFreedoms; ++p) work.pending[m][p] = 0.0;
    for (int p = 0; p < kPendingFreedoms; ++p)
      work.pendingSquares[p] += work.pending[m][p] * work.pending[m][p];
  }
  TakeOutBasisColumns(0, work.basisCount, work);
  for (int p = 0; p < work.pendingCount && work.basisCount < kMaxParameters; ++p) AddToBasis(p, work);
  work.pendingCount = 0;
}

// The index of the first of two pending freedoms to be made; a full block is taken in first.
int NextPendingPair(LineScoreWork& work) {
  if (work.pendingCount + 2 > kPendingFreedoms) TakePendingIntoBasis(work);
  work.pendingCount += 2;
  return work.pendingCount - 2;
}

// The background's level and slope, weighed by 1 / esd.
void AddBackground(const ScoreInput& in, LineScoreWork& work) {
  const int p = NextPendingPair(work);
  for (int m = 0; m < work.pointCount; ++m) {
    work.pending[m][p] = 1.0 * work.weight[m];
    work.pending[m][p + 1] = SlopeAt(in, m + 1) * work.weight[m];
  }
}

// Line k's intensity and position, weighed by 1 / esd; its slopes against the shared fwhm and eta
// join their sums over the lines.
void AddLine(const ScoreInput& in, int k, LineScoreWork& work) {
  const int p = NextPendingPair(work);
  const float intensity = in.run.values[IntensitySlot(k)];
  for (int m = 0; m < work.pointCount; ++m) {
    const LineTerms terms = LineTermsAt(in, k, m + 1);
    work.pending[m][p] = terms.value * work.weight[m];
    work.pending[m][p + 1] = intensity * terms.position * work.weight[m];
    work.fwhmSlope[m] += intensity * terms.fwhm;
    work.etaSlope[m] += intensity * terms.eta;
  }
}

// The shared fwhm and eta, weighed by 1 / esd.
void AddSharedShape(LineScoreWork& work) {
  const int p = NextPendingPair(work);
  for (int m = 0; m < work.pointCount; ++m) {
    work.pending[m][p] = work.fwhmSlope[m] * work.weight[m];
    work.pending[m][p + 1] = work.etaSlope[m] * work.weight[m];
  }
}

// The normalised residual's component along each basis column.
void ResidualAlongBasis(LineScoreWork& work) {
  work.residualAlong = {};
  for (int m = 0; m < work.pointCount; ++m) {
    for (int c = 0; c < work.basisCount; ++c) work.residualAlong[c] += work.basis[m][c] * work.normalised[m];
  }
}

// The fit's freedoms as the refinement frees them (the two background terms, each line's
// intensity and position, the shared fwhm and eta), in that order, as an orthonormal basis.
void BuildBasis(const ScoreInput& in, LineScoreWork& work) {
  const int n = in.run.pointCount;
  work.pointCount = n;
  work.basisCount = 0;
  work.pendingCount = 0;
  std::fill_n(work.fwhmSlope.begin(), n, 0.0);
  std::fill_n(work.etaSlope.begin(), n, 0.0);
  AddBackground(in, work);
  for (int k = 1; k <= in.run.peakCount; ++k) AddLine(in, k, work);
  AddSharedShape(work);
  TakePendingIntoBasis(work);
  for (int m = 0; m < n; ++m) std::fill(work.basis[m].begin() + work.basisCount, work.basis[m].end(), 0.0f);
  ResidualAlongBasis(work);
}

// Line k's own width in the work record, what the basis spans taken out (modified Gram-Schmidt),
// normalised, or 0 where too little of it is left; made again only for another line.
void MakeOwnWidth(const ScoreInput& in, int k, LineScoreWork& work) {
  if (work.ownWidthLine == k) return;
  const int n = work.pointCount;
  RegionColumn& column = work.ownWidthMaking;
  const float intensity = in.run.values[IntensitySlot(k)];
  double norm = 0.0;
  for (int m = 0; m < n; ++m) {
    column[m] = intensity * LineTermsAt(in, k, m + 1).fwhm * work.weight[m];
    norm += column[m] * column[m];
  }
  for (int c = 0; c < work.basisCount; ++c) {
    double along = 0.0;
    for (int m = 0; m < n; ++m) along += work.basis[m][c] * column[m];
    for (int m = 0; m < n; ++m) column[m] -= along * work.basis[m][c];
  }
  double left = 0.0;
  for (int m = 0; m < n; ++m) left += column[m] * column[m];
  const bool independent = left > kMinIndependentFraction * kMinIndependentFraction * norm;
  const double scale = independent ? 1.0 / std::sqrt(left) : 0.0;
  work.residualAlongOwnWidth = 0.0;
  for (int m = 0; m < n; ++m) {
    work.ownWidth[m] = independent ? static_cast<float>(column[m] * scale) : 0.0f;
    work.residualAlongOwnWidth += work.ownWidth[m] * work.normalised[m];
  }
  work.ownWidthLine = k;
}

// The template of a candidate line at region point j, weighed by 1 / esd, over points from .. to;
// its values are the work record's lineTemplate.
struct LineTemplate {
  int from = 0;
  int to = 0;
  double squares = 0.0;
};

LineTemplate MakeTemplate(const ScoreInput& in, int j, int halfPoints, LineScoreWork& work) {
  LineTemplate line;
  line.from = std::max(1, j - halfPoints);
  line.to = std::min(in.run.pointCount, j + halfPoints);
  const double fwhm = in.run.values[kFwhmSlot];
  const double eta = std::clamp(in.run.values[kEtaSlot], 0.0f, 1.0f);
  for (int m = line.from; m <= line.to; ++m) {
    const double value = UnitTopLine((PointDeg(in, m) - PointDeg(in, j)) / fwhm, eta) * work.weight[m - 1];
    work.lineTemplate[m - line.from] = value;
    line.squares += value * value;
  }
  return line;
}

// The template's part outside the basis: its squares, and its component along the residual.
struct DistinctPart {
  double squares = 0.0;
  double alongResidual = 0.0;
};

__attribute__((target_clones("avx2", "default"))) DistinctPart PartOutsideBasis(const LineTemplate& line,
                                                                                const LineScoreWork& work) {
  double alongResidual = 0.0;
  for (int m = line.from; m <= line.to; ++m)
    alongResidual += work.lineTemplate[m - line.from] * work.normalised[m - 1];
  // The template's component along each basis column, all columns in one pass over its points,
  // a block of columns at a time.
  std::array<double, kMaxParameters> along{};
  const int blockCount = (work.basisCount + kColumnBlock - 1) / kColumnBlock;
  for (int m = line.from; m <= line.to; ++m) {
    const double value = work.lineTemplate[m - line.from];
    const float* basisAtPoint = work.basis[m - 1].data();
    for (int block = 0; block < blockCount; ++block) {
      const int first = block * kColumnBlock;
      for (int c = first; c < first + kColumnBlock; ++c) along[c] += basisAtPoint[c] * value;
    }
  }
  DistinctPart part{line.squares, alongResidual};
  for (int c = 0; c < work.basisCount; ++c) {
    part.squares -= along[c] * along[c];
    part.alongResidual -= along[c] * work.residualAlong[c];
  }
  return part;
}

bool DistinctEnough(double squares, const LineTemplate& line) {
  return squares > kMinDistinctFraction * kMinDistinctFraction * line.squares;
}

// The score of a line added at region point j; none where what the fitted lines could take up
// leaves too little of its template.
AddedLineScore ScoreAt(const ScoreInput& in, int j, int halfPoints, LineScoreWork& work) {
  const LineTemplate line = MakeTemplate(in, j, halfPoints, work);
  const DistinctPart part = PartOutsideBasis(line, work);
  if (!DistinctEnough(part.squares, line)) return {};
  return {j, static_cast<float>(part.alongResidual / std::sqrt(part.squares)),
          static_cast<float>(part.alongResidual / part.squares)};
}

// The score of the candidate with the nearest line's own width freed too: what is left of it
// beyond what that line would mimic by widening.
float ScoreBeyondWidening(const ScoreInput& in, int j, int halfPoints, LineScoreWork& work) {
  const LineTemplate line = MakeTemplate(in, j, halfPoints, work);
  const DistinctPart part = PartOutsideBasis(line, work);
  const int nearest = NearestLine(in.run, PointDeg(in, j));
  if (nearest == 0) return static_cast<float>(part.alongResidual / std::sqrt(part.squares));
  MakeOwnWidth(in, nearest, work);
  double alongWidth = 0.0;
  for (int m = line.from; m <= line.to; ++m)
    alongWidth += work.ownWidth[m - 1] * work.lineTemplate[m - line.from];
  const double squares = part.squares - alongWidth * alongWidth;
  if (!DistinctEnough(squares, line)) return 0.0f;
  return static_cast<float>((part.alongResidual - alongWidth * work.residualAlongOwnWidth) /
                            std::sqrt(squares));
}

bool NearAFittedLine(const FitRun& run, float twoThetaDeg) {
  const float nearDeg = kMinAddedLineFwhm * run.values[kFwhmSlot];
  for (int k = 1; k <= run.peakCount; ++k) {
    if (std::fabs(run.values[PositionSlot(k)] - twoThetaDeg) < nearDeg) return true;
  }
  return false;
}

// The weights and the normalised residual of the region's points.
void WeighPoints(const ScoreInput& in, LineScoreWork& work) {
  for (int j = 1; j <= in.run.pointCount; ++j) {
    work.weight[j - 1] = PointWeight(in, j);
    const float residualCounts = in.pattern.intensity[in.firstPoint + j - 1] - in.run.calculated[j];
    work.normalised[j - 1] = residualCounts * work.weight[j - 1];
  }
}

int TemplateHalfPoints(const input::PatternStore& pattern, int firstPoint, const FitRun& run) {
  const float stepDeg = pattern.twoThetaDeg[firstPoint + 1] - pattern.twoThetaDeg[firstPoint];
  return std::max(2, static_cast<int>(std::lround(kTemplateHalfWidthFwhm * run.values[kFwhmSlot] / stepDeg)));
}

bool CanBeScored(const input::PatternStore& pattern, int firstPoint, const FitRun& run) {
  const float stepDeg = pattern.twoThetaDeg[firstPoint + 1] - pattern.twoThetaDeg[firstPoint];
  return run.values[kFwhmSlot] > 0.0f && stepDeg > 0.0f && run.pointCount >= 3;
}

// The region point nearest twoThetaDeg.
int NearestPoint(const ScoreInput& in, float twoThetaDeg) {
  int nearest = 1;
  for (int j = 2; j <= in.run.pointCount; ++j) {
    if (std::fabs(PointDeg(in, j) - twoThetaDeg) < std::fabs(PointDeg(in, nearest) - twoThetaDeg))
      nearest = j;
  }
  return nearest;
}

}  // namespace

int NearestLine(const FitRun& run, float twoThetaDeg) {
  int nearest = 0;
  for (int k = 1; k <= run.peakCount && k <= kMaxPeaksSymmetric; ++k) {
    const float distanceDeg = std::fabs(run.values[PositionSlot(k)] - twoThetaDeg);
    if (nearest == 0 || distanceDeg < std::fabs(run.values[PositionSlot(nearest)] - twoThetaDeg)) nearest = k;
  }
  return nearest;
}

bool PrepareLineScore(const input::PatternStore& pattern, int firstPoint, const FitRun& run,
                      LineScoreWork& work) {
  if (!CanBeScored(pattern, firstPoint, run)) return false;
  const ScoreInput in{pattern, firstPoint, run};
  WeighPoints(in, work);
  BuildBasis(in, work);
  work.ownWidthLine = 0;
  return true;
}

float LineScoreBeyondWidening(const input::PatternStore& pattern, int firstPoint, const FitRun& run,
                              float twoThetaDeg, LineScoreWork& work) {
  const ScoreInput in{pattern, firstPoint, run};
  const int halfPoints = TemplateHalfPoints(pattern, firstPoint, run);
  const int j = NearestPoint(in, twoThetaDeg);
  if (ScoreAt(in, j, halfPoints, work).point == 0) return 0.0f;
  return ScoreBeyondWidening(in, j, halfPoints, work);
}

AddedLineScore BestAddedLine(const input::PatternStore& pattern, int firstPoint, const FitRun& run,
                             float minSignificance, LineScoreWork& work) {
  if (!PrepareLineScore(pattern, firstPoint, run, work)) return {};
  const ScoreInput in{pattern, firstPoint, run};
  const int halfPoints = TemplateHalfPoints(pattern, firstPoint, run);
  for (int j = 1; j <= run.pointCount; ++j) {
    work.scores[j - 1] =
        NearAFittedLine(run, PointDeg(in, j)) ? AddedLineScore{} : ScoreAt(in, j, halfPoints, work);
  }
  // The highest scores first, until one is more than the nearest line's widening would mimic.
  for (;;) {
    AddedLineScore* best = nullptr;
    for (int j = 1; j <= run.pointCount; ++j) {
      AddedLineScore& score = work.scores[j - 1];
      if (score.point != 0 && (best == nullptr || score.significance > best->significance)) best = &score;
    }
    if (best == nullptr || !(best->significance >= minSignificance)) return {};
    best->beyondWidening = ScoreBeyondWidening(in, best->point, halfPoints, work);
    if (best->beyondWidening >= kMinScoreBeyondWidening) return *best;
    best->point = 0;
  }
}

}  // namespace autofit
