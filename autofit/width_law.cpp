#include "autofit/width_law.h"

#include <array>
#include <cmath>

namespace autofit {
namespace {

constexpr double kRadPerDeg = 3.14159265358979323846 / 180.0;
// A line whose width is off the first fit by more than this fraction is left out of the second.
constexpr double kOutlierFraction = 0.3;
// Lines spanning less than this in tan(theta) do not tell a curvature (U) apart from a slope (V).
constexpr double kMinTanSpanForThreeTerms = 0.2;
constexpr double kMinTanSpanForTwoTerms = 0.05;

double TanTheta(float twoThetaDeg) { return std::tan(0.5 * twoThetaDeg * kRadPerDeg); }

// Least squares of fwhm^2 on (t^2, t, 1) with the first terms terms only (3: U, V, W; 2: V, W;
// 1: W), over the lines that keep is true for. False when the equations are singular.
bool SolveLaw(const float* twoThetaDeg, const float* fwhmDeg, const bool* keep, int count, int terms,
              WidthLaw& law) {
  std::array<std::array<double, 4>, 3> normal{};  // augmented 3 x 3 system
  for (int k = 0; k < count; ++k) {
    if (!keep[k]) continue;
    const double t = TanTheta(twoThetaDeg[k]);
    const std::array<double, 3> all = {t * t, t, 1.0};
    const double* x = all.data() + (3 - terms);
    const double y = static_cast<double>(fwhmDeg[k]) * fwhmDeg[k];
    for (int r = 0; r < terms; ++r) {
      for (int c = 0; c < terms; ++c) normal[r][c] += x[r] * x[c];
      normal[r][3] += x[r] * y;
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

bool FitKept(const float* twoThetaDeg, const float* fwhmDeg, const bool* keep, int count, WidthLaw& law) {
  for (int terms = TermsFor(twoThetaDeg, keep, count); terms >= 1; --terms) {
    if (!SolveLaw(twoThetaDeg, fwhmDeg, keep, count, terms, law)) continue;
    // A law that gives no width somewhere among its lines is not taken; fewer terms are tried.
    bool positive = true;
    for (int k = 0; k < count; ++k) positive = positive && (!keep[k] || law.FwhmDegAt(twoThetaDeg[k]) > 0.0f);
    if (positive) return true;
  }
  law.fitted = false;
  return false;
}

}  // namespace

float WidthLaw::FwhmDegAt(float twoThetaDeg) const {
  if (!fitted) return 0.0f;
  const double t = TanTheta(twoThetaDeg);
  const double squared = u * t * t + v * t + w;
  return squared > 0.0 ? static_cast<float>(std::sqrt(squared)) : 0.0f;
}

bool FitWidthLaw(const float* twoThetaDeg, const float* fwhmDeg, int count, WidthLaw& law) {
  constexpr int kMaxLines = 1000;
  law = WidthLaw{};
  std::array<bool, kMaxLines> keep{};
  int lines = 0;
  for (int k = 0; k < count && k < kMaxLines; ++k) {
    keep[k] = fwhmDeg[k] > 0.0f;
    if (keep[k]) ++lines;
  }
  const int used = count < kMaxLines ? count : kMaxLines;
  if (lines < kMinWidthLawLines || !FitKept(twoThetaDeg, fwhmDeg, keep.data(), used, law)) return false;
  int kept = 0;
  for (int k = 0; k < used; ++k) {
    const float lawDeg = law.FwhmDegAt(twoThetaDeg[k]);
    keep[k] = keep[k] && lawDeg > 0.0f && std::fabs(fwhmDeg[k] - lawDeg) <= kOutlierFraction * lawDeg;
    if (keep[k]) ++kept;
  }
  if (kept < kMinWidthLawLines) return true;  // the first fit stands
  const WidthLaw first = law;
  if (!FitKept(twoThetaDeg, fwhmDeg, keep.data(), used, law)) law = first;
  return true;
}

}  // namespace autofit
