// The steps that move training vectors into the partitions of their nearest
// code vectors: the optimal partitioning of a codebook and the
// repartitioning steps of clustering programs (the moves themselves are the
// records' own, records/moves.cpp); and the error of a codebook against the
// nearest code vectors, which takes the same search.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>

#include "cb/boundary.h"
#include "cb/internal.h"
#include "cb/pool/parallel.h"
#include "cb/records/lists.h"
#include "cb/search/index.h"

namespace talivo {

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
