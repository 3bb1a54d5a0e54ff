/*
 * Judges one refinement run by testing line by line first, then the GOF, then the shared
 * parameters, and names one flaw and one line to drop. JudgeRun drives it: LineFlaw and SharedFlaw
 * both go through SlotFlaw, which tests a slot by formatting it as the listing would. Intensity
 * over esd ranks the lines wherever one must be chosen among several. Nothing is kept between
 * calls except the parsed record layouts.
 */
#include "autofit/region_verdict.h"

#include <array>
#include <cmath>

#include "records/record_layout.h"

namespace autofit {
namespace {

// π/360: the corrected two-theta in degrees to the Bragg angle in radians.
constexpr float kBraggAngleRadPerTwoThetaDeg = 0.008726646f;
// A GOF above the previous run's by more than this fraction of it has risen.
constexpr float kGofRiseFraction = 1.0e-3f;

// Formats the values for real and looks for the asterisks that a Fortran-style field is filled
// with when a number is too wide for it. In F8.6, for instance, 9.999999 just fits and 10.0 does
// not.
bool PrintsWithoutAsterisks(const records::RecordLayout& layout,
                            std::initializer_list<records::RecordValue> values) {
  std::array<char, 160> text{};
  const std::size_t length = records::FormatRecord(text, layout, values);
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '*') return false;
  }
  return true;
}

// The value, esd and DELTA/SIGMA of a slot in the listing's 3F13.5, all finite.
Flaw SlotFlaw(const FitRun& run, int slot) {
  static const records::RecordLayout kListingValues("3F13.5");
  const float value = run.values[slot];
  const float esd = run.esds[slot];
  const float shift = run.shiftOverEsd[slot];
  // Tested before formatting, so that a NaN or infinity is reported as such and not as a field
  // overflow.
  if (!std::isfinite(value) || !std::isfinite(esd) || !std::isfinite(shift)) return Flaw::NotFinite;
  if (!PrintsWithoutAsterisks(kListingValues, {value, esd, shift})) return Flaw::Asterisks;
  return Flaw::None;
}

// The line's row of the peak table, when one is kept.
bool PeakRowPrints(const FitRun& run, int line, const input::RunOptions& options) {
  static const records::RecordLayout kRow("3F10.5,2X,F10.8,2F12.4,3X,F8.6");
  if (options.peakTableWanted != 1) return true;
  const float correctedDeg = run.values[PositionSlot(line)] - options.zeroPointDeg;
  // Bragg's law: at a wavelength of 1.54 and a corrected two-theta of 60 degrees, the sine is 0.5
  // and d is 1.54. A corrected angle of 0 makes d infinite, which the next check turns down; that
  // check also keeps 1/d² from dividing by zero.
  const float d = options.wavelength / (2.0f * std::sin(correctedDeg * kBraggAngleRadPerTwoThetaDeg));
  if (!std::isfinite(d) || d == 0.0f) return false;
  return PrintsWithoutAsterisks(
      kRow, {correctedDeg, run.esds[PositionSlot(line)], d, 1.0f / (d * d), run.values[IntensitySlot(line)],
             run.esds[IntensitySlot(line)], run.values[kFwhmSlot]});
}

bool IsUndetermined(const FitRun& run, int slot) {
  for (int u = 1; u <= run.undeterminedCount; ++u) {
    if (run.undeterminedSlots[u] == slot) return true;
  }
  return false;
}

float IntensityOverEsd(const FitRun& run, int line) {
  const float esd = run.esds[IntensitySlot(line)];
  // The negated test also catches a NaN esd. A held intensity has an esd of 0, so it scores 0 and
  // falls below kMinIntensityEsds.
  if (!(esd > 0.0f)) return 0.0f;
  return run.values[IntensitySlot(line)] / esd;
}

