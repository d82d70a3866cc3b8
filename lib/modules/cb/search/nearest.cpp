// The plain nearest-vector search, the choice of the search path and the
// search of whole training sets.
//
// The plain search is the reference search: one candidate after the other,
// each abandoned as soon as its partial sum reaches the best distance so far.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <atomic>

#include "cb/boundary.h"
#include "cb/internal.h"
#include "cb/records/distance.h"
#include "cb/search/index.h"
#include "cb/search/kernels.h"
#include "memctrl/context.h"

namespace talivo {

namespace {

bool Eligible(const CODEBOOK& codebook, int i) { return codebook.Book[i].Freq >= 1; }

}  // namespace

int FindNearestVectorEuclideanSq(const BOOKNODE& vector, const CODEBOOK& codebook,
                                 std::int64_t& distance, int start) {
  const int dimension = VectorDimension(codebook);
  int best = -1;
  std::int64_t bestDistance = MAXDIST;
  if (start >= 0 && start < codebook.CodebookSize && Eligible(codebook, start)) {
    best = start;
    bestDistance =
        detail::SquaredDistanceUpTo(vector.Vector, codebook.Book[start].Vector, dimension, MAXDIST);
  }
  for (int i = 0; i < codebook.CodebookSize; ++i) {
    if (!Eligible(codebook, i)) continue;
    const std::int64_t d = detail::SquaredDistanceUpTo(vector.Vector, codebook.Book[i].Vector,
                                                       dimension, bestDistance);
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

// The search paths with kernels, fastest first.  The plain search has none.
struct KernelPath {
  SearchPath path;
  const detail::Kernels* kernels;
  bool (*cpuRuns)();
};

bool AnyCpu() { return true; }

constexpr KernelPath kKernelPaths[] = {
    {SearchPath::Avx512, &detail::kAvx512Kernels, detail::CpuHasAvx512},
    {SearchPath::Avx2, &detail::kAvx2Kernels, detail::CpuHasAvx2},
    {SearchPath::Portable, &detail::kPortableKernels, AnyCpu},
};

const KernelPath* FindKernelPath(SearchPath path) {
  for (const KernelPath& entry : kKernelPaths)
    if (entry.path == path) return &entry;
  return nullptr;
}

// The first path of the table that this CPU runs, found on first use: the
// CPU is not asked during static initialisation, and the answer cannot change.
SearchPath FastestPath() {
  static const SearchPath fastest = [] {
    for (const KernelPath& entry : kKernelPaths)
      if (entry.cpuRuns()) return entry.path;
    return SearchPath::Plain;
  }();
  return fastest;
}

// The path of the context's last choice; Automatic stands for
// FastestPath().  Atomic, so that a choice and the searches of the
// context's workers do not race.
struct SearchState final : detail::LayerState {
  std::atomic<SearchPath> chosen{SearchPath::Automatic};
};

std::atomic<SearchPath>& ChosenPath() {
  return detail::LayerStateOf<SearchState>(detail::LAYER::Search).chosen;
}

}  // namespace

bool SearchPathAvailable(SearchPath path) {
  const KernelPath* entry = FindKernelPath(path);
  return entry == nullptr || entry->cpuRuns();
}

bool SelectSearchPath(SearchPath path) {
  if (!SearchPathAvailable(path)) return false;
  ChosenPath().store(path);
  return true;
}

SearchPath SelectedSearchPath() {
  const SearchPath path = ChosenPath().load();
  return path == SearchPath::Automatic ? FastestPath() : path;
}

namespace detail {

const Kernels* SelectedKernels() {
  const KernelPath* entry = FindKernelPath(SelectedSearchPath());
  return entry != nullptr ? entry->kernels : nullptr;
}

}  // namespace detail

void FindNearestVectors(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                        std::span<const int> start, std::span<int> nearest,
                        std::span<std::int64_t> distance) {
  const detail::Boundary boundary;
  detail::CheckSameDimension(trainingSet, codebook, "FindNearestVectors");
  detail::CheckSpanLength(start.size(), trainingSet.CodebookSize, "start", "FindNearestVectors");
  detail::CheckSpanLength(nearest.size(), trainingSet.CodebookSize, "nearest",
                          "FindNearestVectors");
  detail::CheckSpanLength(distance.size(), trainingSet.CodebookSize, "distance",
                          "FindNearestVectors");
  detail::SearchAllVectors(trainingSet, codebook, start.data(), -1, nearest.data(),
                           distance.data());
}

}  // namespace talivo
