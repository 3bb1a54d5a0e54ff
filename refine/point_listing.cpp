/*
 * Writes each point's two-theta and observed intensity as one record, computing the angle afresh
 * from j so that rounding does not build up along the list.
 */
#include "refine/point_listing.h"

#include "refine/refinement_engine.h"

namespace refine {

void WritePointListing(records::RecordSink& sink, float firstTwoThetaDeg, float twoThetaStepDeg,
                       int pointCount, const PointReals& observed) {
  static const records::RecordLayout kPointRecord("F10.4,F13.4");
  for (int j = 1; j <= pointCount; ++j) {
    records::WriteRecords(sink, kPointRecord,
                          {PointTwoTheta(firstTwoThetaDeg, twoThetaStepDeg, j), observed[j]});
  }
}

}  // namespace refine
