// splitmix64, the one generator of the seeded test cases and of the
// benchmark workloads: the same sequence for the same start on every
// platform and with every standard library.
#ifndef TALIVO_TESTS_SUPPORT_RANDOM_H
#define TALIVO_TESTS_SUPPORT_RANDOM_H

#include <cstdint>

namespace talivo::testing {

// The bare sequence, 64 bits at a time, from a state that starts at `state`.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t state) : state_(state) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// The draws of the seeded test cases: seed s starts the state at
// s * 0x9E3779B97F4A7C15 + 1, and a range is taken by remainder.
class Random : public SplitMix64 {
 public:
  explicit Random(std::uint64_t seed) : SplitMix64(seed * 0x9E3779B97F4A7C15u + 1) {}

  // Uniform in [low, high].
  std::int64_t Between(std::int64_t low, std::int64_t high) {
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    return low + static_cast<std::int64_t>(span == 0 ? Next() : Next() % span);
  }
  bool Chance(int percent) { return Between(0, 99) < percent; }
};

// The draws of the benchmark workloads: the seed is the state, and a range is
// scaled from the high 32 bits.
class WorkloadRandom : public SplitMix64 {
 public:
  explicit WorkloadRandom(std::uint64_t seed) : SplitMix64(seed) {}

  // Uniform in 0 .. n-1 (n >= 1).
  int Below(int n) {
    return static_cast<int>(((Next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
  }
  // Uniform in lo .. hi.
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  // Close to a normal distribution with mean 0 and standard deviation sigma:
  // the centred sum of twelve uniform 16-bit values, scaled in integers.
  std::int64_t Gaussian(std::int64_t sigma) {
    std::int64_t sum = -6 * 65536;
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t bits = Next();
      for (int part = 0; part < 4; ++part)
        sum += static_cast<std::int64_t>((bits >> (16 * part)) & 0xFFFF);
    }
    return (sum * sigma) / 65536;
  }
};

}  // namespace talivo::testing

#endif  // TALIVO_TESTS_SUPPORT_RANDOM_H
