// Record notation: real numbers on output under Fw.d, Ew.d and Gw.d.
//
// Every field is rounded to nearest on the exact stored value, ties away from zero. Two ways give
// that result. The exact conversion formats the binary value in full and mends a tie by looking
// at its binary significand. The fast path scales |x| by an exact power of ten in one rounded
// multiplication (or division) and rounds the product to an integer; it is taken only where the
// product is far enough from a half-integer that its rounding error cannot move it across one, and
// only where the product stays well inside the integers a double holds. Elsewhere (at or next to a
// tie, very large or very small magnitudes, many digits) it falls back to the exact conversion, so
// both give the same characters for every value.
#pragma once

#include <algorithm>

#include "records/record_layout_items.h"

namespace records::detail {

// A field of the record under construction.
class FieldWriter {
 public:
  FieldWriter(char* field, int width) : field_(field), width_(width) {}
  void Stars() { std::fill(field_, field_ + width_, '*'); }
  // Right-aligns the text in the field, or fills it with asterisks when it does not fit.
  void RightAligned(const char* text, int length) {
    if (length > width_) return Stars();
    std::fill(field_, field_ + width_ - length, ' ');
    std::copy(text, text + length, field_ + width_ - length);
  }

 private:
  char* field_;
  int width_;
};

// Fast: the fast path where it is certain, the exact conversion elsewhere. Exact: the exact
// conversion alone, the reference the fast path is checked against.
enum class RealFieldPath { Fast, Exact };

// Writes x under a Fixed, Exponent or General item of `width` columns and `decimals` decimals into
// the `width` characters at `field` (w asterisks when it does not fit). Returns true when the fast
// path made the field, false when the exact conversion did or the field is asterisks.
bool WriteRealField(ItemKind kind, double x, int width, int decimals, char* field, RealFieldPath path);

}  // namespace records::detail