// The first flaw of a line's own parameters, in the order of the verdict.
Flaw LineFlaw(const FitRun& run, int line, const RegionSpan& span, const input::RunOptions& options) {
  for (const int slot : {IntensitySlot(line), PositionSlot(line)}) {
    if (const Flaw flaw = SlotFlaw(run, slot); flaw != Flaw::None) return flaw;
  }
  if (!PeakRowPrints(run, line, options)) return Flaw::Asterisks;
  if (IsUndetermined(run, IntensitySlot(line)) || IsUndetermined(run, PositionSlot(line))) {
    return Flaw::Undetermined;
  }
  const float positionDeg = run.values[PositionSlot(line)];
  if (!(positionDeg >= span.firstDeg && positionDeg <= span.lastDeg)) return Flaw::LineOutside;
  // An intensity of 50 with an esd of 20 gives 2.5 and is weak, while 60 with 20 gives exactly 3
  // and passes. Negative intensities fail too.
  if (!(IntensityOverEsd(run, line) >= kMinIntensityEsds)) return Flaw::LineWeak;
  return Flaw::None;
}

// The first flaw of the shared parameters (backgrounds, fwhm, eta, sample half-size).
Flaw SharedFlaw(const FitRun& run) {
  for (int slot = 1; slot <= run.parameterCount; ++slot) {
    // Line slots lie in one block and were already judged by LineFlaw; what remains is the slots
    // before and after it.
    const bool lineSlot = slot >= IntensitySlot(1) && slot <= PositionSlot(run.peakCount);
    if (lineSlot) continue;
    if (const Flaw flaw = SlotFlaw(run, slot); flaw != Flaw::None) return flaw;
    if (IsUndetermined(run, slot)) return Flaw::Undetermined;
  }
  return Flaw::None;
}

}  // namespace

// On a tie the lower-numbered line wins.
int WeakestLine(const FitRun& run) {
  int weakest = 1;
  for (int line = 2; line <= run.peakCount; ++line) {
    if (IntensityOverEsd(run, line) < IntensityOverEsd(run, weakest)) weakest = line;
  }
  return weakest;
}

Verdict JudgeRun(const FitRun& run, float previousGof, const RegionSpan& span,
                 const input::RunOptions& options) {
  Verdict verdict;
  int weakestFlawed = 0;
  for (int line = 1; line <= run.peakCount; ++line) {
    const Flaw flaw = LineFlaw(run, line, span, options);
    if (flaw == Flaw::None) continue;
    // Ends the search at once, overriding any flaw found on an earlier line, however weak that
    // line is.
    if (flaw == Flaw::LineOutside) return Verdict{flaw, line};
    // The flaw is stored together with its line, so the verdict's text describes the line that is
    // dropped.
    if (weakestFlawed == 0 || IntensityOverEsd(run, line) < IntensityOverEsd(run, weakestFlawed)) {
      weakestFlawed = line;
      verdict.flaw = flaw;
    }
  }
  if (weakestFlawed != 0) {
    verdict.lineToDrop = weakestFlawed;
    return verdict;
  }
  // Must precede the comparison below, which is false for a NaN and would let it through as not
  // risen.
  if (!std::isfinite(run.gof)) {
    verdict.flaw = Flaw::GofNotFinite;
  } else if (run.gof > previousGof * (1.0f + kGofRiseFraction)) {
    // After a GOF of 2.0 the limit is 2.002, so 2.001 still passes as converged noise and 2.003
    // does not.
    verdict.flaw = Flaw::GofRising;
  } else {
    verdict.flaw = SharedFlaw(run);
  }
  // These flaws belong to no single line, and every line has passed its own tests by now, so the
  // weakest is given up.
  if (verdict.flaw != Flaw::None) verdict.lineToDrop = WeakestLine(run);
  return verdict;
}

const char* FlawText(Flaw flaw) {
  switch (flaw) {
    case Flaw::None:
      return "none";
    case Flaw::GofNotFinite:
      return "its GOF is not finite";
    case Flaw::GofRising:
      return "its GOF rose";
    case Flaw::NotFinite:
      return "a value or esd is not finite";
    case Flaw::Asterisks:
      return "a value or esd does not fit its field";
    case Flaw::Undetermined:
      return "a parameter is not determined by the data";
    case Flaw::LineOutside:
      return "a line lies outside the region";
    // The 3 is written out here, so it has to follow kMinIntensityEsds if that changes.
    case Flaw::LineWeak:
      return "a line is weaker than 3 esds";
  }
  return "unknown";
}

}  // namespace autofit
