#include "refine/least_squares_cycle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace refine {
namespace {

TEST(DampingFactor, RisesByAFifthPerCycleUpToFourFifths) {
  const float expected[] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 0.8f, 0.8f, 0.8f};
  for (int cycle = 1; cycle <= 7; ++cycle) EXPECT_EQ(DampingFactor(cycle), expected[cycle]) << cycle;
}

TEST(RenumberRefinedSlots, RefinedSlotsGetConsecutiveIndexes) {
  auto engine = std::make_unique<RefinementEngine>();
  engine->job.header.parameterCount = 8;
  const int flags[] = {0, 0, 0, 1, 1, 0, 1, 1, 1, 1};  // slot 9 lies beyond the parameter count
  for (int slot = 1; slot <= 9; ++slot) engine->flags[slot] = flags[slot];
  RenumberRefinedSlots(*engine);
  EXPECT_EQ(engine->refinedCount, 5);
  const int expected[] = {0, 0, 0, 1, 2, 0, 3, 4, 5};
  for (int slot = 1; slot <= 8; ++slot) EXPECT_EQ(engine->flags[slot], expected[slot]) << slot;
  EXPECT_EQ(engine->slotOfIndex[1], 3);
  EXPECT_EQ(engine->slotOfIndex[5], 8);
  // Kept flags number the same way again.
  RenumberRefinedSlots(*engine);
  for (int slot = 1; slot <= 8; ++slot) EXPECT_EQ(engine->flags[slot], expected[slot]) << slot;
}

TEST(GoodnessOfFit, DividesByTheDegreesOfFreedom) {
  bool noDegrees = true;
  EXPECT_EQ(GoodnessOfFit(90.0f, 100, 10, noDegrees), 1.0f);
  EXPECT_FALSE(noDegrees);
  EXPECT_EQ(GoodnessOfFit(90.0f, 90, 0, noDegrees), 1.0f);
  for (int refined : {9, 12}) {
    EXPECT_EQ(GoodnessOfFit(7.0f, 9, refined, noDegrees), 7.0f) << refined;
    EXPECT_TRUE(noDegrees);
  }
}

// One refined slot with a given undamped shift and inverse diagonal, the rest held.
struct SingleSlotCase {
  const char* what;
  int slot;
  float value;
  float undampedShift;
  float damping;
  double inverseDiagonal;
  float gof;
  float expectedValue;
  float expectedAppliedShift;
  bool expectedConverged;
};

class UpdateParametersTest : public ::testing::TestWithParam<SingleSlotCase> {};

TEST_P(UpdateParametersTest, AppliesTheDampedShift) {
  const SingleSlotCase& c = GetParam();
  auto engine = std::make_unique<RefinementEngine>();
  engine->job.header.parameterCount = 6;
  for (int slot = 1; slot <= 6; ++slot) engine->job.parameters[slot] = 7.0f;
  engine->job.parameters[c.slot] = c.value;
  engine->flags[c.slot] = 1;
  engine->refinedCount = 1;
  engine->shift[1] = c.undampedShift;
  engine->damping = c.damping;
  engine->gof = c.gof;
  MatrixElement(engine->normalMatrix, 1, 1) = c.inverseDiagonal;

  EXPECT_EQ(UpdateParameters(*engine), c.expectedConverged);
  EXPECT_EQ(engine->job.parameters[c.slot], c.expectedValue);
  EXPECT_EQ(engine->appliedShift[c.slot], c.expectedAppliedShift);
  EXPECT_FLOAT_EQ(engine->parameterEsd[c.slot], static_cast<float>(std::sqrt(c.inverseDiagonal * c.gof)));
  for (int slot = 1; slot <= 6; ++slot) {
    if (slot == c.slot) continue;
    EXPECT_EQ(engine->job.parameters[slot], 7.0f) << slot;
    EXPECT_EQ(engine->appliedShift[slot], 0.0f) << slot;
    EXPECT_EQ(engine->parameterEsd[slot], 0.0f) << slot;
  }
}

