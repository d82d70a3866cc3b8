// The fixed point of the training: the training set scaled by a power of
// two, so that code vectors carry fraction bits until they are rounded.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>

#include "cb/cluster/cluster.h"
#include "cb/internal.h"
#include "cb/training/kmeans.h"
#include "cb/training/training.h"

namespace talivo::detail {

namespace {

// The largest number of fraction bits of the code vectors during the
// training.
constexpr int kMostFractionBits = 8;

}  // namespace

int FractionBits(const CODEBOOK& trainingSet, const CODEBOOK* start) {
  const int dimension = VectorDimension(trainingSet);
  std::int64_t low = 0;
  std::int64_t high = 0;
  auto cover = [&](const CODEBOOK& set) {
    for (int v = 0; v < set.CodebookSize; ++v)
      for (int e = 0; e < dimension; ++e) {
        low = std::min<std::int64_t>(low, set.Book[v].Vector[e]);
        high = std::max<std::int64_t>(high, set.Book[v].Vector[e]);
      }
  };
  cover(trainingSet);
  if (start != nullptr) cover(*start);
  low = detail::SmallestOver(low);
  high = detail::LargestOver(high);
  for (int bits = kMostFractionBits; bits > 0; --bits) {
    const std::int64_t scaledLow = low * (std::int64_t{1} << bits);
    const std::int64_t scaledHigh = high * (std::int64_t{1} << bits);
    const std::int64_t span = scaledHigh - scaledLow;
    if (scaledLow >= -32768 && scaledHigh <= 32767 &&
        static_cast<std::uint64_t>(dimension) * static_cast<std::uint64_t>(span * span) <=
            0xFFFFFFFEu)
      return bits;
  }
  return 0;
}

void ScaledCopy(const CODEBOOK& trainingSet, int bits, ScaledSet& scaled) {
  const int n = trainingSet.CodebookSize;
  const int dimension = VectorDimension(trainingSet);
  CreateNewCodebook(scaled.set, 0, trainingSet);  // the shape alone
  deallocate(scaled.set.Book);
  scaled.set.Book = allocate_array<BOOKNODE>(n);
  scaled.set.CodebookSize = n;
  scaled.set.AllocatedSize = n;
  scaled.elements = allocate_array<int>(static_cast<long>(n) * dimension);
  for (int v = 0; v < n; ++v) {
    int* vector = scaled.elements + static_cast<long>(v) * dimension;
    for (int e = 0; e < dimension; ++e) vector[e] = trainingSet.Book[v].Vector[e] * (1 << bits);
    scaled.set.Book[v] = BOOKNODE{vector, trainingSet.Book[v].Freq, nullptr};
  }
}

void FreeScaled(ScaledSet& scaled) {
  deallocate(scaled.set.Book);
  deallocate(scaled.elements);
}

}  // namespace talivo::detail
