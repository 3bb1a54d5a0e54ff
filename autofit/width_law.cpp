#include "autofit/width_law.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace autofit {
namespace {

constexpr double kRadPerDeg = 3.14159265358979323846 / 180.0;
// A line whose width is off the law by more than this fraction is left out of its next fit.
constexpr double kOutlierFraction = 0.3;
// A width with an esd that lies wider than the law by more than this fraction, and by more than
// this many of its esds, is taken for a blend and left out of the next fit: blends only widen.
constexpr float kBlendFraction = 0.1f;
constexpr float kBlendEsds = 3.0f;
// Lines spanning less than this in tan(theta) do not tell a curvature (U) apart from a slope (V).
constexpr double kMinTanSpanForThreeTerms = 0.2;
constexpr double kMinTanSpanForTwoTerms = 0.05;
// The F ratio of squares at which a term more of the law is worth taking.
constexpr double kMinTermF = 5.0;

double TanTheta(float twoThetaDeg) { return std::tan(0.5 * twoThetaDeg * kRadPerDeg); }

// How much a width weighs in the law beside the others: 1 without esds; else the inverse square of
// its relative esd (at least kMinRelativeWidthEsd), so that a width the data hardly tell does not
// bend the law as much as one measured closely.
double WidthWeight(const float* fwhmDeg, const float* esdDeg, int k) {
  if (esdDeg == nullptr) return 1.0;
  const double relativeEsd = std::fmax(static_cast<double>(esdDeg[k]) / fwhmDeg[k], kMinRelativeWidthEsd);
  return 1.0 / (relativeEsd * relativeEsd);
}

// Least squares of fwhm^2 on (t^2, t, 1) with the first terms terms only (3: U, V, W; 2: V, W;
// 1: W), over the lines that keep is true for, in relative misfits. False when the equations are
// singular.
bool SolveLaw(const float* twoThetaDeg, const float* fwhmDeg, const float* esdDeg, const bool* keep,
              int count, int terms, WidthLaw& law) {
  std::array<std::array<double, 4>, 3> normal{};  // augmented 3 x 3 system
  for (int k = 0; k < count; ++k) {
    if (!keep[k]) continue;
    const double t = TanTheta(twoThetaDeg[k]);
    const std::array<double, 3> all = {t * t, t, 1.0};
    const double* x = all.data() + (3 - terms);
    const double y = static_cast<double>(fwhmDeg[k]) * fwhmDeg[k];
    // Widths are measured to about the same fraction of themselves: each squared width weighs as
    // its relative misfit, so that the broadest lines do not decide the law alone.
    const double weight = WidthWeight(fwhmDeg, esdDeg, k) / (y * y);
    for (int r = 0; r < terms; ++r) {
      for (int c = 0; c < terms; ++c) normal[r][c] += weight * x[r] * x[c];
      normal[r][3] += weight * x[r] * y;
    }
  }
  // Gauss-Jordan on the small system.
  for (int p = 0; p < terms; ++p) {
    if (!(std::fabs(normal[p][p]) > 1.0e-300)) return false;
    for (int r = 0; r < terms; ++r) {
      if (r == p) continue;
      const double factor = normal[r][p] / normal[p][p];
      for (int c = p; c < 4; ++c) normal[r][c] -= factor * normal[p][c];
    }
  }
  std::array<double, 3> solution{};
  for (int r = 0; r < terms; ++r) solution[3 - terms + r] = normal[r][3] / normal[r][r];
  law.u = solution[0];
  law.v = solution[1];
  law.w = solution[2];
  law.fitted = true;
  return true;
}

// How many terms the lines' spread in tan(theta) can tell.
int TermsFor(const float* twoThetaDeg, const bool* keep, int count) {
  double lowest = 1.0e30;
  double highest = -1.0e30;
  int lines = 0;
  for (int k = 0; k < count; ++k) {
    if (!keep[k]) continue;
    const double t = TanTheta(twoThetaDeg[k]);
    lowest = std::fmin(lowest, t);
    highest = std::fmax(highest, t);
    ++lines;
  }
  const double span = highest - lowest;
  if (lines >= 5 && span >= kMinTanSpanForThreeTerms) return 3;
  if (lines >= kMinWidthLawLines && span >= kMinTanSpanForTwoTerms) return 2;
  return 1;
}

// The weighted squares of the kept lines' relative misfits to the law.
double RelativeSquares(const float* twoThetaDeg, const float* fwhmDeg, const float* esdDeg, const bool* keep,
                       int count, const WidthLaw& law) {
  double squares = 0.0;
  for (int k = 0; k < count; ++k) {
    if (!keep[k]) continue;
    const double t = TanTheta(twoThetaDeg[k]);
    const double y = static_cast<double>(fwhmDeg[k]) * fwhmDeg[k];
    const double misfit = (law.u * t * t + law.v * t + law.w - y) / y;
    squares += WidthWeight(fwhmDeg, esdDeg, k) * misfit * misfit;
  }
  return squares;
}

// A law that gives a width at every measured line, those left out too, since the law is used at
// their places as well.
bool GivesEveryWidth(const float* twoThetaDeg, const float* fwhmDeg, int count, const WidthLaw& law) {
  for (int k = 0; k < count; ++k) {
    if (fwhmDeg[k] > 0.0f && !(law.FwhmDegAt(twoThetaDeg[k]) > 0.0f)) return false;
  }
  return true;
}

// Fits the kept lines with the fewest terms that their spread can tell and that the data ask
// for: a term more is taken only when it lowers the squares beyond chance (an F ratio above
// kMinTermF), so that a law of constant widths is not bent by their scatter.
bool FitKept(const float* twoThetaDeg, const float* fwhmDeg, const float* esdDeg, const bool* keep, int count,
             WidthLaw& law) {
  int lines = 0;
  for (int k = 0; k < count; ++k) lines += keep[k] ? 1 : 0;
  const int maxTerms = TermsFor(twoThetaDeg, keep, count);
  bool found = false;
  double squares = 0.0;
  for (int terms = 1; terms <= maxTerms; ++terms) {
    WidthLaw richer;
    if (!SolveLaw(twoThetaDeg, fwhmDeg, esdDeg, keep, count, terms, richer)) continue;
    if (!GivesEveryWidth(twoThetaDeg, fwhmDeg, count, richer)) continue;
    const double richerSquares = RelativeSquares(twoThetaDeg, fwhmDeg, esdDeg, keep, count, richer);
    const int freedom = lines - terms;
    const bool better =
        !found || (freedom > 0 && (squares - richerSquares) * freedom > kMinTermF * richerSquares);
    if (!better) continue;
    law = richer;
    squares = richerSquares;
    found = true;
  }
  if (!found) law.fitted = false;
  return found;
}

constexpr int kMaxLawLines = 1000;
using LineFlags = std::array<bool, kMaxLawLines>;
// Rounds of leaving out the lines far from the law and fitting the others again.
constexpr int kMaxTrimRounds = 5;

// Marks the lines within kOutlierFraction of the law, and, for widths with esds, no wider than a
// blend's limit above it; returns how many.
int KeepNearLaw(const float* twoThetaDeg, const float* fwhmDeg, const float* esdDeg, int count,
                const WidthLaw& law, LineFlags& keep) {
  int kept = 0;
  for (int k = 0; k < count; ++k) {
    const float lawDeg = law.FwhmDegAt(twoThetaDeg[k]);
    const float excessDeg = fwhmDeg[k] - lawDeg;
    const float widerLimitDeg = esdDeg == nullptr ? kOutlierFraction * lawDeg
                                                  : std::max(kBlendFraction * lawDeg, kBlendEsds * esdDeg[k]);
    keep[k] = fwhmDeg[k] > 0.0f && lawDeg > 0.0f && excessDeg <= widerLimitDeg &&
              -excessDeg <= kOutlierFraction * lawDeg;
    if (keep[k]) ++kept;
  }
  return kept;
}

// A law of one width everywhere, the median of the measured ones.
WidthLaw MedianLaw(const float* fwhmDeg, int count) {
  std::array<float, kMaxLawLines> widths{};
  int measured = 0;
  for (int k = 0; k < count; ++k) {
    if (fwhmDeg[k] > 0.0f) widths[measured++] = fwhmDeg[k];
  }
  std::nth_element(widths.begin(), widths.begin() + measured / 2, widths.begin() + measured);
  const double medianDeg = widths[measured / 2];
  WidthLaw law;
  law.w = medianDeg * medianDeg;
  law.fitted = true;
  return law;
}

}  // namespace

