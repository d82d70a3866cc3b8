// Training on shares of the training set, one per process of a group joined
// by shared memory: the codebook and the partitioning are those of one
// process for any number of processes, and a fault is reported once.
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/cluster.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/process_group.h"
#include "support/random.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using testing::Entry;

// The result of a training: each code vector's elements and Freq, then the
// partition of each training vector.
using Result = std::vector<int>;

Result Flatten(const CODEBOOK& codebook, const int* map, int n) {
  Result result;
  for (int i = 0; i < codebook.CodebookSize; ++i) {
    for (int e = 0; e < VectorDimension(codebook); ++e)
      result.push_back(codebook.Book[i].Vector[e]);
    result.push_back(codebook.Book[i].Freq);
  }
  result.insert(result.end(), map, map + n);
  return result;
}

// Process r's share: the entries N r / R .. N (r + 1) / R - 1, owning nothing.
CODEBOOK ShareOf(const CODEBOOK& whole, int rank, int processes) {
  CODEBOOK share = whole;
  const long n = whole.CodebookSize;
  const long first = n * rank / processes;
  share.Book = whole.Book + first;
  share.CodebookSize = static_cast<int>(n * (rank + 1) / processes - first);
  share.AllocatedSize = share.CodebookSize;
  return share;
}

void WriteInts(const std::string& name, const std::vector<int>& values) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  std::fwrite(values.data(), sizeof(int), values.size(), file);
  std::fclose(file);
}

std::vector<int> ReadInts(const std::string& name) {
  std::vector<int> values;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return values;
  int value = 0;
  while (std::fread(&value, sizeof value, 1, file) == 1) values.push_back(value);
  std::fclose(file);
  return values;
}

// The training on `processes` processes: rank 0's codebook and the shares'
// partitions in rank order, as Flatten gives them.
Result TrainOnShares(const CODEBOOK& whole, const TRAININGOPTIONS& options, int processes,
                     int threads) {
  testing::TempDir dir;
  const auto results = testing::RunOnProcessGroup(processes, [&](int rank) {
    SetThreadLimit(threads);
    const CODEBOOK share = ShareOf(whole, rank, processes);
    CODEBOOK codebook;
    PARTITIONING partitioning;
    TrainCodebook(share, codebook, partitioning, options);
    const Result mine = Flatten(codebook, partitioning.Map, share.CodebookSize);
    // Rank 0 gives the codebook and its map; the others their maps.
    const auto codeWords =
        static_cast<long>(codebook.CodebookSize) * (VectorDimension(codebook) + 1);
    WriteInts(dir / std::to_string(rank),
              rank == 0 ? mine : Result(mine.begin() + codeWords, mine.end()));
  });
  Result result;
  for (int r = 0; r < processes; ++r) {
    EXPECT_EQ(results[static_cast<std::size_t>(r)].status, testing::kReturnedNormally)
        << "process " << r << ": " << results[static_cast<std::size_t>(r)].out;
    const std::vector<int> part = ReadInts(dir / std::to_string(r));
    result.insert(result.end(), part.begin(), part.end());
  }
  return result;
}

Result TrainAlone(const CODEBOOK& whole, const TRAININGOPTIONS& options) {
  CODEBOOK codebook;
  PARTITIONING partitioning;
  TrainCodebook(whole, codebook, partitioning, options);
  Result result = Flatten(codebook, partitioning.Map, whole.CodebookSize);
  FreeCodebook(codebook);
  FreePartitioning(partitioning);
  return result;
}

struct SetShape {
  const char* what;
  int n;
  int dimension;
  int low;
  int high;
  int zeroPercent;    // entries of Freq 0
  int heavyPercent;   // entries of Freq 2 .. 40
  int repeatPercent;  // entries that repeat an earlier vector
};

