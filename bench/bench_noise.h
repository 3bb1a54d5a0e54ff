// A deterministic noise of about one standard deviation (the sum of twelve uniforms less 6), the
// same sequence on every run for one seed: the counting noise of the synthetic benchmark patterns.
// Uniform() gives the uniforms themselves, for the random choices of a generated pattern.
#pragma once

namespace bench {

class Noise {
 public:
  explicit Noise(unsigned long long seed) : state_(seed) {}

  // Uniform in [0, 1).
  double Uniform() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state_ >> 11) / 9007199254740992.0;
  }

  double Next() {
    double sum = 0.0;
    for (int k = 0; k < 12; ++k) sum += Uniform();
    return sum - 6.0;
  }

 private:
  unsigned long long state_;
};

}  // namespace bench
