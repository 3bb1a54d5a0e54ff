/*
 * Pins down the in-place inversion of the leading block of a symmetric matrix, with 1-based
 * element access and a return value that counts the pivots replaced by kSmallestPivot. Small
 * matrices with known inverses fix the values and the signs, and others fix the contract: the
 * upper triangle is the input, both triangles are the output, and storage beyond the block stays
 * as it was. A plain scalar elimination in the same file then serves as the reference, which the
 * tested function must equal in every bit, so a change to its order of operations or rounding
 * shows up here.
 */
#include "refine/invert_symmetric_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace refine {
namespace {

// Takes a full row-by-row list of order * order values but stores the ones on and above the
// diagonal; the rest of the matrix stays zero. The list must therefore still hold the lower values
// as placeholders.
NormalMatrix FromUpperTriangle(int order, std::initializer_list<double> rowMajor) {
  NormalMatrix matrix{};
  auto value = rowMajor.begin();
  for (int i = 1; i <= order; ++i) {
    // The iterator advances for skipped lower elements too, which keeps it in step with the row:
    // for order 2 the third value belongs to (2, 1) and is dropped, the fourth goes to (2, 2).
    for (int j = 1; j <= order; ++j, ++value) {
      if (i <= j) MatrixElement(matrix, i, j) = *value;
    }
  }
  return matrix;
}

TEST(InvertSymmetricMatrix, OneByOne) {
  NormalMatrix matrix{};
  MatrixElement(matrix, 1, 1) = 4.0;
  EXPECT_EQ(InvertSymmetricMatrix(matrix, 1), 0);
  EXPECT_EQ(MatrixElement(matrix, 1, 1), 0.25);
}

TEST(InvertSymmetricMatrix, IdentityOfEveryOrderComesBackUnchanged) {
  for (int order = 1; order <= kMatrixDimension; ++order) {
    NormalMatrix matrix{};
    for (int i = 1; i <= order; ++i) MatrixElement(matrix, i, i) = 1.0;
    const NormalMatrix identity = matrix;
    EXPECT_EQ(InvertSymmetricMatrix(matrix, order), 0) << "order " << order;
    EXPECT_EQ(matrix, identity) << "order " << order;
  }
}

// The determinant is 1 - 0.25 = 0.75, so the diagonal becomes 1 / 0.75 = 4/3 and the off-diagonal
// elements -0.5 / 0.75 = -2/3. The (2, 1) element was zero on entry, so its check shows that the
// result is mirrored.
TEST(InvertSymmetricMatrix, TwoByTwoWithUnitDiagonal) {
  NormalMatrix matrix = FromUpperTriangle(2, {1.0, 0.5, 0.5, 1.0});
  EXPECT_EQ(InvertSymmetricMatrix(matrix, 2), 0);
  EXPECT_DOUBLE_EQ(MatrixElement(matrix, 1, 1), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(MatrixElement(matrix, 1, 2), -2.0 / 3.0);
  EXPECT_DOUBLE_EQ(MatrixElement(matrix, 2, 1), -2.0 / 3.0);
  EXPECT_DOUBLE_EQ(MatrixElement(matrix, 2, 2), 4.0 / 3.0);
}

TEST(InvertSymmetricMatrix, ZeroFirstPivotIsReplacedOnce) {
  NormalMatrix matrix = FromUpperTriangle(2, {0.0, 1.0, 1.0, 0.0});
  // After the first pivot p is put in, the second one is about 0 - 1/p, large and negative, so it
  // stands and the count stays at 1.
  EXPECT_EQ(InvertSymmetricMatrix(matrix, 2), 1);
  // The exact answer is ((0, 1), (1, -p)) with p the replacement pivot; the large intermediate
  // 1/p leaves rounding of about its ulp (0.125) in the (1, 1) element.
  EXPECT_NEAR(MatrixElement(matrix, 1, 1), 0.0, 0.25);
  EXPECT_NEAR(MatrixElement(matrix, 1, 2), 1.0, 1e-12);
  EXPECT_NEAR(MatrixElement(matrix, 2, 1), 1.0, 1e-12);
  EXPECT_NEAR(MatrixElement(matrix, 2, 2), -kSmallestPivot, 1e-12 * kSmallestPivot);
}

// The first pivot is 1 and leaves 1 - 1 = 0 for the second, which becomes p. With q = 1/p the
// result is ((q + 1, -q), (-q, q)); the 1 is lost within the relative tolerance of 1e-9, and the
// signs are checked separately.
TEST(InvertSymmetricMatrix, ZeroSecondPivotGivesElementsOfTheReplacementsReciprocal) {
  NormalMatrix matrix = FromUpperTriangle(2, {1.0, 1.0, 1.0, 1.0});
  EXPECT_EQ(InvertSymmetricMatrix(matrix, 2), 1);
  const double expected = 1.0 / kSmallestPivot;
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 2; ++j) {
      EXPECT_NEAR(std::fabs(MatrixElement(matrix, i, j)) / expected, 1.0, 1e-9) << i << "," << j;
    }
  }
  EXPECT_GT(MatrixElement(matrix, 1, 1), 0.0);
  EXPECT_LT(MatrixElement(matrix, 1, 2), 0.0);
}