CODEBOOK MakeSet(const SetShape& shape, std::uint64_t seed) {
  testing::Random random(seed);
  std::vector<Entry> entries;
  for (int v = 0; v < shape.n; ++v) {
    Entry entry;
    if (!entries.empty() && random.Chance(shape.repeatPercent)) {
      entry.vector = entries[static_cast<std::size_t>(random.Between(0, v - 1))].vector;
    } else {
      const auto centre = random.Between(shape.low, shape.high);
      const std::int64_t spread = (shape.high - shape.low) / 10 + 1;
      for (int e = 0; e < shape.dimension; ++e)
        entry.vector.push_back(static_cast<int>(std::clamp<std::int64_t>(
            centre + random.Between(-spread, spread), shape.low, shape.high)));
    }
    entry.freq = random.Chance(shape.zeroPercent)    ? 0
                 : random.Chance(shape.heavyPercent) ? static_cast<int>(random.Between(2, 40))
                                                     : 1;
    entries.push_back(entry);
  }
  return testing::MakeTrainingSet(shape.dimension, 1, entries);
}

// Sets that reach the paths that depend on the whole set: fixed point and
// integers alone (16-bit and negative elements), empty partitions refilled
// (few distinct vectors), zero and large weights, and more processes than
// vectors.
const SetShape kShapes[] = {
    {"8-bit blocks", 1500, 16, 0, 255, 0, 0, 10},
    {"weights 0 and up to 40", 900, 4, 0, 255, 15, 20, 30},
    {"16-bit elements", 700, 8, 0, 65535, 5, 10, 5},
    {"negative elements", 600, 3, -100000, 100000, 5, 5, 5},
    {"few distinct vectors", 80, 2, 0, 3, 10, 10, 50},
    {"three vectors", 3, 4, 0, 255, 0, 0, 0},
};

TEST(TrainingOnShares, GivesTheBytesOfOneProcess) {
  for (const SetShape& shape : kShapes) {
    CODEBOOK whole = MakeSet(shape, 5);
    for (const int method : {kTrainKMeans, kTrainRandomSwap}) {
      TRAININGOPTIONS options = DefaultTrainingOptions();
      options.CodebookSize = std::min(DistinctWeightedVectors(whole), 12);
      options.Method = method;
      options.Trials = 60;
      options.Seed = 3;
      const Result alone = TrainAlone(whole, options);
      for (const int processes : {1, 2, 3, 4})
        EXPECT_EQ(TrainOnShares(whole, options, processes, processes == 3 ? 2 : 1), alone)
            << shape.what << ", method " << method << ", " << processes << " processes";
    }
    FreeCodebook(whole);
  }
}

// ---- Collective steps counted ----

// A communicator of one process that counts the collective steps taken:
// every step is then the identity, as alone, but taken as on several.
struct StepCounter {
  long steps = 0;
  static void Sum(void* context, std::uint64_t*, long) {
    ++static_cast<StepCounter*>(context)->steps;
  }
  static void Gather(void* context, const void* mine, long bytes, void* all) {
    std::memcpy(all, mine, static_cast<std::size_t>(bytes));
    ++static_cast<StepCounter*>(context)->steps;
  }
  static void Broadcast(void* context, void*, long, int) {
    ++static_cast<StepCounter*>(context)->steps;
  }
  static void Send(void*, int, const void*, long) {}
  static void Receive(void*, int, void*, long) {}
};

// The steps counted at each report of a training.
struct CountedReport {
  int phase;
  long steps;
};

std::vector<CountedReport> CountSteps(const CODEBOOK& set, TRAININGOPTIONS options,
                                      Result& result) {
  StepCounter counter;
  const COMMUNICATOR communicator{0,
                                  1,
                                  &counter,
                                  StepCounter::Sum,
                                  StepCounter::Gather,
                                  StepCounter::Broadcast,
                                  StepCounter::Send,
                                  StepCounter::Receive};
  struct Context {
    StepCounter* counter;
    std::vector<CountedReport> reports;
  } context{&counter, {}};
  options.Report = [](const TRAININGPROGRESS& progress, void* opaque) {
    auto& c = *static_cast<Context*>(opaque);
    c.reports.push_back({progress.Phase, c.counter->steps});
  };
  options.Context = &context;
  SetCommunicator(&communicator);
  result = TrainAlone(set, options);
  SetCommunicator(nullptr);
  return context.reports;
}

