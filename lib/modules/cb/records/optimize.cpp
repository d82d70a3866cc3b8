// The two optimisation steps (the two conversions) and the repartitioning
// steps of clustering programs.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include "cb/internal.h"
#include "cb/search/index.h"

namespace talivo {

// Moves every training vector to the code vector the search finds for it and returns the mean
// error of the result. Lists and running totals are kept up to date by each move, so
// GenerateOptimalCodebook can follow directly.
long double GenerateOptimalPartitioning(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                                        PARTITIONING& partitioning) {
  const detail::Boundary boundary;
  detail::CheckSameDimension(trainingSet, codebook, "GenerateOptimalPartitioning");
  detail::CheckPartitioningOf(trainingSet, partitioning, "GenerateOptimalPartitioning");
  detail::CheckPartitionForEveryCodeVector(codebook, partitioning, "GenerateOptimalPartitioning");
  std::int64_t errorSum = 0;
  bool unserved = false;  // some vector found no eligible code vector
  // Knowing each vector's predecessor lets a move unlink it without walking the list. Every move
  // in this function must pass the array on, or it no longer matches the lists.
  int* previous = detail::BuildPredecessors(partitioning);
  // The callback changes the lists, the totals and errorSum without a lock, so it must run for one
  // vector at a time.
  detail::SearchTrainingSet(
      trainingSet, codebook, partitioning.Map, -1, [&](int i, int nearest, std::int64_t distance) {
        // A vector that stays is not touched, which saves subtracting and adding back its terms.
        // With nearest at -1 the vector leaves its partition and joins none.
        if (nearest != partitioning.Map[i])
          detail::ChangePartition(trainingSet, partitioning, nearest, i, previous);
        if (nearest == -1) {
          unserved = true;
          return;
        }
        errorSum = detail::SaturatingAdd(
            errorSum, detail::WeightedDistance(distance, trainingSet.Book[i].Freq));
      });
  deallocate(previous);
  return detail::MeanError(errorSum, detail::ErrorDivisor(trainingSet, trainingSet.TotalFreq),
                           unserved);
}

// The training set is not needed, because CC already holds the weighted sums. Elements 2 with
// frequency 1 and 5 with frequency 3 give Sum 17 and Freq 4, and the entry becomes
// CentroidRounding(17, 4).
void GenerateOptimalCodebook(const CODEBOOK& /*trainingSet*/, CODEBOOK& codebook,
                             const PARTITIONING& partitioning) {
  detail::CheckCodebookDimensionOf(codebook, partitioning, "GenerateOptimalCodebook");
  detail::CheckPartitionForEveryCodeVector(codebook, partitioning, "GenerateOptimalCodebook");
  for (int i = 0; i < codebook.CodebookSize; ++i) {
    const CENTROIDSUM& totals = partitioning.CC[i];
    BOOKNODE& entry = codebook.Book[i];
    // There is nothing to divide by, so the old vector stays and only its frequency is cleared.
    if (totals.Freq < 1) {
      entry.Freq = 0;
      continue;
    }
    for (int k = 0; k < partitioning.Dimension; ++k)
      entry.Vector[k] = CentroidRounding(totals.Sum[k], totals.Freq);
    entry.Freq = totals.Freq;
  }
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
  // Visits each original member once, even if it stays, because moved vectors go in at the head,
  // behind the walk. If all members of 4, 7, 9 stay, the list ends up as 9, 7, 4.
  while (v != -1) {
    const int following = partitioning.Next[v];  // taken before v moves
    std::int64_t distance;
    const int nearest =
        FindNearestVectorEuclideanSq(trainingSet.Book[v], codebook, distance, partitioning.Map[v]);
    // Predecessors of p alone are enough: vectors are unlinked only from p, and joining another
    // list touches just its head.
    detail::ChangePartition(trainingSet, partitioning, nearest, v, previous);
    v = following;
  }
  deallocate(previous);
}

// Compares each vector's present code vector with p only, two distances instead of a full search.
// A vector that would now be nearer to a third code vector is not sent there.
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
    // Has to come before current is used as an index into the codebook.
    if (current == -1) {  // no code vector to compare with: p serves it
      detail::ChangePartition(trainingSet, partitioning, p, i, previous);
      continue;
    }
    const int* vector = trainingSet.Book[i].Vector;
    const std::int64_t toCurrent =
        VectorDistance(vector, codebook.Book[current].Vector, dimension, MAXDIST, 0);
    const std::int64_t toCandidate = VectorDistance(vector, candidate, dimension, MAXDIST, 0);
    // Strictly nearer, so a tie leaves the vector where it is: with 9 to its present code vector,
    // it moves for 8 but not for 9.
    if (toCandidate < toCurrent) detail::ChangePartition(trainingSet, partitioning, p, i, previous);
  }
  deallocate(previous);
}

}  // namespace talivo
