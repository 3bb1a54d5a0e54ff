// Helpers of the whole-program tests of the driver: synthetic type-1 patterns whose peaks are
// known, cursor scripts, and readers of the results listing, the peak table and the job file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_stepfit.h"

namespace sessiontest {

struct TruePeak {
  double positionDeg;
  double integratedIntensity;  // counts summed over the steps
};

struct SyntheticPattern {
  double firstDeg = 20.0;
  double stepDeg = 0.02;
  int pointCount = 1000;
  double fwhmDeg = 0.1;
  double eta = 0.5;
  double backgroundCounts = 50.0;
  std::vector<TruePeak> peaks;
  unsigned seed = 12345;
};

// Korbet-format text with an esd record after every intensity record; the counts carry
// Gaussian noise of sqrt(counts) from a fixed seed.
std::string KorbetFileWithEsds(const SyntheticPattern& pattern);

// One cursor read: "x y key".
struct Pick {
  double x;
  double y;
  char key;
};
std::string CursorScript(const std::vector<Pick>& picks);

// The pattern of the sessions that fit one overlapping pair: peaks at 30.0 and 30.25 degrees with
// integrated intensities of 20000 and 8000 counts.
SyntheticPattern OverlappingPair();
// The picks of one region around that pair: its edges at 29.5 and 30.8 degrees, then its two peaks.
std::vector<Pick> OverlappingPairPicks();
// The same picks, then the exit key at the next region choice.
std::vector<Pick> OverlappingPairPicksThenExit();

// The replies of the start-up dialogue for a type-1 file with esds, a peak table (wavelength
// 1.5406, the zero point given), the stepping option and the starting fwhm, then the asymmetry
// question answered no.
std::vector<std::string> StartReplies(std::string_view fileName, double zeroPointDeg, bool stepping);

std::vector<std::string> Lines(std::string_view text);
std::string JoinReplies(const std::vector<std::string>& replies);
// The replies of first followed by those of more.
std::vector<std::string> With(std::vector<std::string> first, const std::vector<std::string>& more);
// Number of places at which marker begins in text, overlapping ones included.
int Occurrences(std::string_view text, std::string_view marker);

// One parameter record of a results block: name, value, esd, DELTA/SIGMA.
struct ResultRecord {
  std::string name;  // columns 1-9, e.g. " POS. 2  "
  double value = 0, esd = 0, ratio = 0;
};
// One run's block in the results listing.
struct ResultBlock {
  double gof = 0;
  std::vector<ResultRecord> parameters;  // LOW BG, HI BG, FWHM, ETA, INT./POS. pairs, SAM
  std::vector<std::string> records;      // every record of the block, as written
};
// Splits a listing into its blocks (each begins with the GOF record).
std::vector<ResultBlock> ParseListing(std::string_view listing);

struct PeakRow {
  double twoThetaDeg, sigma, d, q, intensity, sigmaIntensity, fwhmDeg;
  std::string text;
};
// The rows after the eight header records.
std::vector<PeakRow> ParsePeakRows(std::string_view peakTable);

// Values of the parameter lines of a job file (columns 37-55), in order.
std::vector<double> JobParameterValues(std::string_view jobFile);
// The four flag records of a job file.
std::vector<std::string> JobFlagRecords(std::string_view jobFile);

// The run's console, "VORN.PRM;1" and "VORN.LST;1" against the reference files baseName.console,
// baseName.prm and baseName.lst of goldenDirectory, byte for byte (see tests/support/golden_file.h).
void ExpectRunMatchesGolden(const support::StepfitSession& session, const support::StepfitRun& run,
                            const std::string& goldenDirectory, const std::string& baseName);

}  // namespace sessiontest
