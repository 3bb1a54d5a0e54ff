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

using RegionColumn = std::array<double, kRegionCapacity>;

// The fit's freedoms over the region's points, weighed by 1 / esd, as an orthonormal basis, and
// the normalised residual's component along each.
struct FreedomBasis {
  int pointCount = 0;
  int count = 0;
  // Written before they are read, point by point: not cleared, which would cost more than the rest.
  std::array<std::array<float, kRegionCapacity>, kMaxParameters> columns;
  std::array<double, kMaxParameters> residualAlong{};
  // Each line's own width, what the basis spans taken out, normalised (0 where nothing is left),
  // and the normalised residual's component along it; made when a candidate beside it is weighed.
  std::array<bool, kMaxPeaksSymmetric + 1> ownWidthMade{};
  std::array<std::array<float, kRegionCapacity>, kMaxPeaksSymmetric + 1> ownWidths;
  std::array<double, kMaxPeaksSymmetric + 1> residualAlongOwnWidth{};
};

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

// Which freedom a column stands for: the two background terms, the shared fwhm and eta, and
// each line's intensity and position, as the refinement frees them.
enum class Freedom { Level, Slope, Fwhm, Eta, Intensity, Position, OwnWidth };

double FreedomAt(const ScoreInput& in, Freedom freedom, int line, int j) {
  const FitRun& run = in.run;
  const double twoThetaDeg = PointDeg(in, j);
  if (freedom == Freedom::Level) return 1.0;
  if (freedom == Freedom::Slope)
    return (twoThetaDeg - PointDeg(in, 1)) / (PointDeg(in, run.pointCount) - PointDeg(in, 1));
  const double fwhm = run.values[kFwhmSlot];
  const double eta = std::clamp(run.values[kEtaSlot], 0.0f, 1.0f);
  if (line != 0) {
    const LineTerms terms = UnitAreaLine(twoThetaDeg - run.values[PositionSlot(line)], fwhm, eta);
    if (freedom == Freedom::Intensity) return terms.value;
    return run.values[IntensitySlot(line)] * (freedom == Freedom::Position ? terms.position : terms.fwhm);
  }
  double sum = 0.0;
  for (int k = 1; k <= run.peakCount; ++k) {
    const LineTerms terms = UnitAreaLine(twoThetaDeg - run.values[PositionSlot(k)], fwhm, eta);
    sum += run.values[IntensitySlot(k)] * (freedom == Freedom::Fwhm ? terms.fwhm : terms.eta);
  }
  return sum;
}

// A freedom's column with what the basis spans taken out (modified Gram-Schmidt), normalised; false, the
// column left unscaled, when too little is left.
bool NewPartOfFreedom(const ScoreInput& in, Freedom freedom, int line, const FreedomBasis& basis,
                      RegionColumn& column) {
  const int n = basis.pointCount;
  double norm = 0.0;
  for (int j = 1; j <= n; ++j) {
    column[j - 1] = FreedomAt(in, freedom, line, j) * PointWeight(in, j);
    norm += column[j - 1] * column[j - 1];
  }
  for (int c = 0; c < basis.count; ++c) {
    double along = 0.0;
    for (int m = 0; m < n; ++m) along += basis.columns[c][m] * column[m];
    for (int m = 0; m < n; ++m) column[m] -= along * basis.columns[c][m];
  }
  double left = 0.0;
  for (int m = 0; m < n; ++m) left += column[m] * column[m];
  if (!(left > kMinIndependentFraction * kMinIndependentFraction * norm)) return false;
  const double scale = 1.0 / std::sqrt(left);
  for (int m = 0; m < n; ++m) column[m] *= scale;
  return true;
}

void AddFreedom(const ScoreInput& in, Freedom freedom, int line, FreedomBasis& basis) {
  RegionColumn column;
  if (basis.count == kMaxParameters || !NewPartOfFreedom(in, freedom, line, basis, column)) return;
  for (int m = 0; m < basis.pointCount; ++m) basis.columns[basis.count][m] = static_cast<float>(column[m]);
  ++basis.count;
}