// Which pivots were replaced: the first of ((0, 1), (1, 0)), the second of ((1, 1), (1, 1)), the
// second and third of a 4 x 4 whose middle rows and columns are zero; none of the identity.
TEST(InvertSymmetricMatrix, MarksTheReplacedPivots) {
  struct Case {
    int order;
    std::vector<double> rowMajor;
    std::vector<int> replaced;
  };
  const Case cases[] = {
      {2, {0.0, 1.0, 1.0, 0.0}, {1}},
      {2, {1.0, 1.0, 1.0, 1.0}, {2}},
      {4, {1.0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0.5, 0, 0, 1.0}, {2, 3}},
      {3, {1.0, 0, 0, 0, 1.0, 0, 0, 0, 1.0}, {}},
  };
  for (const Case& c : cases) {
    NormalMatrix matrix{};
    for (int i = 1; i <= c.order; ++i) {
      for (int j = i; j <= c.order; ++j) {
        MatrixElement(matrix, i, j) = c.rowMajor[static_cast<std::size_t>((i - 1) * c.order + (j - 1))];
      }
    }
    ReplacedPivots replaced{};
    // Starting from all true shows that the function clears the marks of pivots it did not
    // replace; a caller need not reset the array.
    replaced.fill(true);
    EXPECT_EQ(InvertSymmetricMatrix(matrix, c.order, replaced), static_cast<int>(c.replaced.size()));
    std::vector<int> marked;
    // Index 0 belongs to no pivot, since these count from 1, yet it is scanned as well: a mark
    // left there would appear in the list and fail the comparison.
    for (int k = 0; k <= kMatrixDimension; ++k) {
      if (replaced[k]) marked.push_back(k);
    }
    EXPECT_EQ(marked, c.replaced) << "order " << c.order;
  }
}

TEST(InvertSymmetricMatrix, NegativeTinyPivotIsReplacedByThePositiveValue) {
  // The pivot is taken as 1 - (1 - a): -3e-16 gives a pivot of -2^-52 (a smaller magnitude would
  // give +0.0, which says nothing of the sign); replaced by +1e-15, the inverse of the 1 x 1
  // matrix is +1e15.
  NormalMatrix matrix{};
  MatrixElement(matrix, 1, 1) = -3e-16;
  EXPECT_EQ(InvertSymmetricMatrix(matrix, 1), 1);
  EXPECT_DOUBLE_EQ(MatrixElement(matrix, 1, 1), 1.0 / kSmallestPivot);
}

