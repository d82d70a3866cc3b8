// The checks that records given to one operation fit together (see
// cb/internal.h): a training set and a codebook of different dimensions, a
// partitioning of another training set, fewer partitions than code vectors or
// a span shorter than the training set would make the operation read or
// write past the records.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>

#include "cb/internal.h"

namespace talivo::detail {

// Only the products BlockSizeX x BlockSizeY are compared, so a 4 x 4 training set and an 8 x 2
// codebook pass, both with dimension 16. They must be equal, because a distance reads the same
// number of elements from both vectors.
void CheckSameDimension(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                        const char* operation) {
  const int expected = VectorDimension(trainingSet);
  const int found = VectorDimension(codebook);
  if (found != expected)
    ErrorExit("ERROR: %s: the codebook has dimension %d, the training set %d.\n", operation, found,
              expected);
}

// Map and Next hold TSsize entries and every Sum holds Dimension totals, so both numbers must
// match before a training vector indexes them. Nothing but these two sizes is compared.
void CheckPartitioningOf(const CODEBOOK& trainingSet, const PARTITIONING& partitioning,
                         const char* operation) {
  const int dimension = VectorDimension(trainingSet);
  if (partitioning.TSsize != trainingSet.CodebookSize || partitioning.Dimension != dimension)
    ErrorExit(
        "ERROR: %s: the partitioning is for %d vectors of dimension %d, the training set has %d "
        "of dimension %d.\n",
        operation, partitioning.TSsize, partitioning.Dimension, trainingSet.CodebookSize,
        dimension);
}

// Callers use a code vector's number as a partition number, for example to read CC[i]. Spare
// partitions pass: 3 code vectors for 5 partitions are accepted, 5 for 3 are not.
void CheckPartitionForEveryCodeVector(const CODEBOOK& codebook, const PARTITIONING& partitioning,
                                      const char* operation) {
  if (codebook.CodebookSize > partitioning.PartitionCount)
    ErrorExit("ERROR: %s: %d code vectors for %d partitions.\n", operation, codebook.CodebookSize,
              partitioning.PartitionCount);
}

void CheckCodeVectorForEveryPartition(const CODEBOOK& codebook, const PARTITIONING& partitioning,
                                      const char* operation) {
  if (partitioning.PartitionCount > codebook.CodebookSize)
    ErrorExit("ERROR: %s: %d code vectors for %d partitions.\n", operation, codebook.CodebookSize,
              partitioning.PartitionCount);
}

// Weaker than CheckCodeVectorForEveryPartition: surplus partitions are allowed while they are
// empty. With 3 code vectors and 5 partitions, First[3] and First[4] must both be -1.
void CheckCodeVectorForEveryMember(const CODEBOOK& codebook, const PARTITIONING& partitioning,
                                   const char* operation) {
  // The lower bound of 0 keeps a negative CodebookSize from becoming a negative index into First.
  for (int p = std::max(codebook.CodebookSize, 0); p < partitioning.PartitionCount; ++p)
    if (partitioning.First[p] != -1)
      ErrorExit("ERROR: %s: partition %d has members and no code vector (%d code vectors).\n",
                operation, p, codebook.CodebookSize);
}

void CheckCodebookDimensionOf(const CODEBOOK& codebook, const PARTITIONING& partitioning,
                              const char* operation) {
  const int dimension = VectorDimension(codebook);
  if (partitioning.Dimension != dimension)
    ErrorExit("ERROR: %s: the codebook has dimension %d, the partitioning %d.\n", operation,
              dimension, partitioning.Dimension);
}

// A larger destination passes, since a copy writes only as many elements as the source has.
void CheckRoomForDimension(const CODEBOOK& source, const CODEBOOK& destination,
                           const char* operation) {
  const int needed = VectorDimension(source);
  const int room = VectorDimension(destination);
  if (room < needed)
    ErrorExit("ERROR: %s: the destination has dimension %d, the source %d.\n", operation, room,
              needed);
}

// With a count of 0 every index is refused.
void CheckIndex(int index, int count, const char* what, const char* operation) {
  if (index < 0 || index >= count)
    ErrorExit("ERROR: %s: %s %d is not between 0 and %d.\n", operation, what, index, count - 1);
}

void CheckSpanLength(std::size_t length, int needed, const char* what, const char* operation) {
  // The sign is tested before the cast: -1 as a size_t would be a huge number and refuse every
  // span. Zero or fewer needed entries accept any length.
  if (needed > 0 && length < static_cast<std::size_t>(needed))
    ErrorExit("ERROR: %s: %s holds %zu entries for %d training vectors.\n", operation, what, length,
              needed);
}

}  // namespace talivo::detail
