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

using IndexWides = std::array<Wide, kMatrixDimension + 1>;

// Four 64-bit reals of a column, one vector register (+ and * act on each element alone).
typedef Wide FourWides __attribute__((vector_size(4 * sizeof(Wide))));
constexpr int kFour = 4;

// W(i, j) = column(i) x rowK(j) + W(i, j) for i = 1 .. j, four rows at a time: each element takes
// the same product and sum as alone.
[[gnu::always_inline]] inline void UpdateColumn(NormalMatrix& w, const IndexWides& column, Wide rowKj,
                                                int j) {
  Wide* target = &MatrixElement(w, 1, j);
  const Wide* factor = &column[1];
  int i = 0;
  for (; i + kFour <= j; i += kFour) {
    FourWides sum;
    FourWides scaled;
    __builtin_memcpy(&sum, target + i, sizeof sum);
    __builtin_memcpy(&scaled, factor + i, sizeof scaled);
    sum = scaled * rowKj + sum;
    __builtin_memcpy(target + i, &sum, sizeof sum);
  }
  for (; i < j; ++i) target[i] = factor[i] * rowKj + target[i];
}

// One Gauss-Jordan step on pivot k on the upper triangle; returns true when the pivot had to be
// replaced. Every write of the step goes to an element and its mirror alike, so the lower triangle
// is a copy of the upper one throughout: row k and column k are read from the upper triangle
// (W(k, j) = W(j, k)), and the lower triangle is filled once after the last step.
__attribute__((target_clones("avx2", "default"))) bool EliminatePivot(NormalMatrix& w, int order, int k,
                                                                      IndexWides& rowK, IndexWides& columnK) {
  const auto upper = [&w, k](int j) -> Wide& {
    return j <= k ? MatrixElement(w, j, k) : MatrixElement(w, k, j);
  };
  Wide pivot = 1.0 - MatrixElement(w, k, k);
  const bool replaced = std::fabs(pivot) < kSmallestPivot;
  if (replaced) pivot = kSmallestPivot;
  MatrixElement(w, k, k) = 1.0 / pivot;
  const Wide reciprocal = MatrixElement(w, k, k);

  for (int j = 1; j <= order; ++j) {
    rowK[j] = upper(j);
    if (j != k) upper(j) = rowK[j] * reciprocal;
    columnK[j] = upper(j);
  }
  for (int j = 1; j <= order; ++j) {
    if (j == k) continue;
    // Rows 1 .. j other than k: row k keeps its scaled value.
    const Wide keptRowK = j > k ? MatrixElement(w, k, j) : 0.0;
    UpdateColumn(w, columnK, rowK[j], j);
    if (j > k) MatrixElement(w, k, j) = keptRowK;
  }
  return replaced;
}

void MirrorUpperTriangle(NormalMatrix& w, int order) {
  for (int j = 1; j <= order; ++j) {
    for (int i = 1; i < j; ++i) MatrixElement(w, j, i) = MatrixElement(w, i, j);
  }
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
  IndexWides rowK{};                                       // row k from before its elimination step
  IndexWides columnK{};                                    // column k after it
  FormIdentityMinusMatrix(matrix, order);
  int replacedCount = 0;
  for (int k = 1; k <= order; ++k) {
    replaced[k] = EliminatePivot(matrix, order, k, rowK, columnK);
    if (replaced[k]) ++replacedCount;
  }
  MirrorUpperTriangle(matrix, order);
  return replacedCount;
}

}  // namespace refine