// Three copies share an upper triangle and differ below it: the true mirror, large numbers such as
// 1999923 at (2, 1), and NaN. Equal results mean that the lower triangle is never used as input
// and is fully overwritten; a single surviving NaN would fail, as NaN compares unequal even to
// itself.
TEST(InvertSymmetricMatrix, LowerTriangleIsIgnored) {
  const NormalMatrix upperOnly = FromUpperTriangle(3, {2.0, 0.3, -0.1,  //
                                                       0.0, 1.5, 0.2,   //
                                                       0.0, 0.0, 1.0});
  NormalMatrix symmetric = upperOnly;
  NormalMatrix garbage = upperOnly;
  NormalMatrix nans = upperOnly;
  for (int j = 1; j <= 3; ++j) {
    for (int i = j + 1; i <= 3; ++i) {
      MatrixElement(symmetric, i, j) = MatrixElement(upperOnly, j, i);
      MatrixElement(garbage, i, j) = 1e6 * i - 77.0 * j;
      MatrixElement(nans, i, j) = std::numeric_limits<double>::quiet_NaN();
    }
  }
  InvertSymmetricMatrix(symmetric, 3);
  InvertSymmetricMatrix(garbage, 3);
  InvertSymmetricMatrix(nans, 3);
  EXPECT_EQ(garbage, symmetric);
  EXPECT_EQ(nans, symmetric);
}

TEST(InvertSymmetricMatrix, OrderZeroOrNegativeLeavesTheArrayUntouched) {
  NormalMatrix matrix{};
  // No element is zero or equal to another, so clearing, negating or moving any of them would be
  // noticed.
  for (std::size_t k = 0; k < matrix.size(); ++k) matrix[k] = static_cast<double>(k) - 3.5;
  const NormalMatrix before = matrix;
  for (int order : {0, -1, -40}) {
    EXPECT_EQ(InvertSymmetricMatrix(matrix, order), 0);
    EXPECT_EQ(matrix, before) << "order " << order;
  }
}

TEST(InvertSymmetricMatrix, ElementsOutsideTheBlockAreUntouched) {
  NormalMatrix matrix{};
  // The fill also leaves 9.0 at (2, 1), inside the block, where it is ignored as input and
  // replaced by the mirrored result. The loops below therefore check just the elements with a row
  // or column above 2.
  matrix.fill(9.0);
  MatrixElement(matrix, 1, 1) = 2.0;
  MatrixElement(matrix, 1, 2) = 0.5;
  MatrixElement(matrix, 2, 2) = 2.0;
  InvertSymmetricMatrix(matrix, 2);
  for (int j = 1; j <= kMatrixDimension; ++j) {
    for (int i = 1; i <= kMatrixDimension; ++i) {
      if (i > 2 || j > 2) {
        ASSERT_EQ(MatrixElement(matrix, i, j), 9.0) << i << "," << j;
      }
    }
  }
}

// A random well-conditioned symmetric matrix (diagonally dominant) times its inverse is the identity, and the
// inverse is exactly symmetric.
TEST(InvertSymmetricMatrix, RandomWellConditionedMatrixTimesInverseIsIdentity) {
  std::mt19937 generator(20261220);
  // A row has at most kMatrixDimension - 1 off-diagonal elements, whose magnitudes sum to less
  // than 0.9, while its diagonal is at least 1.0. This dominance keeps the pivots far from zero,
  // which the expected count of 0 relies on.
  std::uniform_real_distribution<double> offDiagonal(-0.9 / kMatrixDimension, 0.9 / kMatrixDimension);
  std::uniform_real_distribution<double> diagonal(1.0, 3.0);
  for (int order : {3, 17, kMatrixDimension}) {
    NormalMatrix original{};
    for (int j = 1; j <= order; ++j) {
      for (int i = 1; i < j; ++i) {
        const double value = offDiagonal(generator);
        MatrixElement(original, i, j) = value;
        MatrixElement(original, j, i) = value;
      }
      MatrixElement(original, j, j) = diagonal(generator);
    }
    NormalMatrix inverse = original;
    EXPECT_EQ(InvertSymmetricMatrix(inverse, order), 0);
    for (int i = 1; i <= order; ++i) {
      for (int j = 1; j <= order; ++j) {
        // Exact equality is intended: the two triangles must hold the same value, not two
        // separately rounded ones.
        ASSERT_EQ(MatrixElement(inverse, i, j), MatrixElement(inverse, j, i));
        double product = 0.0;
        for (int k = 1; k <= order; ++k)
          product += MatrixElement(original, i, k) * MatrixElement(inverse, k, j);
        ASSERT_NEAR(product, i == j ? 1.0 : 0.0, 1e-13) << "order " << order << " at " << i << "," << j;
      }
    }
  }
}