// A k-means iteration on several processes takes at most two collective
// steps one after the other (one sum of the partition totals, the error,
// the moved count and the hash of the partitioning; a second only where the
// check for rounds or a refill needs its own), a code vector of the seeding
// two, a swap trial five, and counting them changes nothing of the result.
TEST(TrainingOnShares, CollectiveStepsOfIterationsTrialsAndSeeding) {
  for (const SetShape& shape : kShapes) {
    CODEBOOK whole = MakeSet(shape, 9);
    for (const int method : {kTrainKMeans, kTrainRandomSwap}) {
      TRAININGOPTIONS options = DefaultTrainingOptions();
      options.CodebookSize = std::min(DistinctWeightedVectors(whole), 12);
      options.Method = method;
      options.Trials = 20;
      Result counted;
      const std::vector<CountedReport> reports = CountSteps(whole, options, counted);
      EXPECT_EQ(counted, TrainAlone(whole, options)) << shape.what;
      int iterations = 0;
      for (std::size_t i = 1; i < reports.size(); ++i) {
        if (reports[i].phase != kPhaseKMeans || reports[i - 1].phase != kPhaseKMeans) continue;
        ++iterations;
        EXPECT_LE(reports[i].steps - reports[i - 1].steps, 2)
            << shape.what << ", method " << method << ", report " << i;
      }
      EXPECT_GT(iterations, 0) << shape.what;
      // A swap trial: the place drawn, the union of the changed partitions
      // with the totals after each of its three passes that move vectors,
      // and the change of the error.
      for (std::size_t i = 1; i < reports.size(); ++i) {
        if (reports[i].phase != kPhaseSwap || reports[i - 1].phase != kPhaseSwap) continue;
        EXPECT_LE(reports[i].steps - reports[i - 1].steps, 5) << shape.what << ", report " << i;
      }
      // Each code vector of the seeding after the first: the candidates
      // shared, the gains gathered.
      for (std::size_t i = 1; i < reports.size(); ++i) {
        if (reports[i - 1].phase != kPhaseSeedingStep) continue;
        EXPECT_LE(reports[i].steps - reports[i - 1].steps, 2) << shape.what << ", report " << i;
      }
    }
    FreeCodebook(whole);
  }
}

// From 100,000 vectors the seeding draws in rounds (a pool of twice K
// vectors a round, then the weighted seeding of the pool on every process
// alike): the bytes of one process still, on any number of processes and
// threads, and the whole seeding of K = 256 in a few collective steps.
const SetShape kRoundsShape = {"seeded in rounds", 100000, 4, 0, 255, 5, 5, 99};

TEST(TrainingOnShares, SeedingInRoundsGivesTheBytesOfOneProcess) {
  CODEBOOK whole = MakeSet(kRoundsShape, 4);
  for (const int method : {kTrainKMeans, kTrainRandomSwap}) {
    TRAININGOPTIONS options = DefaultTrainingOptions();
    options.CodebookSize = 48;
    options.Method = method;
    options.Trials = 10;
    const Result alone = TrainAlone(whole, options);
    for (const int processes : {2, 3})
      EXPECT_EQ(TrainOnShares(whole, options, processes, processes == 2 ? 3 : 1), alone)
          << "method " << method << ", " << processes << " processes";
  }
  FreeCodebook(whole);
}

TEST(TrainingOnShares, SeedingInRoundsTakesAtMostSixteenCollectiveSteps) {
  CODEBOOK whole = MakeSet(kRoundsShape, 6);
  TRAININGOPTIONS options = DefaultTrainingOptions();
  options.CodebookSize = 256;
  options.Method = kTrainKMeans;
  Result counted;
  const std::vector<CountedReport> reports = CountSteps(whole, options, counted);
  EXPECT_EQ(counted, TrainAlone(whole, options));
  const auto seeded = std::find_if(reports.begin(), reports.end(),
                                   [](const CountedReport& r) { return r.phase == kPhaseSeeding; });
  ASSERT_NE(seeded, reports.end());
  const auto first = std::find_if(reports.begin(), reports.end(), [](const CountedReport& r) {
    return r.phase == kPhaseSeedingStep;
  });
  ASSERT_NE(first, reports.end());
  // The first code vector takes three steps before the first report (its
  // draw, gathered with the vector counts; the vector shared; the errors
  // gathered); the rounds, the pool's weights and the errors at the seeds
  // the rest.
  EXPECT_LE(seeded->steps - first->steps + 3, 16);
  FreeCodebook(whole);
}

