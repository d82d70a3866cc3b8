// The generator of the training: its sequence is part of what a seed means,
// so it is pinned here, value for value.  The accelerated steps of k-means
// and the bookkeeping of the swap trials against a brute-force search and a
// recount from scratch.
#include <gtest/gtest.h>
#include <talivo/cb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cb/training/kmeans.h"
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

// ---- The accelerated steps against brute force ----

struct StepSet {
  const char* name;
  int dimension;
  int n;
  int k;
  int spread;    // the elements lie in 0 .. spread-1 (small: many ties)
  bool repeats;  // every third vector repeats the one before
  int offset;    // added to every element (large: not a narrow set)
};
void PrintTo(const StepSet& c, std::ostream* os) { *os << c.name; }

CODEBOOK StepTrainingSet(const StepSet& c, std::uint64_t seed) {
  testing::SplitMix64 random(seed);
  std::vector<testing::Entry> entries;
  for (int v = 0; v < c.n; ++v) {
    std::vector<int> vector;
    if (c.repeats && v % 3 == 2) {
      vector = entries.back().vector;
    } else {
      for (int e = 0; e < c.dimension; ++e)
        vector.push_back(c.offset + static_cast<int>(random.Next() % c.spread));
    }
    const int freq = static_cast<int>(random.Next() % 4);  // some of weight 0
    entries.push_back({vector, v == 0 ? freq + 1 : freq});
  }
  return testing::MakeTrainingSet(c.dimension, 1, entries);
}

// The nearest code vector of Freq >= 1 by brute force: `own` when it is among
// the nearest (own >= 0), else the lowest index among them.
int BruteNearest(const CODEBOOK& codebook, const int* vector, int own, std::int64_t& best) {
  const int dimension = VectorDimension(codebook);
  int found = -1;
  for (int a = 0; a < codebook.CodebookSize; ++a) {
    if (codebook.Book[a].Freq < 1) continue;
    const std::int64_t d = VectorDistance(vector, codebook.Book[a].Vector, dimension, MAXDIST, 0);
    if (found < 0 || d < best || (d == best && a == own)) {
      found = a;
      best = d;
    }
  }
  return found;
}

// Moves code vectors: `count` of them from `first` on (modulo K), each element
// by -2 .. 2 times `step`.
void MoveCodeVectors(CODEBOOK& codebook, testing::SplitMix64& random, int first, int count,
                     int step) {
  const int dimension = VectorDimension(codebook);
  for (int i = 0; i < count; ++i) {
    int* vector = codebook.Book[(first + i) % codebook.CodebookSize].Vector;
    for (int e = 0; e < dimension; ++e)
      vector[e] += step * (static_cast<int>(random.Next() % 5) - 2);
  }
}

class AcceleratedSteps : public ::testing::TestWithParam<StepSet> {};

