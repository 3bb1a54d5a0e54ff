#include "refine/least_squares_cycle.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "profile/asymmetry_rules.h"
#include "profile/evaluate_profile.h"
#include "tests/refine/refine_test_support.h"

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

// An engine with six slots of value 7, one of them (slot, value) refined as index 1 with the given
// undamped shift and inverse diagonal.
std::unique_ptr<RefinementEngine> OneRefinedSlot(int slot, float value, float undampedShift, float damping,
                                                 float gof, double inverseDiagonal) {
  auto engine = std::make_unique<RefinementEngine>();
  engine->job.header.parameterCount = 6;
  for (int other = 1; other <= 6; ++other) engine->job.parameters[other] = 7.0f;
  engine->job.parameters[slot] = value;
  engine->flags[slot] = 1;
  engine->refinedCount = 1;
  engine->shift[1] = undampedShift;
  engine->damping = damping;
  engine->gof = gof;
  MatrixElement(engine->normalMatrix, 1, 1) = inverseDiagonal;
  return engine;
}

// A test name from a case's description: every character but letters and digits becomes '_'.
std::string NameOfCase(const char* what) {
  std::string name = what;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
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
  auto engine = OneRefinedSlot(c.slot, c.value, c.undampedShift, c.damping, c.gof, c.inverseDiagonal);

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
        SingleSlotCase{"esd of 1e38 still fits", 5, 10.0f, 1.25f, 0.8f, 1e76, 1.0f, 11.0f, 1.0f, true},
        SingleSlotCase{"zero esd, any shift does not", 5, 3.0f, 1e-6f, 0.8f, 4.0, 0.0f, 3.0f + 0.8e-6f,
                       0.8e-6f, false}),
    [](const ::testing::TestParamInfo<SingleSlotCase>& info) { return NameOfCase(info.param.what); });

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

// Equal, or both NaN.
bool SameReal(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// One refined slot (damping 0.8, GOF 1) whose applied shift, new value or esd is not finite. The
// update rule holds all the same: the value is halved where the new one is negative and capped
// where it is eta; only a new value that no file can hold (NaN, +infinity) leaves the old one. The
// applied shift and esd are recorded as computed.
struct NonFiniteCase {
  const char* what;
  int slot;
  float value;
  float undampedShift;
  double inverseDiagonal;
  float expectedValue;
  float expectedAppliedShift;
  float expectedEsd;
  bool expectedKept;
};

class NonFiniteUpdateTest : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteUpdateTest, FollowsTheRuleAndFlagsTheSlot) {
  const NonFiniteCase& c = GetParam();
  auto engine = OneRefinedSlot(c.slot, c.value, c.undampedShift, 0.8f, 1.0f, c.inverseDiagonal);

  EXPECT_FALSE(UpdateParameters(*engine));
  EXPECT_EQ(engine->job.parameters[c.slot], c.expectedValue);
  EXPECT_PRED2(SameReal, engine->appliedShift[c.slot], c.expectedAppliedShift);
  EXPECT_PRED2(SameReal, engine->parameterEsd[c.slot], c.expectedEsd);
  EXPECT_EQ(engine->nonFiniteSlotCount, 1);
  EXPECT_EQ(engine->keptValueCount, c.expectedKept ? 1 : 0);
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, NonFiniteUpdateTest,
    ::testing::Values(
        NonFiniteCase{"shift of minus infinity halves", 5, 10.0f, -kInfinity, 4.0, 5.0f, -kInfinity, 2.0f,
                      false},
        NonFiniteCase{"shift of plus infinity keeps the value", 5, 10.0f, kInfinity, 4.0, 10.0f, kInfinity,
                      2.0f, true},
        NonFiniteCase{"NaN shift keeps the value", 5, 10.0f, kNaN, 4.0, 10.0f, kNaN, 2.0f, true},
        NonFiniteCase{"eta capped despite an infinite shift", 4, 1.0f, kInfinity, 4.0, 1.3f, kInfinity, 2.0f,
                      false},
        NonFiniteCase{"overflowing new value keeps the old", 5, 3.0e38f, 3.0e38f, 4.0, 3.0e38f,
                      3.0e38f * 0.8f, 2.0f, true},
        NonFiniteCase{"infinite variance", 5, 10.0f, 1.25f, std::numeric_limits<double>::infinity(), 11.0f,
                      1.0f, kInfinity, false},
        NonFiniteCase{"NaN variance", 5, 10.0f, 1.25f, std::numeric_limits<double>::quiet_NaN(), 11.0f, 1.0f,
                      kNaN, false},
        // Finite in 64 bits, but its square root exceeds the largest 32-bit real.
        NonFiniteCase{"esd beyond the 32 bit range", 5, 10.0f, 1.25f, 1e80, 11.0f, 1.0f, kInfinity, false}),
    [](const ::testing::TestParamInfo<NonFiniteCase>& info) { return NameOfCase(info.param.what); });

