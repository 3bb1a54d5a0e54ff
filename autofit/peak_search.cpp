#include "autofit/peak_search.h"

#include <algorithm>
#include <cmath>

namespace autofit {
namespace {

// Filter half-widths of the first pass, narrow to wide: the first one that finds a peak measures
// the fwhm. A filter about as wide as the peak finds it; a much narrower one sees little of it.
constexpr std::array<int, 5> kProbeHalfWidths = {2, 4, 8, 16, 32};
constexpr int kMinHalfWidth = 2;
// The wider filters, as multiples of the half-width matched to the fwhm.
constexpr std::array<int, 2> kWiderFilterFactors = {3, 9};
// A line measured wider than this many fwhm is a broad one.
constexpr float kBroadLineFwhm = 2.0f;
// ... and at least this fraction of the fwhm of the wider filter that found it.
constexpr float kBroadLineOfFilterFwhm = 0.8f;
// Significance of the lines whose widths the probe measures: well clear of the noise of any
// filter, so that the width does not depend on the threshold of the search.
constexpr float kProbeSignificance = 10.0f;
constexpr int kMaxHalfWidth = 100;
// How far from its top, in fwhm, a peak's local background and half heights are looked for.
constexpr float kReachFwhm = 3.0f;

// The esd of a point: the pattern's own, or sqrt(counts) (at least 1 count) when it has none.
float PointEsd(const input::PatternStore& pattern, int i) {
  if (pattern.esdsPresent == 1 && pattern.esd[i] > 0.0f) return pattern.esd[i];
  return std::sqrt(std::max(pattern.intensity[i], 1.0f));
}

// Significance of the smoothed negative second derivative at every point that has halfWidth
// neighbours on each side inside first .. last; 0 elsewhere. The quadratic Savitzky-Golay
// second-derivative weights are proportional to j^2 - m(m+1)/3.
void ComputeSignificance(const input::PatternStore& pattern, int first, int last, int halfWidth,
                         PeakSearchWork& work) {
  const double centreWeight = halfWidth * (halfWidth + 1) / 3.0;
  for (int i = first; i <= last; ++i) work.significance[i] = 0.0f;
  for (int i = first + halfWidth; i <= last - halfWidth; ++i) {
    double curvature = 0.0;
    double variance = 0.0;
    for (int j = -halfWidth; j <= halfWidth; ++j) {
      if (IsGap(pattern, i + j)) {
        variance = 0.0;
        break;
      }
      const double weight = j * j - centreWeight;
      const double esd = PointEsd(pattern, i + j);
      curvature -= weight * pattern.intensity[i + j];
      variance += weight * weight * esd * esd;
    }
    work.significance[i] = variance > 0.0 ? static_cast<float>(curvature / std::sqrt(variance)) : 0.0f;
  }
}

using FilterWeights = std::array<double, 2 * kMaxHalfWidth + 1>;

// Weights of the curvature c2 of the least-squares quadratic c0 + c1 j + c2 j^2 over the points
// j = -left .. right: c2 = sum of weights[j + left] x y(j). For a window symmetric about 0 they are
// proportional to the Savitzky-Golay weights above.
void CurvatureWeights(int left, int right, FilterWeights& weights) {
  std::array<double, 5> moment{};  // sums of j^0 .. j^4
  for (int j = -left; j <= right; ++j) {
    double power = 1.0;
    for (double& sum : moment) {
      sum += power;
      power *= j;
    }
  }
  // The third row of the inverse of the moment matrix [[m0 m1 m2] [m1 m2 m3] [m2 m3 m4]], by cofactors.
  const double c0 = moment[1] * moment[3] - moment[2] * moment[2];
  const double c1 = -(moment[0] * moment[3] - moment[1] * moment[2]);
  const double c2 = moment[0] * moment[2] - moment[1] * moment[1];
  const double determinant = moment[2] * c0 + moment[3] * c1 + moment[4] * c2;
  for (int j = -left; j <= right; ++j) {
    weights[j + left] = determinant != 0.0 ? (c0 + c1 * j + c2 * j * j) / determinant : 0.0;
  }
}

// Significance at point i of the weights over i - left .. i + right; 0 across a gap.
float WeightedSignificance(const input::PatternStore& pattern, int i, int left, const FilterWeights& weights,
                           int right) {
  double signal = 0.0;
  double variance = 0.0;
  for (int j = -left; j <= right; ++j) {
    if (IsGap(pattern, i + j)) return 0.0f;
    const double weight = weights[j + left];
    const double esd = PointEsd(pattern, i + j);
    signal += weight * pattern.intensity[i + j];
    variance += weight * weight * esd * esd;
  }
  return variance > 0.0 ? static_cast<float>(signal / std::sqrt(variance)) : 0.0f;
}

// Significance at point i from the quadratic over the points of i - left .. i + right: its
// curvature, negated, so that a peak counts positive.
float CutFilterSignificance(const input::PatternStore& pattern, int i, int left, int right) {
  FilterWeights weights{};
  CurvatureWeights(left, right, weights);
  for (int j = -left; j <= right; ++j) weights[j + left] = -weights[j + left];
  return WeightedSignificance(pattern, i, left, weights, right);
}

// At an end of the data the filter is cut to the points there are, down to a one-sided one.
void ComputeEdgeSignificance(const input::PatternStore& pattern, const SearchStretch& stretch, int halfWidth,
                             PeakSearchWork& work) {
  const int first = stretch.firstPoint;
  const int last = stretch.lastPoint;
  if (last - first < 2 * halfWidth) return;
  for (int i = first; i < first + halfWidth && stretch.firstIsDataEnd; ++i) {
    work.significance[i] = CutFilterSignificance(pattern, i, i - first, halfWidth);
  }
  for (int i = last - halfWidth + 1; i <= last && stretch.lastIsDataEnd; ++i) {
    work.significance[i] = CutFilterSignificance(pattern, i, halfWidth, last - i);
  }
}

float LowestBetween(const SignificanceArray& z, int left, int right) {
  float lowest = z[left];
  for (int i = left + 1; i <= right; ++i) lowest = std::min(lowest, z[i]);
  return lowest;
}

// The maxima at or above the threshold, each rising by the threshold above the dip that parts it
// from its neighbours; of two maxima without such a dip the higher one stays.
void CollectMaxima(const SignificanceArray& z, int first, int last, float thresholdEsds,
                   PeakSearchResult& result) {
  result.count = 0;
  result.full = false;
  for (int i = first + 1; i < last; ++i) {
    if (z[i] < thresholdEsds || z[i] < z[i - 1] || z[i] <= z[i + 1]) continue;
    bool keep = true;
    while (result.count > 0) {
      const int previous = result.peaks[result.count].topPoint;
      const float dip = std::min(z[previous], z[i]) - LowestBetween(z, previous, i);
      if (dip >= thresholdEsds) break;
      if (z[previous] >= z[i]) {
        keep = false;
        break;
      }
      --result.count;
    }
    if (!keep) continue;
    if (result.count == kMaxFoundPeaks) {
      result.full = true;
      continue;
    }
    result.peaks[++result.count] = FoundPeak{i, 0.0f, 0.0f, 0.0f, z[i], 0.0f};
  }
}

// Straight line between two points of the pattern, for the local background.
struct BackgroundLine {
  float atLeftDeg = 0.0f;
  float leftCounts = 0.0f;
  float slopePerDeg = 0.0f;
  float At(float twoThetaDeg) const { return leftCounts + slopePerDeg * (twoThetaDeg - atLeftDeg); }
};

float ThreePointMean(const input::PatternStore& pattern, int i, int first, int last) {
  const int left = std::max(first, i - 1);
  const int right = std::min(last, i + 1);
  float sum = 0.0f;
  for (int j = left; j <= right; ++j) sum += pattern.intensity[j];
  return sum / static_cast<float>(right - left + 1);
}

// Index of the lowest three-point mean of from .. to.
int LowestPoint(const input::PatternStore& pattern, int from, int to, int first, int last) {
  int lowest = from;
  for (int i = from + 1; i <= to; ++i) {
    if (ThreePointMean(pattern, i, first, last) < ThreePointMean(pattern, lowest, first, last)) lowest = i;
  }
  return lowest;
}

// The line through the lowest (smoothed) points within reach on either side of the top.
BackgroundLine LocalBackground(const input::PatternStore& pattern, int top, int reach, int first, int last) {
  const int left = LowestPoint(pattern, std::max(first, top - reach), top, first, last);
  const int right = LowestPoint(pattern, top, std::min(last, top + reach), first, last);
  BackgroundLine line;
  line.atLeftDeg = pattern.twoThetaDeg[left];
  line.leftCounts = ThreePointMean(pattern, left, first, last);
  const float spanDeg = pattern.twoThetaDeg[right] - pattern.twoThetaDeg[left];
  if (right > left && spanDeg > 0.0f) {
    line.slopePerDeg = (ThreePointMean(pattern, right, first, last) - line.leftCounts) / spanDeg;
  }
  return line;
}

// Distance in degrees from the top to where the counts above the background fall to half the
// height, walking by direction (-1 or +1); 0 when they do not within reach.
float HalfHeightDistanceDeg(const input::PatternStore& pattern, const BackgroundLine& background, int top,
                            float heightCounts, int direction, int reach, int first, int last) {
  const float halfCounts = 0.5f * heightCounts;
  float previousAbove = heightCounts;
  for (int step = 1; step <= reach; ++step) {
    const int i = top + direction * step;
    if (i < first || i > last) return 0.0f;
    const float above = pattern.intensity[i] - background.At(pattern.twoThetaDeg[i]);
    if (above <= halfCounts) {
      const int inner = i - direction;
      const float fraction = (previousAbove - halfCounts) / (previousAbove - above);
      const float crossingDeg =
          pattern.twoThetaDeg[inner] + fraction * (pattern.twoThetaDeg[i] - pattern.twoThetaDeg[inner]);
      return std::fabs(crossingDeg - pattern.twoThetaDeg[top]);
    }
    previousAbove = above;
  }
  return 0.0f;
}

// Position (a parabola through the significance at the top and its neighbours), height above the
// local background, and the width at half height (twice the one half reached, when only one is).
void EstimatePeak(const input::PatternStore& pattern, const SignificanceArray& z, int first, int last,
                  int reach, FoundPeak& peak) {
  const int top = peak.topPoint;
  const float curvature = z[top - 1] - 2.0f * z[top] + z[top + 1];
  float offsetPoints = curvature < 0.0f ? 0.5f * (z[top - 1] - z[top + 1]) / curvature : 0.0f;
  offsetPoints = std::clamp(offsetPoints, -0.5f, 0.5f);
  const float halfStepDeg = 0.5f * (pattern.twoThetaDeg[top + 1] - pattern.twoThetaDeg[top - 1]);
  peak.positionDeg = pattern.twoThetaDeg[top] + offsetPoints * halfStepDeg;

  const BackgroundLine background = LocalBackground(pattern, top, reach, first, last);
  const float aboveCounts = pattern.intensity[top] - background.At(pattern.twoThetaDeg[top]);
  // A top that noise has pushed below its own background still gets a positive starting height.
  peak.heightCounts = std::max(aboveCounts, PointEsd(pattern, top));

  const float leftDeg =
      HalfHeightDistanceDeg(pattern, background, top, peak.heightCounts, -1, reach, first, last);
  const float rightDeg =
      HalfHeightDistanceDeg(pattern, background, top, peak.heightCounts, +1, reach, first, last);
  const bool backgroundInFull = top - reach >= first && top + reach <= last;
  peak.widthInFull = leftDeg > 0.0f && rightDeg > 0.0f && backgroundInFull;
  if (leftDeg > 0.0f && rightDeg > 0.0f) {
    peak.widthDeg = leftDeg + rightDeg;
  } else {
    peak.widthDeg = 2.0f * std::max(leftDeg, rightDeg);
  }
}

void SearchWithFilter(const input::PatternStore& pattern, const SearchStretch& stretch, float thresholdEsds,
                      int halfWidth, int reach, PeakSearchWork& work, PeakSearchResult& result) {
  const int first = stretch.firstPoint;
  const int last = stretch.lastPoint;
  result.filterHalfWidth = halfWidth;
  ComputeSignificance(pattern, first, last, halfWidth, work);
  ComputeEdgeSignificance(pattern, stretch, halfWidth, work);
  CollectMaxima(work.significance, stretch.firstIsDataEnd ? first : first + halfWidth,
                stretch.lastIsDataEnd ? last : last - halfWidth, thresholdEsds, result);
  for (int k = 1; k <= result.count; ++k)
    EstimatePeak(pattern, work.significance, first, last, reach, result.peaks[k]);
}

int ReachPoints(float fwhmPoints) {
  return std::max(kMinHalfWidth, static_cast<int>(std::lround(kReachFwhm * fwhmPoints)));
}

// The median width of the lines that the narrowest filter finding any (at the significance
// given) finds; 0 when none is measured.
float ProbeFwhmDeg(const input::PatternStore& pattern, const SearchStretch& stretch, float significance,
                   PeakSearchWork& work, PeakSearchResult& result) {
  for (const int probeHalfWidth : kProbeHalfWidths) {
    if (stretch.lastPoint - stretch.firstPoint < 2 * probeHalfWidth + 2) break;
    SearchWithFilter(pattern, stretch, significance, probeHalfWidth,
                     ReachPoints(2.0f * static_cast<float>(probeHalfWidth)), work, result);
    const float fwhmDeg = MedianMeasuredWidthDeg(result, 1, result.count);
    if (fwhmDeg > 0.0f) return fwhmDeg;
  }
  return 0.0f;
}

// The width expected at a two-theta: the law's where there is one, else the search's fwhm.
float LocalFwhmDeg(const WidthLaw* law, float twoThetaDeg, float fwhmDeg) {
  const float lawDeg = law != nullptr ? law->FwhmDegAt(twoThetaDeg) : 0.0f;
  return lawDeg > 0.0f ? lawDeg : fwhmDeg;
}

// Half-width of the filter matched to the law's width at point i.
int LawHalfWidth(const input::PatternStore& pattern, const WidthLaw& law, int i, float fwhmDeg,
                 float stepDeg) {
  return FilterHalfWidth(LocalFwhmDeg(&law, pattern.twoThetaDeg[i], fwhmDeg) / stepDeg);
}

// Significance at every point with the filter matched to the law's width there, cut at an end of
// the data as ComputeEdgeSignificance cuts it; 0 where the filter does not fit.
void ComputeLawSignificance(const input::PatternStore& pattern, const SearchStretch& stretch,
                            const WidthLaw& law, float fwhmDeg, float stepDeg, PeakSearchWork& work) {
  const int first = stretch.firstPoint;
  const int last = stretch.lastPoint;
  for (int i = first; i <= last; ++i) {
    const int halfWidth = LawHalfWidth(pattern, law, i, fwhmDeg, stepDeg);
    const int left = std::min(halfWidth, i - first);
    const int right = std::min(halfWidth, last - i);
    const bool fits =
        (left == halfWidth || stretch.firstIsDataEnd) && (right == halfWidth || stretch.lastIsDataEnd);
    work.significance[i] =
        fits && left + right >= 2 * kMinHalfWidth ? CutFilterSignificance(pattern, i, left, right) : 0.0f;
  }
}

// The found line whose top lies within reach points of top; 0 when none does.
int FoundNear(const PeakSearchResult& result, int top, int reach) {
  for (int k = 1; k <= result.count; ++k) {
    if (std::abs(result.peaks[k].topPoint - top) <= reach) return k;
  }
  return 0;
}

void InsertInOrder(PeakSearchResult& result, const FoundPeak& peak) {
  if (result.count == kMaxFoundPeaks) {
    result.full = true;
    return;
  }
  int at = ++result.count;
  while (at > 1 && result.peaks[at - 1].topPoint > peak.topPoint) {
    result.peaks[at] = result.peaks[at - 1];
    --at;
  }
  result.peaks[at] = peak;
}

// True when a top at top may take the place of found line k: it lies between k's neighbours.
bool KeepsOrder(const PeakSearchResult& result, int k, int top) {
  return (k == 1 || result.peaks[k - 1].topPoint < top) &&
         (k == result.count || result.peaks[k + 1].topPoint > top);
}

// What the wider filters find that the matched one did not: broader lines.
void AddBroaderLines(const input::PatternStore& pattern, const SearchStretch& stretch, float thresholdEsds,
                     int halfWidth, float fwhmPoints, float fwhmDeg, const WidthLaw* law,
                     PeakSearchWork& work, PeakSearchResult& result) {
  PeakSearchResult& wider = work.wider;
  for (const int factor : kWiderFilterFactors) {
    const int wideHalfWidth = halfWidth * factor;
    if (wideHalfWidth > kMaxHalfWidth || stretch.lastPoint - stretch.firstPoint < 2 * wideHalfWidth + 2)
      return;
    SearchWithFilter(pattern, stretch, thresholdEsds, wideHalfWidth, ReachPoints(fwhmPoints * factor), work,
                     wider);
    for (int k = 1; k <= wider.count; ++k) {
      FoundPeak peak = wider.peaks[k];
      // A broad line is measured about as wide as the filter that found it; noise, or a weak line
      // that the matched filter missed, is not.
      const float wideFwhmDeg = fwhmDeg * static_cast<float>(factor);
      const float localFwhmDeg = LocalFwhmDeg(law, peak.positionDeg, fwhmDeg);
      if (!(peak.widthDeg > kBroadLineFwhm * localFwhmDeg) ||
          !(peak.widthDeg >= kBroadLineOfFilterFwhm * wideFwhmDeg)) {
        continue;
      }
      peak.filterFwhmDeg = std::max(peak.widthDeg, wideFwhmDeg);
      const int near = FoundNear(result, peak.topPoint, wideHalfWidth);
      if (near == 0) {
        InsertInOrder(result, peak);
      } else if (result.peaks[near].filterFwhmDeg < peak.filterFwhmDeg &&
                 KeepsOrder(result, near, peak.topPoint) &&
                 (result.peaks[near].widthDeg == 0.0f ||
                  result.peaks[near].widthDeg > kBroadLineFwhm * localFwhmDeg)) {
        // The matched filter found the top of a broad line, whose width it could not measure. A
        // broad top beyond a neighbour of that line is a blend of sharp lines, not one of them.
        result.peaks[near] = peak;
      }
    }
  }
}

// The matched filter: half-width in fwhm of its template (enough background on both sides to
// take out a straight line), the eta of its template, and how near (in the larger of the two
// lines' expected fwhm) a line it finds lies to one found already when it is that line.
constexpr float kMatchedHalfWidthFwhm = 2.0f;
constexpr float kMatchedTemplateEta = 0.5f;
constexpr float kMatchedSameLineFwhm = 1.0f;
// A line with no other within this many fwhm stands alone: the matched filter's top is its own.
constexpr float kMatchedAloneFwhm = 2.0f * kMatchedHalfWidthFwhm;

// Weights of the matched filter over the points j = -left .. right about a line's top: the
// pseudo-Voigt of fwhmPoints with its least-squares straight line over the window taken out, so
// that a straight background gives 0 and a line gives its height times a positive sum.
void MatchedWeights(int left, int right, float fwhmPoints, FilterWeights& weights) {
  const double gaussFactor = 4.0 * std::log(2.0);
  double n = 0.0, sumJ = 0.0, sumJJ = 0.0, sumS = 0.0, sumJS = 0.0;
  for (int j = -left; j <= right; ++j) {
    const double x = j / static_cast<double>(fwhmPoints);
    const double shape = (1.0 - kMatchedTemplateEta) * std::exp(-gaussFactor * x * x) +
                         kMatchedTemplateEta / (1.0 + 4.0 * x * x);
    weights[j + left] = shape;
    n += 1.0;
    sumJ += j;
    sumJJ += static_cast<double>(j) * j;
    sumS += shape;
    sumJS += j * shape;
  }
  const double determinant = n * sumJJ - sumJ * sumJ;
  const double slope = determinant != 0.0 ? (n * sumJS - sumJ * sumS) / determinant : 0.0;
  const double intercept = (sumS - slope * sumJ) / n;
  for (int j = -left; j <= right; ++j) weights[j + left] -= intercept + slope * j;
}

// The matched filter's significance at every point, its template as wide as the line expected
// there; cut to the points there are at an end of the data, 0 where it does not fit elsewhere.
void ComputeMatchedSignificance(const input::PatternStore& pattern, const SearchStretch& stretch,
                                const WidthLaw* law, float fwhmDeg, float stepDeg, PeakSearchWork& work) {
  const int first = stretch.firstPoint;
  const int last = stretch.lastPoint;
  FilterWeights weights{};
  int weightsLeft = -1, weightsRight = -1;
  float weightsFwhmPoints = 0.0f;
  for (int i = first; i <= last; ++i) {
    const float fwhmPoints = LocalFwhmDeg(law, pattern.twoThetaDeg[i], fwhmDeg) / stepDeg;
    const int halfWidth = std::clamp(static_cast<int>(std::lround(kMatchedHalfWidthFwhm * fwhmPoints)),
                                     kMinHalfWidth, kMaxHalfWidth);
    const int left = std::min(halfWidth, i - first);
    const int right = std::min(halfWidth, last - i);
    const bool fits =
        (left == halfWidth || stretch.firstIsDataEnd) && (right == halfWidth || stretch.lastIsDataEnd);
    work.matchedSignificance[i] = 0.0f;
    if (!fits || left + right < 2 * kMinHalfWidth) continue;
    if (left != weightsLeft || right != weightsRight || fwhmPoints != weightsFwhmPoints) {
      MatchedWeights(left, right, fwhmPoints, weights);
      weightsLeft = left;
      weightsRight = right;
      weightsFwhmPoints = fwhmPoints;
    }
    work.matchedSignificance[i] = WeightedSignificance(pattern, i, left, weights, right);
  }
}

// The line found already that a line at positionDeg, expected fwhmDeg wide, is: the nearest one
// within reach; 0 when none is.
int SameLineFound(const PeakSearchResult& result, float positionDeg, float fwhmDeg) {
  int nearest = 0;
  float nearestDeg = 0.0f;
  for (int k = 1; k <= result.count; ++k) {
    const FoundPeak& peak = result.peaks[k];
    const float reachDeg = kMatchedSameLineFwhm * std::max(fwhmDeg, peak.filterFwhmDeg);
    const float distanceDeg = std::fabs(peak.positionDeg - positionDeg);
    if (distanceDeg < reachDeg && (nearest == 0 || distanceDeg < nearestDeg)) {
      nearest = k;
      nearestDeg = distanceDeg;
    }
  }
  return nearest;
}

// True when no other found line than k lies within reachDeg of it.
bool StandsAlone(const PeakSearchResult& result, int k, float reachDeg) {
  const float positionDeg = result.peaks[k].positionDeg;
  for (int m = 1; m <= result.count; ++m) {
    if (m != k && std::fabs(result.peaks[m].positionDeg - positionDeg) < reachDeg) return false;
  }
  return true;
}

// The matched filter's top of found line k, which may lie a point or more from the other filter's.
// A line that a wider filter took for a broader one (noise widened its half height) but that the
// matched filter sees better is a sharp one. Where the second derivative saw a sharp line standing
// alone only weakly, noise moves its top by up to half a fwhm, and the matched filter, which sees
// it better, places it better; beside other lines the matched filter's top is pulled towards
// them, and the second derivative's stays.
void TakeMatchedTop(const FoundPeak& matchedPeak, float localFwhmDeg, int k, PeakSearchResult& result) {
  FoundPeak& peak = result.peaks[k];
  const bool seenBetter = matchedPeak.significance > peak.significance;
  if (seenBetter && peak.filterFwhmDeg > kBroadLineFwhm * localFwhmDeg) {
    peak.filterFwhmDeg = localFwhmDeg;
    peak.widthDeg = 0.0f;
    peak.widthInFull = false;
  }
  const bool sharp = peak.filterFwhmDeg <= kBroadLineFwhm * localFwhmDeg;
  if (sharp && seenBetter && peak.significance < kProbeSignificance &&
      StandsAlone(result, k, kMatchedAloneFwhm * localFwhmDeg)) {
    peak.topPoint = matchedPeak.topPoint;
    peak.positionDeg = matchedPeak.positionDeg;
    peak.heightCounts = matchedPeak.heightCounts;
  }
  peak.significance = std::max(peak.significance, matchedPeak.significance);
}

// What the matched filter finds away from the lines found already: a weak line. Its width is left
// unmeasured (0), since at its height a half-height width is mostly noise. Every found line's
// significance becomes the higher of the two filters' at its top.
void AddMatchedFilterLines(const input::PatternStore& pattern, const SearchStretch& stretch,
                           float thresholdEsds, float fwhmDeg, const WidthLaw* law, float stepDeg,
                           PeakSearchWork& work, PeakSearchResult& result) {
  ComputeMatchedSignificance(pattern, stretch, law, fwhmDeg, stepDeg, work);
  const int edgeMargin = std::max(result.filterHalfWidth, FilterHalfWidth(fwhmDeg / stepDeg));
  PeakSearchResult& matched = work.matched;
  CollectMaxima(
      work.matchedSignificance, stretch.firstIsDataEnd ? stretch.firstPoint : stretch.firstPoint + edgeMargin,
      stretch.lastIsDataEnd ? stretch.lastPoint : stretch.lastPoint - edgeMargin, thresholdEsds, matched);
  for (int k = 1; k <= matched.count; ++k) {
    FoundPeak peak = matched.peaks[k];
    const float localDeg = LocalFwhmDeg(law, pattern.twoThetaDeg[peak.topPoint], fwhmDeg);
    EstimatePeak(pattern, work.matchedSignificance, stretch.firstPoint, stretch.lastPoint,
                 ReachPoints(localDeg / stepDeg), peak);
    const int same = SameLineFound(result, peak.positionDeg, localDeg);
    if (same != 0) {
      TakeMatchedTop(peak, localDeg, same, result);
      continue;
    }
    peak.widthDeg = 0.0f;
    peak.widthInFull = false;
    peak.filterFwhmDeg = localDeg;
    InsertInOrder(result, peak);
  }
  for (int k = 1; k <= result.count; ++k) {
    FoundPeak& peak = result.peaks[k];
    peak.significance = std::max(peak.significance, work.matchedSignificance[peak.topPoint]);
  }
}

}  // namespace

float MedianMeasuredWidthDeg(const PeakSearchResult& result, int firstPeak, int lastPeak) {
  std::array<float, kMaxFoundPeaks> widths{};
  int count = 0;
  for (int k = firstPeak; k <= lastPeak; ++k) {
    if (result.peaks[k].widthDeg > 0.0f) widths[count++] = result.peaks[k].widthDeg;
  }
  if (count == 0) return 0.0f;
  std::nth_element(widths.begin(), widths.begin() + count / 2, widths.begin() + count);
  return widths[count / 2];
}

void KeepLinesNotIn(const PeakSearchResult& found, PeakSearchResult& candidates) {
  int kept = 0;
  for (int k = 1; k <= candidates.count; ++k) {
    const FoundPeak& peak = candidates.peaks[k];
    if (SameLineFound(found, peak.positionDeg, peak.filterFwhmDeg) == 0) candidates.peaks[++kept] = peak;
  }
  candidates.count = kept;
}

int FilterHalfWidth(float fwhmPoints) {
  // About one fwhm on each side: most of a pseudo-Voigt's significance, while a neighbour two to
  // three fwhm away still shows as a maximum of its own.
  const long halfWidth = std::lround(fwhmPoints);
  return static_cast<int>(std::clamp<long>(halfWidth, kMinHalfWidth, kMaxHalfWidth));
}

void FindPeaks(const input::PatternStore& pattern, const SearchStretch& stretch, float thresholdEsds,
               float fwhmHintDeg, PeakSearchWork& work, PeakSearchResult& result) {
  const int firstPoint = stretch.firstPoint;
  const int lastPoint = stretch.lastPoint;
  result.count = 0;
  result.full = false;
  result.fwhmDeg = 0.0f;
  result.filterHalfWidth = kMinHalfWidth;
  if (lastPoint - firstPoint < 2 * kMinHalfWidth + 2) return;
  const float meanStepDeg = (pattern.twoThetaDeg[lastPoint] - pattern.twoThetaDeg[firstPoint]) /
                            static_cast<float>(lastPoint - firstPoint);
  if (!(meanStepDeg > 0.0f)) return;

  float fwhmDeg = fwhmHintDeg;
  if (!(fwhmDeg > 0.0f)) {
    // The width is measured on lines that stand out well, whatever the threshold; only a pattern
    // without such lines is measured on those at the threshold.
    fwhmDeg = ProbeFwhmDeg(pattern, stretch, kProbeSignificance, work, result);
    if (!(fwhmDeg > 0.0f) && thresholdEsds < kProbeSignificance) {
      fwhmDeg = ProbeFwhmDeg(pattern, stretch, thresholdEsds, work, result);
    }
    if (!(fwhmDeg > 0.0f)) {
      result.count = 0;
      return;
    }
  }
  const float fwhmPoints = fwhmDeg / meanStepDeg;
  const int halfWidth = FilterHalfWidth(fwhmPoints);
  result.fwhmDeg = fwhmDeg;
  if (lastPoint - firstPoint < 2 * halfWidth + 2) {
    result.count = 0;
    return;
  }
  SearchWithFilter(pattern, stretch, thresholdEsds, halfWidth, ReachPoints(fwhmPoints), work, result);
  for (int k = 1; k <= result.count; ++k) result.peaks[k].filterFwhmDeg = fwhmDeg;
  AddBroaderLines(pattern, stretch, thresholdEsds, halfWidth, fwhmPoints, fwhmDeg, nullptr, work, result);
  AddMatchedFilterLines(pattern, stretch, thresholdEsds, fwhmDeg, nullptr, meanStepDeg, work, result);
}

void FindPeaksWithLaw(const input::PatternStore& pattern, const SearchStretch& stretch, float thresholdEsds,
                      float fwhmDeg, const WidthLaw& law, PeakSearchWork& work, PeakSearchResult& result) {
  const int first = stretch.firstPoint;
  const int last = stretch.lastPoint;
  result.count = 0;
  result.full = false;
  result.fwhmDeg = fwhmDeg;
  const float stepDeg =
      (pattern.twoThetaDeg[last] - pattern.twoThetaDeg[first]) / static_cast<float>(last - first);
  if (!(stepDeg > 0.0f) || !(fwhmDeg > 0.0f)) return;
  const int firstHalfWidth = LawHalfWidth(pattern, law, first, fwhmDeg, stepDeg);
  const int lastHalfWidth = LawHalfWidth(pattern, law, last, fwhmDeg, stepDeg);
  result.filterHalfWidth = std::max(firstHalfWidth, lastHalfWidth);
  ComputeLawSignificance(pattern, stretch, law, fwhmDeg, stepDeg, work);
  CollectMaxima(work.significance, stretch.firstIsDataEnd ? first : first + firstHalfWidth,
                stretch.lastIsDataEnd ? last : last - lastHalfWidth, thresholdEsds, result);
  for (int k = 1; k <= result.count; ++k) {
    FoundPeak& peak = result.peaks[k];
    const float localDeg = LocalFwhmDeg(&law, pattern.twoThetaDeg[peak.topPoint], fwhmDeg);
    EstimatePeak(pattern, work.significance, first, last, ReachPoints(localDeg / stepDeg), peak);
    peak.filterFwhmDeg = localDeg;
  }
  const float fwhmPoints = fwhmDeg / stepDeg;
  AddBroaderLines(pattern, stretch, thresholdEsds, FilterHalfWidth(fwhmPoints), fwhmPoints, fwhmDeg, &law,
                  work, result);
  AddMatchedFilterLines(pattern, stretch, thresholdEsds, fwhmDeg, &law, stepDeg, work, result);
}

}  // namespace autofit
