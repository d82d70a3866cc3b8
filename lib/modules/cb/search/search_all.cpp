// The search of whole training sets, on as many threads as pay.
//
// Without an index (the plain path, or a value range too wide for the
// kernels) the eligible code vectors are copied next to each other once per
// call, so that the plain search runs over contiguous memory; while no
// distance of the value range can saturate, it gives exactly what
// FindNearestVectorEuclideanSq gives.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "cb/search/index.h"
#include "cb/search/parallel.h"

namespace talivo::detail {

namespace {

// The eligible code vectors side by side, with their indices.
struct PlainTable {
  int count = 0;
  int dimension = 0;
  int* ids = nullptr;
  int* elements = nullptr;
};

// The table, or an empty one when some distance of the value range could
// reach 2^62 (the plain search then handles the saturation).
PlainTable BuildPlainTable(const CODEBOOK& codebook, const ValueRange& range) {
  PlainTable table;
  const int d = VectorDimension(codebook);
  if (d < 1) return table;
  const std::int64_t span = std::max<std::int64_t>(range.high - range.low, 0);
  if (static_cast<long double>(d) * static_cast<long double>(span) * span >= 0x1p62L) return table;
  int eligible = 0;
  for (int i = 0; i < codebook.CodebookSize; ++i)
    if (codebook.Book[i].Freq >= 1) ++eligible;
  table.count = eligible;
  table.dimension = d;
  table.ids = allocate_array<int>(eligible);
  table.elements = allocate_array<int>(static_cast<long>(eligible) * d);
  for (int i = 0, m = 0; i < codebook.CodebookSize; ++i) {
    if (codebook.Book[i].Freq < 1) continue;
    table.ids[m] = i;
    std::copy(codebook.Book[i].Vector, codebook.Book[i].Vector + d,
              table.elements + static_cast<long>(m) * d);
    ++m;
  }
  return table;
}

void ReleasePlainTable(PlainTable& table) {
  deallocate(table.elements);
  deallocate(table.ids);
  table = PlainTable{};
}

// The sum of squared differences, stopped as soon as it reaches the bound.
std::int64_t DistanceUpTo(const int* a, const int* b, int dimension, std::int64_t bound) {
  std::int64_t sum = 0;
  for (int k = 0; k < dimension && sum < bound; ++k) {
    const std::int64_t difference = std::int64_t{a[k]} - b[k];
    sum += difference * difference;
  }
  return sum;
}

// FindNearestVectorEuclideanSq over the table: the eligible start first,
// then every eligible code vector in index order, each abandoned when its
// partial sum reaches the best so far; a distance of 0 ends the search.
int FindNearestInTable(const PlainTable& table, const CODEBOOK& codebook, const int* vector,
                       std::int64_t& distance, int start) {
  const int d = table.dimension;
  int best = -1;
  std::int64_t bestDistance = MAXDIST;
  if (start >= 0 && start < codebook.CodebookSize && codebook.Book[start].Freq >= 1) {
    best = start;
    bestDistance = DistanceUpTo(vector, codebook.Book[start].Vector, d, MAXDIST);
  }
  const int* row = table.elements;
  for (int m = 0; m < table.count && bestDistance > 0; ++m, row += d) {
    const std::int64_t sum = DistanceUpTo(vector, row, d, bestDistance);
    if (sum < bestDistance) {
      best = table.ids[m];
      bestDistance = sum;
    }
  }
  distance = bestDistance;
  return best;
}

// The choice between testing the groups and searching every block: both are
// timed on the same batches of vectors spread over the set, at most
// kTimedBatches, and only on training sets of kTimedShare times that many
// vectors or more, so that the timing costs little of the call; smaller sets
// test the groups.  Each batch is searched both ways, the first way
// alternating, so that neither gains from the caches the other filled nor
// from a lull in the machine's load.  The batches are searched again with
// the rest: either way gives the same results.
constexpr int kTimedBatch = 8;
constexpr int kTimedBatches = 16;
constexpr int kTimedShare = 64;

// Below 0: measure; else the GroupSearch forced by the tests.
std::atomic<int> forcedGroupSearch{-1};

GroupSearch ChooseGroupSearch(const SearchIndex& index, SearchScratch& scratch,
                              const CODEBOOK& trainingSet, const int* start, int fallback,
                              int* nearest, std::int64_t* distance) {
  const int forced = forcedGroupSearch.load();
  if (forced >= 0) return forced == 0 ? GroupSearch::Pruned : GroupSearch::Exhaustive;
  const int n = trainingSet.CodebookSize;
  const int batches = std::min(n / (kTimedShare * kTimedBatch), kTimedBatches);
  if (batches < 1) return GroupSearch::Pruned;
  std::chrono::steady_clock::duration spent[2] = {};
  for (int b = 0; b < batches; ++b) {
    const int first = static_cast<int>(static_cast<std::int64_t>(n - kTimedBatch) * b / batches);
    // An untimed turn first: it brings the batch's vectors into the caches
    // and the pages of the results into memory, for both timed turns alike.
    FindNearestIndexedRange(index, scratch, trainingSet, start, fallback, first,
                            first + kTimedBatch, GroupSearch::Pruned, nearest, distance);
    for (int turn = 0; turn < 2; ++turn) {
      const int way = (b + turn) % 2;
      const auto begin = std::chrono::steady_clock::now();
      FindNearestIndexedRange(
          index, scratch, trainingSet, start, fallback, first, first + kTimedBatch,
          way == 0 ? GroupSearch::Pruned : GroupSearch::Exhaustive, nearest, distance);
      spent[way] += std::chrono::steady_clock::now() - begin;
    }
  }
  return spent[1] < spent[0] ? GroupSearch::Exhaustive : GroupSearch::Pruned;
}

}  // namespace

void ForceGroupSearch(int mode) { forcedGroupSearch.store(mode < 0 ? -1 : mode); }

void SearchAllVectors(const CODEBOOK& trainingSet, const CODEBOOK& codebook, const int* start,
                      int fallback, int* nearest, std::int64_t* distance) {
  const int n = trainingSet.CodebookSize;
  std::int64_t work;
  if (__builtin_mul_overflow(std::int64_t{n} * codebook.CodebookSize, VectorDimension(codebook),
                             &work))
    work = MAXDIST;
  const int threads = SearchThreads(work, n);
  const ValueRange range = SearchValueRange(trainingSet, codebook, threads);
  SearchIndex* index = BuildSearchIndex(trainingSet, codebook, SelectedKernels(), range, threads);
  PlainTable table;
  if (index == nullptr) table = BuildPlainTable(codebook, range);
  auto* scratch = allocate_array<SearchScratch>(threads);
  for (int t = 0; t < threads; ++t) scratch[t] = CreateSearchScratch(index);
  const GroupSearch mode = index != nullptr ? ChooseGroupSearch(*index, scratch[0], trainingSet,
                                                                start, fallback, nearest, distance)
                                            : GroupSearch::Pruned;
  ForChunks(n, threads, [&](int worker, int begin, int end) {
    if (index != nullptr) {
      FindNearestIndexedRange(*index, scratch[worker], trainingSet, start, fallback, begin, end,
                              mode, nearest, distance);
      return;
    }
    for (int i = begin; i < end; ++i) {
      const int seed = start != nullptr ? start[i] : fallback;
      const BOOKNODE& vector = trainingSet.Book[i];
      if (table.dimension > 0)
        nearest[i] = FindNearestInTable(table, codebook, vector.Vector, distance[i], seed);
      else
        nearest[i] = FindNearestVectorEuclideanSq(vector, codebook, distance[i], seed);
    }
  });
  for (int t = 0; t < threads; ++t) ReleaseSearchScratch(scratch[t]);
  deallocate(scratch);
  ReleasePlainTable(table);
  ReleaseSearchIndex(index);
}

}  // namespace talivo::detail
