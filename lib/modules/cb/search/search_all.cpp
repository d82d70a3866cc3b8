// The search of whole training sets, on as many threads as pay.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include "cb/search/index.h"
#include "cb/search/parallel.h"

namespace talivo::detail {

void SearchAllVectors(const CODEBOOK& trainingSet, const CODEBOOK& codebook, const int* start,
                      int fallback, int* nearest, std::int64_t* distance) {
  const int n = trainingSet.CodebookSize;
  std::int64_t work;
  if (__builtin_mul_overflow(std::int64_t{n} * codebook.CodebookSize, VectorDimension(codebook),
                             &work))
    work = MAXDIST;
  const int threads = SearchThreads(work, n);
  SearchIndex* index = BuildSearchIndex(trainingSet, codebook, SelectedKernels(), threads);
  auto* scratch = allocate_array<SearchScratch>(threads);
  for (int t = 0; t < threads; ++t) scratch[t] = CreateSearchScratch(index);
  ForChunks(n, threads, [&](int worker, int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const int seed = start != nullptr ? start[i] : fallback;
      const BOOKNODE& vector = trainingSet.Book[i];
      nearest[i] =
          index != nullptr
              ? FindNearestIndexed(*index, scratch[worker], vector.Vector, distance[i], seed)
              : FindNearestVectorEuclideanSq(vector, codebook, distance[i], seed);
    }
  });
  for (int t = 0; t < threads; ++t) ReleaseSearchScratch(scratch[t]);
  deallocate(scratch);
  ReleaseSearchIndex(index);
}

}  // namespace talivo::detail