float WidthLaw::FwhmDegAt(float twoThetaDeg) const {
  if (!fitted) return 0.0f;
  const double t = TanTheta(twoThetaDeg);
  const double squared = u * t * t + v * t + w;
  return squared > 0.0 ? static_cast<float>(std::sqrt(squared)) : 0.0f;
}

bool FitWidthLaw(const float* twoThetaDeg, const float* fwhmDeg, int count, WidthLaw& law) {
  return FitWeightedWidthLaw(twoThetaDeg, fwhmDeg, nullptr, count, law);
}

bool FitWeightedWidthLaw(const float* twoThetaDeg, const float* fwhmDeg, const float* esdDeg, int count,
                         WidthLaw& law) {
  law = WidthLaw{};
  const int used = std::min(count, kMaxLawLines);
  LineFlags keep{};
  int lines = 0;
  for (int k = 0; k < used; ++k) {
    keep[k] = fwhmDeg[k] > 0.0f;
    if (keep[k]) ++lines;
  }
  if (lines < kMinWidthLawLines || !FitKept(twoThetaDeg, fwhmDeg, esdDeg, keep.data(), used, law))
    return false;
  // Blends measured as one line pull a fit of every line; the median width is not pulled. The
  // start that more lines lie near is trimmed from.
  const WidthLaw overAll = law;
  LineFlags nearMedian{};
  const WidthLaw median = MedianLaw(fwhmDeg, used);
  const int nearAll = KeepNearLaw(twoThetaDeg, fwhmDeg, esdDeg, used, overAll, keep);
  if (KeepNearLaw(twoThetaDeg, fwhmDeg, esdDeg, used, median, nearMedian) > nearAll) {
    keep = nearMedian;
    law = median;
  }
  for (int round = 0; round < kMaxTrimRounds; ++round) {
    int kept = 0;
    for (int k = 0; k < used; ++k) kept += keep[k] ? 1 : 0;
    if (kept < kMinWidthLawLines) break;  // the law before stands
    const WidthLaw before = law;
    if (!FitKept(twoThetaDeg, fwhmDeg, esdDeg, keep.data(), used, law)) {
      law = before;
      break;
    }
    LineFlags next{};
    KeepNearLaw(twoThetaDeg, fwhmDeg, esdDeg, used, law, next);
    if (next == keep) break;
    keep = next;
  }
  return true;
}

