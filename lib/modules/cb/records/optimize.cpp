// The optimal codebook of a partitioning: the step of the partitioning to
// codebook conversion (the steps that search are in search/repartition.cpp).
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include "cb/internal.h"

namespace talivo {

void GenerateOptimalCodebook(const CODEBOOK& /*trainingSet*/, CODEBOOK& codebook,
                             const PARTITIONING& partitioning) {
  detail::CheckCodebookDimensionOf(codebook, partitioning, "GenerateOptimalCodebook");
  detail::CheckPartitionForEveryCodeVector(codebook, partitioning, "GenerateOptimalCodebook");
  for (int i = 0; i < codebook.CodebookSize; ++i) {
    const CENTROIDSUM& totals = partitioning.CC[i];
    BOOKNODE& entry = codebook.Book[i];
    if (totals.Freq < 1) {
      entry.Freq = 0;
      continue;
    }
    for (int k = 0; k < partitioning.Dimension; ++k)
      entry.Vector[k] = CentroidRounding(totals.Sum[k], totals.Freq);
    entry.Freq = totals.Freq;
  }
}

}  // namespace talivo