double AlongResidual(const std::array<float, kRegionCapacity>& column, const RegionColumn& normalised,
                     int n) {
  double along = 0.0;
  for (int m = 0; m < n; ++m) along += column[m] * normalised[m];
  return along;
}

void BuildBasis(const ScoreInput& in, const RegionColumn& normalised, FreedomBasis& basis) {
  basis.pointCount = in.run.pointCount;
  basis.count = 0;
  AddFreedom(in, Freedom::Level, 0, basis);
  AddFreedom(in, Freedom::Slope, 0, basis);
  for (int k = 1; k <= in.run.peakCount; ++k) {
    AddFreedom(in, Freedom::Intensity, k, basis);
    AddFreedom(in, Freedom::Position, k, basis);
  }
  AddFreedom(in, Freedom::Fwhm, 0, basis);
  AddFreedom(in, Freedom::Eta, 0, basis);
  for (int c = 0; c < basis.count; ++c)
    basis.residualAlong[c] = AlongResidual(basis.columns[c], normalised, basis.pointCount);
}

// Line k's own width in the basis record, made once.
void MakeOwnWidth(const ScoreInput& in, const RegionColumn& normalised, int k, FreedomBasis& basis) {
  if (basis.ownWidthMade[k]) return;
  RegionColumn column;
  const bool independent = NewPartOfFreedom(in, Freedom::OwnWidth, k, basis, column);
  for (int m = 0; m < basis.pointCount; ++m)
    basis.ownWidths[k][m] = independent ? static_cast<float>(column[m]) : 0.0f;
  basis.residualAlongOwnWidth[k] = AlongResidual(basis.ownWidths[k], normalised, basis.pointCount);
  basis.ownWidthMade[k] = true;
}

// The fitted line nearest to twoThetaDeg; 0 when there is none.
int NearestLine(const FitRun& run, float twoThetaDeg) {
  int nearest = 0;
  for (int k = 1; k <= run.peakCount && k <= kMaxPeaksSymmetric; ++k) {
    const float distanceDeg = std::fabs(run.values[PositionSlot(k)] - twoThetaDeg);
    if (nearest == 0 || distanceDeg < std::fabs(run.values[PositionSlot(nearest)] - twoThetaDeg)) nearest = k;
  }
  return nearest;
}

// The template of a candidate line at region point j, weighed by 1 / esd, over points from .. to.
struct LineTemplate {
  int from = 0;
  int to = 0;
  std::array<double, kRegionCapacity> values;  // points from .. to
  double squares = 0.0;
};

void MakeTemplate(const ScoreInput& in, int j, int halfPoints, LineTemplate& line) {
  line.from = std::max(1, j - halfPoints);
  line.to = std::min(in.run.pointCount, j + halfPoints);
  const double fwhm = in.run.values[kFwhmSlot];
  const double eta = std::clamp(in.run.values[kEtaSlot], 0.0f, 1.0f);
  line.squares = 0.0;
  for (int m = line.from; m <= line.to; ++m) {
    const double value = UnitTopLine((PointDeg(in, m) - PointDeg(in, j)) / fwhm, eta) * PointWeight(in, m);
    line.values[m - line.from] = value;
    line.squares += value * value;
  }
}

double TemplateAlong(const LineTemplate& line, const std::array<float, kRegionCapacity>& column) {
  double along = 0.0;
  for (int m = line.from; m <= line.to; ++m) along += column[m - 1] * line.values[m - line.from];
  return along;
}

// The template's part outside the basis: its squares, and its component along the residual.
struct DistinctPart {
  double squares = 0.0;
  double alongResidual = 0.0;
};

DistinctPart PartOutsideBasis(const LineTemplate& line, const RegionColumn& normalised,
                              const FreedomBasis& basis) {
  double alongResidual = 0.0;
  for (int m = line.from; m <= line.to; ++m) alongResidual += line.values[m - line.from] * normalised[m - 1];
  DistinctPart part{line.squares, alongResidual};
  for (int c = 0; c < basis.count; ++c) {
    const double along = TemplateAlong(line, basis.columns[c]);
    part.squares -= along * along;
    part.alongResidual -= along * basis.residualAlong[c];
  }
  return part;
}

