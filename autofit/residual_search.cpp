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
  const float whereDeg = RegionTwoThetaDeg(region, largest);
  int nearest = 1;
  for (int k = 2; k <= run.peakCount; ++k) {
    if (std::fabs(run.values[PositionSlot(k)] - whereDeg) <
        std::fabs(run.values[PositionSlot(nearest)] - whereDeg)) {
      nearest = k;
    }
  }
  return nearest;
}

int FreeParameters(const FitRun& run) {
  int free = 0;
  for (int slot = 1; slot <= run.parameterCount; ++slot) {
    if (run.esds[slot] > 0.0f) ++free;
  }
  return free;
}

}  // namespace

bool ProposeAddedLine(const RegionResidual& region, const FitRun& run, int maxLines, LineProposal& proposal) {
  if (run.peakCount >= maxLines || run.pointCount < 3) return false;
  const AddedLineScore best = BestAddedLine(region.pattern, region.firstPoint, run, kResidualSignificance);
  if (best.point == 0) return false;
  const float stepDeg = RegionStepDeg(region);
  const float eta = std::clamp(run.values[kEtaSlot], 0.0f, 1.0f);
  // At least the point's esd high, so that the new line starts with a shape the data can move.
  const float heightCounts = std::max(best.heightCounts, RegionEsd(region, best.point));
  // The intensity of a line of that height and the run's fwhm: height x fwhm / (step x top shape).
  proposal.startingFwhmDeg = run.values[kFwhmSlot];
  const float intensity = heightCounts * proposal.startingFwhmDeg / (stepDeg * TopShape(eta));
  RefinedLines(run, proposal.startingFwhmDeg, proposal.peaks);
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

bool ImprovesBeyondChance(const FitRun& fewer, const FitRun& more) {
  const int pointCount = more.pointCount;
  if (pointCount < 2 || !(more.gof > 0.0f)) return false;
  const double fewerSquares = static_cast<double>(fewer.gof) * (pointCount - FreeParameters(fewer));
  const double moreSquares = static_cast<double>(more.gof) * (pointCount - FreeParameters(more));
  const int addedParameters = FreeParameters(more) - FreeParameters(fewer);
  const double penalty = std::max(addedParameters, 1) * std::log(static_cast<double>(pointCount));
  return (fewerSquares - moreSquares) / more.gof > penalty;
}

}  // namespace autofit
