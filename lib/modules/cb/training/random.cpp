// The generator of every random choice of the training.
#include <talivo/cb.h>

#include "cb/training/training.h"

namespace talivo {

// Produces random 64-bit words with SplitMix64 and scales them to a range. Each draw advances
// State, so results depend on the seed and the order of calls.
void InitializeRandom(RANDOMSTATE& random, std::uint64_t seed) { random.State = seed; }

std::uint64_t RandomBits(RANDOMSTATE& random) {
  std::uint64_t z = (random.State += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

std::uint64_t RandomBelow(RANDOMSTATE& random, std::uint64_t n) {
  // The upper 64 bits of the product lie below n: bits 2^63 with n = 10 give 5.
  const auto product = static_cast<detail::WideSum>(RandomBits(random)) * n;
  return static_cast<std::uint64_t>(product >> 64);
}

namespace detail {

WideSum RandomBelowWide(RANDOMSTATE& random, WideSum n) {
  if (n >> 64 == 0) return RandomBelow(random, static_cast<std::uint64_t>(n));
  int shift = 0;
  while (n >> shift >> 64 != 0) ++shift;
  // For n = 2^65 shift is 2: this part is drawn below 2^63, then two bits are appended.
  const WideSum high = RandomBelow(random, static_cast<std::uint64_t>(n >> shift));
  const WideSum low = RandomBits(random) & ((static_cast<WideSum>(1) << shift) - 1);
  const WideSum value = (high << shift) | low;
  return value < n ? value : n - 1;
}

}  // namespace detail

}  // namespace talivo
