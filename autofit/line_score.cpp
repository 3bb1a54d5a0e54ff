#include "autofit/line_score.h"

#include <algorithm>
#include <array>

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
  std::array<std::array<float, kRegionCapacity>, kMaxParameters> columns{};
  std::array<double, kMaxParameters> residualAlong{};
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

// A pseudo-Voigt of unit area and its slopes against its position, fwhm and eta, at u from its top.
struct LineTerms {
  double value = 0.0;
  double position = 0.0;
  double fwhm = 0.0;
  double eta = 0.0;
};

LineTerms UnitAreaLine(double u, double fwhm, double eta) {
  const double gaussFactor = 4.0 * std::log(2.0);
  const double gauss = profile::kGaussianHeight / fwhm * std::exp(-gaussFactor * u * u / (fwhm * fwhm));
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
enum class Freedom { Level, Slope, Fwhm, Eta, Intensity, Position };

double FreedomAt(const ScoreInput& in, Freedom freedom, int line, int j) {
  const FitRun& run = in.run;
  const double twoThetaDeg = PointDeg(in, j);
  if (freedom == Freedom::Level) return 1.0;
  if (freedom == Freedom::Slope)
    return (twoThetaDeg - PointDeg(in, 1)) / (PointDeg(in, run.pointCount) - PointDeg(in, 1));
  const double fwhm = run.values[kFwhmSlot];
  const double eta = std::clamp(run.values[kEtaSlot], 0.0f, 1.0f);
  if (freedom == Freedom::Intensity || freedom == Freedom::Position) {
    const LineTerms terms = UnitAreaLine(twoThetaDeg - run.values[PositionSlot(line)], fwhm, eta);
    return freedom == Freedom::Intensity ? terms.value : run.values[IntensitySlot(line)] * terms.position;
  }
  double sum = 0.0;
  for (int k = 1; k <= run.peakCount; ++k) {
    const LineTerms terms = UnitAreaLine(twoThetaDeg - run.values[PositionSlot(k)], fwhm, eta);
    sum += run.values[IntensitySlot(k)] * (freedom == Freedom::Fwhm ? terms.fwhm : terms.eta);
  }
  return sum;
}

// Adds what is new in a freedom's column to the basis (Gram-Schmidt, twice over, which keeps it
// orthogonal in rounding).
void AddFreedom(const ScoreInput& in, Freedom freedom, int line, FreedomBasis& basis) {
  if (basis.count == kMaxParameters) return;
  RegionColumn column{};
  const int n = basis.pointCount;
  double norm = 0.0;
  for (int j = 1; j <= n; ++j) {
    column[j - 1] = FreedomAt(in, freedom, line, j) * PointWeight(in, j);
    norm += column[j - 1] * column[j - 1];
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int c = 0; c < basis.count; ++c) {
      double along = 0.0;
      for (int m = 0; m < n; ++m) along += basis.columns[c][m] * column[m];
      for (int m = 0; m < n; ++m) column[m] -= along * basis.columns[c][m];
    }
  }
  double left = 0.0;
  for (int m = 0; m < n; ++m) left += column[m] * column[m];
  if (!(left > kMinIndependentFraction * kMinIndependentFraction * norm)) return;
  const double scale = 1.0 / std::sqrt(left);
  for (int m = 0; m < n; ++m) basis.columns[basis.count][m] = static_cast<float>(column[m] * scale);
  ++basis.count;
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
  for (int c = 0; c < basis.count; ++c) {
    double along = 0.0;
    for (int m = 0; m < basis.pointCount; ++m) along += basis.columns[c][m] * normalised[m];
    basis.residualAlong[c] = along;
  }
}

// The score of a line added at region point j, its template reaching halfPoints on each side; 0
// where what the fitted lines could take up leaves too little of it.
AddedLineScore ScoreAt(const ScoreInput& in, const RegionColumn& normalised, const FreedomBasis& basis, int j,
                       int halfPoints) {
  const int from = std::max(1, j - halfPoints);
  const int to = std::min(in.run.pointCount, j + halfPoints);
  const double fwhm = in.run.values[kFwhmSlot];
  const double eta = std::clamp(in.run.values[kEtaSlot], 0.0f, 1.0f);
  std::array<double, kRegionCapacity> line{};
  double lineSquares = 0.0;
  double lineAlongResidual = 0.0;
  for (int m = from; m <= to; ++m) {
    line[m - from] = UnitTopLine((PointDeg(in, m) - PointDeg(in, j)) / fwhm, eta) * PointWeight(in, m);
    lineSquares += line[m - from] * line[m - from];
    lineAlongResidual += line[m - from] * normalised[m - 1];
  }
  double taken = 0.0;
  double takenAlongResidual = 0.0;
  for (int c = 0; c < basis.count; ++c) {
    double along = 0.0;
    for (int m = from; m <= to; ++m) along += basis.columns[c][m - 1] * line[m - from];
    taken += along * along;
    takenAlongResidual += along * basis.residualAlong[c];
  }
  const double distinct = lineSquares - taken;
  if (!(distinct > kMinDistinctFraction * kMinDistinctFraction * lineSquares)) return {};
  const double along = lineAlongResidual - takenAlongResidual;
  return {j, static_cast<float>(along / std::sqrt(distinct)), static_cast<float>(along / distinct)};
}

bool NearAFittedLine(const FitRun& run, float twoThetaDeg) {
  const float nearDeg = kMinAddedLineFwhm * run.values[kFwhmSlot];
  for (int k = 1; k <= run.peakCount; ++k) {
    if (std::fabs(run.values[PositionSlot(k)] - twoThetaDeg) < nearDeg) return true;
  }
  return false;
}

}  // namespace

AddedLineScore BestAddedLine(const input::PatternStore& pattern, int firstPoint, const FitRun& run) {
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
  AddedLineScore best;
  for (int j = 1; j <= run.pointCount; ++j) {
    if (NearAFittedLine(run, PointDeg(in, j))) continue;
    const AddedLineScore score = ScoreAt(in, normalised, basis, j, halfPoints);
    if (score.point != 0 && (best.point == 0 || score.significance > best.significance)) best = score;
  }
  return best;
}

}  // namespace autofit
