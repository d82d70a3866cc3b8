// Single vectors, their squared distance, and bounded texts.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cb/records/distance.h"

namespace talivo {

std::int64_t VectorDistance(const int* a, const int* b, int dimension, std::int64_t bound,
                            int metric) {
  if (metric != 0) ErrorExit("ERROR: unsupported vector distance metric\n");
  return detail::SquaredDistanceUpTo(a, b, dimension, bound);
}

// Creates, copies, prints and compares integer vectors through bare pointers, and appends to
// bounded C strings. The vectors carry no length, so callers must pass a dimension that fits the
// allocation. Duplicate counting rests on the element comparison returning 0 for equal vectors.
int* CreateEmptyVector(int dimension) {
  int* vector = allocate_array<int>(dimension);
  std::fill_n(vector, std::max(dimension, 0), 0);
  return vector;
}

void FreeVector(int* vector) { deallocate(vector); }

void CopyVector(const int* source, int* destination, int dimension) {
  if (source == nullptr || destination == nullptr)
    ErrorExit("ERROR: CopyVector source=%p dest=%p\n", static_cast<const void*>(source),
              static_cast<void*>(destination));
  // Element by element in index order, also when the two overlap.
  for (int k = 0; k < dimension; ++k) destination[k] = source[k];
}

void PrintVector(const int* vector, int rows, int columns) {
  if (rows > 0 && columns > 0) {
    // Widened before multiplying, so the product may exceed int where long is wider.
    const long count = static_cast<long>(rows) * columns;
    for (long k = 0; k < count; ++k) std::printf("%3i ", vector[k]);
  }
  std::printf("\n");
}

// The first differing element decides the order; a dimension of 0 or less compares equal.
int CompareVectors(const int* a, const int* b, int dimension) {
  for (int k = 0; k < dimension; ++k) {
    if (a[k] != b[k]) return a[k] > b[k] ? 1 : -1;
  }
  return 0;
}

int DuplicatesInCodebook(const CODEBOOK& codebook) {
  const int dimension = VectorDimension(codebook);
  int duplicates = 0;
  for (int i = 0; i + 1 < codebook.CodebookSize; ++i) {
    for (int j = i + 1; j < codebook.CodebookSize; ++j) {
      if (CompareVectors(codebook.Book[i].Vector, codebook.Book[j].Vector, dimension) == 0) {
        // One later match is enough, so three equal vectors add 2, not their 3 matching pairs.
        ++duplicates;
        break;
      }
    }
  }
  return duplicates;
}

void ClearString(char* text) { text[0] = '\0'; }

void AddString(char* destination, const char* text, int max) {
  const std::size_t limit = static_cast<std::size_t>(std::max(max, 0));
  const std::size_t appended = std::strlen(text);
  if (appended > limit) ErrorExit("ERROR: string too long:\n%*s\n", max, text);
  // The combined text, cut to its first max characters, built in place.
  const std::size_t kept = std::min(std::strlen(destination), limit);
  // With max 5, "abc" plus "defg" keeps 3 and takes 2, giving "abcde"; the terminator needs one
  // byte beyond max.
  const std::size_t taken = std::min(appended, limit - kept);
  std::memmove(destination + kept, text, taken);
  destination[kept + taken] = '\0';
}

}  // namespace talivo
