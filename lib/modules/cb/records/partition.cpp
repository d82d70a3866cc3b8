// The partitioning record: membership lists and exact running totals.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <array>
#include <cassert>

#include "cb/boundary.h"
#include "cb/internal.h"
#include "cb/pool/pool.h"
#include "cb/records/lists.h"

namespace talivo {

namespace {

std::int64_t* CreateZeroSum(int dimension) {
  std::int64_t* sum = allocate_array<std::int64_t>(dimension);
  std::fill_n(sum, std::max(dimension, 0), 0);
  return sum;
}

// Partition p without members and with zero totals; its Sum array exists.
void ClearPartition(PARTITIONING& partitioning, int p) {
  partitioning.First[p] = -1;
  std::fill_n(partitioning.CC[p].Sum, std::max(partitioning.Dimension, 0), 0);
  partitioning.CC[p].Freq = 0;
  partitioning.PartitionSize[p] = 0;
}

// Adds (or, with add false, subtracts) the terms of training vector v:
// Freq(v) x every element, Freq(v), and one member.
void AddTerms(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int p, int v, bool add) {
  const BOOKNODE& node = trainingSet.Book[v];
  CENTROIDSUM& totals = partitioning.CC[p];
  const std::int64_t freq = node.Freq;
  // One loop for each direction, each of which the compiler turns into
  // vector instructions.  The terms are exact: both factors are 32-bit.
  // A frequency of 1, the common case, needs no products: the plain sum
  // becomes wider vector instructions.
  if (add && freq == 1)
    for (int j = 0; j < partitioning.Dimension; ++j)
      totals.Sum[j] = detail::WrappingAdd(totals.Sum[j], std::int64_t{node.Vector[j]});
  else if (add)
    for (int j = 0; j < partitioning.Dimension; ++j)
      totals.Sum[j] = detail::WrappingAdd(totals.Sum[j], freq * node.Vector[j]);
  else
    for (int j = 0; j < partitioning.Dimension; ++j)
      totals.Sum[j] = detail::WrappingSub(totals.Sum[j], freq * node.Vector[j]);
  totals.Freq = add ? detail::WrappingAdd(totals.Freq, node.Freq)
                    : detail::WrappingSub(totals.Freq, node.Freq);
  partitioning.PartitionSize[p] += add ? 1 : -1;
}

// Unlinks v from the list of partition s.
void Unlink(PARTITIONING& partitioning, int s, int v) {
  if (partitioning.First[s] == v) {
    partitioning.First[s] = partitioning.Next[v];
    return;
  }
  int u = partitioning.First[s];
  while (partitioning.Next[u] != v) u = partitioning.Next[u];
  partitioning.Next[u] = partitioning.Next[v];
}

void AllocatePartitioning(PARTITIONING& partitioning, const CODEBOOK& trainingSet, int n);

// The training vectors each part of a threaded creation takes at least: below
// this a thread costs more than it saves.
constexpr int kSmallestPart = 1 << 16;

// The parts CreateNewPartitioning cuts the training set into, one thread
// each.  Part p keeps its totals in slot p, so there are no more parts than
// slots.
int CreationParts(const PARTITIONING& partitioning) {
  const int parts = std::min(partitioning.TSsize / kSmallestPart, ThreadLimit());
  return std::clamp(parts, 1, partitioning.PartitionCount);
}

// The columns a part sums at a time on its own stack: slots written by
// several threads share cache lines, so the parts write them only at the end.
constexpr int kPartColumns = 32;

// Puts vectors [begin, end) in partition 0 and adds their terms to `totals`;
// the lists link them in order.
void AddRangeToFirst(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int begin, int end,
                     CENTROIDSUM& totals) {
  int freq = 0;
  for (int v = begin; v < end; ++v) {
    partitioning.Map[v] = 0;
    partitioning.Next[v] = v + 1 < partitioning.TSsize ? v + 1 : -1;
    freq = detail::WrappingAdd(freq, trainingSet.Book[v].Freq);
  }
  totals.Freq = detail::WrappingAdd(totals.Freq, freq);
  for (int first = 0; first < partitioning.Dimension; first += kPartColumns) {
    const int columns = std::min(kPartColumns, partitioning.Dimension - first);
    std::array<std::int64_t, kPartColumns> sums{};
    for (int v = begin; v < end; ++v) {
      const BOOKNODE& node = trainingSet.Book[v];
      const int* x = node.Vector + first;
      const std::int64_t f = node.Freq;
      if (f == 1)
        for (int j = 0; j < columns; ++j)
          sums[j] = detail::WrappingAdd(sums[j], std::int64_t{x[j]});
      else
        for (int j = 0; j < columns; ++j) sums[j] = detail::WrappingAdd(sums[j], f * x[j]);
    }
    for (int j = 0; j < columns; ++j)
      totals.Sum[first + j] = detail::WrappingAdd(totals.Sum[first + j], sums[j]);
  }
}

}  // namespace

// The parts run on the pool and allocate nothing; their totals are added in
// two's complement, so the sums are those of one pass whatever the number of
// parts.
void CreateNewPartitioning(PARTITIONING& partitioning, const CODEBOOK& trainingSet, int n) {
  const detail::Boundary boundary(partitioning);
  // Map and Next are first written, and so their pages first touched, by
  // the parts.
  AllocatePartitioning(partitioning, trainingSet, n);
  if (partitioning.TSsize == 0) return;
  partitioning.First[0] = 0;
  partitioning.PartitionSize[0] = partitioning.TSsize;
  const int parts = CreationParts(partitioning);
  const auto bound = [&](int part) {
    return static_cast<int>(std::int64_t{partitioning.TSsize} * part / parts);
  };
  detail::RunTasks(parts, [&](int part) {
    AddRangeToFirst(trainingSet, partitioning, bound(part), bound(part + 1), partitioning.CC[part]);
  });
  CENTROIDSUM& first = partitioning.CC[0];
  for (int part = 1; part < parts; ++part) {
    const CENTROIDSUM& totals = partitioning.CC[part];
    for (int j = 0; j < partitioning.Dimension; ++j)
      first.Sum[j] = detail::WrappingAdd(first.Sum[j], totals.Sum[j]);
    first.Freq = detail::WrappingAdd(first.Freq, totals.Freq);
    ClearPartition(partitioning, part);
  }
}

namespace {

// The record of CreatePartitioningOfNone with Map and Next not yet written.
void AllocatePartitioning(PARTITIONING& partitioning, const CODEBOOK& trainingSet, int n) {
  assert(n >= 0 && (n >= 1 || trainingSet.CodebookSize == 0));
  SetVerString(partitioning.Versionstr, kFileTypePartitioning);
  partitioning.PartitionCount = n;
  partitioning.TSsize = trainingSet.CodebookSize;
  partitioning.Map = allocate_array<int>(partitioning.TSsize);
  partitioning.Next = allocate_array<int>(partitioning.TSsize);
  partitioning.First = allocate_array<int>(n);
  partitioning.PartitionSize = allocate_array<int>(n);
  partitioning.Dimension = VectorDimension(trainingSet);
  partitioning.AllocatedPartitions = n;
  partitioning.CC = allocate_array<CENTROIDSUM>(n);
  for (int p = 0; p < n; ++p) partitioning.CC[p].Sum = CreateZeroSum(partitioning.Dimension);
  detail::CopyTextField(partitioning.Description, trainingSet.Description);
  for (int p = 0; p < n; ++p) ClearPartition(partitioning, p);
}

}  // namespace

void detail::CreatePartitioningOfNone(PARTITIONING& partitioning, const CODEBOOK& trainingSet,
                                      int n) {
  AllocatePartitioning(partitioning, trainingSet, n);
  std::fill_n(partitioning.Map, partitioning.TSsize, -1);
  std::fill_n(partitioning.Next, partitioning.TSsize, -1);
}

void FreePartitioning(PARTITIONING& partitioning) {
  deallocate(partitioning.Map);
  deallocate(partitioning.First);
  deallocate(partitioning.Next);
  deallocate(partitioning.PartitionSize);
  for (int p = 0; p < partitioning.AllocatedPartitions; ++p) deallocate(partitioning.CC[p].Sum);
  deallocate(partitioning.CC);
}

void ChangePartition(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int target, int v) {
  detail::CheckPartitioningOf(trainingSet, partitioning, "ChangePartition");
  detail::CheckIndex(v, partitioning.TSsize, "vector", "ChangePartition");
  if (target != -1)
    detail::CheckIndex(target, partitioning.PartitionCount, "partition", "ChangePartition");
  detail::MoveVector(trainingSet, partitioning, target, v);
}

namespace detail {

void MoveVector(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int target, int v) {
  const int source = partitioning.Map[v];
  if (source != -1) {
    Unlink(partitioning, source, v);
    partitioning.Map[v] = -1;
    partitioning.Next[v] = -1;
    AddTerms(trainingSet, partitioning, source, v, false);
  }
  if (target != -1) {
    partitioning.Map[v] = target;
    partitioning.Next[v] = partitioning.First[target];
    partitioning.First[target] = v;
    AddTerms(trainingSet, partitioning, target, v, true);
  }
}

int* BuildPredecessors(const PARTITIONING& partitioning, int only) {
  int* previous = allocate_array<int>(partitioning.TSsize);
  std::fill_n(previous, std::max(partitioning.TSsize, 0), -1);
  for (int p = 0; p < partitioning.PartitionCount; ++p) {
    if (only != -1 && p != only) continue;
    int before = -1;
    for (int v = partitioning.First[p]; v != -1; v = partitioning.Next[v]) {
      previous[v] = before;
      before = v;
    }
  }
  return previous;
}

void ChangePartition(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int target, int v,
                     int* previous) {
  const int source = partitioning.Map[v];
  if (source != -1) {
    const int before = previous[v];
    const int after = partitioning.Next[v];
    (before == -1 ? partitioning.First[source] : partitioning.Next[before]) = after;
    if (after != -1) previous[after] = before;
    partitioning.Map[v] = -1;
    partitioning.Next[v] = -1;
    AddTerms(trainingSet, partitioning, source, v, false);
  }
  if (target != -1) {
    const int head = partitioning.First[target];
    if (head != -1) previous[head] = v;
    previous[v] = -1;
    partitioning.Map[v] = target;
    partitioning.Next[v] = head;
    partitioning.First[target] = v;
    AddTerms(trainingSet, partitioning, target, v, true);
  }
}

}  // namespace detail

void JoinPartitions(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int a, int b) {
  detail::CheckPartitioningOf(trainingSet, partitioning, "JoinPartitions");
  detail::CheckIndex(a, partitioning.PartitionCount, "partition", "JoinPartitions");
  detail::CheckIndex(b, partitioning.PartitionCount, "partition", "JoinPartitions");
  assert(a != b);
  // Append b's list to a's.
  if (partitioning.First[a] == -1) {
    partitioning.First[a] = partitioning.First[b];
  } else {
    int last = partitioning.First[a];
    while (partitioning.Next[last] != -1) last = partitioning.Next[last];
    partitioning.Next[last] = partitioning.First[b];
  }
  for (int w = partitioning.First[b]; w != -1; w = partitioning.Next[w]) {
    partitioning.Map[w] = a;
    AddTerms(trainingSet, partitioning, b, w, false);
    AddTerms(trainingSet, partitioning, a, w, true);
  }
  partitioning.First[b] = -1;

  // Close the gap at b with the last partition.
  const int last = partitioning.PartitionCount - 1;
  while (partitioning.First[last] != -1)
    ChangePartition(trainingSet, partitioning, b, partitioning.First[last]);
  --partitioning.PartitionCount;
}

void IncreaseNumberOfPartitions(PARTITIONING& partitioning, int n) {
  const detail::Boundary boundary;
  if (partitioning.AllocatedPartitions >= n) return;
  int* first = allocate_array<int>(n);
  int* sizes = allocate_array<int>(n);
  CENTROIDSUM* totals = allocate_array<CENTROIDSUM>(n);
  const int inUse = partitioning.PartitionCount;
  for (int p = 0; p < inUse; ++p) {
    first[p] = partitioning.First[p];
    sizes[p] = partitioning.PartitionSize[p];
    totals[p] = partitioning.CC[p];  // the Sum array is taken over, not copied
  }
  // The new sums before the old spare ones go, so that a failed allocation
  // leaves the record as it was.
  for (int p = inUse; p < n; ++p) {
    first[p] = -1;
    totals[p] = CENTROIDSUM{CreateZeroSum(partitioning.Dimension), 0};
    sizes[p] = 0;
  }
  for (int p = inUse; p < partitioning.AllocatedPartitions; ++p) deallocate(partitioning.CC[p].Sum);
  deallocate(partitioning.First);
  deallocate(partitioning.PartitionSize);
  deallocate(partitioning.CC);
  partitioning.First = first;
  partitioning.PartitionSize = sizes;
  partitioning.CC = totals;
  partitioning.AllocatedPartitions = n;
  partitioning.PartitionCount = n;
}

void PutAllInOwnPartition(const CODEBOOK& trainingSet, PARTITIONING& partitioning) {
  detail::CheckPartitioningOf(trainingSet, partitioning, "PutAllInOwnPartition");
  IncreaseNumberOfPartitions(partitioning, trainingSet.CodebookSize);
  partitioning.PartitionCount = partitioning.TSsize;
  for (int v = 0; v < partitioning.TSsize; ++v) {
    const BOOKNODE& node = trainingSet.Book[v];
    partitioning.Map[v] = v;
    partitioning.First[v] = v;
    partitioning.Next[v] = -1;
    for (int j = 0; j < partitioning.Dimension; ++j)
      partitioning.CC[v].Sum[j] = static_cast<std::int64_t>(node.Freq) * node.Vector[j];
    partitioning.CC[v].Freq = node.Freq;
    partitioning.PartitionSize[v] = 1;
  }
}

void CopyPartitioning(const PARTITIONING& source, PARTITIONING& destination) {
  if (destination.AllocatedPartitions < source.PartitionCount)
    ErrorExit("ERROR: Destination partitioning is too small (%d -> %d).\n", source.PartitionCount,
              destination.AllocatedPartitions);
  if (destination.TSsize != source.TSsize || destination.Dimension != source.Dimension)
    ErrorExit("ERROR: Partitionings are not for same training set.\n");
  detail::CopyTextField(destination.Versionstr, source.Versionstr);
  destination.PartitionCount = source.PartitionCount;
  detail::CopyTextField(destination.Description, source.Description);
  std::copy_n(source.Map, source.TSsize, destination.Map);
  std::copy_n(source.Next, source.TSsize, destination.Next);
  for (int p = 0; p < source.PartitionCount; ++p) {
    destination.First[p] = source.First[p];
    std::copy_n(source.CC[p].Sum, std::max(source.Dimension, 0), destination.CC[p].Sum);
    destination.CC[p].Freq = source.CC[p].Freq;
    destination.PartitionSize[p] = source.PartitionSize[p];
  }
  for (int p = source.PartitionCount; p < destination.AllocatedPartitions; ++p)
    ClearPartition(destination, p);
}

}  // namespace talivo
