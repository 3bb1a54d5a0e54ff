// In-place inversion of a symmetric matrix of order at most 40 by Gauss-Jordan elimination on
// identity minus the matrix, in the natural pivot order, without pivot search. Pure computation:
// the caller reports replaced pivots.
//
// Storage: column by column with leading dimension 40 whatever the order; element (i, j), counted
// from 1, is at (i - 1) + 40 (j - 1). On entry only the upper triangle (i <= j) of the leading
// order x order block is read; on return the whole block holds the inverse, exactly symmetric.
#pragma once

#include <array>

#include "profile/profile_types.h"

namespace refine {

inline constexpr int kMatrixDimension = profile::kMaxParameters;

using NormalMatrix = std::array<profile::Wide, kMatrixDimension * kMatrixDimension>;

// Element (row, column), both counted from 1.
inline profile::Wide& MatrixElement(NormalMatrix& matrix, int row, int column) {
  return matrix[(row - 1) + kMatrixDimension * (column - 1)];
}
inline profile::Wide MatrixElement(const NormalMatrix& matrix, int row, int column) {
  return matrix[(row - 1) + kMatrixDimension * (column - 1)];
}

// Pivots smaller in magnitude than this are replaced by it (positive): the single-precision value
// nearest 1.0E-15, widened.
inline constexpr profile::Wide kSmallestPivot = static_cast<profile::Wide>(1.0E-15f);

// Per pivot k = 1 .. order: true when pivot k had to be replaced.
using ReplacedPivots = std::array<bool, kMatrixDimension + 1>;

// Replaces the leading order x order block by its inverse. Returns the number of pivots that were
// too small and had to be replaced (the matrix is singular, or a leading pivot vanished); the
// caller writes "Matrix Singular" once for each. For order <= 0 nothing is read or written; an
// order above 40 is treated as 40, so nothing past the storage is touched.
int InvertSymmetricMatrix(NormalMatrix& matrix, int order);
// The same, also marking which pivots were replaced (every other entry of replaced is cleared).
int InvertSymmetricMatrix(NormalMatrix& matrix, int order, ReplacedPivots& replaced);

}  // namespace refine
