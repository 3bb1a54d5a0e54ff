// The point listing "VORN.LST;1": one record per fitted point, its two-theta and its observed
// intensity, left for the user.
#pragma once

#include "records/record_layout.h"
#include "refine/parameter_file.h"

namespace refine {

// Point j (from 1) lies at firstTwoThetaDeg + (j - 1) * twoThetaStepDeg, computed in 32 bits.
void WritePointListing(records::RecordSink& sink, float firstTwoThetaDeg, float twoThetaStepDeg,
                       int pointCount, const PointReals& observed);

}  // namespace refine
