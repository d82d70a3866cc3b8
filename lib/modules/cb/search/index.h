// Private to modules/cb: the indexed exact search of whole training sets.
//
// The eligible code vectors are translated so that the value range of the
// training set and the codebook is centred on 0, grouped around integer
// centres, each group split into tight blocks of eight, and packed lane by
// lane for the distance kernels (kernels.h), which work on 16-bit elements
// with 32-bit sums.  When every distance that the value range allows is below
// 2^32 - 1, the kernels' distances are exact.  Otherwise the elements are
// shifted right until they fit (the coarse search): a coarse distance then
// bounds the true one from below, and every code vector that the bound cannot
// exclude is checked exactly, in 64 bits, on the codebook's own vectors.
// Value ranges whose distances could leave 64 bits are searched with the
// plain search.
//
// A group, and a block in a group, is skipped when the triangle inequality
// proves that every member is strictly farther than the best distance so
// far, so that skipping never touches a tie; the kernels keep the lowest
// index among equal distances, and the seed rule is applied last.
#ifndef TALIVO_CB_SEARCH_INDEX_H
#define TALIVO_CB_SEARCH_INDEX_H

#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <climits>
#include <cstdint>

#include "cb/search/kernels.h"

namespace talivo::detail {

// The kernels of the selected search path, or null for the plain search.
const Kernels* SelectedKernels();

// A search index over one codebook for training vectors of a known value
// range, built once and then only read by any number of searches.
struct SearchIndex;

// The smallest and largest element of the vectors a search meets: those of
// the training set and of the eligible code vectors (low > high: none).
struct ValueRange {
  std::int64_t low = INT_MAX;
  std::int64_t high = INT_MIN;
};

// The value range of a search, the training set's part on `threads` threads.
ValueRange SearchValueRange(const CODEBOOK& trainingSet, const CODEBOOK& codebook, int threads);

// Builds the index of `codebook` for the vectors of `trainingSet`, whose
// search has the value range `range`; null when the plain search must be
// used (no kernels, or a value range that the kernels cannot compute
// exactly).  The grouping of the code vectors runs on up to `threads`
// threads; the index is the same for any number.  groupChoice, below
// GroupChoices(codebook), picks one of the ways of grouping the code
// vectors (0: the default); all give the same results.
SearchIndex* BuildSearchIndex(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                              const Kernels* kernels, const ValueRange& range, int threads,
                              int groupChoice = 0);

// The ways of grouping the code vectors of `codebook` that BuildSearchIndex
// offers to a search of `vectorsPerThread` training vectors on each thread:
// two for long vectors (many groups, few groups) where the search is long
// enough to repay a second build, else one.
int GroupChoices(const CODEBOOK& codebook, double vectorsPerThread);

// Releases an index of BuildSearchIndex (null is ignored).
void ReleaseSearchIndex(SearchIndex* index);

// The buffers that one search through an index writes: the packed vector and
// its distances to the centres.  Kept out of the index, so that searches
// with scratch of their own can share one index.
struct SearchScratch {
  std::uint32_t* words = nullptr;
  std::int64_t* centreDistanceSq = nullptr;
  std::int64_t* blockCentreDistanceSq = nullptr;
};

// Scratch for the searches through `index` (none is needed without one).
SearchScratch CreateSearchScratch(const SearchIndex* index);

// Releases the scratch of CreateSearchScratch.
void ReleaseSearchScratch(SearchScratch& scratch);

// How a search through the index meets the groups: Pruned skips those that
// the triangle inequality excludes, Exhaustive searches every block, which
// costs less where the groups exclude little (long vectors, spread
// codebooks).  Both give the same results.
enum class GroupSearch { Pruned, Exhaustive };

// The search of FindNearestVectorEuclideanSq for one training vector, through
// the index.
int FindNearestIndexed(const SearchIndex& index, SearchScratch& scratch, const int* vector,
                       std::int64_t& distance, int start, GroupSearch mode = GroupSearch::Pruned);

// FindNearestIndexed for the training vectors begin .. end - 1, the start of
// vector i being start[i], or `fallback` when start is null; exhaustive
// searches take the vectors a tile at a time where the kernels can.
void FindNearestIndexedRange(const SearchIndex& index, SearchScratch& scratch,
                             const CODEBOOK& trainingSet, const int* start, int fallback, int begin,
                             int end, GroupSearch mode, int* nearest, std::int64_t* distance);

// Makes SearchAllVectors search through the index as `mode` says (0:
// Pruned, 1: Exhaustive, 2: Pruned with the second way of grouping where
// there is one; below 0: as timed in each call, the default).  For tests,
// which must reach every way.
void ForceGroupSearch(int mode);

// Searches every vector i of the training set on the selected search path,
// on as many threads as pay (parallel.h): nearest[i] and distance[i] receive
// what FindNearestVectorEuclideanSq(trainingSet.Book[i], codebook, distance,
// s) gives, where s is start[i], or `fallback` when start is null.  The index
// is built for the call and released before it returns.  Whether the groups
// are tested or every block searched is decided per call by timing both on
// a few batches of vectors spread over the set: either gives the same
// results.
void SearchAllVectors(const CODEBOOK& trainingSet, const CODEBOOK& codebook, const int* start,
                      int fallback, int* nearest, std::int64_t* distance);

// SearchAllVectors, then take(i, nearest, distance) for every vector i in
// index order on the calling thread, so that whatever take changes or sums
// comes out the same for any number of threads.
template <class Take>
void SearchTrainingSet(const CODEBOOK& trainingSet, const CODEBOOK& codebook, const int* start,
                       int fallback, Take take) {
  const int n = trainingSet.CodebookSize;
  int* nearest = allocate_array<int>(n);
  auto* distance = allocate_array<std::int64_t>(n);
  SearchAllVectors(trainingSet, codebook, start, fallback, nearest, distance);
  for (int i = 0; i < n; ++i) take(i, nearest[i], distance[i]);
  deallocate(distance);
  deallocate(nearest);
}

}  // namespace talivo::detail

#endif  // TALIVO_CB_SEARCH_INDEX_H
