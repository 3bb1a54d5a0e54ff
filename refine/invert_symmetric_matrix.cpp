#include "refine/invert_symmetric_matrix.h"

#include <cmath>

namespace refine {
namespace {

using profile::Wide;

// W = I - A, built from the upper triangle of A and mirrored into the lower one.
void FormIdentityMinusMatrix(NormalMatrix& w, int order) {
  for (int j = 1; j <= order; ++j) {
    for (int i = 1; i <= j; ++i) {
      const Wide negated = -MatrixElement(w, i, j);
      MatrixElement(w, i, j) = negated;
      MatrixElement(w, j, i) = negated;
    }
    MatrixElement(w, j, j) += 1.0;
  }
}

// One Gauss-Jordan step on pivot k; returns true when the pivot had to be replaced.
bool EliminatePivot(NormalMatrix& w, int order, int k, std::array<Wide, kMatrixDimension + 1>& rowK) {
  Wide pivot = 1.0 - MatrixElement(w, k, k);
  const bool replaced = std::fabs(pivot) < kSmallestPivot;
  if (replaced) pivot = kSmallestPivot;
  MatrixElement(w, k, k) = 1.0 / pivot;
  const Wide reciprocal = MatrixElement(w, k, k);

  for (int j = 1; j <= order; ++j) {
    rowK[j] = MatrixElement(w, k, j);
    if (j != k) {
      const Wide scaled = MatrixElement(w, j, k) * reciprocal;
      MatrixElement(w, j, k) = scaled;
      MatrixElement(w, k, j) = scaled;
    }
  }
  for (int j = 1; j <= order; ++j) {
    if (j == k) continue;
    for (int i = 1; i <= j; ++i) {
      if (i == k) continue;
      const Wide updated = MatrixElement(w, i, k) * rowK[j] + MatrixElement(w, i, j);
      MatrixElement(w, i, j) = updated;
      MatrixElement(w, j, i) = updated;
    }
  }
  return replaced;
}

}  // namespace

int InvertSymmetricMatrix(NormalMatrix& matrix, int order) {
  ReplacedPivots replaced{};
  return InvertSymmetricMatrix(matrix, order, replaced);
}

int InvertSymmetricMatrix(NormalMatrix& matrix, int order, ReplacedPivots& replaced) {
  replaced.fill(false);
  if (order <= 0) return 0;
  if (order > kMatrixDimension) order = kMatrixDimension;  // never reach past the storage
  std::array<Wide, kMatrixDimension + 1> rowK{};           // row k from before its elimination step
  FormIdentityMinusMatrix(matrix, order);
  int replacedCount = 0;
  for (int k = 1; k <= order; ++k) {
    replaced[k] = EliminatePivot(matrix, order, k, rowK);
    if (replaced[k]) ++replacedCount;
  }
  return replacedCount;
}

}  // namespace refine