// NearestPartitionStep from scratch (the lowest index among equals), then
// after a few code vectors moved (their rivals alone), after every one moved
// (the neighbour lists, and the search beyond them) and after none moved:
// each time the partitioning, the moved count and the error that a brute
// force search gives.
TEST_P(AcceleratedSteps, NearestPartitionStepIsTheBruteForcePartitioning) {
  const StepSet& c = GetParam();
  for (std::uint64_t seed : {1u, 2u}) {
    CODEBOOK set = StepTrainingSet(c, seed);
    testing::SplitMix64 random(seed + 100);
    std::vector<testing::Entry> books;
    for (int a = 0; a < c.k; ++a) {
      // Code vectors on training vectors, a few of them twice.
      const int v = a % 5 == 4 ? static_cast<int>(random.Next() % c.n) : a * c.n / c.k;
      books.push_back({testing::Elements(set.Book[v], c.dimension), 1});
    }
    if (c.k > 2) books[c.k - 1] = books[0];
    CODEBOOK codebook = testing::MakeCodebook(c.dimension, 1, books);
    PARTITIONING partitioning;
    CreateNewPartitioning(partitioning, set, c.k);
    detail::Work work = detail::CreateWork(set, c.k, 1, 0);

    struct Round {
      const char* what;
      bool lowestTies;
      int moved;  // code vectors moved before the step
    } rounds[] = {{"from scratch", true, 0}, {"few moved", false, 3},  {"few again", false, 2},
                  {"all moved", false, c.k}, {"none moved", false, 0}, {"one moved", false, 1},
                  {"lowest ties", true, 2}};
    int first = 0;
    for (const Round& round : rounds) {
      MoveCodeVectors(codebook, random, first, round.moved, std::max(1, c.spread / 8));
      first += round.moved;
      std::vector<int> expected(static_cast<std::size_t>(c.n));
      detail::WideSum error = 0;
      int moved = 0;
      for (int v = 0; v < c.n; ++v) {
        std::int64_t best = 0;
        const int own = round.lowestTies ? -1 : partitioning.Map[v];
        expected[v] = BruteNearest(codebook, set.Book[v].Vector, own, best);
        error += detail::Weighted(best, set.Book[v].Freq);
        if (expected[v] != partitioning.Map[v]) ++moved;
      }
      detail::WideSum found = 0;
      const int foundMoved =
          detail::NearestPartitionStep(set, codebook, partitioning, work, round.lowestTies, found);
      const std::string where = std::string(round.what) + ", seed " + std::to_string(seed);
      EXPECT_EQ(testing::MapOf(partitioning), expected) << where;
      EXPECT_EQ(foundMoved, moved) << where;
      EXPECT_TRUE(found == error) << where;
      EXPECT_EQ(testing::CheckInvariants(set, partitioning), "") << where;
      EXPECT_TRUE(detail::ErrorSum(set, codebook, partitioning, work) == error) << where;
    }
    detail::FreeWork(work);
    FreePartitioning(partitioning);
    FreeCodebook(codebook);
    FreeCodebook(set);
  }
}

// A k-means result on a table set, with the buffers of the swap trials.
struct TrainedForSwap {
  TrainedForSwap(const StepSet& c, std::uint64_t seed) : set(StepTrainingSet(c, seed)) {
    TRAININGOPTIONS options = DefaultTrainingOptions();
    options.CodebookSize = std::min(c.k, DistinctWeightedVectors(set));
    options.Method = kTrainKMeans;
    TrainCodebook(set, codebook, partitioning, options);
  }
  ~TrainedForSwap() {
    FreeCodebook(set);
    FreeCodebook(codebook);
    FreePartitioning(partitioning);
  }
  TrainedForSwap(const TrainedForSwap&) = delete;
  TrainedForSwap& operator=(const TrainedForSwap&) = delete;
  detail::SwapBuffers Buffers() {
    return {own.data(), changeVector.data(), changeTarget.data(), changeOwn.data()};
  }

  CODEBOOK set;
  CODEBOOK codebook{};
  PARTITIONING partitioning{};
  const std::size_t n = static_cast<std::size_t>(set.CodebookSize);
  std::vector<std::int64_t> own = std::vector<std::int64_t>(n);
  std::vector<std::int64_t> changeOwn = std::vector<std::int64_t>(n);
  std::vector<int> changeVector = std::vector<int>(n);
  std::vector<int> changeTarget = std::vector<int>(n);
};