void AddRefinedWidth(RefinedWidths& widths, float twoThetaDeg, float fwhmDeg, float esdDeg) {
  if (widths.count >= kMaxRefinedWidths || !(esdDeg > 0.0f) || !(fwhmDeg > 0.0f)) return;
  if (!std::isfinite(fwhmDeg) || !std::isfinite(esdDeg)) return;
  widths.twoThetaDeg[widths.count] = twoThetaDeg;
  widths.fwhmDeg[widths.count] = fwhmDeg;
  widths.esdDeg[widths.count] = esdDeg;
  ++widths.count;
}

float RefinedWidthScale(const WidthLaw& law, const RefinedWidths& widths, float twoThetaDeg) {
  struct WeightedRatio {
    float ratio = 0.0f;
    float weight = 0.0f;
    float distanceDeg = 0.0f;
  };
  std::array<WeightedRatio, kMaxRefinedWidths> ratios{};
  int count = 0;
  for (int k = 0; k < widths.count; ++k) {
    const float lawDeg = law.FwhmDegAt(widths.twoThetaDeg[k]);
    if (!(lawDeg > 0.0f)) continue;
    const float relativeEsd = std::max(widths.esdDeg[k] / widths.fwhmDeg[k], kMinRelativeWidthEsd);
    ratios[count] = {widths.fwhmDeg[k] / lawDeg, 1.0f / (relativeEsd * relativeEsd),
                     std::fabs(widths.twoThetaDeg[k] - twoThetaDeg)};
    ++count;
  }
  if (count == 0) return 1.0f;
  // The nearest regions only: where the law's shape is off, its scale differs across the pattern.
  const int used = std::min(count, kScaleNeighbours);
  std::partial_sort(
      ratios.begin(), ratios.begin() + used, ratios.begin() + count,
      [](const WeightedRatio& a, const WeightedRatio& b) { return a.distanceDeg < b.distanceDeg; });
  std::sort(ratios.begin(), ratios.begin() + used,
            [](const WeightedRatio& a, const WeightedRatio& b) { return a.ratio < b.ratio; });
  float totalWeight = 0.0f;
  for (int k = 0; k < used; ++k) totalWeight += ratios[k].weight;
  float below = 0.0f;
  for (int k = 0; k < used; ++k) {
    below += ratios[k].weight;
    if (below >= 0.5f * totalWeight) return ratios[k].ratio;
  }
  return ratios[used - 1].ratio;
}

float RelativeWidthSpread(const WidthLaw& law, const float* twoThetaDeg, const float* fwhmDeg, int count) {
  std::array<float, kMaxLawLines> deviations{};
  int used = 0;
  for (int k = 0; k < std::min(count, kMaxLawLines); ++k) {
    const float lawDeg = law.FwhmDegAt(twoThetaDeg[k]);
    if (lawDeg > 0.0f && fwhmDeg[k] > 0.0f) deviations[used++] = std::fabs(fwhmDeg[k] / lawDeg - 1.0f);
  }
  if (used == 0) return 0.0f;
  std::nth_element(deviations.begin(), deviations.begin() + used / 2, deviations.begin() + used);
  return deviations[used / 2];
}

float RelativeWidthSpread(const WidthLaw& law, const RefinedWidths& widths) {
  return RelativeWidthSpread(law, widths.twoThetaDeg.data(), widths.fwhmDeg.data(), widths.count);
}

}  // namespace autofit
