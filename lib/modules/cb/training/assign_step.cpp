// The buffers of the k-means steps and their accelerated assignment step,
// which compares most vectors with a few code vectors near their own.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <span>

#include "cb/cluster/cluster.h"
#include "cb/internal.h"
#include "cb/records/lists.h"
#include "cb/training/kmeans.h"
#include "cb/training/training.h"

namespace talivo::detail {

Work CreateWork(const CODEBOOK& trainingSet, int codebookSize, long double divisor,
                std::int64_t first) {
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
  if (detail::Distributed()) {
    const int dimension = VectorDimension(trainingSet);
    work.totals = allocate_array<CENTROIDSUM>(codebookSize);
    work.totalSums = allocate_array<std::int64_t>(static_cast<long>(codebookSize) * dimension);
    work.packed = allocate_array<std::uint64_t>(static_cast<long>(codebookSize) * (dimension + 1) +
                                                kStepResultWords);
    for (int p = 0; p < codebookSize; ++p)
      work.totals[p] = CENTROIDSUM{work.totalSums + static_cast<long>(p) * dimension, 0};
  }
  work.first = first;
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
  deallocate(work.totals);
  deallocate(work.totalSums);
  deallocate(work.packed);
}

namespace {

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

}  // namespace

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
  return detail::SumOver(total);
}

namespace {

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

// The results of a partitioning step over every process (alone, as they
// are): its error and moved count, and on several processes in the same
// collective step the partition totals and the hash of the partitioning,
// which the codebook step and the check for rounds then take as they are.
int SumStepResults(const PARTITIONING& partitioning, Work& work, WideSum error, int moved,
                   WideSum& errorSum) {
  if (work.totals == nullptr) {
    errorSum = error;
    return moved;
  }
  const int k = partitioning.PartitionCount;
  const int dimension = partitioning.Dimension;
  const long width = dimension + 1;
  for (int p = 0; p < k; ++p) PackTotals(partitioning.CC[p], dimension, work.packed + p * width);
  std::uint64_t* results = work.packed + k * width;
  PackWide(error, results);
  results[kWideWords] = ToWord(moved);
  results[kWideWords + 1] = PartitioningHash(partitioning, work);
  SumWords(work.packed, k * width + kStepResultWords);
  for (int p = 0; p < k; ++p) UnpackTotals(work.packed + p * width, dimension, work.totals[p]);
  errorSum = UnpackWide(results);
  work.hash = results[kWideWords + 1];
  work.totalsFresh = true;
  work.hashFresh = true;
  return static_cast<int>(Int64OfWord(results[kWideWords]));
}

}  // namespace

void FreshenTotals(const PARTITIONING& partitioning, Work& work) {
  if (work.totals == nullptr || (work.totalsFresh && work.hashFresh)) return;
  WideSum unused = 0;
  SumStepResults(partitioning, work, 0, 0, unused);
}

std::uint64_t PartitioningHash(const PARTITIONING& partitioning, Work& work) {
  auto mix = [](std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  };
  const std::int64_t first = work.first;
  ForEachPart(work.n, work.parts, [&](int begin, int end, int part) {
    std::uint64_t sum = 0;
    for (int v = begin; v < end; ++v)
      sum += mix((static_cast<std::uint64_t>(first + v) << 32) ^
                 static_cast<std::uint32_t>(partitioning.Map[v] + 1));
    work.partSums[part] = sum;
  });
  std::uint64_t hash = 0;
  for (int part = 0; part < work.parts; ++part)
    hash += static_cast<std::uint64_t>(work.partSums[part]);
  return hash;
}

// Most vectors need no search.  When the partitioning is the nearest-vector
// partitioning of the remembered codebook and few code vectors changed since,
// a vector whose code vector did not change can only move to a changed one,
// strictly nearer: it is compared with those alone.  Any other vector is
// compared with the neighbours of its code vector, nearest first, until the
// triangle inequality proves the rest no nearer.  The vectors that would
// need long scans go through the library's whole-set search.
int NearestPartitionStep(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                         PARTITIONING& partitioning, Work& work, bool lowestTies,
                         WideSum& errorSum) {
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
  return SumStepResults(partitioning, work, sum, moved, errorSum);
}

}  // namespace talivo::detail
