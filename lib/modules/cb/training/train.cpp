// The codebook training: k-means from a weighted k-means++ seeding, random
// swap, and the fixed point that ends every method.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "cb/boundary.h"
#include "cb/cluster/cluster.h"
#include "cb/internal.h"
#include "cb/records/lists.h"
#include "cb/training/kmeans.h"
#include "cb/training/training.h"

namespace talivo {

namespace {

using detail::CodebookStep;
using detail::CreateWork;
using detail::ErrorSum;
using detail::ForEachPart;
using detail::FractionBits;
using detail::FreeScaled;
using detail::FreeWork;
using detail::NearestPartitionStep;
using detail::RememberCodebook;
using detail::ScaledCopy;
using detail::ScaledSet;
using detail::Weighted;
using detail::WholeTotals;
using detail::WideSum;
using detail::Work;

long double MeanOf(const Work& work, WideSum sum) {
  return work.divisor == 0 ? 0.0L : static_cast<long double>(sum) / work.divisor;
}

void Report(const TRAININGOPTIONS& options, int phase, int step, int steps, int moved, int kept,
            long double error, int rounded = 0) {
  if (options.Report == nullptr) return;
  const TRAININGPROGRESS progress{phase, step, steps, moved, kept, error, rounded};
  options.Report(progress, options.Context);
}

// Centroids round half up after truncation toward zero, which moves a
// negative centroid away from its members (-5 alone becomes -4): k-means then
// need not lower the error and may come back to a partitioning it left, and
// would go round for ever.  The partitionings seen last, as hashes that no
// number of processes changes (a sum over the vectors of a mix of each
// vector's global number and partition), tell when it has.
class SeenPartitionings {
 public:
  bool Repeats(const PARTITIONING& partitioning, Work& work, bool lowestTies) {
    std::uint64_t hash = 0;
    if (work.hashFresh) {
      hash = work.hash;
      work.hashFresh = false;
    } else {
      hash = detail::PartitioningHash(partitioning, work);
      detail::SumWords(&hash, 1);
    }
    hash += lowestTies ? 1 : 0;
    const int remembered = std::min(count_, kRemembered);
    const bool seen = std::find(seen_, seen_ + remembered, hash) != seen_ + remembered;
    seen_[count_++ % kRemembered] = hash;
    return seen;
  }