// The swap trials (the move of a code vector, the repartitioning after the
// centroids moved, the undo) keep after every trial each vector's distance
// to its code vector and the error that a recount gives.
TEST_P(AcceleratedSteps, SwapTrialsKeepTheBruteForceDistances) {
  TrainedForSwap trained(GetParam(), 5);
  const CODEBOOK& set = trained.set;
  CODEBOOK& codebook = trained.codebook;
  PARTITIONING& partitioning = trained.partitioning;
  struct Check {
    const CODEBOOK* set;
    const CODEBOOK* codebook;
    const PARTITIONING* partitioning;
    const std::int64_t* own;
    int failures;
  } check{&set, &codebook, &partitioning, trained.own.data(), 0};
  RANDOMSTATE random;
  InitializeRandom(random, 3);
  detail::RandomSwapTrials(
      set, codebook, partitioning, random, 60, trained.Buffers(),
      [](void* context, int trial, int, int, detail::WideSum error) {
        auto& k = *static_cast<Check*>(context);
        const int dimension = VectorDimension(*k.set);
        detail::WideSum recount = 0;
        for (int v = 0; v < k.set->CodebookSize; ++v) {
          const int p = k.partitioning->Map[v];
          const std::int64_t d = VectorDistance(k.set->Book[v].Vector, k.codebook->Book[p].Vector,
                                                dimension, MAXDIST, 0);
          if (d != k.own[v] && k.failures++ < 5)
            ADD_FAILURE() << "trial " << trial << ": vector " << v << " at " << k.own[v]
                          << " instead of " << d;
          recount += detail::Weighted(d, k.set->Book[v].Freq);
        }
        if (recount != error && k.failures++ < 5) ADD_FAILURE() << "trial " << trial << ": error";
      },
      &check);
  EXPECT_EQ(testing::CheckInvariants(set, partitioning), "");
}

// The steps of a trial, the move of a code vector (its members to their
// nearest, the vectors within reach to it) and the repartitioning after the
// centroids moved, leave every vector at a nearest code vector, as a brute
// force search finds it, with that distance.
TEST_P(AcceleratedSteps, SwapStepsLeaveEveryVectorAtItsNearest) {
  const StepSet& c = GetParam();
  TrainedForSwap trained(c, 6);
  const CODEBOOK& set = trained.set;
  CODEBOOK& codebook = trained.codebook;
  PARTITIONING& partitioning = trained.partitioning;
  const std::vector<std::int64_t>& own = trained.own;
  const std::size_t n = trained.n;
  const detail::SwapBuffers buffers = trained.Buffers();
  testing::SplitMix64 random(7);
  int checked = 0;
  for (int step = 0; step < 24; ++step) {
    const int j =
        static_cast<int>(random.Next() % static_cast<std::uint64_t>(codebook.CodebookSize));
    const std::vector<int> place = testing::Elements(set.Book[random.Next() % n], c.dimension);
    const int iterations = step % 3;
    if (!detail::MoveAndRepartition(set, codebook, partitioning, j, place.data(), iterations,
                                    buffers))
      continue;
    ++checked;
    ASSERT_EQ(testing::CheckInvariants(set, partitioning), "") << step;
    int wrong = 0;
    for (int v = 0; v < c.n; ++v) {
      std::int64_t nearest = MAXDIST;
      for (int a = 0; a < codebook.CodebookSize; ++a)
        nearest = std::min(nearest, VectorDistance(set.Book[v].Vector, codebook.Book[a].Vector,
                                                   c.dimension, MAXDIST, 0));
      const std::int64_t at = VectorDistance(
          set.Book[v].Vector, codebook.Book[partitioning.Map[v]].Vector, c.dimension, MAXDIST, 0);
      if ((at != nearest || own[v] != at) && wrong++ < 3)
        ADD_FAILURE() << "step " << step << " (" << iterations << " iterations): vector " << v
                      << " at " << at << " (kept " << own[v] << "), nearest " << nearest;
    }
  }
  EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, AcceleratedSteps,
    ::testing::Values(StepSet{"OneVectorOneCodeVector", 1, 1, 1, 5, false, 0},
                      StepSet{"LineWithTies", 1, 40, 5, 7, true, 0},
                      StepSet{"PlaneWithTies", 2, 120, 9, 6, true, 0},
                      StepSet{"PlaneSpread", 2, 200, 12, 1000, false, -500},
                      StepSet{"Dimension4", 4, 300, 20, 60, true, 0},
                      StepSet{"BeyondTheNeighbourLists", 3, 400, 60, 4000, false, 0},
                      StepSet{"Dimension16", 16, 150, 24, 9, false, 0},
                      StepSet{"WideElements", 4, 200, 10, 2000000, false, 1000000000},
                      StepSet{"HugeDistances", 2, 150, 12, 2000000000, false, -1000000000}),
    [](const ::testing::TestParamInfo<StepSet>& param) { return std::string(param.param.name); });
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
