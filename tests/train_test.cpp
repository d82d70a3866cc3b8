// The generator of the training: its sequence is part of what a seed means,
// so it is pinned here, value for value.  The bookkeeping of the swap
// trials against a recount from scratch.
#include <gtest/gtest.h>
#include <talivo/cb.h>

#include <cstdint>
#include <vector>

#include "cb/training/training.h"
#include "support/fixtures.h"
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

// Clustered vectors of dimension 4 with weights 1 to 3, some repeated.
CODEBOOK ClusteredSet(std::uint64_t seed, int n) {
  testing::SplitMix64 random(seed);
  std::vector<testing::Entry> entries;
  for (int i = 0; i < n; ++i) {
    const int cluster = static_cast<int>(random.Next() % 9);
    std::vector<int> vector;
    for (int e = 0; e < 4; ++e)
      vector.push_back(40 * cluster + 17 * e % 50 + static_cast<int>(random.Next() % 30));
    entries.push_back({vector, 1 + static_cast<int>(random.Next() % 3)});
  }
  return testing::MakeTrainingSet(2, 2, entries);
}

// After the trials the partitioning's sums hold, every code vector is the
// rounded centroid of its partition with its weight, the error returned is
// the error recounted from scratch, and it is no higher than at the start.
TEST(SwapTrials, KeepTheirBooksExact) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    CODEBOOK set = ClusteredSet(seed, 600);
    CODEBOOK codebook;
    PARTITIONING partitioning;
    TRAININGOPTIONS options = DefaultTrainingOptions();
    options.CodebookSize = 14;
    options.Method = kTrainKMeans;
    options.Seed = seed;
    TrainCodebook(set, codebook, partitioning, options);
    auto recount = [&] {
      detail::WideSum sum = 0;
      for (int v = 0; v < set.CodebookSize; ++v)
        sum += static_cast<detail::WideSum>(VectorDistance(
                   set.Book[v].Vector, codebook.Book[partitioning.Map[v]].Vector, 4, MAXDIST, 0)) *
               static_cast<unsigned>(set.Book[v].Freq);
      return sum;
    };
    const detail::WideSum before = recount();
    RANDOMSTATE random;
    InitializeRandom(random, seed);
    int reports = 0;
    const auto n = static_cast<std::size_t>(set.CodebookSize);
    std::vector<std::int64_t> own(n);
    std::vector<std::int64_t> changeOwn(n);
    std::vector<int> changeVector(n);
    std::vector<int> changeTarget(n);
    const detail::SwapBuffers buffers{own.data(), changeVector.data(), changeTarget.data(),
                                      changeOwn.data()};
    const detail::WideSum after = detail::RandomSwapTrials(
        set, codebook, partitioning, random, 300, buffers,
        [](void* context, int, int, int, detail::WideSum) { ++*static_cast<int*>(context); },
        &reports);
    EXPECT_EQ(reports, 300);
    EXPECT_EQ(testing::CheckInvariants(set, partitioning), "") << seed;
    EXPECT_TRUE(after == recount()) << seed;
    EXPECT_TRUE(after <= before) << seed;
    for (int p = 0; p < codebook.CodebookSize; ++p) {
      BOOKNODE centroid = CreateEmptyNode(4);
      PartitionCentroid(partitioning, p, centroid);
      EXPECT_EQ(testing::Elements(codebook.Book[p], 4), testing::Elements(centroid, 4)) << p;
      EXPECT_EQ(codebook.Book[p].Freq, centroid.Freq) << p;
      FreeNode(centroid);
    }
    FreeCodebook(set);
    FreeCodebook(codebook);
    FreePartitioning(partitioning);
  }
}

}  // namespace
}  // namespace talivo

namespace talivo {
namespace {

// Centroids round toward zero after adding one half, so the centroid of -5
// alone is -4: from this start the k-means in integers goes round between
// partitionings for ever unless it notices.  It ends with the partitioning
// of its codebook and every code vector with its partition's weight.
TEST(TrainingKMeans, EndsWhenRoundingGoesRound) {
  CODEBOOK set = testing::MakeTrainingSet(1, 1, {{{-5}, 2}, {{-4}, 2}, {{-3}, 3}, {{-3}, 2}});
  CODEBOOK start = testing::MakeCodebook(1, 1, {{{-8}}, {{-1}}, {{-2}}});
  for (const int method : {kTrainKMeans, kTrainRandomSwap}) {
    TRAININGOPTIONS options = DefaultTrainingOptions();
    options.Start = &start;
    options.Method = method;
    options.Trials = 10;
    CODEBOOK codebook;
    PARTITIONING partitioning;
    TrainCodebook(set, codebook, partitioning, options);
    PARTITIONING optimal;
    CreateNewPartitioning(optimal, set, codebook.CodebookSize);
    GenerateOptimalPartitioning(set, codebook, optimal);
    for (int v = 0; v < set.CodebookSize; ++v) EXPECT_EQ(partitioning.Map[v], optimal.Map[v]);
    for (int p = 0; p < codebook.CodebookSize; ++p)
      EXPECT_EQ(codebook.Book[p].Freq, partitioning.CC[p].Freq) << "code vector " << p;
    FreePartitioning(optimal);
    FreePartitioning(partitioning);
    FreeCodebook(codebook);
  }
  FreeCodebook(start);
  FreeCodebook(set);
}

}  // namespace
}  // namespace talivo