// Start codebooks that leave partitions empty: two of the same code vector
// and one far from every vector (refilled at once), and two empty partitions
// whose worst represented vectors share a partition of weight 2, so that the
// refill takes one vector at a time.
TEST(TrainingOnShares, StartCodebookGivesTheBytesOfOneProcess) {
  std::vector<Entry> pair{{{0, 0}, 1}};
  for (int v = 0; v < 20; ++v) pair.push_back({{100, 100}, 1 + v % 3});
  pair.insert(pair.begin() + 12, {{40, 0}, 1});
  pair.push_back({{100, 104}, 1});
  struct {
    const char* what;
    CODEBOOK set;
    CODEBOOK start;
  } cases[] = {
      {"spread set, doubled and far start", MakeSet(kShapes[1], 9),
       testing::MakeCodebook(4, 1,
                             {{{0, 0, 0, 0}},
                              {{250, 250, 250, 250}},
                              {{0, 0, 0, 0}},
                              {{9000, 9000, 9000, 9000}},
                              {{120, 10, 200, 60}}})},
      {"negative elements that go round",
       testing::MakeTrainingSet(1, 1, {{{-5}, 2}, {{-4}, 2}, {{-3}, 3}, {{-3}, 2}}),
       testing::MakeCodebook(1, 1, {{{-8}}, {{-1}}, {{-2}}})},
      {"a pair far apart", testing::MakeTrainingSet(2, 1, pair),
       testing::MakeCodebook(2, 1, {{{20, 0}}, {{100, 100}}, {{100, 100}}, {{100, 100}}})},
  };
  for (const auto& c : cases) {
    for (const int method : {kTrainKMeans, kTrainRandomSwap}) {
      TRAININGOPTIONS options = DefaultTrainingOptions();
      options.Start = &c.start;
      options.Method = method;
      options.Trials = 40;
      const Result alone = TrainAlone(c.set, options);
      for (const int processes : {2, 4})
        EXPECT_EQ(TrainOnShares(c.set, options, processes, 1), alone)
            << c.what << ", method " << method << ", " << processes << " processes";
    }
  }
  for (auto& c : cases) {
    FreeCodebook(c.set);
    FreeCodebook(c.start);
  }
}

// The first fault in entry order, found in the share of process 2, is
// reported by that process alone with its number in the whole set; a fault
// of the whole set (too few distinct vectors) by rank 0 alone.
TEST(TrainingOnShares, ReportsAFaultOnce) {
  struct Case {
    const char* what;
    int bad;  // entry given a negative frequency, or -1
    int codeVectors;
    int reporter;
    const char* message;
  };
  const Case cases[] = {
      {"negative frequency in the third share", 77, 4, 2,
       "ERROR: Training vector 78 has the negative frequency -3.\n"},
      {"negative frequencies in two shares", 40, 4, 1,
       "ERROR: Training vector 41 has the negative frequency -3.\n"},
      {"too few distinct vectors", -1, 200, 0,
       "ERROR: The training set has 100 distinct vectors with a frequency of 1 or more, fewer "
       "than the 200 code vectors asked for.\n"},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    for (int v = 0; v < 100; ++v) entries.push_back({{v, 2 * v}, 1});
    if (c.bad >= 0) entries[static_cast<std::size_t>(c.bad)].freq = -3;
    if (c.bad == 40) entries[80].freq = -3;
    CODEBOOK whole = testing::MakeTrainingSet(2, 1, entries);
    TRAININGOPTIONS options = DefaultTrainingOptions();
    options.CodebookSize = c.codeVectors;
    const auto results = testing::RunOnProcessGroup(3, [&](int rank) {
      CODEBOOK codebook;
      PARTITIONING partitioning;
      TrainCodebook(ShareOf(whole, rank, 3), codebook, partitioning, options);
    });
    for (int r = 0; r < 3; ++r) {
      const testing::ChildResult& result = results[static_cast<std::size_t>(r)];
      if (r == c.reporter) {
        EXPECT_EQ(result.status, testing::kError) << c.what;
        EXPECT_EQ(result.out, c.message) << c.what;
      } else {
        EXPECT_FALSE(result.exited) << c.what << ": process " << r << " ended by itself";
        EXPECT_EQ(result.out, "") << c.what << ": process " << r;
      }
    }
    FreeCodebook(whole);
  }
}

}  // namespace
}  // namespace talivo
