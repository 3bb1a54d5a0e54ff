#include "autofit/residual_search.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "autofit/line_score.h"
#include "profile/profile_constants.h"

namespace autofit {
namespace {

// Two lines one of their own fwhm apart blend into one about 1.6 fwhm wide: their separation is
// some 0.6 of the blend's fwhm.
constexpr float kBlendFwhmOfLineFwhm = 1.6f;
constexpr float kBlendSeparationOfFwhm = 0.6f;

// A blend is read over the points within this many fwhm of the line.
constexpr float kBlendWindowFwhm = 1.5f;
// The relative change of the fwhm over which the change a wider line makes is taken.
constexpr float kWideningStep = 0.01f;
// A blend is split into two lines this many of the fwhm apart at least and at most: closer ones
// would not be resolved, farther ones would show as two tops.
constexpr float kMinBlendSplitFwhm = 0.5f;
constexpr float kMaxBlendSplitFwhm = 0.9f;

// The region's fwhm is a line's own only when another line that shares it lies within this many
// fwhm: farther lines may be of another width.
constexpr float kSharedWidthNeighbourFwhm = 4.0f;

using RegionValues = std::array<float, kRegionCapacity + 1>;

// The esd the engine weighs region point j with.
float RegionEsd(const RegionResidual& region, int j) {
  return RegionPointEsd(region.pattern, region.firstPoint, j);
}

float RegionStepDeg(const RegionResidual& region) {
  const int i = region.firstPoint;
  return region.pattern.twoThetaDeg[i + 1] - region.pattern.twoThetaDeg[i];
}

float RegionTwoThetaDeg(const RegionResidual& region, int j) {
  return region.pattern.twoThetaDeg[region.firstPoint + j - 1];
}

// The half-width, in points, of the windows: about half the expected fwhm.
int WindowHalfWidth(const RegionResidual& region) {
  const float stepDeg = RegionStepDeg(region);
  if (!(stepDeg > 0.0f)) return 1;
  return std::max(1, static_cast<int>(std::lround(0.5f * region.expectedFwhmDeg / stepDeg)));
}

// The window sums of the normalised residual, each over about one expected fwhm, in esds.
void WindowSignificance(const RegionResidual& region, const FitRun& run, RegionValues& significance) {
  const int halfWidth = WindowHalfWidth(region);
  RegionValues normalised{};
  for (int j = 1; j <= run.pointCount; ++j) {
    const float esd = RegionEsd(region, j);
    const float observed = region.pattern.intensity[region.firstPoint + j - 1];
    normalised[j] = esd > 0.0f ? (observed - run.calculated[j]) / esd : 0.0f;
  }
  for (int j = 1; j <= run.pointCount; ++j) {
    const int from = std::max(1, j - halfWidth);
    const int to = std::min(run.pointCount, j + halfWidth);
    double sum = 0.0;
    for (int m = from; m <= to; ++m) sum += normalised[m];
    significance[j] = static_cast<float>(sum / std::sqrt(static_cast<double>(to - from + 1)));
  }
}

// The set-up takes a line's starting intensity as its height over the starting fwhm: this height
// starts it at the intensity given.
float HeightForIntensity(float integratedIntensity, float startingFwhmDeg) {
  return integratedIntensity * startingFwhmDeg;
}

// The region's lines at their refined positions and intensities, in a list for the set-up.
void RefinedLines(const FitRun& run, float startingFwhmDeg, plot::PeakList& peaks) {
  peaks.count = run.peakCount;
  for (int k = 1; k <= run.peakCount; ++k) {
    peaks.positionDeg[k] = run.values[PositionSlot(k)];
    peaks.height[k] = HeightForIntensity(run.values[IntensitySlot(k)], startingFwhmDeg);
  }
}

// Inserts a line, keeping the list in rising two-theta.
void InsertLine(plot::PeakList& peaks, float positionDeg, float height) {
  int at = peaks.count + 1;
  while (at > 1 && peaks.positionDeg[at - 1] > positionDeg) {
    peaks.positionDeg[at] = peaks.positionDeg[at - 1];
    peaks.height[at] = peaks.height[at - 1];
    --at;
  }
  peaks.positionDeg[at] = positionDeg;
  peaks.height[at] = height;
  ++peaks.count;
}

// True when the run's fwhm is so much wider than expected that its lines must blend others; the
// excess is weighed against the fitted fwhm's esd and, with lawEsd, also against the expected width's.
bool WiderThanExpected(const RegionResidual& region, const FitRun& run, bool lawEsd) {
  const float fittedDeg = run.values[kFwhmSlot];
  const float expectedDeg = region.expectedFwhmDeg;
  if (fittedDeg > kSplitWidthRatio * expectedDeg) return true;
  const float excessDeg = fittedDeg - expectedDeg;
  const float excessFraction = std::max(kMinBlendWidthExcess, kBlendWidthSpreads * region.expectedFwhmSpread);
  // The excess is uncertain by the fitted fwhm's esd and by the expected width's own: a lone line
  // where the law is a little too narrow (past the widths it is fitted to) is not wider than expected.
  const float lawEsdDeg = lawEsd ? region.expectedFwhmEsdFraction * expectedDeg : 0.0f;
  const float excessEsdDeg = std::hypot(run.esds[kFwhmSlot], lawEsdDeg);
  return excessDeg > excessFraction * expectedDeg && excessDeg > kBlendWidthEsds * excessEsdDeg;
}

// The line nearest to where the residual stands out most in size.
int LineNearestLargestResidual(const RegionResidual& region, const FitRun& run) {
  RegionValues significance{};
  WindowSignificance(region, run, significance);
  int largest = 1;
  for (int j = 2; j <= run.pointCount; ++j) {
    if (std::fabs(significance[j]) > std::fabs(significance[largest])) largest = j;
  }
  return NearestLine(run, RegionTwoThetaDeg(region, largest));
}

// The counts a pseudo-Voigt line of the given intensity (summed over the steps), position, fwhm and
// eta adds at twoThetaDeg.
float LineCounts(float intensity, float positionDeg, float fwhmDeg, float eta, float stepDeg,
                 float twoThetaDeg) {
  const float x = (twoThetaDeg - positionDeg) / fwhmDeg;
  const float gaussianX = profile::kGaussianScale * x;
  const float gaussian = profile::kGaussianHeight * std::exp(-gaussianX * gaussianX);
  const float lorentzian = profile::kLorentzianHeight / (1.0f + 4.0f * x * x);
  return intensity * stepDeg / fwhmDeg * ((1.0f - eta) * gaussian + eta * lorentzian);
}

// How the residual about a line reads its width: the significance, in esds, of the residual's
// part along a widening of the line, and the relative widening that part amounts to.
struct WidthReading {
  float significance = 0.0f;
  float relativeExcess = 0.0f;
  float relativeEsd = 0.0f;  // of relativeExcess
};

// Weighted sums over the points about a line: of its profile (line), of the change a relative
// widening makes to it (widening), and of the residual.
struct WidthSums {
  double lineLine = 0.0, lineWidening = 0.0, wideningWidening = 0.0;
  double residualLine = 0.0, residualWidening = 0.0;
};

WidthSums SumsAboutLine(const RegionResidual& region, const FitRun& run, int line) {
  const float fwhmDeg = run.values[kFwhmSlot];
  const float eta = std::clamp(run.values[kEtaSlot], 0.0f, 1.0f);
  const float intensity = run.values[IntensitySlot(line)];
  const float positionDeg = run.values[PositionSlot(line)];
  const float stepDeg = RegionStepDeg(region);
  WidthSums sums;
  for (int j = 1; j <= run.pointCount; ++j) {
    const float twoThetaDeg = RegionTwoThetaDeg(region, j);
    if (std::fabs(twoThetaDeg - positionDeg) > kBlendWindowFwhm * fwhmDeg) continue;
    const float esd = RegionEsd(region, j);
    if (!(esd > 0.0f)) continue;
    const double weight = 1.0 / (static_cast<double>(esd) * esd);
    const double counts = LineCounts(intensity, positionDeg, fwhmDeg, eta, stepDeg, twoThetaDeg);
    const double wider =
        LineCounts(intensity, positionDeg, fwhmDeg * (1.0f + kWideningStep), eta, stepDeg, twoThetaDeg);
    const double narrower =
        LineCounts(intensity, positionDeg, fwhmDeg * (1.0f - kWideningStep), eta, stepDeg, twoThetaDeg);
    const double widening = (wider - narrower) / (2.0 * kWideningStep);
    const double residual = region.pattern.intensity[region.firstPoint + j - 1] - run.calculated[j];
    sums.lineLine += weight * counts * counts;
    sums.lineWidening += weight * counts * widening;
    sums.wideningWidening += weight * widening * widening;
    sums.residualLine += weight * residual * counts;
    sums.residualWidening += weight * residual * widening;
  }
  return sums;
}

// The widening with the part a change of the line's intensity makes taken out: a fit of the
// region has already taken that part of the residual up.
WidthReading ReadWidth(const RegionResidual& region, const FitRun& run, int line) {
  if (!(run.values[kFwhmSlot] > 0.0f) || !(run.values[IntensitySlot(line)] > 0.0f)) return {};
  const WidthSums sums = SumsAboutLine(region, run, line);
  if (!(sums.lineLine > 0.0)) return {};
  const double alongLine = sums.lineWidening / sums.lineLine;
  const double wideningSquares = sums.wideningWidening - alongLine * sums.lineWidening;
  const double residualAlong = sums.residualWidening - alongLine * sums.residualLine;
  if (!(wideningSquares > 0.0)) return {};
  return {static_cast<float>(residualAlong / std::sqrt(wideningSquares)),
          static_cast<float>(residualAlong / wideningSquares),
          static_cast<float>(1.0 / std::sqrt(wideningSquares))};
}

// How many esds the line's own width, as the residual reads it about the run's fwhm, lies above
// the expected one, by more than the widths spread about their law; 0 where no width is expected
// or it does not. A blend that makes its region's shared fwhm wider is read so.
float SignificanceOverExpected(const RegionResidual& region, const FitRun& run, const WidthReading& reading) {
  const float expectedDeg = region.expectedFwhmDeg;
  if (!(expectedDeg > 0.0f)) return 0.0f;
  const float fwhmDeg = run.values[kFwhmSlot];
  const float excessDeg = fwhmDeg * (1.0f + reading.relativeExcess) - expectedDeg;
  const float excessFraction = std::max(kMinBlendWidthExcess, kBlendWidthSpreads * region.expectedFwhmSpread);
  if (!(excessDeg > excessFraction * expectedDeg)) return 0.0f;
  const float lineEsdDeg = std::hypot(fwhmDeg * reading.relativeEsd, run.esds[kFwhmSlot]);
  const float excessEsdDeg = std::hypot(lineEsdDeg, region.expectedFwhmEsdFraction * expectedDeg);
  return excessEsdDeg > 0.0f ? excessDeg / excessEsdDeg : 0.0f;
}

// True when another line of the run lies within kSharedWidthNeighbourFwhm of the line.
bool SharesWidthWithNeighbour(const FitRun& run, int line) {
  const float reachDeg = kSharedWidthNeighbourFwhm * run.values[kFwhmSlot];
  for (int k = 1; k <= run.peakCount; ++k) {
    if (k != line && std::fabs(run.values[PositionSlot(k)] - run.values[PositionSlot(line)]) <= reachDeg)
      return true;
  }
  return false;
}

int FreeParameters(const FitRun& run) {
  int free = 0;
  for (int slot = 1; slot <= run.parameterCount; ++slot) {
    if (run.esds[slot] > 0.0f) ++free;
  }
  return free;
}

}  // namespace

void ProposeRefinedLines(const FitRun& run, LineProposal& proposal) {
  proposal.startingFwhmDeg = run.values[kFwhmSlot];
  RefinedLines(run, proposal.startingFwhmDeg, proposal.peaks);
}

void AddLineToProposal(const RegionResidual& region, const FitRun& run, float positionDeg, float heightCounts,
                       LineProposal& proposal) {
  const float eta = std::clamp(run.values[kEtaSlot], 0.0f, 1.0f);
  // The intensity of a line of that height and the expected fwhm: height x fwhm / (step x top shape).
  const float intensity = heightCounts * region.expectedFwhmDeg / (RegionStepDeg(region) * TopShape(eta));
  InsertLine(proposal.peaks, positionDeg, HeightForIntensity(intensity, proposal.startingFwhmDeg));
}

bool ProposeAddedLine(const RegionResidual& region, const FitRun& run, int maxLines, LineScoreWork& work,
                      LineProposal& proposal) {
  if (run.peakCount >= maxLines || run.pointCount < 3) return false;
  const AddedLineScore best =
      BestAddedLine(region.pattern, region.firstPoint, run, kResidualSignificance, work);
  if (best.point == 0) return false;
  const float stepDeg = RegionStepDeg(region);
  const float eta = std::clamp(run.values[kEtaSlot], 0.0f, 1.0f);
  // At least the point's esd high, so that the new line starts with a shape the data can move.
  const float heightCounts = std::max(best.heightCounts, RegionEsd(region, best.point));
  ProposeRefinedLines(run, proposal);
  // The intensity of a line of that height and the run's fwhm: height x fwhm / (step x top shape).
  const float intensity = heightCounts * proposal.startingFwhmDeg / (stepDeg * TopShape(eta));
  InsertLine(proposal.peaks, RegionTwoThetaDeg(region, best.point),
             HeightForIntensity(intensity, proposal.startingFwhmDeg));
  return true;
}

bool ProposeSplitLine(const RegionResidual& region, const FitRun& run, int maxLines, LineProposal& proposal) {
  const float fittedFwhmDeg = run.values[kFwhmSlot];
  if (run.peakCount >= maxLines || run.peakCount < 1 || run.pointCount < 3) return false;
  const bool poorFit = run.gof >= kPoorFitGof;
  if (!poorFit && !WiderThanExpected(region, run, true)) return false;
  // How the line is split: by the excess from the expected fwhm when the fwhm is wider than
  // expected beyond its own esd, so that a poor fit's blend is read so too where the expected
  // width is too uncertain for the excess alone to ask for the split.
  const bool tooWide = WiderThanExpected(region, run, false);
  const int nearest = LineNearestLargestResidual(region, run);
  // Two lines d apart blend into one about sqrt(fwhm^2 + d^2) wide; without a wider fwhm to tell d,
  // a pair about one fwhm apart, whose blend is some 1.6 fwhm wide.
  const float excessSquared = fittedFwhmDeg * fittedFwhmDeg - region.expectedFwhmDeg * region.expectedFwhmDeg;
  const float separationDeg = tooWide ? std::sqrt(excessSquared) : kBlendSeparationOfFwhm * fittedFwhmDeg;
  const float positionDeg = run.values[PositionSlot(nearest)];
  proposal.startingFwhmDeg = tooWide ? region.expectedFwhmDeg : fittedFwhmDeg / kBlendFwhmOfLineFwhm;
  const float halfHeight =
      0.5f * HeightForIntensity(run.values[IntensitySlot(nearest)], proposal.startingFwhmDeg);
  plot::PeakList& peaks = proposal.peaks;
  RefinedLines(run, proposal.startingFwhmDeg, peaks);
  RemoveLine(peaks, nearest);
  InsertLine(peaks, positionDeg - 0.5f * separationDeg, halfHeight);
  InsertLine(peaks, positionDeg + 0.5f * separationDeg, halfHeight);
  proposal.splitLine = nearest;
  return true;
}

float WidthExcessSignificance(const RegionResidual& region, const FitRun& run, int line) {
  return ReadWidth(region, run, line).significance;
}

bool ProposeBlendSplit(const RegionResidual& region, const FitRun& run, int maxLines, int exceptLine,
                       LineProposal& proposal) {
  // A fwhm held at the one expected is not the region's own: every line may read wider than it.
  if (run.peakCount >= maxLines || run.pointCount < 3 || !(run.esds[kFwhmSlot] > 0.0f)) return false;
  int widest = 0;
  float widestSignificance = kBlendSignificance;
  bool overExpected = false;
  WidthReading widestReading;
  for (int k = 1; k <= run.peakCount; ++k) {
    if (k == exceptLine) continue;
    const WidthReading reading = ReadWidth(region, run, k);
    const float aboveExpected = SignificanceOverExpected(region, run, reading);
    const float ofRegion = SharesWidthWithNeighbour(run, k) ? reading.significance : 0.0f;
    const float significance = std::max(ofRegion, aboveExpected);
    if (!(significance >= widestSignificance)) continue;
    widest = k;
    widestSignificance = significance;
    widestReading = reading;
    overExpected = aboveExpected > ofRegion;
  }
  if (widest == 0) return false;
  // Two lines d apart blend into one about sqrt(fwhm^2 + d^2) wide. A blend that widened the
  // region's fwhm is split to start from the expected one.
  const float fwhmDeg = run.values[kFwhmSlot];
  const float lineFwhmDeg = fwhmDeg * (1.0f + std::max(0.0f, widestReading.relativeExcess));
  const float startingFwhmDeg = overExpected ? region.expectedFwhmDeg : fwhmDeg;
  const float blendOfFwhm = lineFwhmDeg / startingFwhmDeg;
  const float separationOfFwhm = std::clamp(std::sqrt(std::max(0.0f, blendOfFwhm * blendOfFwhm - 1.0f)),
                                            kMinBlendSplitFwhm, kMaxBlendSplitFwhm);
  const float positionDeg = run.values[PositionSlot(widest)];
  proposal.startingFwhmDeg = startingFwhmDeg;
  proposal.startingEta = std::clamp(run.values[kEtaSlot], 0.0f, 1.0f);
  proposal.splitLine = widest;
  const float halfHeight = 0.5f * HeightForIntensity(run.values[IntensitySlot(widest)], startingFwhmDeg);
  plot::PeakList& peaks = proposal.peaks;
  RefinedLines(run, startingFwhmDeg, peaks);
  RemoveLine(peaks, widest);
  InsertLine(peaks, positionDeg - 0.5f * separationOfFwhm * startingFwhmDeg, halfHeight);
  InsertLine(peaks, positionDeg + 0.5f * separationOfFwhm * startingFwhmDeg, halfHeight);
  return true;
}

void RemoveLine(plot::PeakList& peaks, int line) {
  for (int k = line; k < peaks.count; ++k) {
    peaks.positionDeg[k] = peaks.positionDeg[k + 1];
    peaks.height[k] = peaks.height[k + 1];
  }
  --peaks.count;
}

bool LinesResolved(const FitRun& run) {
  const float minimumDeg = kMinResolvedFwhm * run.values[kFwhmSlot];
  for (int k = 1; k < run.peakCount; ++k) {
    for (int m = k + 1; m <= run.peakCount; ++m) {
      if (!(std::fabs(run.values[PositionSlot(k)] - run.values[PositionSlot(m)]) >= minimumDeg)) return false;
    }
  }
  return true;
}

bool ImprovesBeyondChance(const FitRun& fewer, const FitRun& more, int heldInMore) {
  const int pointCount = more.pointCount;
  if (pointCount < 2 || !(more.gof > 0.0f)) return false;
  const double fewerSquares = static_cast<double>(fewer.gof) * (pointCount - FreeParameters(fewer));
  const double moreSquares = static_cast<double>(more.gof) * (pointCount - FreeParameters(more));
  const int addedParameters = FreeParameters(more) + heldInMore - FreeParameters(fewer);
  const double penalty = std::max(addedParameters, 1) * std::log(static_cast<double>(pointCount));
  return (fewerSquares - moreSquares) / more.gof > penalty;
}

}  // namespace autofit
