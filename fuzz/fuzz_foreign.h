// What the fuzz targets of the foreign formats (text, npy, vecs, labels)
// check on the sets they read.
#ifndef TALIVO_FUZZ_FUZZ_FOREIGN_H
#define TALIVO_FUZZ_FUZZ_FOREIGN_H

#include <talivo/cb.h>

#include <cstdint>
#include <cstring>

#include "fuzz_support.h"

namespace talivo::fuzz {

// A set that a foreign reader accepted: at least one vector, every slot
// with its vector, names of 1 to 79 bytes, TotalFreq the sum of the
// frequencies, the element width the smallest that holds the elements.
inline void CheckForeignSet(const CODEBOOK& set, const char* what) {
  if (set.CodebookSize < 1 || set.CodebookSize > set.AllocatedSize)
    Fail("%s: %d vectors in %d slots\n", what, set.CodebookSize, set.AllocatedSize);
  if (set.BlockSizeX < 1 || set.BlockSizeY < 1) Fail("%s: block shape\n", what);
  if (std::memchr(set.Description, '\0', sizeof set.Description) == nullptr)
    Fail("%s: description not terminated\n", what);
  std::int64_t sum = 0;
  const int dimension = VectorDimension(set);
  int smallest = 0;
  int largest = 0;
  for (int i = 0; i < set.AllocatedSize; ++i)
    if (set.Book[i].Vector == nullptr) Fail("%s: slot %d has no vector\n", what, i);
  for (int i = 0; i < set.CodebookSize; ++i) {
    const BOOKNODE& node = set.Book[i];
    if (node.Name != nullptr && (std::strlen(node.Name) == 0 || std::strlen(node.Name) > 79))
      Fail("%s: entry %d has a name of %zu bytes\n", what, i, std::strlen(node.Name));
    if (node.Freq < 0) Fail("%s: entry %d has a negative frequency\n", what, i);
    sum += node.Freq;
    for (int k = 0; k < dimension; ++k) {
      smallest = node.Vector[k] < smallest ? node.Vector[k] : smallest;
      largest = node.Vector[k] > largest ? node.Vector[k] : largest;
    }
  }
  if (sum != set.TotalFreq)
    Fail("%s: TotalFreq %d, sum %lld\n", what, set.TotalFreq, static_cast<long long>(sum));
  const int width = smallest < 0          ? 4
                    : largest <= 0xFF     ? 1
                    : largest <= 0xFFFF   ? 2
                    : largest <= 0xFFFFFF ? 3
                                          : 4;
  if (set.BytesPerElement != width)
    Fail("%s: BytesPerElement %d for elements %d to %d\n", what, set.BytesPerElement, smallest,
         largest);
}

// The same vectors; with `full` also the same frequencies, names and
// description.
inline void CheckSameVectors(const CODEBOOK& a, const CODEBOOK& b, bool full) {
  if (a.CodebookSize != b.CodebookSize || a.BlockSizeX != b.BlockSizeX ||
      a.BlockSizeY != b.BlockSizeY)
    Fail("round trip changed the shape\n");
  if (full && std::strcmp(a.Description, b.Description) != 0)
    Fail("round trip changed the description\n");
  const int dimension = VectorDimension(a);
  for (int i = 0; i < a.CodebookSize; ++i) {
    const BOOKNODE& x = a.Book[i];
    const BOOKNODE& y = b.Book[i];
    for (int k = 0; k < dimension; ++k)
      if (x.Vector[k] != y.Vector[k]) Fail("round trip changed element %d of vector %d\n", k, i);
    if (!full) continue;
    if (x.Freq != y.Freq) Fail("round trip changed the frequency of vector %d\n", i);
    if ((x.Name == nullptr) != (y.Name == nullptr) ||
        (x.Name != nullptr && std::strcmp(x.Name, y.Name) != 0))
      Fail("round trip changed the name of vector %d\n", i);
  }
}

}  // namespace talivo::fuzz

#endif  // TALIVO_FUZZ_FUZZ_FOREIGN_H
