// What the residual of a converged region says: where a line is missing, or which line stands for
// two. A line is proposed where the line score (autofit/line_score.h: a line of the region's shape
// weighed against the normalised residual, what the fitted lines could take up taken out) stands
// out by kResidualSignificance or more. The normalised residual (observed - calculated) / esd,
// summed over windows about one expected fwhm wide and divided by the square root of their point
// counts, tells where it stands out most: the line nearest there is split in two when the region's
// fwhm has come out wider than the one expected (beyond both their esds) or its GOF is poor. A line
// as wide as expected is not split for its residual alone: two narrower lines would mimic a flatter
// shape (a Gaussian line fitted with eta held at 0), not stand for two lines. A proposal is kept
// only when the weighted sum of squares falls by more than chance (ImprovesBeyondChance).
//
// Pure computation over the pattern and the run's values; indexes are 1-based.
#pragma once

#include "autofit/line_score.h"
#include "autofit/region_fitter.h"
#include "input/pattern_store.h"
#include "plot/peak_list.h"

namespace autofit {

// Line score, in esds, at which the residual asks for a line. Freed of what the fitted lines could
// take up, a template beside a line is weighed at nearly independent places a point apart, so a
// region offers the noise more chances than its fwhm-wide cells alone: at 4 esds the noise beside
// a strong line asked for a line in one of some 3000 regions.
inline constexpr float kResidualSignificance = 4.5f;
// A GOF at which a region's fit is poor enough for a blend to be looked for.
inline constexpr float kPoorFitGof = 4.0f;
// A region's fwhm wider than this many expected widths is taken to blend two lines; so is one
// wider by kBlendWidthEsds of its esd and the expected width's together, and by a fraction of the expected
// width that is at least kMinBlendWidthExcess and kBlendWidthSpreads times the spread of the widths about
// their law.
inline constexpr float kSplitWidthRatio = 1.4f;
inline constexpr float kMinBlendWidthExcess = 0.08f;
inline constexpr float kBlendWidthSpreads = 3.0f;
inline constexpr float kBlendWidthEsds = 4.0f;

struct RegionResidual {
  const input::PatternStore& pattern;
  int firstPoint = 0;  // the region's first pattern point: region point j is pattern point firstPoint + j - 1
  float expectedFwhmDeg = 0.0f;
  // How far, as a fraction, the widths refined so far lie from the law the expected width is
  // from (their median); 0 when it is not known.
  float expectedFwhmSpread = 0.0f;
  // The esd of the expected width, as a fraction of it; 0 when the width is taken as known.
  float expectedFwhmEsdFraction = 0.0f;
};

// A proposal: the lines to fit the region with, and the fwhm to start from (the set-up takes a
// line's height over the starting fwhm as its starting intensity; the heights are set for that).
struct LineProposal {
  plot::PeakList peaks;
  float startingFwhmDeg = 0.0f;
  float startingEta = -1.0f;  // the eta its first run holds; below 0, the region's starting eta
  int splitLine = 0;          // the run's line split in two; 0 when a line is added
};

// The region's lines at their refined values, with a line added where the residual stands out
// (to start from the run's fwhm); false when it nowhere does or the lines already number maxLines.
// The line score works in work.
bool ProposeAddedLine(const RegionResidual& region, const FitRun& run, int maxLines, LineScoreWork& work,
                      LineProposal& proposal);

// The region's lines at their refined values, to start from the run's fwhm.
void ProposeRefinedLines(const FitRun& run, LineProposal& proposal);

// Adds to the proposal a line at positionDeg of the height given (in counts above the background),
// in rising two-theta, at the intensity that height gives at the expected fwhm and the run's eta.
void AddLineToProposal(const RegionResidual& region, const FitRun& run, float positionDeg, float heightCounts,
                       LineProposal& proposal);

// The region's lines with the one nearest the residual's largest excursion split in two about its
// position, when the region's fwhm is wider than expected or its GOF is poor, to start from the
// expected fwhm (or, when the fwhm is not wider, from that of two lines one fwhm apart blended
// into it); false otherwise or when maxLines are reached.
bool ProposeSplitLine(const RegionResidual& region, const FitRun& run, int maxLines, LineProposal& proposal);

// Significance, in esds, at which the residual about a line reads as the line being wider than
// the region's shared fwhm: a blend of two lines that the region's other lines keep from widening it.
inline constexpr float kBlendSignificance = 4.0f;

// How wide the residual reads line k of the run: the residual about it projected on the change
// that a wider fwhm makes to that line alone (with what a change of its intensity makes taken
// out), in esds of that projection. Near 0 when the line is as wide as the fit makes it; well
// above 0 for a blend of two lines whose region's other lines hold the shared fwhm narrower.
float WidthExcessSignificance(const RegionResidual& region, const FitRun& run, int line);

// The region's lines with the one the residual reads widest split in two about its position,
// when that stands out by kBlendSignificance or more, to start from the run's fwhm and eta;
// exceptLine (when not 0) is not split. False otherwise, when maxLines are reached, or when the
// run's fwhm was held.
bool ProposeBlendSplit(const RegionResidual& region, const FitRun& run, int maxLines, int exceptLine,
                       LineProposal& proposal);

// Takes line out of the list, keeping the others in order.
void RemoveLine(plot::PeakList& peaks, int line);

// True when every two neighbouring lines of the fit lie at least kMinResolvedFwhm fwhm apart: a
// line split into two that end closer stand for one line's shape, not for two lines.
inline constexpr float kMinResolvedFwhm = 0.4f;
bool LinesResolved(const FitRun& run);

// True when the fit with more lines lowers the weighted sum of squares by more than the Bayesian
// information criterion asks for its two parameters a line, in units of the richer fit's GOF.
// heldInMore: parameters that the richer fit holds but the poorer one refines (a shape held at the
// one expected), which count as spent on it, as if they had been refined.
bool ImprovesBeyondChance(const FitRun& fewer, const FitRun& more, int heldInMore = 0);

}  // namespace autofit
