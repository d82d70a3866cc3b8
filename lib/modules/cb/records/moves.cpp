// The moves of whole training sets between partitions: every vector to the
// partition its target names at once, with the totals and the membership
// lists as moving the vectors one by one in index order leaves them.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>

#include "cb/internal.h"
#include "cb/pool/parallel.h"
#include "cb/records/lists.h"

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

}  // namespace talivo
