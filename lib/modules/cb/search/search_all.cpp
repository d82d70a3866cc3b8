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
#include <cmath>

#include "cb/pool/parallel.h"
#include "cb/search/index.h"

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

// The choice of the way to search: through the default index testing its
// groups or searching every block, or, for long vectors, through an index
// of fewer groups testing them.  The ways are timed on the same batches of
// vectors spread over the set, at most kTimedBatches, and only on training
// sets of kTimedShare times that many vectors or more, so that the timing
// costs little of the call; smaller sets test the default groups.  Each
// batch gets an untimed turn, which brings its vectors into the caches and
// the pages of the results into memory, then one turn of each way, the
// first way rotating, so that none gains from the caches another filled or
// from a lull in the machine's load.  The batches are searched again with
// the rest: every way gives the same results.
constexpr int kTimedBatch = 8;
constexpr int kTimedBatches = 16;
constexpr int kTimedShare = 64;

// Below 0: time the ways; else the way forced by the tests (ForceGroupSearch).
std::atomic<int> forcedGroupSearch{-1};

struct Way {
  SearchIndex* index;
  GroupSearch mode;
};

int TimedBatches(int n) { return std::min(n / (kTimedShare * kTimedBatch), kTimedBatches); }

// The fastest of `count` ways on the timed batches.
int FastestWay(const Way* ways, int count, const CODEBOOK& trainingSet, const int* start,
               int fallback, int* nearest, std::int64_t* distance) {
  constexpr int kMostWays = 3;
  SearchScratch scratch[kMostWays];
  for (int w = 0; w < count; ++w) scratch[w] = CreateSearchScratch(ways[w].index);
  std::chrono::steady_clock::duration spent[kMostWays] = {};
  const int n = trainingSet.CodebookSize;
  const int batches = TimedBatches(n);
  // Every way once, untimed, so that none pays for its index's first touch.
  for (int w = 0; w < count; ++w)
    FindNearestIndexedRange(*ways[w].index, scratch[w], trainingSet, start, fallback, 0,
                            kTimedBatch, ways[w].mode, nearest, distance);
  for (int b = 0; b < batches; ++b) {
    const int first = static_cast<int>(static_cast<std::int64_t>(n - kTimedBatch) * b / batches);
    const int end = first + kTimedBatch;
    FindNearestIndexedRange(*ways[0].index, scratch[0], trainingSet, start, fallback, first, end,
                            ways[0].mode, nearest, distance);
    for (int turn = 0; turn < count; ++turn) {
      const int w = (b + turn) % count;
      const auto begin = std::chrono::steady_clock::now();
      FindNearestIndexedRange(*ways[w].index, scratch[w], trainingSet, start, fallback, first, end,
                              ways[w].mode, nearest, distance);
      spent[w] += std::chrono::steady_clock::now() - begin;
    }
  }
  int fastest = 0;
  for (int w = 1; w < count; ++w) fastest = spent[w] < spent[fastest] ? w : fastest;
  for (int w = 0; w < count; ++w) ReleaseSearchScratch(scratch[w]);
  return fastest;
}

// The way of the search through `index` (built with the default grouping);
// builds the other grouping where it is offered and may be chosen, and
// releases the index that is not chosen.
Way ChooseWay(SearchIndex* index, const CODEBOOK& trainingSet, const CODEBOOK& codebook,
              const ValueRange& range, int threads, const int* start, int fallback, int* nearest,
              std::int64_t* distance) {
  const int forced = forcedGroupSearch.load();
  const bool timed = forced < 0 && TimedBatches(trainingSet.CodebookSize) >= 1;
  SearchIndex* fewer = nullptr;
  const double share = static_cast<double>(trainingSet.CodebookSize) / threads;
  if ((forced == 2 && GroupChoices(codebook, HUGE_VAL) > 1) ||
      (timed && GroupChoices(codebook, share) > 1))
    fewer = BuildSearchIndex(trainingSet, codebook, SelectedKernels(), range, threads, 1);
  const Way ways[] = {
      {index, GroupSearch::Pruned}, {index, GroupSearch::Exhaustive}, {fewer, GroupSearch::Pruned}};
  const int count = fewer != nullptr ? 3 : 2;
  int chosen = 0;
  if (forced >= 0)
    chosen = std::min(forced, count - 1);
  else if (timed)
    chosen = FastestWay(ways, count, trainingSet, start, fallback, nearest, distance);
  ReleaseSearchIndex(ways[chosen].index == index ? fewer : index);
  return ways[chosen];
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
  SearchIndex* built = BuildSearchIndex(trainingSet, codebook, SelectedKernels(), range, threads);
  const Way way = built != nullptr ? ChooseWay(built, trainingSet, codebook, range, threads, start,
                                               fallback, nearest, distance)
                                   : Way{nullptr, GroupSearch::Pruned};
  SearchIndex* index = way.index;
  PlainTable table;
  if (index == nullptr) table = BuildPlainTable(codebook, range);
  auto* scratch = allocate_array<SearchScratch>(threads);
  for (int t = 0; t < threads; ++t) scratch[t] = CreateSearchScratch(index);
  ForChunks(n, threads, [&](int worker, int begin, int end) {
    if (index != nullptr) {
      FindNearestIndexedRange(*index, scratch[worker], trainingSet, start, fallback, begin, end,
                              way.mode, nearest, distance);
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
