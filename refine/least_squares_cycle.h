// The steps of one damped least-squares cycle over the engine's storage, apart from the file and
// console work of the run: renumbering the refined slots, the normal equations (64-bit sums over
// the fit points), the goodness of fit, scaling to a unit diagonal, the shifts and the update of
// the parameters with its halving rule and eta cap. No allocation, no I/O.
#pragma once

#include "refine/refinement_engine.h"

namespace refine {

inline constexpr float kConvergenceRatio = 0.1f;  // |applied shift / esd| at most this: converged
inline constexpr float kMaxEta = 1.3f;
inline constexpr int kEtaSlot = 4;

// 0.2 c rounded to 32 bits, at most 0.8: cycles 1 to 4 use 0.2, 0.4, 0.6, 0.8, later ones 0.8.
float DampingFactor(int cycle);

// Gives every refined slot (nonzero flag), in slot order, its index 1 .. n_ref in the normal
// equations; sets refinedCount and slotOfIndex.
void RenumberRefinedSlots(RefinementEngine& engine);

// Evaluates the model at every fit point (into calculated) and forms the weighted sum of squares,
// the right-hand side and the lower triangle of the normal matrix (the upper triangle is left as it
// was; ScaleToUnitDiagonal fills it from the lower one). Every sum takes its points one after
// another in point order, each term formed in 64 bits as d_k d_m w or d_m r w.
void AccumulateNormalEquations(RefinementEngine& engine);

// Q / (fit points - n_ref). Without degrees of freedom (fit points not more than n_ref) the
// divisor is taken as 1 and noDegreesOfFreedom is set, so the caller can say so.
float GoodnessOfFit(float weightedSumOfSquares, int fitPointCount, int refinedCount,
                    bool& noDegreesOfFreedom);

// Scales the matrix to a unit diagonal, both triangles filled. A refined parameter whose diagonal
// element is not positive (its derivatives are all zero) gets scale 0: its row and column become
// zero, the inversion reports its pivot, and it comes out with shift 0 and esd 0.
void ScaleToUnitDiagonal(RefinementEngine& engine);
void UnscaleInverse(RefinementEngine& engine);

// shift_m = sum over k of inverse(m, k) rhs_k.
void ComputeShifts(RefinementEngine& engine);

// Applies the damped shifts slot by slot and records applied shifts and esds; returns true when
// every refined slot has converged. A negative new value is replaced by half the old one (a shift
// of minus infinity included); eta is capped at 1.3 after the convergence test. An esd of 0 (an
// exact fit, or a parameter without effect) counts as converged only when the applied shift is 0
// as well; a negative variance from a near-singular matrix gives esd 0. The applied shift and esd
// are recorded as computed, an esd beyond the 32-bit range as infinity. A slot whose applied shift,
// new value or esd is not finite has not converged and is counted in nonFiniteSlotCount; where the
// new value itself is not finite, the old value is kept and counted in keptValueCount.
bool UpdateParameters(RefinementEngine& engine);

}  // namespace refine
