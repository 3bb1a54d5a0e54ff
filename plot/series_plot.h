// The picture of --plot FILE for a series of patterns: every accepted line of every pattern as a
// point, its two-theta in the upper panel and its integrated intensity in the lower, against the
// pattern's place in the series (from 1). Drawn once, at the end of the series, on a file device of
// the plotting library (.png, .pdf, .svg, .ps).
#pragma once

#include <string>
#include <vector>

namespace plot {

struct SeriesLinePoint {
  int place = 0;  // the pattern's place in the series, from 1
  float twoThetaDeg = 0.0f;
  float intensity = 0.0f;
};

// Draws the picture on the device ("series.png/png"); patternCount sets the horizontal axis. A
// device the library cannot open is a fatal error (records::InputFault::DeviceUnavailable) naming it.
void DrawSeriesPicture(const std::string& device, int patternCount,
                       const std::vector<SeriesLinePoint>& lines);

}  // namespace plot