// The counts are per cycle, over every slot; finite slots beside them are updated as usual.
TEST(UpdateParameters, CountsTheNonFiniteSlotsOfTheCycle) {
  auto engine = std::make_unique<RefinementEngine>();
  engine->job.header.parameterCount = 6;
  for (int slot = 1; slot <= 6; ++slot) {
    engine->job.parameters[slot] = 10.0f;
    engine->flags[slot] = slot;
    MatrixElement(engine->normalMatrix, slot, slot) = 4.0;
    engine->shift[slot] = 0.0f;
  }
  engine->refinedCount = 6;
  engine->damping = 0.8f;
  engine->gof = 1.0f;
  engine->nonFiniteSlotCount = 9;  // from an earlier cycle
  engine->keptValueCount = 9;
  engine->shift[2] = kInfinity;
  engine->shift[3] = -kInfinity;
  MatrixElement(engine->normalMatrix, 5, 5) = std::numeric_limits<double>::infinity();
  engine->shift[6] = kNaN;
  engine->job.parameters[kEtaSlot] = 1.0f;
  EXPECT_FALSE(UpdateParameters(*engine));
  EXPECT_EQ(engine->nonFiniteSlotCount, 4);
  EXPECT_EQ(engine->keptValueCount, 2);
  const float expected[] = {0.0f, 10.0f, 10.0f, 5.0f, 1.0f, 10.0f, 10.0f};
  for (int slot = 1; slot <= 6; ++slot) EXPECT_EQ(engine->job.parameters[slot], expected[slot]) << slot;
  for (int slot : {1, 4}) EXPECT_EQ(engine->parameterEsd[slot], 2.0f) << slot;

  for (int slot = 2; slot <= 6; ++slot) engine->shift[slot] = 0.0f;
  MatrixElement(engine->normalMatrix, 5, 5) = 4.0;
  EXPECT_TRUE(UpdateParameters(*engine));
  EXPECT_EQ(engine->nonFiniteSlotCount, 0);
  EXPECT_EQ(engine->keptValueCount, 0);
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

namespace refine {
namespace {

// Solves a x = b by Gaussian elimination with partial pivoting (an algorithm of its own, unlike
// the engine's pivot-free Gauss-Jordan on scaled equations); a is n x n, row-major.
std::vector<double> SolveByElimination(std::vector<double> a, std::vector<double> b, int n) {
  for (int k = 0; k < n; ++k) {
    int pivotRow = k;
    for (int i = k + 1; i < n; ++i) {
      if (std::fabs(a[i * n + k]) > std::fabs(a[pivotRow * n + k])) pivotRow = i;
    }
    for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[pivotRow * n + j]);
    std::swap(b[k], b[pivotRow]);
    for (int i = k + 1; i < n; ++i) {
      const double factor = a[i * n + k] / a[k * n + k];
      for (int j = k; j < n; ++j) a[i * n + j] -= factor * a[k * n + j];
      b[i] -= factor * b[k];
    }
  }
  std::vector<double> x(n);
  for (int i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int j = i + 1; j < n; ++j) sum -= a[i * n + j] * x[j];
    x[i] = sum / a[i * n + i];
  }
  return x;
}

// Number of significant digits in which two values agree.
double AgreeingDigits(double value, double reference) {
  if (value == reference) return 17.0;
  return -std::log10(std::fabs(value - reference) / std::fabs(reference));
}

// An engine holding the job as it reads it from the job file, with its profile settings.
std::unique_ptr<RefinementEngine> EngineWithJob(const JobDescription& job) {
  refine_test::StringSink sink;
  WriteJobRecords(sink, job);
  std::string text;
  for (const std::string& record : sink.records) text += record + "\n";
  refine_test::StringSource source(text);
  auto engine = std::make_unique<RefinementEngine>();
  ReadJobFile(source, engine->job);
  engine->settings = ProfileSettingsOf(engine->job.header);
  return engine;
}

// One cycle's shifts and variances against a direct double-precision least-squares solution of
// the same weighted problem, for a job with held and refined slots mixed.
TEST(LeastSquaresCycle, ShiftsAndVariancesAgreeWithADirectSolution) {
  refine_test::SyntheticModel model;
  model.peaks = {{4000.0f, 20.6f}, {2500.0f, 20.95f}, {3000.0f, 21.5f}};
  auto job = refine_test::MakeSyntheticJob(model, 23, true);
  for (int k = 1; k <= 3; ++k) job->parameters[2 * k + 4] += 0.006f;
  job->parameters[3] = 0.085f;
  auto engine = EngineWithJob(*job);
  const JobHeader& h = engine->job.header;
  for (int slot = 1; slot <= h.parameterCount; ++slot) engine->flags[slot] = slot == 2 || slot == 7 ? 0 : 1;
  RenumberRefinedSlots(*engine);
  const int n = engine->refinedCount;
  ASSERT_EQ(n, 8);

  // The direct solution, from the same derivatives.
  std::vector<double> a(n * n, 0.0), b(n, 0.0);
  double q = 0.0;
  auto rules = std::make_unique<profile::AsymmetryRules>();
  profile::DerivativeVector d{};
  for (int i = 1; i <= h.fitPointCount; ++i) {
    const float t = PointTwoTheta(h.firstTwoThetaDeg, h.twoThetaStepDeg, i);
    // Residual and weight are 32-bit values of the problem itself; all the algebra below is 64-bit.
    const float residual = engine->job.observed[i] -
                           profile::EvaluateProfile(engine->job.parameters, t, d, engine->settings, *rules);
    const float w = 1.0f / (engine->job.esd[i] * engine->job.esd[i]);
    q += static_cast<double>(residual) * residual * w;
    for (int m = 0; m < n; ++m) {
      const double dm = d[engine->slotOfIndex[m + 1]];
      b[m] += dm * residual * w;
      for (int k = 0; k < n; ++k) a[m * n + k] += dm * d[engine->slotOfIndex[k + 1]] * w;
    }
  }
  const std::vector<double> shift = SolveByElimination(a, b, n);
  const double gof = q / (h.fitPointCount - n);

  AccumulateNormalEquations(*engine);
  bool noDegrees = true;
  engine->gof = GoodnessOfFit(engine->weightedSumOfSquares, h.fitPointCount, n, noDegrees);
  ScaleToUnitDiagonal(*engine);
  ASSERT_EQ(InvertSymmetricMatrix(engine->normalMatrix, n), 0);
  UnscaleInverse(*engine);
  ComputeShifts(*engine);

  EXPECT_GT(AgreeingDigits(engine->gof, gof), 5.0);
  for (int m = 1; m <= n; ++m) {
    EXPECT_GT(AgreeingDigits(engine->shift[m], shift[m - 1]), 6.0)
        << "index " << m << ": " << engine->shift[m] << " against " << shift[m - 1];
    std::vector<double> unit(n, 0.0);
    unit[m - 1] = 1.0;
    const double variance = SolveByElimination(a, unit, n)[m - 1];
    EXPECT_GT(AgreeingDigits(MatrixElement(engine->normalMatrix, m, m), variance), 9.0) << "index " << m;
  }
}

struct PointOrderCase {
  const char* name;
  int peakCount;
  bool asymmetry;
  int pointCount;
  bool twoPeaksAtOnePosition;
  int heldSlot;  // 0: every slot refined
};

// The sums one point after another in point order, each term formed in 64 bits as d_k d_m w and
// d_m r w, with the profile of each point evaluated alone.
void PointByPointSums(const RefinementEngine& engine, NormalMatrix& matrix, IndexWides& rightHandSide) {
  auto rules = std::make_unique<profile::AsymmetryRules>();
  profile::DerivativeVector d{};
  const JobHeader& h = engine.job.header;
  for (int i = 1; i <= h.fitPointCount; ++i) {
    const float t = PointTwoTheta(h.firstTwoThetaDeg, h.twoThetaStepDeg, i);
    const float r = engine.job.observed[i] -
                    profile::EvaluateProfile(engine.job.parameters, t, d, engine.settings, *rules);
    const float w = 1.0f / (engine.job.esd[i] * engine.job.esd[i]);
    for (int m = 1; m <= engine.refinedCount; ++m) {
      const double dm = d[engine.slotOfIndex[m]];
      rightHandSide[m] += dm * r * w;
      for (int k = m; k <= engine.refinedCount; ++k) {
        MatrixElement(matrix, k, m) += static_cast<double>(d[engine.slotOfIndex[k]]) * dm * w;
      }
    }
  }
}

class PointOrderTest : public testing::TestWithParam<PointOrderCase> {};

// Every element of the normal equations is the point-by-point sum bit for bit, whatever the
// refined count (row groups partly used, up to 40 parameters) and the point count (the last block
// and step partly filled).
TEST_P(PointOrderTest, NormalEquationsEqualThePointByPointSumsBitForBit) {
  const PointOrderCase& c = GetParam();
  refine_test::SyntheticModel model;
  model.asymmetry = c.asymmetry;
  model.pointCount = c.pointCount;
  const float spanDeg = static_cast<float>(c.pointCount - 1) * model.twoThetaStepDeg;
  for (int k = 0; k < c.peakCount; ++k) {
    const float positionDeg = model.firstTwoThetaDeg + spanDeg * (static_cast<float>(k) + 0.5f) / c.peakCount;
    model.peaks.push_back({3000.0f + 500.0f * static_cast<float>(k % 3), positionDeg});
  }
  auto job = refine_test::MakeSyntheticJob(model, 7, false);
  for (int k = 1; k <= c.peakCount; ++k) job->parameters[2 * k + 4] += 0.004f;  // off the truth
  if (c.twoPeaksAtOnePosition) job->parameters[8] = job->parameters[6];
  auto engine = EngineWithJob(*job);
  for (int slot = 1; slot <= engine->job.header.parameterCount; ++slot)
    engine->flags[slot] = slot != c.heldSlot;
  RenumberRefinedSlots(*engine);
  const int n = engine->refinedCount;

  auto expected = std::make_unique<NormalMatrix>();
  expected->fill(0.0);
  IndexWides expectedRightHandSide{};
  PointByPointSums(*engine, *expected, expectedRightHandSide);
  AccumulateNormalEquations(*engine);

  int differing = 0;
  for (int m = 1; m <= n; ++m) {
    differing += std::bit_cast<std::uint64_t>(engine->rightHandSide[m]) !=
                 std::bit_cast<std::uint64_t>(expectedRightHandSide[m]);
    for (int k = m; k <= n; ++k) {
      differing += std::bit_cast<std::uint64_t>(MatrixElement(engine->normalMatrix, k, m)) !=
                   std::bit_cast<std::uint64_t>(MatrixElement(*expected, k, m));
    }
  }
  EXPECT_EQ(differing, 0) << "of " << n * (n + 1) / 2 + n << " sums";
}

INSTANTIATE_TEST_SUITE_P(Jobs, PointOrderTest,
                         testing::Values(PointOrderCase{"OnePeakFivePoints", 1, false, 5, false, 0},
                                         PointOrderCase{"ThreePeaksOneHeld", 3, false, 23, false, 7},
                                         PointOrderCase{"TwoPeaksAtOnePosition", 2, false, 300, true, 0},
                                         PointOrderCase{"EighteenPeaks", 18, false, 999, false, 0},
                                         PointOrderCase{"SeventeenAsymmetricPeaks", 17, true, 61, false, 0}),
                         [](const testing::TestParamInfo<PointOrderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace refine
