#include "autofit/region_plan.h"

#include <algorithm>
#include <cmath>

namespace autofit {
namespace {

// Fewest points between a region's outer tops and its edges.
constexpr float kMinEdgePoints = 3.0f;

// The width a found line is expected to have: that of the filter that found it.
float ExpectedWidthDeg(const PeakSearchResult& found, int k) {
  const float filterFwhmDeg = found.peaks[k].filterFwhmDeg;
  return filterFwhmDeg > 0.0f ? filterFwhmDeg : found.fwhmDeg;
}

// A group of consecutive found peaks and the points its region may use.
struct PeakGroup {
  int firstPeak = 0;
  int lastPeak = 0;
  int lowestPoint = 0;
  int highestPoint = 0;
};

int FirstPointAtOrAbove(const input::PatternStore& pattern, float twoThetaDeg, int from, int to) {
  for (int i = from; i <= to; ++i) {
    if (pattern.twoThetaDeg[i] >= twoThetaDeg) return i;
  }
  return to;
}

int LastPointAtOrBelow(const input::PatternStore& pattern, float twoThetaDeg, int from, int to) {
  for (int i = to; i >= from; --i) {
    if (pattern.twoThetaDeg[i] <= twoThetaDeg) return i;
  }
  return from;
}

// The point with the fewest counts between the tops of peaks k and k + 1.
int ValleyPoint(const input::PatternStore& pattern, const PeakSearchResult& found, int k) {
  int valley = found.peaks[k].topPoint;
  for (int i = valley + 1; i <= found.peaks[k + 1].topPoint; ++i) {
    if (pattern.intensity[i] < pattern.intensity[valley]) valley = i;
  }
  return valley;
}

// The peak after which the group is split: the one whose valley to the next is the lowest.
int SplitAfter(const input::PatternStore& pattern, const PeakSearchResult& found, const PeakGroup& group) {
  int splitAfter = group.firstPeak;
  for (int k = group.firstPeak + 1; k < group.lastPeak; ++k) {
    if (pattern.intensity[ValleyPoint(pattern, found, k)] <
        pattern.intensity[ValleyPoint(pattern, found, splitAfter)]) {
      splitAfter = k;
    }
  }
  return splitAfter;
}

// The first point after the last gap of from .. top, or from when there is none.
int FirstPointAfterGap(const input::PatternStore& pattern, int from, int top) {
  for (int i = top; i >= from; --i) {
    if (IsGap(pattern, i)) return i + 1;
  }
  return from;
}

// The last point before the first gap of top .. to, or to when there is none.
int LastPointBeforeGap(const input::PatternStore& pattern, int top, int to) {
  for (int i = top; i <= to; ++i) {
    if (IsGap(pattern, i)) return i - 1;
  }
  return to;
}

bool HasGapBetween(const input::PatternStore& pattern, int from, int to) {
  for (int i = from; i <= to; ++i) {
    if (IsGap(pattern, i)) return true;
  }
  return false;
}

// The region of a group within the given points: no gap, rising from its first point to its
// last, every top of its peaks with a point on each side; false when that cannot be.
bool MakeRegion(const input::PatternStore& pattern, const PeakSearchResult& found, const PeakGroup& group,
                int firstPoint, int lastPoint, PlannedRegion& region) {
  const int firstTop = found.peaks[group.firstPeak].topPoint;
  const int lastTop = found.peaks[group.lastPeak].topPoint;
  firstPoint = FirstPointAfterGap(pattern, firstPoint, firstTop);
  lastPoint = LastPointBeforeGap(pattern, lastTop, lastPoint);
  if (firstPoint >= firstTop || lastPoint <= lastTop) return false;
  region.firstPoint = firstPoint;
  region.lastPoint = lastPoint;
  region.firstPeak = group.firstPeak;
  region.peakCount = group.lastPeak - group.firstPeak + 1;
  // A measured width is above zero, so a median of 0 means that none was measured.
  const float medianDeg = MedianMeasuredWidthDeg(found, group.firstPeak, group.lastPeak);
  region.expectedFwhmDeg = 0.0f;
  for (int k = group.firstPeak; k <= group.lastPeak; ++k) {
    region.expectedFwhmDeg = std::max(region.expectedFwhmDeg, ExpectedWidthDeg(found, k));
  }
  region.fwhmEstimateDeg = medianDeg > 0.0f ? medianDeg : region.expectedFwhmDeg;
  return true;
}

void AddRegion(RegionPlan& plan, const input::PatternStore& pattern, const PeakSearchResult& found,
               const PeakGroup& group, int firstPoint, int lastPoint) {
  if (plan.count == kMaxPlannedRegions) return;
  if (MakeRegion(pattern, found, group, firstPoint, lastPoint, plan.regions[plan.count + 1])) ++plan.count;
}

// The edges of a group's region: its margins beyond its outer peaks, within the group's points.
void GroupEdges(const input::PatternStore& pattern, const PeakSearchResult& found, const PeakGroup& group,
                int& firstPoint, int& lastPoint) {
  // However narrow the width, a few points on either side, so that a region never shrinks to its tops.
  const int firstTop = found.peaks[group.firstPeak].topPoint;
  const float localStepDeg = std::fabs(pattern.twoThetaDeg[firstTop + 1] - pattern.twoThetaDeg[firstTop]);
  const float minMarginDeg = kMinEdgePoints * localStepDeg;
  const float leftMarginDeg =
      std::max(kRegionEdgeFwhm * ExpectedWidthDeg(found, group.firstPeak), minMarginDeg);
  const float rightMarginDeg =
      std::max(kRegionEdgeFwhm * ExpectedWidthDeg(found, group.lastPeak), minMarginDeg);
  firstPoint = FirstPointAtOrAbove(pattern, found.peaks[group.firstPeak].positionDeg - leftMarginDeg,
                                   group.lowestPoint, group.highestPoint);
  lastPoint = LastPointAtOrBelow(pattern, found.peaks[group.lastPeak].positionDeg + rightMarginDeg,
                                 group.lowestPoint, group.highestPoint);
}

void PlanGroup(const input::PatternStore& pattern, const PeakSearchResult& found, const RegionLimits& limits,
               const PeakGroup& group, RegionPlan& plan) {
  int firstPoint = 0;
  int lastPoint = 0;
  GroupEdges(pattern, found, group, firstPoint, lastPoint);
  const int peakCount = group.lastPeak - group.firstPeak + 1;
  const int pointCount = lastPoint - firstPoint + 1;
  if (peakCount <= limits.maxPeaks && pointCount <= limits.maxPoints) {
    AddRegion(plan, pattern, found, group, firstPoint, lastPoint);
    return;
  }
  if (peakCount == 1) {
    // A lone peak wider than a region: the points centred on its top.
    const int top = found.peaks[group.firstPeak].topPoint;
    const int first = std::max(firstPoint, top - limits.maxPoints / 2);
    AddRegion(plan, pattern, found, group, first, std::min(lastPoint, first + limits.maxPoints - 1));
    return;
  }
  const int splitAfter = SplitAfter(pattern, found, group);
  const int valley = ValleyPoint(pattern, found, splitAfter);
  PlanGroup(pattern, found, limits, PeakGroup{group.firstPeak, splitAfter, group.lowestPoint, valley}, plan);
  PlanGroup(pattern, found, limits, PeakGroup{splitAfter + 1, group.lastPeak, valley, group.highestPoint},
            plan);
}

}  // namespace

bool SplitRegion(const input::PatternStore& pattern, const PeakSearchResult& found,
                 const PlannedRegion& region, PlannedRegion& left, PlannedRegion& right) {
  if (region.peakCount < 2) return false;
  const PeakGroup group{region.firstPeak, region.firstPeak + region.peakCount - 1, region.firstPoint,
                        region.lastPoint};
  const int splitAfter = SplitAfter(pattern, found, group);
  const int valley = ValleyPoint(pattern, found, splitAfter);
  const PeakGroup leftGroup{group.firstPeak, splitAfter, group.lowestPoint, valley};
  const PeakGroup rightGroup{splitAfter + 1, group.lastPeak, valley, group.highestPoint};
  int firstPoint = 0;
  int lastPoint = 0;
  GroupEdges(pattern, found, leftGroup, firstPoint, lastPoint);
  if (!MakeRegion(pattern, found, leftGroup, firstPoint, lastPoint, left)) return false;
  GroupEdges(pattern, found, rightGroup, firstPoint, lastPoint);
  return MakeRegion(pattern, found, rightGroup, firstPoint, lastPoint, right);
}

namespace {

bool IsBroadBesideSharp(const PeakSearchResult& found, int broad, int sharp) {
  return ExpectedWidthDeg(found, broad) > kBroadBesideSharpRatio * ExpectedWidthDeg(found, sharp);
}

// True when found lines k and k + 1 belong to different regions: their tails do not overlap
// (they lie at least their two margins apart), a gap parts them, or one is a broad line beside a
// sharp one.
bool GroupEndsAfter(const input::PatternStore& pattern, const PeakSearchResult& found, int k) {
  if (k == found.count) return true;
  const float sharedRegionDeg =
      kRegionEdgeFwhm * (ExpectedWidthDeg(found, k) + ExpectedWidthDeg(found, k + 1));
  return found.peaks[k + 1].positionDeg - found.peaks[k].positionDeg >= sharedRegionDeg ||
         HasGapBetween(pattern, found.peaks[k].topPoint, found.peaks[k + 1].topPoint) ||
         IsBroadBesideSharp(found, k, k + 1) || IsBroadBesideSharp(found, k + 1, k);
}

// The points a group's region may use: the stretch, but a broad group stops short of the margin
// of a sharp line beside it, whose region is its own.
PeakGroup GroupWithin(const input::PatternStore& pattern, const PeakSearchResult& found,
                      const RegionLimits& limits, int firstPeak, int lastPeak) {
  PeakGroup group{firstPeak, lastPeak, limits.firstPoint, limits.lastPoint};
  if (firstPeak > 1 && IsBroadBesideSharp(found, firstPeak, firstPeak - 1)) {
    const float sharpEdgeDeg =
        found.peaks[firstPeak - 1].positionDeg + kRegionEdgeFwhm * ExpectedWidthDeg(found, firstPeak - 1);
    group.lowestPoint = FirstPointAtOrAbove(pattern, sharpEdgeDeg, limits.firstPoint, limits.lastPoint);
  }
  if (lastPeak < found.count && IsBroadBesideSharp(found, lastPeak, lastPeak + 1)) {
    const float sharpEdgeDeg =
        found.peaks[lastPeak + 1].positionDeg - kRegionEdgeFwhm * ExpectedWidthDeg(found, lastPeak + 1);
    group.highestPoint = LastPointAtOrBelow(pattern, sharpEdgeDeg, limits.firstPoint, limits.lastPoint);
  }
  return group;
}

}  // namespace

void KeepOffRegions(const RegionPlan& taken, const PeakSearchResult& found, RegionPlan& plan) {
  for (int r = 1; r <= plan.count; ++r) {
    PlannedRegion& region = plan.regions[r];
    if (region.peakCount == 0) continue;
    const int firstTop = found.peaks[region.firstPeak].topPoint;
    const int lastTop = found.peaks[region.firstPeak + region.peakCount - 1].topPoint;
    for (int t = 1; t <= taken.count; ++t) {
      const PlannedRegion& other = taken.regions[t];
      if (other.peakCount == 0) continue;
      if (other.lastPoint < region.firstPoint || other.firstPoint > region.lastPoint) continue;
      if (other.lastPoint < firstTop) {
        region.firstPoint = other.lastPoint + 1;
      } else if (other.firstPoint > lastTop) {
        region.lastPoint = other.firstPoint - 1;
      } else {
        region.firstPoint = firstTop;  // a taken region among the tops: none is left
      }
    }
    if (region.firstPoint >= firstTop || region.lastPoint <= lastTop) region.peakCount = 0;
  }
}

void KeepLinesStandingOut(float significanceEsds, PeakSearchResult& found, RegionPlan& plan) {
  int keptLines = 0;
  int keptRegions = 0;
  for (int r = 1; r <= plan.count; ++r) {
    PlannedRegion region = plan.regions[r];
    const int firstKept = keptLines + 1;
    for (int k = region.firstPeak; k < region.firstPeak + region.peakCount; ++k) {
      if (found.peaks[k].significance >= significanceEsds) found.peaks[++keptLines] = found.peaks[k];
    }
    region.firstPeak = firstKept;
    region.peakCount = keptLines - firstKept + 1;
    if (region.peakCount > 0) plan.regions[++keptRegions] = region;
  }
  found.count = keptLines;
  plan.count = keptRegions;
}

void PlanRegions(const input::PatternStore& pattern, const PeakSearchResult& found,
                 const RegionLimits& limits, RegionPlan& plan) {
  plan.count = 0;
  int groupStart = 1;
  for (int k = 1; k <= found.count; ++k) {
    if (!GroupEndsAfter(pattern, found, k)) continue;
    PlanGroup(pattern, found, limits, GroupWithin(pattern, found, limits, groupStart, k), plan);
    groupStart = k + 1;
  }
}

}  // namespace autofit