// The elimination written element by element as the method states it: every write of a step goes
// to the element and its mirror at once.
int ElementByElementInverse(NormalMatrix& w, int order) {
  // The work matrix starts as I - A. For the 1 x 1 matrix 4 this gives -3, the pivot is 1 - (-3) =
  // 4, and the result is 0.25.
  for (int j = 1; j <= order; ++j) {
    for (int i = 1; i <= j; ++i) MatrixElement(w, j, i) = MatrixElement(w, i, j) = -MatrixElement(w, i, j);
    MatrixElement(w, j, j) += 1.0;
  }
  int replacedCount = 0;
  std::vector<double> rowK(order + 1);
  for (int k = 1; k <= order; ++k) {
    // A diagonal element not yet eliminated holds 1 minus its pivot. For ((1, 0.5), (0.5, 1)) the
    // first step leaves 0.25 at (2, 2), so the second pivot is 0.75.
    double pivot = 1.0 - MatrixElement(w, k, k);
    if (std::fabs(pivot) < kSmallestPivot) {
      pivot = kSmallestPivot;
      ++replacedCount;
    }
    MatrixElement(w, k, k) = 1.0 / pivot;
    for (int j = 1; j <= order; ++j) {
      // The old row is saved before it is scaled, because the update below multiplies one scaled
      // factor by one unscaled factor. Reading both from the matrix would apply 1/pivot twice.
      rowK[j] = MatrixElement(w, k, j);
      if (j != k)
        MatrixElement(w, k, j) = MatrixElement(w, j, k) = MatrixElement(w, j, k) * MatrixElement(w, k, k);
    }
    for (int j = 1; j <= order; ++j) {
      for (int i = 1; i <= j; ++i) {
        // Row and column k already have their values for this step; updating them again would
        // spoil them.
        if (i == k || j == k) continue;
        MatrixElement(w, j, i) = MatrixElement(w, i, j) =
            MatrixElement(w, i, k) * rowK[j] + MatrixElement(w, i, j);
      }
    }
  }
  return replacedCount;
}

// The inverse is that of the element-by-element elimination bit for bit, for orders that fill the
// four-row vectors or leave a rest, and for a singular matrix (two equal rows) as well.
TEST(InvertSymmetricMatrix, EqualsTheElementByElementEliminationBitForBit) {
  std::mt19937 generator(4711);
  std::uniform_real_distribution<double> element(-1.0, 1.0);
  for (int order : {1, 2, 5, 8, 23, 39, kMatrixDimension}) {
    for (bool singular : {false, true}) {
      NormalMatrix matrix{};
      for (int j = 1; j <= order; ++j) {
        // Off-diagonal magnitudes are at most 1/order, so those of a row sum to less than the unit
        // diagonal and the regular case is well conditioned.
        for (int i = 1; i <= j; ++i) MatrixElement(matrix, i, j) = i == j ? 1.0 : element(generator) / order;
      }
      // Row 2 becomes a copy of row 1 within the upper triangle. With a unit diagonal the second
      // pivot is exactly 1 - 1 * 1 = 0, so a replacement is certain. Order 1 has no second row and
      // simply repeats the regular case.
      if (singular && order >= 2) {
        for (int j = 3; j <= order; ++j) MatrixElement(matrix, 2, j) = MatrixElement(matrix, 1, j);
        MatrixElement(matrix, 1, 2) = MatrixElement(matrix, 1, 1);
        MatrixElement(matrix, 2, 2) = MatrixElement(matrix, 1, 1);
      }
      NormalMatrix expected = matrix;
      const int expectedReplaced = ElementByElementInverse(expected, order);
      if (singular && order >= 2) {
        EXPECT_GE(expectedReplaced, 1) << "order " << order;
      }
      EXPECT_EQ(InvertSymmetricMatrix(matrix, order), expectedReplaced) << "order " << order;
      // Comparing bytes is stricter than comparing values: it tells -0.0 from +0.0 and also covers
      // the storage outside the block.
      EXPECT_EQ(std::memcmp(matrix.data(), expected.data(), sizeof matrix), 0)
          << "order " << order << (singular ? ", singular" : "");
    }
  }
}

}  // namespace
}  // namespace refine
