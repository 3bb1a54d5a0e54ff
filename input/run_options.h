// The answers of the start-up option questions.
#pragma once

namespace input {

struct RunOptions {
  int peakTableWanted = 0;       // 1: keep the peak table "VORN.pks" with d-spacings
  float wavelength = 0.0f;       // asked only with the peak table, then never 0
  float zeroPointDeg = 0.0f;     // subtracted from fitted positions in the peak table
  int steppingOption = 0;        // 1: show the pattern in windows of about 10 degrees
  float startingFwhmDeg = 0.0f;  // 0 stands for the default 0.04
};

}  // namespace input
