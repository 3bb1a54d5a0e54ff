/*
 * Computes a diffraction pattern's value at one angle, with its derivative by each model
 * parameter. PlainEvaluateProfile adds a linear background and the peaks, taking each peak either
 * from a closed symmetric formula or from PlainAsymmetricPeakShape, which averages the shape over
 * a range of shifted centres. The quadrature rules for that average live in the caller's
 * PlainRules and carry over between calls. If an asymmetric shape comes out negative or NaN, the
 * whole evaluation starts again with symmetric peaks.
 */
#include "straightforward_profile.h"

#include <cmath>

#include "profile/degree_math.h"
#include "profile/gauss_legendre_rule.h"
#include "profile/profile_constants.h"

namespace profile::reference {

namespace {

constexpr Real kCg = kGaussianScale;
constexpr Real kNg = kGaussianHeight;
constexpr Real kNl = kLorentzianHeight;
constexpr Real kFloor = 1.0000000036e-15f;

}  // namespace

// Averages a Gaussian-Lorentzian mix centred at delta, with delta running from phiMin to p and
// each node weighted by omega. The result is a quotient of sums, so constant factors such as the
// interval length cancel.
Real PlainAsymmetricPeakShape(Real t, Real p, Real eta, Real f, Real hd, Real s, Real l,
                              std::array<Real, 3>& slopes, PlainRules& rules) {
  if (rules.firstCallDone == 0) {
    GaussLegendreRule(-1.0f, 1.0f, rules.fixedNodes, rules.fixedWeights, 6);
    ++rules.rulesComputed;
    rules.firstCallDone = 1;
  }
  // Cosine of the lower limit phiMin. With s = hd = 2, l = 200 and p = 10 it is 0.98500, giving
  // phiMin near 9.935.
  const Wide cMin =
      CosDegWide(p) * std::sqrt(((static_cast<Wide>(s) + hd) / l) * ((static_cast<Wide>(s) + hd) / l) + 1.0);
  const Wide cInf =
      CosDegWide(p) * std::sqrt(((static_cast<Wide>(hd) - s) / l) * ((static_cast<Wide>(hd) - s) / l) + 1.0);
  Real phiMin = 0.0f;
  Real dMin = 0.0f;
  // At small angles the cosine can exceed 1 (p = 1 with the sizes above); the limit then stays at
  // 0 and so does dMin, its derivative by p.
  if (cMin <= 1.0) {
    phiMin = static_cast<Real>(ArcCosDegWide(cMin));
    dMin = static_cast<Real>(cMin * SinDegWide(p) / (SinDegWide(phiMin) * CosDegWide(p)));
  }
  Real phiInf = 0.0f;
  if (cInf <= 1.0) phiInf = static_cast<Real>(ArcCosDegWide(cInf));

  int n = 6;
  const Real* x = rules.fixedNodes.data();
  const Real* w = rules.fixedWeights.data();
  if (!(std::fabs(p - t) / f > 8.0f)) {
    // Doubling the truncated value keeps n even. In the example above 100 * 0.065 truncates to 6,
    // so n = 12. Above 90 degrees phiMin exceeds p, the product is negative and n becomes 6. The
    // cap of 1000 fits the 1001-element arrays, whose slot 0 is unused.
    n = 2 * static_cast<int>(std::trunc(100.0f * (p - phiMin)));
    if (n >= 1000) n = 1000;
    if (n <= 6) n = 6;
    if (n != rules.variableCount) {
      GaussLegendreRule(-1.0f, 1.0f, rules.variableNodes, rules.variableWeights, n);
      ++rules.rulesComputed;
      rules.variableCount = n;
    }
    x = rules.variableNodes.data();
    w = rules.variableWeights.data();
  }

  // These sums are compared bit for bit with other forms, so regrouping terms or changing the node
  // order would alter the rounding.
  Real sG = 0.0f, sL = 0.0f, sW = 0.0f, sGP = 0.0f, sGf = 0.0f, sLP = 0.0f, sLf = 0.0f, sWP = 0.0f;
  // Just the positive nodes are used, so delta stays between phiMin and p: n = 6 takes k = 4, 5
  // and 6.
  for (int k = n / 2 + 1; k <= n; ++k) {
    const Real delta = phiMin + (p - phiMin) * x[k];
    const Real u = t - delta;
    const Real deltaP = dMin + (1.0f - dMin) * x[k];
    const Wide ratio = CosDegWide(delta) / CosDegWide(p);
    Wide h = l * std::sqrt(ratio * ratio - 1.0);
    Wide a = h * CosDegWide(delta);
    Wide b = h * CosDegWide(p);
    if (b < kFloor) b = kFloor;
    Wide hP = 0.0;
    if (a < kFloor) {
      h = kFloor;
      a = kFloor;
      hP = 0.0;
    } else {
      // Derivative of h by p, counting both p itself and the shift of delta through deltaP.
      hP = static_cast<Wide>(l) * l * (h * h) *
           (CosDegWide(delta) * CosDegWide(delta) * SinDegWide(p) -
            SinDegWide(delta) * CosDegWide(p) * CosDegWide(delta) * deltaP) /
           (b * b * b);
    }
    Wide weight = 0.0;
    if (delta <= phiInf) {
      weight = static_cast<Wide>(hd) + s - h;
    } else {
      // Both branches meet at phiInf, where h is |hd - s|: hd = 2 and s = 1.5 give 3 on either
      // side.
      weight = s > hd ? 2.0 * hd : 2.0 * s;
    }
    const Real omega = static_cast<Real>(w[k] * weight / (h * CosDegWide(delta)));
    const Real omegaP = static_cast<Real>(
        weight * w[k] * (h * SinDegWide(delta) * deltaP - CosDegWide(delta) * hP) / (a * a));
    // The Gaussian part is dropped beyond six widths, while the Lorentzian tail below is summed at
    // any distance.
    if (std::fabs(u / f) <= 6.0f) {
      const Real g = ExpReal(-((kCg * u / f) * (kCg * u / f)));
      sG += g * omega;
      sGf += 2.0f * kCg * kCg * (u * u) * g * omega / (f * f * f);
      sGP += g * (2.0f * kCg * kCg * u * deltaP * omega / (f * f) + omegaP);
    }
    const Real lambda = 1.0f / (4.0f * (u * u) + f * f);
    sL += lambda * omega;
    sLf += -2.0f * f * (lambda * lambda) * omega;
    sLP += lambda * (8.0f * lambda * u * deltaP * omega + omegaP);
    sW += omega;
    sWP += omegaP;
  }
  const Real y = (kNl * eta * (f * f) * sL + kNg * (1.0f - eta) * sG) / sW;
  slopes[0] = (kNl * eta * f * (f * sLf + 2.0f * sL) + kNg * (1.0f - eta) * sGf) / sW;
  slopes[1] = (kNl * (f * f) * sL - kNg * sG) / sW;
  // Quotient rule: sW depends on p as well, hence the y * sWP term, which the other two slopes
  // don't need.
  slopes[2] = (kNl * eta * (f * f) * sLP + kNg * (1.0f - eta) * sGP - y * sWP) / sW;
  return y;
}

Real PlainEvaluateProfile(const ParameterVector& par, Real t, DerivativeVector& d,
                          const ProfileSettings& settings, PlainRules& rules) {
  const int nPar = settings.parameterCount;
  const Real delta = settings.twoThetaStepDeg;
  bool asymmetric = settings.asymmetryFlag == 1;
  // Runs at most twice. The accumulating slots are cleared at the top of each pass, so nothing
  // from an abandoned pass survives.
  while (true) {
    // par[2] is the background one degree past the first angle: 20 and 26 give 23 half a degree
    // in.
    const Real b = par[1] + (par[2] - par[1]) * (t - settings.firstTwoThetaDeg);
    d[1] = 1.0f - (t - settings.firstTwoThetaDeg);
    d[2] = t - settings.firstTwoThetaDeg;
    d[3] = 0.0f;
    d[4] = 0.0f;
    d[nPar] = 0.0f;
    Real sum = b;
    // Integer division ignores a trailing sample-size parameter: nPar = 8 and nPar = 9 both mean
    // two peaks.
    const int k = (nPar - 4) / 2;
    if (k <= 0) return b;
    const Real f = par[3];
    const Real eta = par[4];
    if (!asymmetric) {
      for (int j = 1; j <= k; ++j) {
        const Real u = t - par[2 * j + 4];
        const Real x = u / f;
        Real g = 0.0f, gE = 0.0f, gF = 0.0f, gP = 0.0f;
        if (std::fabs(x) <= 2.0f) {
          const Real e = ExpReal(-((kCg * x) * (kCg * x)));
          g = (1.0f - eta) * kNg * e;
          gE = -kNg * e;
          gF = 2.0f * ((kCg * u) * (kCg * u)) * g / (f * f * f);
          gP = 2.0f * kCg * kCg * u * g / (f * f);
        }
        const Real q = 1.0f + (2.0f * x) * (2.0f * x);
        const Real lz = eta * kNl / q;
        const Real lE = kNl / q;
        const Real r = 4.0f * (u * u) + f * f;
        const Real lF = 8.0f * kNl * eta * f * (u * u) / (r * r);
        const Real lP = 8.0f * kNl * eta * (f * f) * u / (r * r);
        const Real v = g + lz;
        const Real ij = par[2 * j + 3];
        sum += ij * (delta / f) * v;
        d[2 * j + 3] = (delta / f) * v;
        d[2 * j + 4] = ij * (delta / f) * (gP + lP);
        // The shape is scaled by delta / f, so the derivative by f also includes the -v term.
        d[3] += ij * delta * (f * (gF + lF) - v) / (f * f);
        d[4] += ij * (delta / f) * (gE + lE);
      }
      return sum;
    }
    bool abandoned = false;
    for (int j = 1; j <= k && !abandoned; ++j) {
      const Real ij = par[2 * j + 3];
      const Real pj = par[2 * j + 4];
      const Real s = par[nPar];
      std::array<Real, 3> slopes{};
      const Real y = PlainAsymmetricPeakShape(t, pj, eta, f, settings.detectorHalfSizeMm, s,
                                              settings.sampleDetectorDistanceMm, slopes, rules);
      if (y < 0.0f || std::isnan(y)) {
        abandoned = true;
        break;
      }
      sum += ij * (delta / f) * y;
      d[3] += ij * delta * (f * slopes[0] - y) / (f * f);
      d[4] += ij * (delta / f) * slopes[1];
      d[2 * j + 3] = (delta / f) * y;
      d[2 * j + 4] = ij * (delta / f) * slopes[2];
      std::array<Real, 3> unused{};
      // The sample-size derivative is a forward difference over 0.01, hence the factor 100. The
      // changed size can also change the point count and rebuild the held rule.
      const Real y2 = PlainAsymmetricPeakShape(t, pj, eta, f, settings.detectorHalfSizeMm, s + 0.01f,
                                               settings.sampleDetectorDistanceMm, unused, rules);
      d[nPar] += ij * (delta / f) * (y2 - y) * 100.0f;
    }
    if (!abandoned) return sum;
    asymmetric = false;
  }
}

}  // namespace profile::reference