bool DistinctEnough(double squares, const LineTemplate& line) {
  return squares > kMinDistinctFraction * kMinDistinctFraction * line.squares;
}

// The score of a line added at region point j; none where what the fitted lines could take up
// leaves too little of its template.
AddedLineScore ScoreAt(const ScoreInput& in, const RegionColumn& normalised, const FreedomBasis& basis, int j,
                       int halfPoints, LineTemplate& line) {
  MakeTemplate(in, j, halfPoints, line);
  const DistinctPart part = PartOutsideBasis(line, normalised, basis);
  if (!DistinctEnough(part.squares, line)) return {};
  return {j, static_cast<float>(part.alongResidual / std::sqrt(part.squares)),
          static_cast<float>(part.alongResidual / part.squares)};
}

// The score of the candidate with the nearest line's own width freed too: what is left of it
// beyond what that line would mimic by widening.
float ScoreBeyondWidening(const ScoreInput& in, const RegionColumn& normalised, int j, int halfPoints,
                          FreedomBasis& basis, LineTemplate& line) {
  MakeTemplate(in, j, halfPoints, line);
  const DistinctPart part = PartOutsideBasis(line, normalised, basis);
  const int nearest = NearestLine(in.run, PointDeg(in, j));
  if (nearest == 0) return static_cast<float>(part.alongResidual / std::sqrt(part.squares));
  MakeOwnWidth(in, normalised, nearest, basis);
  const double alongWidth = TemplateAlong(line, basis.ownWidths[nearest]);
  const double squares = part.squares - alongWidth * alongWidth;
  if (!DistinctEnough(squares, line)) return 0.0f;
  return static_cast<float>((part.alongResidual - alongWidth * basis.residualAlongOwnWidth[nearest]) /
                            std::sqrt(squares));
}

bool NearAFittedLine(const FitRun& run, float twoThetaDeg) {
  const float nearDeg = kMinAddedLineFwhm * run.values[kFwhmSlot];
  for (int k = 1; k <= run.peakCount; ++k) {
    if (std::fabs(run.values[PositionSlot(k)] - twoThetaDeg) < nearDeg) return true;
  }
  return false;
}

}  // namespace

AddedLineScore BestAddedLine(const input::PatternStore& pattern, int firstPoint, const FitRun& run,
                             float minSignificance) {
  const float fwhmDeg = run.values[kFwhmSlot];
  const float stepDeg = pattern.twoThetaDeg[firstPoint + 1] - pattern.twoThetaDeg[firstPoint];
  if (!(fwhmDeg > 0.0f) || !(stepDeg > 0.0f) || run.pointCount < 3) return {};
  const ScoreInput in{pattern, firstPoint, run};
  RegionColumn normalised{};
  for (int j = 1; j <= run.pointCount; ++j) {
    normalised[j - 1] = (pattern.intensity[firstPoint + j - 1] - run.calculated[j]) * PointWeight(in, j);
  }
  FreedomBasis basis;
  BuildBasis(in, normalised, basis);
  const int halfPoints =
      std::max(2, static_cast<int>(std::lround(kTemplateHalfWidthFwhm * fwhmDeg / stepDeg)));
  LineTemplate line;
  std::array<AddedLineScore, kRegionCapacity> scores{};
  for (int j = 1; j <= run.pointCount; ++j) {
    if (!NearAFittedLine(run, PointDeg(in, j)))
      scores[j - 1] = ScoreAt(in, normalised, basis, j, halfPoints, line);
  }
  // The highest scores first, until one is more than the nearest line's widening would mimic.
  for (;;) {
    AddedLineScore* best = nullptr;
    for (int j = 1; j <= run.pointCount; ++j) {
      AddedLineScore& score = scores[j - 1];
      if (score.point != 0 && (best == nullptr || score.significance > best->significance)) best = &score;
    }
    if (best == nullptr || !(best->significance >= minSignificance)) return {};
    best->beyondWidening = ScoreBeyondWidening(in, normalised, best->point, halfPoints, basis, line);
    if (best->beyondWidening >= kMinScoreBeyondWidening) return *best;
    best->point = 0;
  }
}

}  // namespace autofit
