// The vector set record: creation, growth, copies and release.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <cassert>
#include <cstring>
#include <utility>

#include "cb/internal.h"

namespace talivo {

namespace {

// A private copy of a name: exactly its length plus one byte.
char* CopyName(const char* name) {
  const std::size_t size = std::strlen(name) + 1;
  char* copy = allocate_array<char>(static_cast<long>(size));
  std::memcpy(copy, name, size);
  return copy;
}

// The shape and the attributes that every record made from another one takes over.
void CopyShape(const CODEBOOK& source, CODEBOOK& destination) {
  destination.BlockSizeX = source.BlockSizeX;
  destination.BlockSizeY = source.BlockSizeY;
  destination.BytesPerElement = source.BytesPerElement;
  destination.Attribute1 = source.Attribute1;
  destination.Attribute2 = source.Attribute2;
  destination.Attribute3 = source.Attribute3;
  destination.TotalFreq = source.TotalFreq;
}

}  // namespace

namespace detail {

void AllocateBook(CODEBOOK& codebook, int n) {
  assert(n >= 0);
  const int dimension = VectorDimension(codebook);
  codebook.CodebookSize = n;
  codebook.Book = allocate_array<BOOKNODE>(n);
  for (int i = 0; i < n; ++i) codebook.Book[i] = CreateEmptyNode(dimension);
  codebook.AllocatedSize = n;
}

}  // namespace detail

int VectorDimension(const CODEBOOK& codebook) {
  const std::int64_t dimension =
      static_cast<std::int64_t>(codebook.BlockSizeX) * codebook.BlockSizeY;
  assert(dimension >= std::numeric_limits<int>::min() &&
         dimension <= std::numeric_limits<int>::max());
  return static_cast<int>(dimension);
}

void CreateNewCodebook(CODEBOOK& codebook, int n, const CODEBOOK& trainingSet) {
  SetVerString(codebook.Versionstr, kFileTypeCodebook);
  CopyShape(trainingSet, codebook);
  ClearString(codebook.Description);
  detail::AllocateBook(codebook, n);
}

void CreateNewTrainingSet(CODEBOOK& trainingSet, int n, int blockSizeX, int blockSizeY,
                          int bytesPerElement, int attribute1, int attribute2, int attribute3,
                          const char* description) {
  SetVerString(trainingSet.Versionstr, kFileTypeTrainingSet);
  trainingSet.BlockSizeX = blockSizeX;
  trainingSet.BlockSizeY = blockSizeY;
  trainingSet.BytesPerElement = bytesPerElement;
  trainingSet.Attribute1 = attribute1;
  trainingSet.Attribute2 = attribute2;
  trainingSet.Attribute3 = attribute3;
  trainingSet.TotalFreq = 0;
  detail::CopyTextField(trainingSet.Description, description);
  detail::AllocateBook(trainingSet, n);
}

void FreeCodebook(CODEBOOK& codebook) {
  for (int i = 0; i < codebook.AllocatedSize; ++i) FreeNode(codebook.Book[i]);
  deallocate(codebook.Book);
}

void IncreaseCodebookSize(CODEBOOK& codebook, int n) {
  if (codebook.AllocatedSize >= n) return;
  CODEBOOK grown;
  CreateNewCodebook(grown, n, codebook);
  CopyCodebook(codebook, grown);
  std::swap(codebook.Book, grown.Book);
  std::swap(codebook.AllocatedSize, grown.AllocatedSize);
  FreeCodebook(grown);  // the old array with all of its old slots
}

BOOKNODE CreateEmptyNode(int dimension) {
  return BOOKNODE{CreateEmptyVector(dimension), 0, nullptr};
}

void FreeNode(BOOKNODE node) {
  FreeVector(node.Vector);
  deallocate(node.Name);
}

void CopyNode(const BOOKNODE& source, BOOKNODE& destination, int dimension) {
  CopyVector(source.Vector, destination.Vector, dimension);
  destination.Freq = source.Freq;
  deallocate(destination.Name);
  destination.Name = source.Name != nullptr ? CopyName(source.Name) : nullptr;
}

void ChangeVectorName(BOOKNODE& node, const char* name) {
  deallocate(node.Name);
  node.Name = name != nullptr ? CopyName(name) : nullptr;
}

void CopyCodebookHeader(const CODEBOOK& source, CODEBOOK& destination) {
  detail::CopyTextField(destination.Versionstr, source.Versionstr);
  CopyShape(source, destination);
  destination.CodebookSize = source.CodebookSize;
  detail::CopyTextField(destination.Description, source.Description);
}

void CopyCodebook(const CODEBOOK& source, CODEBOOK& destination) {
  detail::CheckRoomForDimension(source, destination, "CopyCodebook");
  if (destination.AllocatedSize < source.CodebookSize)
    ErrorExit("ERROR: Destination codebook is too small (%d -> %d).\n", source.CodebookSize,
              destination.AllocatedSize);
  CopyCodebookHeader(source, destination);
  const int dimension = VectorDimension(source);
  for (int i = 0; i < source.CodebookSize; ++i)
    CopyNode(source.Book[i], destination.Book[i], dimension);
}

}  // namespace talivo
