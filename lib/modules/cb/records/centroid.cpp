// Centroids of partitions and the refilling of empty partitions.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <cstdio>

#include "cb/boundary.h"
#include "cb/internal.h"
#include "cb/records/lists.h"

namespace talivo {

int CentroidRounding(std::int64_t sum, int freq) {
  // The 64-bit sum converts exactly: the extended format has a 64-bit significand.
  const long double mean = static_cast<long double>(sum) / freq + 0.5L;
  constexpr long double kIntLimit = 2147483648.0L;  // 2^31
  if (mean >= kIntLimit) return std::numeric_limits<int>::max();
  if (mean <= -kIntLimit - 1.0L) return std::numeric_limits<int>::min();
  return static_cast<int>(mean);  // truncation toward zero
}

void PartitionCentroid(const PARTITIONING& partitioning, int p, BOOKNODE& entry) {
  detail::CheckIndex(p, partitioning.PartitionCount, "partition", "PartitionCentroid");
  const int freq = partitioning.CC[p].Freq;
  if (freq <= 0) ErrorExit("ERROR: PartitionCentroid Pindex=%i CCFreq=%i\n", p, freq);
  for (int j = 0; j < partitioning.Dimension; ++j)
    entry.Vector[j] = CentroidRounding(partitioning.CC[p].Sum[j], freq);
  entry.Freq = freq;
}

namespace {

// The candidate list of FillEmptyPartitions: training vectors and their
// weighted distances, largest first.  It has one spare position at the end
// for the newcomer that is compared against the kept entries.
struct CandidateList {
  int* vectors;
  std::int64_t* weights;
  int capacity;  // k, the number of empty partitions
  int count;     // entries kept, at most capacity
};

void InsertCandidate(CandidateList& list, int v, std::int64_t weight) {
  int position = list.count;
  while (position > 0 && weight > list.weights[position - 1]) {
    list.vectors[position] = list.vectors[position - 1];
    list.weights[position] = list.weights[position - 1];
    --position;
  }
  list.vectors[position] = v;
  list.weights[position] = weight;
  if (list.count < list.capacity) ++list.count;
}

int CountEmptyPartitions(const PARTITIONING& partitioning) {
  int empty = 0;
  for (int p = 0; p < partitioning.PartitionCount; ++p)
    if (partitioning.CC[p].Freq == 0) ++empty;
  return empty;
}

}  // namespace

void FillEmptyPartitions(const CODEBOOK& trainingSet, CODEBOOK& codebook,
                         PARTITIONING& partitioning) {
  const detail::Boundary boundary;
  detail::CheckSameDimension(trainingSet, codebook, "FillEmptyPartitions");
  detail::CheckPartitioningOf(trainingSet, partitioning, "FillEmptyPartitions");
  detail::CheckCodeVectorForEveryPartition(codebook, partitioning, "FillEmptyPartitions");
  const int empty = CountEmptyPartitions(partitioning);
  if (empty == 0) return;
  const int dimension = VectorDimension(trainingSet);
  CandidateList list{allocate_array<int>(static_cast<long>(empty) + 1),
                     allocate_array<std::int64_t>(static_cast<long>(empty) + 1), empty, 0};

  // Selection: the vectors worst represented by the code vector of their
  // partition, as the codebook stands now.
  for (int v = 0; v < trainingSet.CodebookSize; ++v) {
    const int p = partitioning.Map[v];
    if (p < 0) continue;  // in no partition: it has no code vector to be measured against
    const std::int64_t distance =
        VectorDistance(trainingSet.Book[v].Vector, codebook.Book[p].Vector, dimension, MAXDIST, 0);
    InsertCandidate(list, v, detail::WeightedDistance(distance, trainingSet.Book[v].Freq));
  }

  // Filling: the lowest-numbered empty partition takes the worst vector.
  int next = 0;
  for (int p = 0; next < list.count && p < partitioning.PartitionCount; ++p) {
    if (partitioning.CC[p].Freq != 0) continue;
    const int v = list.vectors[next];
    const int old = partitioning.Map[v];
    CopyNode(trainingSet.Book[v], codebook.Book[p], dimension);
    detail::MoveVector(trainingSet, partitioning, p, v);
    PartitionCentroid(partitioning, old, codebook.Book[old]);
    ++next;
  }
  deallocate(list.vectors);
  deallocate(list.weights);
}

}  // namespace talivo