// Esd 2 throughout (inverse diagonal 4, GOF 1) unless stated: converged while |applied| <= 0.2.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateParametersTest,
    ::testing::Values(
        SingleSlotCase{"small shift converges", 5, 100.0f, 0.5f, 0.2f, 4.0, 1.0f, 100.1f, 0.1f, true},
        SingleSlotCase{"large shift does not", 5, 100.0f, 5.0f, 0.8f, 4.0, 1.0f, 104.0f, 4.0f, false},
        SingleSlotCase{"negative result halves", 5, 10.0f, -18.75f, 0.8f, 4.0, 1.0f, 5.0f, -15.0f, false},
        SingleSlotCase{"negative parameter keeps its sign", 5, -8.0f, 2.5f, 0.8f, 4.0, 1.0f, -4.0f, 2.0f,
                       false},
        SingleSlotCase{"negative zero is not negative", 5, 1.0f, -1.25f, 0.8f, 4.0, 1.0f, 0.0f, -1.0f, false},
        SingleSlotCase{"eta capped, shift recorded", 4, 1.2f, 0.375f, 0.8f, 4.0, 1.0f, 1.3f, 0.3f, false},
        SingleSlotCase{"cap only for eta", 3, 1.2f, 0.375f, 0.8f, 4.0, 1.0f, 1.5f, 0.3f, false},
        SingleSlotCase{"zero esd, zero shift converges", 5, 3.0f, 0.0f, 0.8f, 4.0, 0.0f, 3.0f, 0.0f, true},
        SingleSlotCase{"zero esd, any shift does not", 5, 3.0f, 1e-6f, 0.8f, 4.0, 0.0f, 3.0f + 0.8e-6f,
                       0.8e-6f, false}),
    [](const ::testing::TestParamInfo<SingleSlotCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(UpdateParameters, NegativeVarianceGivesAZeroEsd) {
  auto engine = std::make_unique<RefinementEngine>();
  engine->job.header.parameterCount = 4;
  engine->job.parameters[3] = 0.1f;
  engine->flags[3] = 1;
  engine->refinedCount = 1;
  engine->shift[1] = 0.0f;
  engine->damping = 0.2f;
  engine->gof = 2.0f;
  MatrixElement(engine->normalMatrix, 1, 1) = -1e12;
  EXPECT_TRUE(UpdateParameters(*engine));
  EXPECT_EQ(engine->parameterEsd[3], 0.0f);
}

TEST(ScaleToUnitDiagonal, GivesUnitDiagonalAndSymmetricMatrix) {
  auto engine = std::make_unique<RefinementEngine>();
  engine->refinedCount = 3;
  NormalMatrix& a = engine->normalMatrix;
  // Lower triangle as the sums leave it.
  MatrixElement(a, 1, 1) = 4.0;
  MatrixElement(a, 2, 1) = 1.0;
  MatrixElement(a, 3, 1) = -2.0;
  MatrixElement(a, 2, 2) = 9.0;
  MatrixElement(a, 3, 2) = 3.0;
  MatrixElement(a, 3, 3) = 16.0;
  ScaleToUnitDiagonal(*engine);
  EXPECT_EQ(engine->scale[1], 0.5);
  EXPECT_DOUBLE_EQ(engine->scale[2], 1.0 / 3.0);
  EXPECT_EQ(engine->scale[3], 0.25);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_DOUBLE_EQ(MatrixElement(a, i, i), 1.0);
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(MatrixElement(a, i, j), MatrixElement(a, j, i));
  }
  EXPECT_DOUBLE_EQ(MatrixElement(a, 1, 2), 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(MatrixElement(a, 1, 3), -0.25);
  EXPECT_DOUBLE_EQ(MatrixElement(a, 2, 3), 0.25);
}

TEST(ScaleToUnitDiagonal, AParameterWithoutEffectIsDecoupled) {
  auto engine = std::make_unique<RefinementEngine>();
  engine->refinedCount = 2;
  MatrixElement(engine->normalMatrix, 1, 1) = 4.0;
  MatrixElement(engine->normalMatrix, 2, 2) = 0.0;  // all derivatives zero
  ScaleToUnitDiagonal(*engine);
  EXPECT_EQ(engine->scale[2], 0.0);
  EXPECT_EQ(MatrixElement(engine->normalMatrix, 2, 2), 0.0);
  EXPECT_TRUE(std::isfinite(MatrixElement(engine->normalMatrix, 1, 2)));
}

// Scaling, inversion, unscaling and the shifts together solve the normal equations.
TEST(ComputeShifts, SolveTheNormalEquations) {
  auto engine = std::make_unique<RefinementEngine>();
  engine->refinedCount = 2;
  NormalMatrix& a = engine->normalMatrix;
  MatrixElement(a, 1, 1) = 4.0;
  MatrixElement(a, 2, 1) = 2.0;
  MatrixElement(a, 2, 2) = 3.0;
  engine->rightHandSide[1] = 10.0;
  engine->rightHandSide[2] = 2.0;
  ScaleToUnitDiagonal(*engine);
  EXPECT_EQ(InvertSymmetricMatrix(a, 2), 0);
  UnscaleInverse(*engine);
  ComputeShifts(*engine);
  // 4x + 2y = 10, 2x + 3y = 2: x = 26 / 8, y = -12 / 8.
  EXPECT_FLOAT_EQ(engine->shift[1], 3.25f);
  EXPECT_FLOAT_EQ(engine->shift[2], -1.5f);
  // The unscaled inverse is the inverse of the original matrix: ((3, -2), (-2, 4)) / 8.
  EXPECT_DOUBLE_EQ(MatrixElement(a, 1, 1), 3.0 / 8.0);
  EXPECT_DOUBLE_EQ(MatrixElement(a, 1, 2), -2.0 / 8.0);
  EXPECT_DOUBLE_EQ(MatrixElement(a, 2, 2), 4.0 / 8.0);
}

}  // namespace
}  // namespace refine
