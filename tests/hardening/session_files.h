// Checks of what a session leaves in its working directory, for the whole-program tests of bad
// input and interruptions: the results listing and the peak table hold every record written, and
// the three exchange files are each either whole or absent.
#pragma once

#include <string>
#include <vector>

#include "tests/driver/session_fixture.h"
#include "tests/support/run_stepfit.h"

namespace hardening {

// Exit statuses of stepfit.
inline constexpr int kExitOutputLost = 1;
inline constexpr int kExitFatalInput = 2;
inline constexpr int kExitSignalBase = 128;  // plus the number of the signal that ended it

// Peaks of the region that the sessions fit: the overlapping pair of the session fixture.
inline constexpr int kPeaksPerRegion = 2;

// Lines of a text, without line ends (a last line without its end counts too).
std::vector<std::string> TextLines(const std::string& text);

using sessiontest::Occurrences;

// Every result block of the listing holds its 2n + 7 records for n peaks (the last block may be
// cut short only when cutAllowed, for a signal that came while it was being written). Returns
// the number of blocks.
int ExpectListingBlocksWhole(const std::string& listing, int peakCount, bool cutAllowed);

// The peak table: the eight header records, then rows of 77 columns. Returns the number of rows.
int ExpectPeakTableWhole(const std::string& peakTable);

// Each exchange file present is whole: the job file has the records its header announces, the
// parameter file as many 15-column values as the job's parameters and the point listing's points
// need, the point listing one 23-column record per point. No temporary ".part" file is left.
// All three come from one region of the session (the same counts).
void ExpectExchangeFilesWholeOrAbsent(const support::StepfitSession& session);

// No temporary ".part" file of an exchange file is left in the session's directory.
void ExpectNoTemporaryFiles(const support::StepfitSession& session);

}  // namespace hardening
