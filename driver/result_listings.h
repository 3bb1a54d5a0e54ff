// The results listing "VORN.out;1" (the results of every refinement run, also shown on the
// console) and the peak table "VORN.pks" (corrected two-theta, d-spacing, q, intensity and fwhm of
// every peak of every accepted region). Both files are written in Replace mode: each is a new
// regular file at its name, and each record goes to the system at once, whole or not at all, so
// they hold every record written before any way the program ends, and whole records only.
#pragma once

#include <array>

#include "driver/region_setup.h"
#include "input/pattern_store.h"
#include "input/run_options.h"
#include "records/record_layout.h"
#include "records/text_file.h"
#include "refine/refinement_summary.h"

namespace driver {

inline constexpr const char* kResultsListingName = "VORN.out;1";
inline constexpr const char* kPeakTableName = "VORN.pks";

// d-spacing of each peak of the last taken run, indexed from 1, in the units of the wavelength. A peak
// whose corrected two-theta gives a zero divisor has no d-spacing and holds 0; its row then shows
// asterisks for d and q.
using DSpacingList = std::array<float, kMaxParameters + 1>;

// Creates the peak table (replacing an earlier file of that name) and writes its header.
void CreatePeakTable(records::TextFileWriter& table, const input::PatternStore& pattern,
                     const input::RunOptions& options);
void WritePeakTableHeader(records::RecordSink& table, const input::Text80& title,
                          const input::RunOptions& options);

// Creates the results listing on its first call; later calls leave the open listing as it is.
void OpenResultsListing(records::TextFileWriter& listing);

// Writes the results of the run just taken: first to the listing, then to the console, each as
// one group of records. The asymmetry records follow only when the run's job carried the
// asymmetry correction, and the K-alpha-2 record (its intensity ratio and lambda2/lambda1) only
// when it carried the doublet.
void WriteRunResults(records::RecordSink& listing, records::RecordSink& console, const TakenRun& run);

// After the results on the console: names the parameters of the run whose pivot the engine
// replaced, in the names of the results records ("INT. 2"). The data do not determine them, so
// their SIGMA is not to be read as exact. Nothing when there are none.
void WriteUndeterminedParameters(records::RecordSink& console, const TakenRun& run,
                                 const refine::RefinementSummary& summary);

// d = wavelength / (2 sin((position - zero point) / 2)) for every peak of the run.
void ComputeDSpacings(const TakenRun& run, const input::RunOptions& options, DSpacingList& dSpacings);

// One row per peak of the run, in the order the peaks were marked, as one group of records.
void AppendPeakRows(records::RecordSink& table, const TakenRun& run, const input::RunOptions& options,
                    const DSpacingList& dSpacings);

}  // namespace driver
