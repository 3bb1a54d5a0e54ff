#include "refine/point_listing.h"

#include "refine/refinement_engine.h"

namespace refine {

void WritePointListing(driver::RecordSink& sink, float firstTwoThetaDeg, float twoThetaStepDeg,
                       int pointCount, const PointReals& observed) {
  static const driver::RecordLayout kPointRecord("F10.4,F13.4");
  for (int j = 1; j <= pointCount; ++j) {
    driver::WriteRecords(sink, kPointRecord,
                         {PointTwoTheta(firstTwoThetaDeg, twoThetaStepDeg, j), observed[j]});
  }
}

}  // namespace refine
