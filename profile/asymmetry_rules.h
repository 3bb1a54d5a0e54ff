// Kept state of the axial-divergence shape: the Gauss-Legendre rules made so far, kept for the
// whole program. (Placeholder until the profile model lands: the layout of this struct is owned
// by the profile model.)
#pragma once

namespace profile {

struct AsymmetryRules;

}  // namespace profile
