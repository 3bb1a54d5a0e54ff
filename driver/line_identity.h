// The identity of a line through a sequential series: a line of a pattern is the line of the
// pattern before it that stands nearest, within kSameLineFwhm of that line's fwhm (each earlier
// line taken once, the nearest pairs first); a line that is none of them is new and takes the next
// identity, and an earlier line that none of them is has vanished.
#pragma once

#include <string>
#include <vector>

namespace driver {

struct TrackedLine {
  float twoThetaDeg = 0.0f;
  float fwhmDeg = 0.0f;
  int identity = 0;  // from 1; 0: not yet given
};

// The lines of a pattern's table, in its order, without identities.
std::vector<TrackedLine> LinesOfTable(const std::string& csvFile);

// Gives every line of current an identity, following previous; nextIdentity is the first one not
// yet given, and moves on with every new line. Returns the identities of the vanished lines.
std::vector<int> FollowLines(const std::vector<TrackedLine>& previous, std::vector<TrackedLine>& current,
                             int& nextIdentity);

}  // namespace driver