 private:
  static constexpr int kRemembered = 64;
  std::uint64_t seen_[kRemembered] = {};
  int count_ = 0;
};

// The end of a k-means that went round: the partitioning of the codebook as
// GenerateOptimalPartitioning makes it, every code vector with its
// partition's weight.
void EndRound(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
              Work& work) {
  WideSum unused = 0;
  NearestPartitionStep(trainingSet, codebook, partitioning, work, true, unused);
  const PARTITIONING view = WholeTotals(partitioning, work);
  for (int p = 0; p < codebook.CodebookSize; ++p) codebook.Book[p].Freq = view.CC[p].Freq;
}

// k-means from a partitioning until no vector moves, then once more with the
// tie rule of a partitioning made from scratch, until that moves nothing
// either: the codebook is then the centroids of the partitioning, and the
// partitioning the one GenerateOptimalPartitioning makes of the codebook.
// With `rounded`, the first iteration's report says that its code vectors
// are the fixed point's rounded.
void KMeansToFixedPoint(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
                        Work& work, const TRAININGOPTIONS& options, int& iteration,
                        bool rounded = false) {
  bool lowestTies = false;
  SeenPartitionings seen;
  detail::FreshenTotals(partitioning, work);
  for (;;) {
    if (seen.Repeats(partitioning, work, lowestTies)) {
      EndRound(trainingSet, codebook, partitioning, work);
      return;
    }
    CodebookStep(trainingSet, codebook, partitioning, work);
    WideSum error = 0;
    const int moved =
        NearestPartitionStep(trainingSet, codebook, partitioning, work, lowestTies, error);
    ++iteration;
    Report(options, kPhaseKMeans, iteration, 0, moved, 0, MeanOf(work, error), rounded ? 1 : 0);
    rounded = false;
    if (moved == 0) {
      if (lowestTies) return;
      lowestTies = true;
      WideSum unused = 0;
      if (NearestPartitionStep(trainingSet, codebook, partitioning, work, true, unused) == 0)
        return;
    } else {
      lowestTies = false;
    }
  }
}

// k-means in fixed point until at most `enough` vectors move in an
// iteration (the tail gains little; the integer k-means that follows the
// rounding goes to the end).  The codebook is then the centroids of the
// partitioning.
void KMeansInFixedPoint(const CODEBOOK& set, CODEBOOK& codebook, PARTITIONING& partitioning,
                        Work& work, const TRAININGOPTIONS& options, int& iteration, int enough) {
  SeenPartitionings seen;
  detail::FreshenTotals(partitioning, work);
  while (!seen.Repeats(partitioning, work, false)) {
    CodebookStep(set, codebook, partitioning, work);
    WideSum error = 0;
    const int moved = NearestPartitionStep(set, codebook, partitioning, work, false, error);
    ++iteration;
    Report(options, kPhaseKMeans, iteration, 0, moved, 0, MeanOf(work, error));
    if (moved <= enough) break;
  }
  CodebookStep(set, codebook, partitioning, work);
}

// Random swap from a k-means fixed point.  The k-means steps after it
// start from a partitioning made afresh.
void RandomSwap(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
                Work& work, RANDOMSTATE& random, const TRAININGOPTIONS& options, int trials) {
  struct Context {
    const TRAININGOPTIONS* options;
    const Work* work;
  } context{&options, &work};
  // The k-means buffers are free during the trials: the steps after them
  // start afresh.
  const detail::SwapBuffers buffers{work.own, work.ownPartition, work.target, work.kept};
  detail::RandomSwapTrials(
      trainingSet, codebook, partitioning, random, trials, buffers,
      [](void* opaque, int trial, int all, int kept, WideSum error) {
        const auto& c = *static_cast<Context*>(opaque);
        Report(*c.options, kPhaseSwap, trial, all, 0, kept, MeanOf(*c.work, error));
      },
      &context);
  work.previousValid = false;
  work.totalsFresh = false;
  work.hashFresh = false;
  for (int v = 0; v < work.n; ++v) work.ownPartition[v] = -2;
}

}  // namespace

TRAININGOPTIONS DefaultTrainingOptions() {
  return {256, 1, kTrainRandomSwap, 0, nullptr, nullptr, nullptr};
}

int TrainingTrials(int n) {
  constexpr int kWork = 50000000;
  constexpr int kFewest = 100;
  constexpr int kMost = 5000;
  return n <= 0 ? kMost : std::clamp(kWork / n, kFewest, kMost);
}

namespace {

// k-means in fixed point ends when at most one vector in this many moves.
constexpr int kFewMovedPart = 4096;

// One swap trial in this many runs on the rounded codebook.
constexpr int kIntegerTrialPart = 4;

// Moves every vector v into partition map[v] of a new partitioning.
void PlaceVectors(const CODEBOOK& trainingSet, PARTITIONING& partitioning, const int* map) {
  int* previous = detail::BuildPredecessors(partitioning);
  for (int v = 0; v < trainingSet.CodebookSize; ++v)
    if (map[v] != partitioning.Map[v])
      detail::ChangePartition(trainingSet, partitioning, map[v], v, previous);
  deallocate(previous);
}

// The start of the iteration on `set` (the training set in fixed point with
// `bits` fraction bits): the seeding, made on the training set itself, or the
// given code vectors, each a candidate; every vector then in the partition of
// its nearest code vector, the lowest index among equals.
void Start(const CODEBOOK& trainingSet, const CODEBOOK& set, int bits, CODEBOOK& codebook,
           PARTITIONING& partitioning, Work& work, RANDOMSTATE& random,
           const TRAININGOPTIONS& options) {
  const int n = trainingSet.CodebookSize;
  const int dimension = VectorDimension(trainingSet);
  const int k = codebook.CodebookSize;
  int* found = allocate_array<int>(n);
  std::int64_t* distance = allocate_array<std::int64_t>(n);
  WideSum seeded = 0;  // the error of the seeds, over every process
  if (options.Start == nullptr) {
    seeded = detail::SeedCodebook(trainingSet, codebook, random, found, distance, options);
    for (int v = 0; v < n; ++v) distance[v] *= std::int64_t{1} << (2 * bits);
    for (int a = 0; a < k; ++a)
      for (int e = 0; e < dimension; ++e) codebook.Book[a].Vector[e] *= 1 << bits;
  } else {
    for (int a = 0; a < k; ++a) {
      for (int e = 0; e < dimension; ++e)
        codebook.Book[a].Vector[e] = options.Start->Book[a].Vector[e] * (1 << bits);
      codebook.Book[a].Freq = 1;
    }
    int* start = allocate_array<int>(n);
    std::fill_n(start, n, 0);
    const auto size = static_cast<std::size_t>(n);
    FindNearestVectors(set, codebook, std::span<const int>(start, size),
                       std::span<int>(found, size), std::span<std::int64_t>(distance, size));
    deallocate(start);
  }
  WideSum error = 0;
  for (int v = 0; v < n; ++v) {
    error += Weighted(distance[v], trainingSet.Book[v].Freq);
    work.own[v] = distance[v];
    work.ownPartition[v] = found[v];
  }
  // The seeding knows its error already; the scaled distances are 2^(2 bits)
  // times the seeding's, and so is their weighted sum, exactly.
  error = options.Start == nullptr ? seeded << (2 * bits) : detail::SumOver(error);
  PlaceVectors(set, partitioning, found);
  deallocate(found);
  deallocate(distance);
  RememberCodebook(codebook, work);
  Report(options, kPhaseSeeding, 0, 0, 0, 0, MeanOf(work, error));
}

}  // namespace

void TrainCodebook(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
                   const TRAININGOPTIONS& options) {
  const detail::Boundary boundary(codebook, partitioning);
  const detail::TrainingInput input = detail::CheckTrainingInput(trainingSet, options);
  const CODEBOOK* start = options.Start;
  const int k = input.codebookSize;
  const int n = trainingSet.CodebookSize;
  const std::int64_t all = input.vectors;
  const std::int64_t weight = input.weight;

  RANDOMSTATE random;
  InitializeRandom(random, options.Seed);
  const long double divisor =
      static_cast<long double>(VectorDimension(trainingSet)) * static_cast<long double>(weight);
  int iteration = 0;

  // The iteration in fixed point, on the training set scaled by 2^bits.
  const int bits = FractionBits(trainingSet, start);
  ScaledSet scaled;
  if (bits > 0) ScaledCopy(trainingSet, bits, scaled);
  const CODEBOOK& set = bits > 0 ? scaled.set : trainingSet;
  CreateNewCodebook(codebook, k, set);
  CreateNewPartitioning(partitioning, set, k);
  const std::int64_t first = detail::SumBefore(std::int64_t{n});
  Work work = CreateWork(set, k, std::ldexp(divisor, 2 * bits), first);
  Start(trainingSet, set, bits, codebook, partitioning, work, random, options);
  // In fixed point the iteration ends when few vectors move; in integers
  // (no fraction bits) it goes to the fixed point.
  const int enough = bits > 0 ? static_cast<int>(all / kFewMovedPart) : 0;
  // Most trials in fixed point, the rest (with fraction bits) on the
  // rounded codebook, where they lower the error that is written.
  const int trials = options.Trials > 0 ? options.Trials : TrainingTrials(static_cast<int>(all));
  const int integerTrials = bits > 0 ? trials / kIntegerTrialPart : 0;
  const int fixedTrials = trials - integerTrials;
  KMeansInFixedPoint(set, codebook, partitioning, work, options, iteration, enough);
  if (options.Method == kTrainRandomSwap) {
    RandomSwap(set, codebook, partitioning, work, random, options, fixedTrials);
    KMeansInFixedPoint(set, codebook, partitioning, work, options, iteration, enough);
  }

  // Rounded: the partitions on the training set itself, and the integer
  // k-means from their centroids to its own fixed point.
  if (bits > 0) {
    int* map = allocate_array<int>(n);
    std::copy_n(partitioning.Map, n, map);
    FreeWork(work);
    FreePartitioning(partitioning);
    FreeCodebook(codebook);
    FreeScaled(scaled);
    CreateNewCodebook(codebook, k, trainingSet);
    CreateNewPartitioning(partitioning, trainingSet, k);
    PlaceVectors(trainingSet, partitioning, map);
    deallocate(map);
    work = CreateWork(trainingSet, k, divisor, first);
    KMeansToFixedPoint(trainingSet, codebook, partitioning, work, options, iteration, true);
    if (options.Method == kTrainRandomSwap && integerTrials > 0) {
      RandomSwap(trainingSet, codebook, partitioning, work, random, options, integerTrials);
      KMeansToFixedPoint(trainingSet, codebook, partitioning, work, options, iteration);
    }
  }
  for (int i = 0; i < k; ++i) ChangeVectorName(codebook.Book[i], nullptr);
  Report(options, kPhaseDone, 0, 0, 0, 0,
         MeanOf(work, ErrorSum(trainingSet, codebook, partitioning, work)));
  FreeWork(work);
}

}  // namespace talivo
