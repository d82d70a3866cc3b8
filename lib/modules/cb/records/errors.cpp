// Error measures: mean squared errors per vector element.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include "cb/boundary.h"
#include "cb/internal.h"

namespace talivo {

namespace {

[[noreturn]] void UnknownErrorFunction() { ErrorExit("ERROR: Unknown error function.\n"); }

}  // namespace

// Measures each vector against the code vector that Map names, even if another one is nearer, so
// the result describes the solution as it stands.
long double AverageErrorForSolutionMSE(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                                       const PARTITIONING& partitioning) {
  detail::CheckSameDimension(trainingSet, codebook, "AverageErrorForSolution");
  detail::CheckPartitioningOf(trainingSet, partitioning, "AverageErrorForSolution");
  // Map entries index the codebook below, so a partition with members must have a code vector.
  detail::CheckCodeVectorForEveryMember(codebook, partitioning, "AverageErrorForSolution");
  const int dimension = VectorDimension(trainingSet);
  std::int64_t errorSum = 0;
  for (int i = 0; i < trainingSet.CodebookSize; ++i) {
    const int p = partitioning.Map[i];
    if (p == -1) continue;  // in no partition: nothing to measure against
    const BOOKNODE& vector = trainingSet.Book[i];
    const std::int64_t distance =
        VectorDistance(vector.Vector, codebook.Book[p].Vector, dimension, MAXDIST, 0);
    // Saturating, because a sum that wrapped round could turn a very large error into a small or
    // negative one.
    errorSum = detail::SaturatingAdd(errorSum, detail::WeightedDistance(distance, vector.Freq));
  }
  return detail::MeanError(errorSum, detail::ErrorDivisor(trainingSet, trainingSet.TotalFreq));
}

long double AverageErrorForSolution(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                                    const PARTITIONING& partitioning, int errorFunction) {
  // 0, the mean squared error, is the only measure accepted; any other value ends in ErrorExit
  // before any work is done.
  if (errorFunction != 0) UnknownErrorFunction();
  return AverageErrorForSolutionMSE(trainingSet, codebook, partitioning);
}

// A partitioning has no code vectors of its own, so a temporary codebook with one centroid for
// each partition is built, measured and freed. Neither argument is changed.
double AverageErrorForPartitioningMSE(const CODEBOOK& trainingSet,
                                      const PARTITIONING& partitioning) {
  const detail::Boundary boundary;
  detail::CheckPartitioningOf(trainingSet, partitioning, "AverageErrorForPartitioning");
  CODEBOOK centroids;
  CreateNewCodebook(centroids, partitioning.PartitionCount, trainingSet);  // zeroed entries
  // Fills the centroids from the partitioning's running totals. A partition whose total frequency
  // is below 1 keeps its zeroed entry.
  GenerateOptimalCodebook(trainingSet, centroids, partitioning);
  const double error =
      static_cast<double>(AverageErrorForSolutionMSE(trainingSet, centroids, partitioning));
  FreeCodebook(centroids);
  return error;
}

double AverageErrorForPartitioning(const CODEBOOK& trainingSet, const PARTITIONING& partitioning,
                                   int errorFunction) {
  if (errorFunction != 0) UnknownErrorFunction();
  return AverageErrorForPartitioningMSE(trainingSet, partitioning);
}

double PrintableError(double error, const CODEBOOK& codebook) {
  if (codebook.Attribute2 != 1) return error;
  return error * VectorDimension(codebook);
}

}  // namespace talivo
