// The regions of the automatic session: the peaks found in a stretch of the pattern grouped into
// regions that the job file can take.
//
// Peaks whose tails overlap (closer than their two edge margins) share a region; a region's edges
// lie kRegionEdgeFwhm expected widths (the fwhm of the filter that found the line) beyond its
// outer peaks, inside the stretch; a broad line beside a sharp one is not grouped with it. A group
// with more peaks or points than one fit takes is split at the lowest point between two of its peaks, again
// and again until every part fits; a lone peak wider than the point limit keeps the points around its top.
//
// Pure computation over caller-owned, fixed-capacity records; indexes are 1-based pattern points.
#pragma once

#include <array>

#include "autofit/peak_search.h"
#include "input/pattern_store.h"

namespace autofit {

// Margin, in fwhm, between a region's outer peaks and its edges: there a pseudo-Voigt has fallen
// below 1 % of its height, so the edges' counts start the backgrounds close to the truth.
inline constexpr float kRegionEdgeFwhm = 4.0f;
inline constexpr int kMaxPlannedRegions = kMaxFoundPeaks;
// A line expected more than this many times wider than its neighbour is a broad one beside a sharp
// one (a second phase): a region shares one fwhm, which could fit neither, so they get regions of
// their own, the broad line's stopping short of the sharp line's margin. A blend of sharp lines
// that the wider filters took for one broad line is expected at most 3 fwhm wide, below this.
inline constexpr float kBroadBesideSharpRatio = 4.0f;

struct PlannedRegion {
  int firstPoint = 0;
  int lastPoint = 0;
  int firstPeak = 0;  // index into the search result
  int peakCount = 0;
  float fwhmEstimateDeg = 0.0f;  // median of its peaks' measured widths, else expectedFwhmDeg
  float expectedFwhmDeg = 0.0f;  // the widest of its peaks' expected widths (their filters' fwhm)
};

struct RegionPlan {
  int count = 0;
  std::array<PlannedRegion, kMaxPlannedRegions + 1> regions{};
};

struct RegionLimits {
  int firstPoint = 0;  // the stretch the regions stay in
  int lastPoint = 0;
  int maxPeaks = 0;
  int maxPoints = 0;
};

// Plans one region or more for every group of the found peaks, in rising two-theta.
void PlanRegions(const input::PatternStore& pattern, const PeakSearchResult& found,
                 const RegionLimits& limits, RegionPlan& plan);

// Clips each region of plan (planned from found) so that it shares no point with a region of
// taken that has lines; a region left without a point beyond each of its outer tops, or among whose tops a
// region of taken lies, gets no peaks (peakCount 0) and is not fitted.
void KeepOffRegions(const RegionPlan& taken, const PeakSearchResult& found, RegionPlan& plan);

// Keeps only the lines of found that stand at least significanceEsds out, and in each region of
// plan (planned from found) the ones of them it holds, on the points it was planned with; a region
// left without a line is dropped. Regions planned from the lines at one significance and thinned
// so for a higher one share their edges and grouping with it: a line that only the lower one
// finds, between two groups, never makes one region of them that the higher one fits apart.
void KeepLinesStandingOut(float significanceEsds, PeakSearchResult& found, RegionPlan& plan);

// Splits a planned region at the lowest point between two of its peaks into two, each with its
// own edges; false when it has one peak or a part cannot be made.
bool SplitRegion(const input::PatternStore& pattern, const PeakSearchResult& found,
                 const PlannedRegion& region, PlannedRegion& left, PlannedRegion& right);

}  // namespace autofit
