// The steps that move training vectors into the partitions of their nearest
// code vectors: the optimal partitioning of a codebook and the
// repartitioning steps of clustering programs; and the error of a codebook
// against the nearest code vectors, which takes the same search.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>

#include "cb/internal.h"
#include "cb/search/index.h"
#include "cb/search/parallel.h"

namespace talivo {

namespace {

// The changes of one partition's totals that the moves make; they are sums
// in two's complement, so their order does not change the result.
struct Deltas {
  std::int64_t* sums = nullptr;  // partitions x dimension
  int* freqs = nullptr;
  int* sizes = nullptr;
};

// A thread collects the deltas of at least this many elements of moved
// vectors, and all threads' deltas together take at most this many bytes.
constexpr std::int64_t kSmallestMoveWork = std::int64_t{1} << 18;
constexpr std::int64_t kLargestDeltaBytes = std::int64_t{1} << 26;

int MoveThreads(const CODEBOOK& trainingSet, const PARTITIONING& partitioning) {
  const std::int64_t n = partitioning.TSsize;
  const std::int64_t perThread = (std::int64_t{partitioning.Dimension} + 2) *
                                 std::int64_t{sizeof(std::int64_t)} * partitioning.PartitionCount;
  const std::int64_t work = n * std::max(VectorDimension(trainingSet), 1);
  const std::int64_t byWork = work / kSmallestMoveWork;
  const std::int64_t byBytes = kLargestDeltaBytes / std::max<std::int64_t>(perThread, 1);
  return static_cast<int>(std::clamp<std::int64_t>(
      std::min({byWork, byBytes, std::int64_t{ThreadLimit()}}), 1, std::max<std::int64_t>(n, 1)));
}

Deltas CreateDeltas(int partitions, int dimension) {
  const std::int64_t elements = std::int64_t{partitions} * std::max(dimension, 0);
  Deltas deltas{allocate_array<std::int64_t>(static_cast<long>(elements)),
                allocate_array<int>(partitions), allocate_array<int>(partitions)};
  std::fill_n(deltas.sums, elements, 0);
  std::fill_n(deltas.freqs, partitions, 0);
  std::fill_n(deltas.sizes, partitions, 0);
  return deltas;
}

void ReleaseDeltas(Deltas& deltas) {
  deallocate(deltas.sums);
  deallocate(deltas.freqs);
  deallocate(deltas.sizes);
}

// Adds (sign 1) or takes away (sign -1) a vector's terms: Freq x every
// element, Freq, and one member.
void AddTerms(std::int64_t* sum, int& freq, int& size, int dimension, const BOOKNODE& node,
              int sign) {
  const std::int64_t weight = node.Freq;
  // A frequency of 1, the common case, needs no products.
  if (weight == 1 && sign > 0)
    for (int j = 0; j < dimension; ++j)
      sum[j] = detail::WrappingAdd(sum[j], std::int64_t{node.Vector[j]});
  else if (weight == 1)
    for (int j = 0; j < dimension; ++j)
      sum[j] = detail::WrappingSub(sum[j], std::int64_t{node.Vector[j]});
  else if (sign > 0)
    for (int j = 0; j < dimension; ++j)
      sum[j] = detail::WrappingAdd(sum[j], weight * node.Vector[j]);
  else
    for (int j = 0; j < dimension; ++j)
      sum[j] = detail::WrappingSub(sum[j], weight * node.Vector[j]);
  freq = sign > 0 ? detail::WrappingAdd(freq, node.Freq) : detail::WrappingSub(freq, node.Freq);
  size += sign;
}

void AddDelta(Deltas& deltas, int dimension, const BOOKNODE& node, int p, int sign) {
  AddTerms(deltas.sums + static_cast<std::ptrdiff_t>(p) * dimension, deltas.freqs[p],
           deltas.sizes[p], dimension, node, sign);
}

void AddToRecord(PARTITIONING& partitioning, const BOOKNODE& node, int p, int sign) {
  AddTerms(partitioning.CC[p].Sum, partitioning.CC[p].Freq, partitioning.PartitionSize[p],
           partitioning.Dimension, node, sign);
}

// The totals of every partition after the moves from the partition in Map to
// the one in `target`.  On threads each thread collects the changes of its
// vectors, which are then added to the record; on one, they go straight in.
void MoveTotals(const CODEBOOK& trainingSet, PARTITIONING& partitioning, const int* target) {
  const int threads = MoveThreads(trainingSet, partitioning);
  if (threads == 1) {
    for (int v = 0; v < partitioning.TSsize; ++v) {
      const int source = partitioning.Map[v];
      if (target[v] == source) continue;
      if (source != -1) AddToRecord(partitioning, trainingSet.Book[v], source, -1);
      if (target[v] != -1) AddToRecord(partitioning, trainingSet.Book[v], target[v], 1);
    }
    return;
  }
  const int k = partitioning.PartitionCount;
  const int dimension = partitioning.Dimension;
  auto* deltas = allocate_array<Deltas>(threads);
  for (int t = 0; t < threads; ++t) deltas[t] = CreateDeltas(k, dimension);
  detail::ForChunks(partitioning.TSsize, threads, [&](int worker, int begin, int end) {
    for (int v = begin; v < end; ++v) {
      const int source = partitioning.Map[v];
      if (target[v] == source) continue;
      if (source != -1) AddDelta(deltas[worker], dimension, trainingSet.Book[v], source, -1);
      if (target[v] != -1) AddDelta(deltas[worker], dimension, trainingSet.Book[v], target[v], 1);
    }
  });
  for (int t = 0; t < threads; ++t) {
    for (int p = 0; p < k; ++p) {
      std::int64_t* sum = partitioning.CC[p].Sum;
      const std::int64_t* delta = deltas[t].sums + static_cast<std::ptrdiff_t>(p) * dimension;
      for (int j = 0; j < dimension; ++j) sum[j] = detail::WrappingAdd(sum[j], delta[j]);
      partitioning.CC[p].Freq = detail::WrappingAdd(partitioning.CC[p].Freq, deltas[t].freqs[p]);
      partitioning.PartitionSize[p] += deltas[t].sizes[p];
    }
    ReleaseDeltas(deltas[t]);
  }
  deallocate(deltas);
}

// The membership lists and Map after the moves, as moving the vectors one by
// one in index order leaves them: in each list the vectors that moved in,
// the last first, ahead of those that stayed, in their old order.
void MoveMembers(PARTITIONING& partitioning, const int* target) {
  for (int p = 0; p < partitioning.PartitionCount; ++p) {
    int last = -1;
    for (int v = partitioning.First[p], following; v != -1; v = following) {
      following = partitioning.Next[v];
      if (target[v] != p) continue;
      (last == -1 ? partitioning.First[p] : partitioning.Next[last]) = v;
      last = v;
    }
    (last == -1 ? partitioning.First[p] : partitioning.Next[last]) = -1;
  }
  for (int v = 0; v < partitioning.TSsize; ++v) {
    const int p = target[v];
    if (p == partitioning.Map[v]) continue;
    partitioning.Map[v] = p;
    if (p == -1) {
      partitioning.Next[v] = -1;
      continue;
    }
    partitioning.Next[v] = partitioning.First[p];
    partitioning.First[p] = v;
  }
}

}  // namespace

void detail::MoveVectors(const CODEBOOK& trainingSet, PARTITIONING& partitioning,
                         const int* target) {
  MoveTotals(trainingSet, partitioning, target);
  MoveMembers(partitioning, target);
}

long double GenerateOptimalPartitioning(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                                        PARTITIONING& partitioning) {
  const detail::Boundary boundary;
  detail::CheckSameDimension(trainingSet, codebook, "GenerateOptimalPartitioning");
  detail::CheckPartitioningOf(trainingSet, partitioning, "GenerateOptimalPartitioning");
  detail::CheckPartitionForEveryCodeVector(codebook, partitioning, "GenerateOptimalPartitioning");
  const int n = trainingSet.CodebookSize;
  int* nearest = allocate_array<int>(n);
  auto* distance = allocate_array<std::int64_t>(n);
  detail::SearchAllVectors(trainingSet, codebook, partitioning.Map, -1, nearest, distance);
  std::int64_t errorSum = 0;
  bool unserved = false;  // some vector found no eligible code vector
  for (int i = 0; i < n; ++i) {
    if (nearest[i] == -1) {
      unserved = true;
      continue;
    }
    errorSum = detail::SaturatingAdd(
        errorSum, detail::WeightedDistance(distance[i], trainingSet.Book[i].Freq));
  }
  deallocate(distance);
  detail::MoveVectors(trainingSet, partitioning, nearest);
  deallocate(nearest);
  return detail::MeanError(errorSum, detail::ErrorDivisor(trainingSet, trainingSet.TotalFreq),
                           unserved);
}

void LocalRepartitioning(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                         PARTITIONING& partitioning, int p) {
  const detail::Boundary boundary;
  detail::CheckSameDimension(trainingSet, codebook, "LocalRepartitioning");
  detail::CheckPartitioningOf(trainingSet, partitioning, "LocalRepartitioning");
  detail::CheckPartitionForEveryCodeVector(codebook, partitioning, "LocalRepartitioning");
  detail::CheckIndex(p, partitioning.PartitionCount, "partition", "LocalRepartitioning");
  // Members put back at the head of p stay ahead of those still to come, so
  // without predecessors every move would walk past them.
  int* previous = detail::BuildPredecessors(partitioning, p);
  int v = partitioning.First[p];
  while (v != -1) {
    const int following = partitioning.Next[v];  // taken before v moves
    std::int64_t distance;
    const int nearest =
        FindNearestVectorEuclideanSq(trainingSet.Book[v], codebook, distance, partitioning.Map[v]);
    detail::ChangePartition(trainingSet, partitioning, nearest, v, previous);
    v = following;
  }
  deallocate(previous);
}

void RepartitionDueToNewVector(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                               PARTITIONING& partitioning, int p) {
  const detail::Boundary boundary;
  detail::CheckSameDimension(trainingSet, codebook, "RepartitionDueToNewVector");
  detail::CheckPartitioningOf(trainingSet, partitioning, "RepartitionDueToNewVector");
  detail::CheckPartitionForEveryCodeVector(codebook, partitioning, "RepartitionDueToNewVector");
  detail::CheckCodeVectorForEveryMember(codebook, partitioning, "RepartitionDueToNewVector");
  detail::CheckIndex(p, codebook.CodebookSize, "code vector", "RepartitionDueToNewVector");
  const int dimension = VectorDimension(trainingSet);
  const int* candidate = codebook.Book[p].Vector;
  int* previous = detail::BuildPredecessors(partitioning);
  for (int i = 0; i < trainingSet.CodebookSize; ++i) {
    const int current = partitioning.Map[i];
    if (current == p) continue;
    if (current == -1) {  // no code vector to compare with: p serves it
      detail::ChangePartition(trainingSet, partitioning, p, i, previous);
      continue;
    }
    const int* vector = trainingSet.Book[i].Vector;
    const std::int64_t toCurrent =
        VectorDistance(vector, codebook.Book[current].Vector, dimension, MAXDIST, 0);
    const std::int64_t toCandidate = VectorDistance(vector, candidate, dimension, MAXDIST, 0);
    if (toCandidate < toCurrent) detail::ChangePartition(trainingSet, partitioning, p, i, previous);
  }
  deallocate(previous);
}

long double AverageErrorCBFast(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                               const PARTITIONING* partitioning, int errorFunction) {
  const detail::Boundary boundary;
  detail::CheckSameDimension(trainingSet, codebook, "AverageErrorCBFast");
  if (partitioning != nullptr)
    detail::CheckPartitioningOf(trainingSet, *partitioning, "AverageErrorCBFast");
  if (errorFunction != 0) ErrorExit("ERROR: Unknown error function.\n");
  const bool weighted =
      RecognizeVersionstr(trainingSet.Versionstr) != RecognizeVersionstr(codebook.Versionstr);
  std::int64_t errorSum = 0;
  bool unserved = false;
  detail::SearchTrainingSet(
      trainingSet, codebook, partitioning != nullptr ? partitioning->Map : nullptr, 0,
      [&](int i, int nearest, std::int64_t distance) {
        if (nearest == -1) {
          unserved = true;
          return;
        }
        errorSum = detail::SaturatingAdd(
            errorSum,
            weighted ? detail::WeightedDistance(distance, trainingSet.Book[i].Freq) : distance);
      });
  const long double divisor = detail::ErrorDivisor(
      trainingSet, weighted ? trainingSet.TotalFreq : trainingSet.CodebookSize);
  return detail::MeanError(errorSum, divisor, unserved);
}

}  // namespace talivo
