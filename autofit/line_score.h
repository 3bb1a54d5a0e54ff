// Where a converged region's residual asks for one more line. A line of the region's shape (its
// refined fwhm and eta) is weighed at each point of the region, its template reaching 2 fwhm on
// each side, against the normalised residual (observed - calculated) / esd. What the fit could
// take up (the background, the shared fwhm and eta, each line's intensity and position) is taken
// out of the template first: a converged fit leaves none of it in the residual, and a weak line on
// the flank of a strong one, towards which the strong one was pulled, shows only in what is left.
// The score is the residual's projection on what is left of the template: to first order the
// square root of the fall in the weighted sum of squares that a line there gives, the other lines
// refined again, read as a significance in esds.
//
// Pure computation over the pattern and the run's values; indexes are 1-based.
#pragma once

#include <array>
#include <cmath>

#include "autofit/region_fitter.h"
#include "input/pattern_store.h"

namespace autofit {

// A candidate nearer than this many fwhm to a fitted line is that line split, not a line of its
// own: it is not scored.
inline constexpr float kMinAddedLineFwhm = 0.5f;

// A line is added only where it scores at least this much with the nearest fitted line's own width
// freed too. The region's lines share one fwhm, so a line broader or sharper than its neighbours
// leaves its misfit of width on its flanks, and a line added there would only mimic it.
inline constexpr float kMinScoreBeyondWidening = 3.0f;

struct AddedLineScore {
  int point = 0;              // the region point where the score is highest; 0 when none is scored
  float significance = 0.0f;  // in esds
  float heightCounts = 0.0f;  // the height a line there takes, the others refined with it
  // The score with the nearest line's own width freed too: what is left beyond its widening.
  float beyondWidening = 0.0f;
};

// The freedoms wait in blocks of this many to be taken into the basis (an even count: they come
// in pairs).
inline constexpr int kPendingFreedoms = 8;

// The working arrays of BestAddedLine, owned by its caller; region point j is at index j - 1.
struct LineScoreWork {
  int pointCount = 0;
  std::array<double, kRegionCapacity> weight;      // 1 / esd; 0 for a point that cannot be weighed
  std::array<double, kRegionCapacity> normalised;  // (observed - calculated) / esd
  // The fit's freedoms weighed by 1 / esd as an orthonormal basis, point by point (basis[m][c]:
  // freedom c at point m; 0 beyond basisCount), and the normalised residual's component along each.
  int basisCount = 0;
  std::array<std::array<float, kMaxParameters>, kRegionCapacity> basis;
  std::array<double, kMaxParameters> residualAlong;
  // Freedoms not yet in the basis, point by point, with what it spans so far being taken out.
  int pendingCount = 0;
  std::array<std::array<double, kPendingFreedoms>, kRegionCapacity> pending;
  std::array<double, kPendingFreedoms> pendingSquares;  // of each as it was made
  // The slopes of the calculated profile against the shared fwhm and eta, summed over the lines.
  std::array<double, kRegionCapacity> fwhmSlope;
  std::array<double, kRegionCapacity> etaSlope;
  // One line's own width, the basis taken out, normalised (0 where nothing is left), and the
  // normalised residual's component along it; ownWidthLine 0 until one is made.
  int ownWidthLine = 0;
  std::array<float, kRegionCapacity> ownWidth;
  double residualAlongOwnWidth = 0.0;
  std::array<double, kRegionCapacity> ownWidthMaking;  // the own width while it is made
  // The template of the candidate weighed last, over its points only.
  std::array<double, kRegionCapacity> lineTemplate;
  std::array<AddedLineScore, kRegionCapacity> scores;
};

// The esd the engine weighs region point j with (region point 1 is pattern point firstPoint).
inline float RegionPointEsd(const input::PatternStore& pattern, int firstPoint, int j) {
  const int i = firstPoint + j - 1;
  if (pattern.esdsPresent == 1) return pattern.esd[i];
  const float counts = pattern.intensity[i];
  return counts > 0.0f ? std::sqrt(counts) : 1.0f;
}

// The region point whose added line scores highest, at least minSignificance and at least
// kMinScoreBeyondWidening beyond what the nearest fitted line would mimic by widening, with its
// score and height; none (point 0) when no point does. It works in work's arrays only.
AddedLineScore BestAddedLine(const input::PatternStore& pattern, int firstPoint, const FitRun& run,
                             float minSignificance, LineScoreWork& work);

// Makes the region's weights and the fit's freedoms ready in work for LineScoreBeyondWidening;
// false when the run cannot be scored (no fwhm, fewer than 3 points).
// The fitted line nearest to twoThetaDeg (the first of two as near); 0 when there is none.
int NearestLine(const FitRun& run, float twoThetaDeg);

bool PrepareLineScore(const input::PatternStore& pattern, int firstPoint, const FitRun& run,
                      LineScoreWork& work);

// The score, in esds, of a line of the run's shape at the region point nearest twoThetaDeg with
// the nearest fitted line's own width freed too, as BestAddedLine asks of the line it adds; 0
// where the fit's freedoms leave too little of its template. The same run must have been prepared
// with PrepareLineScore.
float LineScoreBeyondWidening(const input::PatternStore& pattern, int firstPoint, const FitRun& run,
                              float twoThetaDeg, LineScoreWork& work);

}  // namespace autofit
