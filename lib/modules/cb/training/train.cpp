// The codebook training: k-means from a weighted k-means++ seeding, random
// swap, and the fixed point that ends every method.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "cb/internal.h"
#include "cb/training/training.h"

namespace talivo {

namespace {

using detail::ForEachPart;

// Neighbours of a code vector listed and scanned before a vector is left to
// the whole-set search, and the most changed code vectors that a vector of
// an unchanged one is compared with.
constexpr int kScanLimit = 48;
constexpr int kMostRivals = 64;
using detail::WideSum;

WideSum Weighted(std::int64_t distance, int freq) {
  return freq > 0 ? static_cast<WideSum>(distance) * static_cast<unsigned>(freq) : 0;
}

// The buffers of the k-means steps, made once for the training set.
struct Work {
  int n = 0;
  int parts = 1;
  std::int64_t* kept = nullptr;  // n: distance to the own code vector, or -1
  WideSum* partSums = nullptr;   // parts
  long double divisor = 0;       // dimension x the weight of the training set
  bool narrow = false;           // detail::NarrowElements of the training set
  int* target = nullptr;         // n: the partition each vector goes to
  // The codebook of the last partitioning step (K x dimension elements and
  // whether each code vector was eligible), valid while the partitioning is
  // the nearest-vector partitioning of it; and the code vectors changed since.
  int* previous = nullptr;
  bool* previousEligible = nullptr;
  bool previousValid = false;
  int* changed = nullptr;     // K
  bool* isChanged = nullptr;  // K
  // For each unchanged code vector, the changed ones nearest first, with
  // their squared distances: up to maxChanged of them per code vector.
  int maxChanged = 0;
  int* rivals = nullptr;
  std::int64_t* rivalDistance = nullptr;
  int* rivalCount = nullptr;  // K
  // For each code vector to be scanned, every other eligible one nearest
  // first, with their squared distances: K - 1 slots per code vector.
  int* neighbours = nullptr;
  std::int64_t* neighbourDistance = nullptr;
  int* neighbourCount = nullptr;  // K: neighbours listed
  bool* neighbourAll = nullptr;   // K: whether they are all the eligible ones
  // After every partitioning step: the partition of each vector and its
  // distance to that partition's code vector, as the remembered codebook
  // has it (own partition -2: not known).
  std::int64_t* own = nullptr;  // n
  int* ownPartition = nullptr;  // n
};

Work CreateWork(const CODEBOOK& trainingSet, int codebookSize, long double divisor) {
  Work work;
  work.n = trainingSet.CodebookSize;
  work.parts = detail::PassParts(work.n);
  work.kept = allocate_array<std::int64_t>(work.n);
  work.partSums = allocate_array<WideSum>(work.parts);
  work.divisor = divisor;
  work.narrow = detail::NarrowElements(trainingSet);
  work.target = allocate_array<int>(work.n);
  work.previous =
      allocate_array<int>(static_cast<long>(codebookSize) * VectorDimension(trainingSet));
  work.previousEligible = allocate_array<bool>(codebookSize);
  work.changed = allocate_array<int>(codebookSize);
  work.isChanged = allocate_array<bool>(codebookSize);
  work.maxChanged = std::clamp(codebookSize / 8, 8, kMostRivals);
  const long rivalSlots = static_cast<long>(codebookSize) * work.maxChanged;
  work.rivals = allocate_array<int>(rivalSlots);
  work.rivalDistance = allocate_array<std::int64_t>(rivalSlots);
  work.rivalCount = allocate_array<int>(codebookSize);
  const long neighbourSlots = static_cast<long>(codebookSize) * kScanLimit;
  work.neighbours = allocate_array<int>(neighbourSlots);
  work.neighbourDistance = allocate_array<std::int64_t>(neighbourSlots);
  work.neighbourCount = allocate_array<int>(codebookSize);
  work.neighbourAll = allocate_array<bool>(codebookSize);
  work.own = allocate_array<std::int64_t>(work.n);
  work.ownPartition = allocate_array<int>(work.n);
  for (int v = 0; v < work.n; ++v) work.ownPartition[v] = -2;
  return work;
}

void FreeWork(Work& work) {
  deallocate(work.kept);
  deallocate(work.partSums);
  deallocate(work.target);
  deallocate(work.previous);
  deallocate(work.previousEligible);
  deallocate(work.changed);
  deallocate(work.isChanged);
  deallocate(work.rivals);
  deallocate(work.rivalDistance);
  deallocate(work.rivalCount);
  deallocate(work.neighbours);
  deallocate(work.neighbourDistance);
  deallocate(work.neighbourCount);
  deallocate(work.neighbourAll);
  deallocate(work.own);
  deallocate(work.ownPartition);
}

// The neighbour list of code vector a: the kScanLimit eligible code vectors
// nearest to it, nearest first (the lower index first among equals), and
// whether that is all of them.
void ListNeighbours(const CODEBOOK& codebook, Work& work, int a) {
  const int dimension = VectorDimension(codebook);
  const int k = codebook.CodebookSize;
  int* neighbours = work.neighbours + static_cast<long>(a) * kScanLimit;
  std::int64_t* distances = work.neighbourDistance + static_cast<long>(a) * kScanLimit;
  int count = 0;
  int eligible = 0;
  for (int b = 0; b < k; ++b) {
    if (b == a || codebook.Book[b].Freq < 1) continue;
    ++eligible;
    const std::int64_t d = detail::TrainingDistance(
        codebook.Book[a].Vector, codebook.Book[b].Vector, dimension, work.narrow, MAXDIST);
    if (count == kScanLimit && d >= distances[count - 1]) continue;
    int position = count < kScanLimit ? count++ : count - 1;
    for (; position > 0 && distances[position - 1] > d; --position) {
      distances[position] = distances[position - 1];
      neighbours[position] = neighbours[position - 1];
    }
    distances[position] = d;
    neighbours[position] = b;
  }
  work.neighbourCount[a] = count;
  work.neighbourAll[a] = eligible == count;
}

// The rival lists of the unchanged code vectors among the `changed` ones.
void ListRivals(const CODEBOOK& codebook, Work& work, int changed) {
  const int dimension = VectorDimension(codebook);
  for (int a = 0; a < codebook.CodebookSize; ++a) {
    work.rivalCount[a] = 0;
    if (work.isChanged[a] || codebook.Book[a].Freq < 1) continue;
    int* rivals = work.rivals + static_cast<long>(a) * work.maxChanged;
    std::int64_t* distances = work.rivalDistance + static_cast<long>(a) * work.maxChanged;
    int count = 0;
    for (int c = 0; c < changed; ++c) {
      const int b = work.changed[c];
      if (codebook.Book[b].Freq < 1) continue;
      const std::int64_t d = detail::TrainingDistance(
          codebook.Book[a].Vector, codebook.Book[b].Vector, dimension, work.narrow, MAXDIST);
      int position = count++;
      for (; position > 0 && distances[position - 1] > d; --position) {
        rivals[position] = rivals[position - 1];
        distances[position] = distances[position - 1];
      }
      rivals[position] = b;
      distances[position] = d;
    }
    work.rivalCount[a] = count;
  }
}

// Remembers the codebook that the partitioning is now the nearest-vector
// partitioning of.
void RememberCodebook(const CODEBOOK& codebook, Work& work) {
  const int dimension = VectorDimension(codebook);
  for (int a = 0; a < codebook.CodebookSize; ++a) {
    CopyVector(codebook.Book[a].Vector, work.previous + static_cast<long>(a) * dimension,
               dimension);
    work.previousEligible[a] = codebook.Book[a].Freq >= 1;
  }
  work.previousValid = true;
}

// The code vectors that differ from the remembered ones, in index order.
int ChangedCodeVectors(const CODEBOOK& codebook, Work& work) {
  const int dimension = VectorDimension(codebook);
  int count = 0;
  for (int a = 0; a < codebook.CodebookSize; ++a) {
    const bool eligible = codebook.Book[a].Freq >= 1;
    work.isChanged[a] =
        eligible != work.previousEligible[a] ||
        CompareVectors(codebook.Book[a].Vector, work.previous + static_cast<long>(a) * dimension,
                       dimension) != 0;
    if (work.isChanged[a]) work.changed[count++] = a;
  }
  return count;
}

long double MeanOf(const Work& work, WideSum sum) {
  return work.divisor == 0 ? 0.0L : static_cast<long double>(sum) / work.divisor;
}

// The weighted error of the partitioning against the codebook.
WideSum ErrorSum(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                 const PARTITIONING& partitioning, Work& work) {
  const int dimension = VectorDimension(trainingSet);
  ForEachPart(work.n, work.parts, [&](int begin, int end, int part) {
    WideSum sum = 0;
    for (int v = begin; v < end; ++v) {
      const int p = partitioning.Map[v];
      const BOOKNODE& entry = trainingSet.Book[v];
      sum += Weighted(detail::TrainingDistance(entry.Vector, codebook.Book[p].Vector, dimension,
                                               work.narrow, MAXDIST),
                      entry.Freq);
    }
    work.partSums[part] = sum;
  });
  WideSum total = 0;
  for (int part = 0; part < work.parts; ++part) total += work.partSums[part];
  return total;
}

// The whole-set search of the `count` vectors that the lists left open
// (kept -1): their targets and distances.  Returns their weighted error.
WideSum SearchTheRest(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                      const PARTITIONING& partitioning, Work& work, bool lowestTies, int count) {
  int* searched = allocate_array<int>(count);
  int* start = allocate_array<int>(count);
  int* found = allocate_array<int>(count);
  std::int64_t* distance = allocate_array<std::int64_t>(count);
  CODEBOOK view = trainingSet;  // the searched vectors only; owns nothing
  view.Book = allocate_array<BOOKNODE>(count);
  view.CodebookSize = count;
  view.AllocatedSize = count;
  for (int v = 0, j = 0; v < work.n; ++v) {
    if (work.kept[v] >= 0) continue;
    searched[j] = v;
    view.Book[j] = trainingSet.Book[v];
    start[j] = lowestTies ? 0 : partitioning.Map[v];
    ++j;
  }
  const auto size = static_cast<std::size_t>(count);
  FindNearestVectors(view, codebook, std::span<const int>(start, size), std::span<int>(found, size),
                     std::span<std::int64_t>(distance, size));
  WideSum sum = 0;
  for (int j = 0; j < count; ++j) {
    const int v = searched[j];
    work.target[v] = found[j];
    work.own[v] = distance[j];
    work.ownPartition[v] = found[j] >= 0 ? found[j] : -2;
    if (found[j] >= 0) sum += Weighted(distance[j], trainingSet.Book[v].Freq);
  }
  deallocate(view.Book);
  deallocate(searched);
  deallocate(start);
  deallocate(found);
  deallocate(distance);
  return sum;
}

// The optimal partitioning step: every training vector goes to its nearest
// code vector, ties to its own partition (`lowestTies` false) or as
// GenerateOptimalPartitioning from partition 0 breaks them (true).
//
// Most vectors need no search.  When the partitioning is the nearest-vector
// partitioning of the remembered codebook and few code vectors changed since,
// a vector whose code vector did not change can only move to a changed one,
// strictly nearer: it is compared with those alone.  Any other vector is
// compared with the neighbours of its code vector, nearest first, until the
// triangle inequality proves the rest no nearer.  The vectors that would
// need long scans go through the library's whole-set search.  Returns the number of vectors that
// moved; `errorSum` receives the weighted error of the distances to their new code vectors.
int PartitionStep(const CODEBOOK& trainingSet, const CODEBOOK& codebook, PARTITIONING& partitioning,
                  Work& work, bool lowestTies, WideSum& errorSum) {
  const int dimension = VectorDimension(trainingSet);
  const int k = codebook.CodebookSize;
  const bool remembered = work.previousValid && !lowestTies;
  const int changed = remembered ? ChangedCodeVectors(codebook, work) : k;
  const bool fewChanged = remembered && changed <= work.maxChanged;
  if (fewChanged) ListRivals(codebook, work, changed);
  for (int a = 0; a < k; ++a)
    if (codebook.Book[a].Freq >= 1 && (!fewChanged || work.isChanged[a]))
      ListNeighbours(codebook, work, a);

  ForEachPart(work.n, work.parts, [&](int begin, int end, int) {
    for (int v = begin; v < end; ++v) {
      const int a = partitioning.Map[v];
      work.kept[v] = -1;
      work.target[v] = a;
      if (a < 0 || codebook.Book[a].Freq < 1) continue;
      const int* vector = trainingSet.Book[v].Vector;
      // The distance of the last step still holds while the code vector is
      // the same.
      const bool known = fewChanged && !work.isChanged[a] && work.ownPartition[v] == a;
      std::int64_t best = known ? work.own[v]
                                : detail::TrainingDistance(vector, codebook.Book[a].Vector,
                                                           dimension, work.narrow, MAXDIST);
      if (fewChanged && !work.isChanged[a]) {
        // A rival b with d(a, b) >= 4 d(v, a) (in squares) is no nearer to
        // v than a: |v b| >= |a b| - |v a| >= |v a|.  The rivals come nearest
        // first, so the first such one ends the list; among equally near
        // rivals the lowest index wins, as in the search.
        const std::int64_t own = best;
        const int* rivals = work.rivals + static_cast<long>(a) * work.maxChanged;
        const std::int64_t* distances = work.rivalDistance + static_cast<long>(a) * work.maxChanged;
        for (int r = 0; r < work.rivalCount[a] && own > distances[r] / 4; ++r) {
          const int b = rivals[r];
          const std::int64_t d = detail::TrainingDistance(vector, codebook.Book[b].Vector,
                                                          dimension, work.narrow, best);
          if (d < best || (d == best && work.target[v] != a && b < work.target[v])) {
            best = d;
            work.target[v] = b;
          }
        }
        work.kept[v] = best;
      } else {
        // The neighbours of a, nearest first, until one is proven no nearer
        // (d(a, b) >= 4 d(v, a), or > for the tie rule of the lowest index,
        // which must also see the equally near); a long scan is left to the
        // search.
        const std::int64_t own = best;
        const int* neighbours = work.neighbours + static_cast<long>(a) * kScanLimit;
        const std::int64_t* distances = work.neighbourDistance + static_cast<long>(a) * kScanLimit;
        const WideSum reach = static_cast<WideSum>(own) * 4;
        const int count = work.neighbourCount[a];
        bool proven = work.neighbourAll[a];  // once every neighbour is looked at
        for (int r = 0; r < count; ++r) {
          const auto between = static_cast<WideSum>(distances[r]);
          if (lowestTies ? reach < between : reach <= between) {
            proven = true;
            break;
          }
          const int b = neighbours[r];
          const std::int64_t d = detail::TrainingDistance(vector, codebook.Book[b].Vector,
                                                          dimension, work.narrow, best);
          const int current = work.target[v];
          if (d < best || (d == best && b < current && (lowestTies || current != a))) {
            best = d;
            work.target[v] = b;
          }
        }
        if (proven) {
          work.kept[v] = best;
        } else {
          work.target[v] = a;  // searched instead
        }
      }
    }
  });

  int count = 0;
  WideSum sum = 0;
  for (int v = 0; v < work.n; ++v) {
    if (work.kept[v] < 0) {
      ++count;
      continue;
    }
    sum += Weighted(work.kept[v], trainingSet.Book[v].Freq);
    work.own[v] = work.kept[v];
    work.ownPartition[v] = work.target[v];
  }
  if (count > 0) sum += SearchTheRest(trainingSet, codebook, partitioning, work, lowestTies, count);

  // The moves, in training-set order.  A few are cheaper as walks along the
  // lists than with the predecessors of every vector.
  int moved = 0;
  for (int v = 0; v < work.n; ++v)
    if (work.target[v] != partitioning.Map[v]) ++moved;
  if (moved > 0) {
    int* previous = moved >= k / 2 ? detail::BuildPredecessors(partitioning) : nullptr;
    for (int v = 0; v < work.n; ++v) {
      if (work.target[v] == partitioning.Map[v]) continue;
      if (previous != nullptr)
        detail::ChangePartition(trainingSet, partitioning, work.target[v], v, previous);
      else
        detail::MoveVector(trainingSet, partitioning, work.target[v], v);
    }
    deallocate(previous);
  }
  RememberCodebook(codebook, work);
  errorSum = sum;
  return moved;
}

// Whether FillEmptyPartitions can serve every empty partition with a vector
// of positive weight without leaving the partition it takes it from without
// weight: the same choice, made in advance.
bool FillIsSafe(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                const PARTITIONING& partitioning, int empty) {
  const int dimension = VectorDimension(trainingSet);
  int* vectors = allocate_array<int>(empty + 1);
  std::int64_t* weights = allocate_array<std::int64_t>(empty + 1);
  int count = 0;
  for (int v = 0; v < trainingSet.CodebookSize; ++v) {
    const int p = partitioning.Map[v];
    if (p < 0) continue;
    const std::int64_t w = detail::WeightedDistance(
        VectorDistance(trainingSet.Book[v].Vector, codebook.Book[p].Vector, dimension, MAXDIST, 0),
        trainingSet.Book[v].Freq);
    int position = count;
    while (position > 0 && w > weights[position - 1]) {
      vectors[position] = vectors[position - 1];
      weights[position] = weights[position - 1];
      --position;
    }
    vectors[position] = v;
    weights[position] = w;
    if (count < empty) ++count;
  }
  bool safe = count == empty;
  int* left = allocate_array<int>(partitioning.PartitionCount);
  for (int p = 0; p < partitioning.PartitionCount; ++p) left[p] = partitioning.CC[p].Freq;
  for (int s = 0; safe && s < count; ++s) {
    const int v = vectors[s];
    left[partitioning.Map[v]] -= trainingSet.Book[v].Freq;
    safe = weights[s] > 0 && left[partitioning.Map[v]] >= 1;
  }
  deallocate(left);
  deallocate(vectors);
  deallocate(weights);
  return safe;
}

// Serves the empty partitions one at a time, lowest first, each with the
// vector of the largest weighted distance whose partition keeps a weight.
void FillOneByOne(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning) {
  const int dimension = VectorDimension(trainingSet);
  for (int p = 0; p < partitioning.PartitionCount; ++p) {
    if (partitioning.CC[p].Freq != 0) continue;
    int best = -1;
    std::int64_t bestWeight = 0;
    for (int v = 0; v < trainingSet.CodebookSize; ++v) {
      const int o = partitioning.Map[v];
      const BOOKNODE& entry = trainingSet.Book[v];
      if (o < 0 || o == p || entry.Freq < 1 || partitioning.CC[o].Freq - entry.Freq < 1) continue;
      const std::int64_t w = detail::WeightedDistance(
          VectorDistance(entry.Vector, codebook.Book[o].Vector, dimension, MAXDIST, 0), entry.Freq);
      if (w > bestWeight) {
        best = v;
        bestWeight = w;
      }
    }
    if (best < 0) continue;  // every partition is down to equal vectors: none to give
    const int old = partitioning.Map[best];
    CopyVector(trainingSet.Book[best].Vector, codebook.Book[p].Vector, dimension);
    detail::MoveVector(trainingSet, partitioning, p, best);
    PartitionCentroid(partitioning, p, codebook.Book[p]);
    PartitionCentroid(partitioning, old, codebook.Book[old]);
  }
}

// The optimal codebook step and the refilling of the partitions it leaves
// without weight.  Returns the number of partitions refilled.
int CodebookStep(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning) {
  GenerateOptimalCodebook(trainingSet, codebook, partitioning);
  int empty = 0;
  for (int p = 0; p < partitioning.PartitionCount; ++p)
    if (partitioning.CC[p].Freq == 0) ++empty;
  if (empty == 0) return 0;
  if (FillIsSafe(trainingSet, codebook, partitioning, empty))
    FillEmptyPartitions(trainingSet, codebook, partitioning);
  else
    FillOneByOne(trainingSet, codebook, partitioning);
  return empty;
}

void Report(const TRAININGOPTIONS& options, int phase, int step, int steps, int moved, int kept,
            long double error) {
  if (options.Report == nullptr) return;
  const TRAININGPROGRESS progress{phase, step, steps, moved, kept, error};
  options.Report(progress, options.Context);
}

// k-means from a partitioning until no vector moves, then once more with the
// tie rule of a partitioning made from scratch, until that moves nothing
// either: the codebook is then the centroids of the partitioning, and the
// partitioning the one GenerateOptimalPartitioning makes of the codebook.
void KMeansToFixedPoint(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
                        Work& work, const TRAININGOPTIONS& options, int& iteration) {
  bool lowestTies = false;
  for (;;) {
    CodebookStep(trainingSet, codebook, partitioning);
    WideSum error = 0;
    const int moved = PartitionStep(trainingSet, codebook, partitioning, work, lowestTies, error);
    ++iteration;
    Report(options, kPhaseKMeans, iteration, 0, moved, 0, MeanOf(work, error));
    if (moved == 0) {
      if (lowestTies) return;
      lowestTies = true;
      WideSum unused = 0;
      if (PartitionStep(trainingSet, codebook, partitioning, work, true, unused) == 0) return;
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
  for (;;) {
    CodebookStep(set, codebook, partitioning);
    WideSum error = 0;
    const int moved = PartitionStep(set, codebook, partitioning, work, false, error);
    ++iteration;
    Report(options, kPhaseKMeans, iteration, 0, moved, 0, MeanOf(work, error));
    if (moved <= enough) break;
  }
  CodebookStep(set, codebook, partitioning);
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
  for (int v = 0; v < work.n; ++v) work.ownPartition[v] = -2;
}

int CompareIndexedVectors(const CODEBOOK& set, int a, int b) {
  return CompareVectors(set.Book[a].Vector, set.Book[b].Vector, VectorDimension(set));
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

int DistinctWeightedVectors(const CODEBOOK& trainingSet) {
  const detail::Boundary boundary;
  int* order = allocate_array<int>(trainingSet.CodebookSize);
  int count = 0;
  for (int v = 0; v < trainingSet.CodebookSize; ++v)
    if (trainingSet.Book[v].Freq >= 1) order[count++] = v;
  std::sort(order, order + count,
            [&trainingSet](int a, int b) { return CompareIndexedVectors(trainingSet, a, b) < 0; });
  int distinct = 0;
  for (int i = 0; i < count; ++i)
    if (i == 0 || CompareIndexedVectors(trainingSet, order[i - 1], order[i]) != 0) ++distinct;
  deallocate(order);
  return distinct;
}

namespace {

// The largest number of fraction bits of the code vectors during the
// training.
constexpr int kMostFractionBits = 8;

// k-means in fixed point ends when at most one vector in this many moves.
constexpr int kFewMovedPart = 4096;

// One swap trial in this many runs on the rounded codebook.
constexpr int kIntegerTrialPart = 4;

// The fraction bits of the fixed point code vectors: as many as keep every
// element of the training set (and of the start) within 16 signed bits, so
// that distances stay narrow and the searches' kernels exact, at most
// kMostFractionBits; 0 for a set that is not narrow to begin with.
int FractionBits(const CODEBOOK& trainingSet, const CODEBOOK* start) {
  const int dimension = VectorDimension(trainingSet);
  std::int64_t low = 0;
  std::int64_t high = 0;
  auto cover = [&](const CODEBOOK& set) {
    for (int v = 0; v < set.CodebookSize; ++v)
      for (int e = 0; e < dimension; ++e) {
        low = std::min<std::int64_t>(low, set.Book[v].Vector[e]);
        high = std::max<std::int64_t>(high, set.Book[v].Vector[e]);
      }
  };
  cover(trainingSet);
  if (start != nullptr) cover(*start);
  for (int bits = kMostFractionBits; bits > 0; --bits) {
    const std::int64_t scaledLow = low * (std::int64_t{1} << bits);
    const std::int64_t scaledHigh = high * (std::int64_t{1} << bits);
    const std::int64_t span = scaledHigh - scaledLow;
    if (scaledLow >= -32768 && scaledHigh <= 32767 &&
        static_cast<std::uint64_t>(dimension) * static_cast<std::uint64_t>(span * span) <=
            0xFFFFFFFEu)
      return bits;
  }
  return 0;
}

// The training set in fixed point: every element times 2^bits, no names,
// the vectors in one block.
struct ScaledSet {
  CODEBOOK set;
  int* elements = nullptr;
};

void ScaledCopy(const CODEBOOK& trainingSet, int bits, ScaledSet& scaled) {
  const int n = trainingSet.CodebookSize;
  const int dimension = VectorDimension(trainingSet);
  CreateNewCodebook(scaled.set, 0, trainingSet);  // the shape alone
  deallocate(scaled.set.Book);
  scaled.set.Book = allocate_array<BOOKNODE>(n);
  scaled.set.CodebookSize = n;
  scaled.set.AllocatedSize = n;
  scaled.elements = allocate_array<int>(static_cast<long>(n) * dimension);
  for (int v = 0; v < n; ++v) {
    int* vector = scaled.elements + static_cast<long>(v) * dimension;
    for (int e = 0; e < dimension; ++e) vector[e] = trainingSet.Book[v].Vector[e] * (1 << bits);
    scaled.set.Book[v] = BOOKNODE{vector, trainingSet.Book[v].Freq, nullptr};
  }
}

void FreeScaled(ScaledSet& scaled) {
  deallocate(scaled.set.Book);
  deallocate(scaled.elements);
}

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
  if (options.Start == nullptr) {
    detail::SeedCodebook(trainingSet, codebook, random, found, distance, options);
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
  const CODEBOOK* start = options.Start;
  const int k = start != nullptr ? start->CodebookSize : options.CodebookSize;
  if (k < 1) ErrorExit("ERROR: The number of code vectors must be 1 or more, not %d.\n", k);
  if (options.Method != kTrainKMeans && options.Method != kTrainRandomSwap)
    ErrorExit("ERROR: Unknown training method %d.\n", options.Method);
  const int n = trainingSet.CodebookSize;
  if (n == 0) ErrorExit("ERROR: The training set has no vectors.\n");
  if (start != nullptr && VectorDimension(*start) != VectorDimension(trainingSet))
    ErrorExit(
        "ERROR: The dimension of the start codebook (%d x %d) differs from that of the training "
        "set (%d x %d).\n",
        start->BlockSizeX, start->BlockSizeY, trainingSet.BlockSizeX, trainingSet.BlockSizeY);
  std::int64_t weight = 0;
  for (int v = 0; v < n; ++v) {
    const int freq = trainingSet.Book[v].Freq;
    if (freq < 0)
      ErrorExit("ERROR: Training vector %d has the negative frequency %d.\n", v + 1, freq);
    weight += freq;
  }
  if (weight == 0)
    ErrorExit("ERROR: The training set has no vector with a frequency of 1 or more.\n");
  const int distinct = DistinctWeightedVectors(trainingSet);
  if (distinct < k)
    ErrorExit(
        "ERROR: The training set has %d distinct vectors with a frequency of 1 or more, fewer "
        "than the %d code vectors asked for.\n",
        distinct, k);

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
  Work work = CreateWork(set, k, std::ldexp(divisor, 2 * bits));
  Start(trainingSet, set, bits, codebook, partitioning, work, random, options);
  // In fixed point the iteration ends when few vectors move; in integers
  // (no fraction bits) it goes to the fixed point.
  const int enough = bits > 0 ? n / kFewMovedPart : 0;
  // Most trials in fixed point, the rest (with fraction bits) on the
  // rounded codebook, where they lower the error that is written.
  const int trials = options.Trials > 0 ? options.Trials : TrainingTrials(n);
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
    work = CreateWork(trainingSet, k, divisor);
    KMeansToFixedPoint(trainingSet, codebook, partitioning, work, options, iteration);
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
