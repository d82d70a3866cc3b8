// The checks of the training's input: options, start and training set.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <limits>

#include "cb/boundary.h"
#include "cb/cluster/cluster.h"
#include "cb/internal.h"
#include "cb/training/kmeans.h"
#include "cb/training/training.h"

namespace talivo::detail {

namespace {

int CompareIndexedVectors(const CODEBOOK& set, int a, int b) {
  return CompareVectors(set.Book[a].Vector, set.Book[b].Vector, VectorDimension(set));
}

// The distinct vectors of Freq >= 1, one entry of each in `order`
// (CodebookSize slots), in the order of CompareVectors; returns their number.
int DistinctInOrder(const CODEBOOK& trainingSet, int* order) {
  int count = 0;
  for (int v = 0; v < trainingSet.CodebookSize; ++v)
    if (trainingSet.Book[v].Freq >= 1) order[count++] = v;
  std::sort(order, order + count,
            [&trainingSet](int a, int b) { return CompareIndexedVectors(trainingSet, a, b) < 0; });
  int distinct = 0;
  for (int i = 0; i < count; ++i)
    if (i == 0 || CompareIndexedVectors(trainingSet, order[i - 1], order[i]) != 0)
      order[distinct++] = order[i];
  return distinct;
}

// The first training vector of a negative frequency, in entry order over
// the processes, ends the run; the process that holds it reports it.
void RefuseNegativeFrequency(const CODEBOOK& trainingSet) {
  const int n = trainingSet.CodebookSize;
  int bad = 0;
  while (bad < n && trainingSet.Book[bad].Freq >= 0) ++bad;
  const std::int64_t first = detail::SumBefore(std::int64_t{n});
  const int reporter = detail::FirstProcessWith(bad < n);
  if (reporter < 0) return;
  if (reporter != detail::ProcessRank()) detail::CollectiveError(reporter, "%s", "");
  ErrorExit("ERROR: Training vector %lld has the negative frequency %d.\n",
            static_cast<long long>(first + bad + 1), trainingSet.Book[bad].Freq);
}

// The largest total weight a training set may have: every code vector
// carries its partition's weight in a signed 32-bit Freq, as do the
// partition totals, so a larger weight could wrap in one partition or
// another.  Below it no element sum of a partition (weights times elements
// below 2^31) can pass 2^62 either.
constexpr int kMostWeight = std::numeric_limits<int>::max();

// The sum of the frequencies (none negative) over every process, exact and
// no more than kMostWeight + 1: each process's sum stops there, so that no
// number of vectors or processes can wrap the total.
std::int64_t TotalWeight(const CODEBOOK& trainingSet) {
  constexpr std::int64_t kPast = std::int64_t{kMostWeight} + 1;
  std::int64_t local = 0;
  for (int v = 0; v < trainingSet.CodebookSize && local < kPast; ++v)
    local += trainingSet.Book[v].Freq;
  return std::min(detail::SumOver(std::min(local, kPast)), kPast);
}

// The distinct vectors of Freq >= 1 of the whole training set when they are
// fewer than `most`, else `most` or more.  On several processes each gives
// its own first `most` distinct vectors: when one has `most`, so has the
// whole set; when none has, their union is the whole set's.
int DistinctUpTo(const CODEBOOK& trainingSet, int most) {
  if (!detail::Distributed()) return DistinctWeightedVectors(trainingSet);
  const int dimension = VectorDimension(trainingSet);
  int* order = allocate_array<int>(trainingSet.CodebookSize);
  const int distinct = DistinctInOrder(trainingSet, order);
  if (detail::LargestOver(distinct) >= most) {
    deallocate(order);
    return most;
  }
  // Every process has fewer than `most`: their lists, gathered and merged.
  const int processes = detail::ProcessCount();
  const long slot = 1 + static_cast<long>(most) * dimension;
  auto* mine = allocate_array<int>(slot);
  std::fill_n(mine, slot, 0);
  mine[0] = distinct;
  for (int i = 0; i < distinct; ++i)
    CopyVector(trainingSet.Book[order[i]].Vector, mine + 1 + static_cast<long>(i) * dimension,
               dimension);
  deallocate(order);
  auto* all = allocate_array<int>(slot * processes);
  detail::GatherBytes(mine, slot * static_cast<long>(sizeof(int)), all);
  deallocate(mine);
  const long total = processes * static_cast<long>(most);
  auto* vectors = allocate_array<const int*>(total);
  long listed = 0;
  for (int r = 0; r < processes; ++r)
    for (int i = 0; i < all[r * slot]; ++i)
      vectors[listed++] = all + r * slot + 1 + static_cast<long>(i) * dimension;
  std::sort(vectors, vectors + listed, [dimension](const int* a, const int* b) {
    return CompareVectors(a, b, dimension) < 0;
  });
  int union_ = 0;
  for (long i = 0; i < listed; ++i)
    if (i == 0 || CompareVectors(vectors[i - 1], vectors[i], dimension) != 0) ++union_;
  deallocate(vectors);
  deallocate(all);
  return union_;
}

}  // namespace

TrainingInput CheckTrainingInput(const CODEBOOK& trainingSet, const TRAININGOPTIONS& options) {
  const CODEBOOK* start = options.Start;
  const int k = start != nullptr ? start->CodebookSize : options.CodebookSize;
  // The options and the start are the same on every process, and so are
  // their faults.
  if (k < 1)
    detail::CollectiveError(0, "ERROR: The number of code vectors must be 1 or more, not %d.\n", k);
  if (options.Method != kTrainKMeans && options.Method != kTrainRandomSwap)
    detail::CollectiveError(0, "ERROR: Unknown training method %d.\n", options.Method);
  const int n = trainingSet.CodebookSize;
  const std::int64_t all = detail::SumOver(std::int64_t{n});
  if (all == 0) detail::CollectiveError(0, "ERROR: The training set has no vectors.\n");
  if (start != nullptr && VectorDimension(*start) != VectorDimension(trainingSet))
    detail::CollectiveError(
        0,
        "ERROR: The dimension of the start codebook (%d x %d) differs from that of the training "
        "set (%d x %d).\n",
        start->BlockSizeX, start->BlockSizeY, trainingSet.BlockSizeX, trainingSet.BlockSizeY);
  RefuseNegativeFrequency(trainingSet);
  const std::int64_t weight = TotalWeight(trainingSet);
  if (weight == 0)
    detail::CollectiveError(
        0, "ERROR: The training set has no vector with a frequency of 1 or more.\n");
  if (weight > kMostWeight)
    detail::CollectiveError(0, "ERROR: The frequencies of the training set sum to more than %d.\n",
                            kMostWeight);
  const int distinct = DistinctUpTo(trainingSet, k);
  if (distinct < k)
    detail::CollectiveError(
        0,
        "ERROR: The training set has %d distinct vectors with a frequency of 1 or more, fewer "
        "than the %d code vectors asked for.\n",
        distinct, k);
  return {k, all, weight};
}

}  // namespace talivo::detail

namespace talivo {

int DistinctWeightedVectors(const CODEBOOK& trainingSet) {
  const detail::Boundary boundary;
  int* order = allocate_array<int>(trainingSet.CodebookSize);
  const int distinct = detail::DistinctInOrder(trainingSet, order);
  deallocate(order);
  return distinct;
}

}  // namespace talivo
