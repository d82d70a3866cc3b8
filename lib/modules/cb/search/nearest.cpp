// The squared distance and the plain nearest-vector search.
//
// This is the reference search: one candidate after the other, each
// abandoned as soon as its partial sum reaches the best distance so far.
#include <talivo/memctrl.h>
#include <talivo/cb.h>
#include "cb/internal.h"
#include "cb/search/index.h"

namespace talivo {

namespace {

// Squares up to this magnitude fit in a signed 64-bit value.
constexpr std::uint64_t kLargestSquarableDifference = 3037000499u;

// (a - b)^2 formed exactly in 64 bits; a square beyond the range is MAXDIST.
std::int64_t SquaredDifference(int a, int b) {
  const std::int64_t difference = static_cast<std::int64_t>(a) - b;
  const std::uint64_t magnitude = difference < 0 ? static_cast<std::uint64_t>(-difference)
                                                 : static_cast<std::uint64_t>(difference);
  if (magnitude > kLargestSquarableDifference) return MAXDIST;
  return static_cast<std::int64_t>(magnitude * magnitude);
}

// The sum of squared differences, stopped as soon as it reaches the bound.
std::int64_t SquaredDistance(const int* a, const int* b, int dimension, std::int64_t bound) {
  std::int64_t sum = 0;
  for (int k = 0; k < dimension; ++k) {
    sum = detail::SaturatingAdd(sum, SquaredDifference(a[k], b[k]));
    if (sum >= bound) break;
  }
  return sum;
}

bool Eligible(const CODEBOOK& codebook, int i) { return codebook.Book[i].Freq >= 1; }

}  // namespace

std::int64_t VectorDistance(const int* a, const int* b, int dimension, std::int64_t bound,
                            int metric) {
  if (metric != 0) ErrorExit("ERROR: unsupported vector distance metric\n");
  return SquaredDistance(a, b, dimension, bound);
}

int FindNearestVectorEuclideanSq(const BOOKNODE& vector, const CODEBOOK& codebook,
                                 std::int64_t& distance, int start) {
  const int dimension = VectorDimension(codebook);
  int best = -1;
  std::int64_t bestDistance = MAXDIST;
  if (start >= 0 && start < codebook.CodebookSize && Eligible(codebook, start)) {
    best = start;
    bestDistance = SquaredDistance(vector.Vector, codebook.Book[start].Vector, dimension, MAXDIST);
  }
  for (int i = 0; i < codebook.CodebookSize; ++i) {
    if (!Eligible(codebook, i)) continue;
    const std::int64_t d =
        SquaredDistance(vector.Vector, codebook.Book[i].Vector, dimension, bestDistance);
    // The first eligible entry is taken even at a saturated distance, so that
    // a vector far from everything still gets a code vector.
    if (d < bestDistance || best == -1) {
      best = i;
      bestDistance = d;
      if (bestDistance == 0) break;
    }
  }
  distance = bestDistance;
  return best;
}

int FindNearestVector(const BOOKNODE& vector, const CODEBOOK& codebook, std::int64_t& distance,
                      int start, int metric) {
  if (metric != 0) ErrorExit("ERROR: Unknown distance type.\n");
  return FindNearestVectorEuclideanSq(vector, codebook, distance, start);
}

namespace {

SearchPath FastestPath() { return detail::CpuHasAvx2() ? SearchPath::Avx2 : SearchPath::Portable; }

SearchPath selectedPath = FastestPath();

}  // namespace

bool SearchPathAvailable(SearchPath path) {
  return path != SearchPath::Avx2 || detail::CpuHasAvx2();
}

bool SelectSearchPath(SearchPath path) {
  if (!SearchPathAvailable(path)) return false;
  selectedPath = path == SearchPath::Automatic ? FastestPath() : path;
  return true;
}

SearchPath SelectedSearchPath() { return selectedPath; }

namespace detail {

const Kernels* SelectedKernels() {
  switch (selectedPath) {
    case SearchPath::Portable:
      return &kPortableKernels;
    case SearchPath::Avx2:
      return &kAvx2Kernels;
    default:
      return nullptr;
  }
}

}  // namespace detail

void FindNearestVectors(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                        std::span<const int> start, std::span<int> nearest,
                        std::span<std::int64_t> distance) {
  detail::SearchTrainingSet(trainingSet, codebook, detail::SelectedKernels(), start, nearest,
                            distance);
}

}  // namespace talivo
