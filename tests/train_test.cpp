// The generator of the training: its sequence is part of what a seed means,
// so it is pinned here, value for value.
#include <gtest/gtest.h>
#include <talivo/cb.h>

#include <cstdint>

#include "support/random.h"

namespace talivo {
namespace {

// The first outputs of splitmix64 from the state 0, as published with the
// algorithm.
TEST(TrainingRandom, SplitMix64SequenceFromSeed) {
  RANDOMSTATE random;
  InitializeRandom(random, 0);
  EXPECT_EQ(RandomBits(random), 0xE220A8397B1DCDAFu);
  EXPECT_EQ(RandomBits(random), 0x6E789E6AA1B965F4u);
  EXPECT_EQ(RandomBits(random), 0x06C45D188009454Fu);

  // The same sequence as the generator of the tests and benchmarks, from any
  // seed.
  for (std::uint64_t seed : {1u, 2u, 12345u}) {
    InitializeRandom(random, seed);
    testing::SplitMix64 reference(seed);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(RandomBits(random), reference.Next()) << seed;
  }
}

// A draw below n is the high half of the 128-bit product of the bits and n.
TEST(TrainingRandom, BelowScalesOneDraw) {
  struct Case {
    std::uint64_t n;
    std::uint64_t expected;  // from the first draw of seed 0, 0xE220A8397B1DCDAF
  } cases[] = {
      {0, 0},
      {1, 0},
      {2, 1},
      {10, 8},
      {1000000, 883310},
      {0xFFFFFFFFFFFFFFFFu, 0xE220A8397B1DCDAEu},
  };
  for (const Case& c : cases) {
    RANDOMSTATE random;
    InitializeRandom(random, 0);
    EXPECT_EQ(RandomBelow(random, c.n), c.expected) << c.n;
  }
}

}  // namespace
}  // namespace talivo
