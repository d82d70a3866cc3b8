// The vector set record: creation, growth, copies and release.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>
#include <vector>

#include "cb/boundary.h"
#include "cb/internal.h"

namespace talivo {

namespace {

// A private copy of a name: exactly its length plus one byte.
char* CopyName(const char* name) {
  // The name must not be null, so callers test for that first. "abc" takes 4 bytes with its
  // terminator.
  const std::size_t size = std::strlen(name) + 1;
  char* copy = allocate_array<char>(static_cast<long>(size));
  std::memcpy(copy, name, size);
  return copy;
}

// The shape and the attributes that every record made from another one takes over.
void CopyShape(const CODEBOOK& source, CODEBOOK& destination) {
  // CodebookSize, Versionstr and Description are left out because the callers set them
  // differently. TotalFreq is taken over as it stands, not summed again from the nodes.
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

// The block sizes must be set before this call, because the length of every new vector comes from
// them. All n slots get a node, and AllocatedSize is set only after that, since FreeCodebook
// releases that many slots.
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
  // One factor is widened first so that the product is formed in 64 bits: 65536 x 65536 would
  // overflow an int, and here reaches the assertion as 4294967296.
  const std::int64_t dimension =
      static_cast<std::int64_t>(codebook.BlockSizeX) * codebook.BlockSizeY;
  assert(dimension >= std::numeric_limits<int>::min() &&
         dimension <= std::numeric_limits<int>::max());
  return static_cast<int>(dimension);
}

void CreateNewCodebook(CODEBOOK& codebook, int n, const CODEBOOK& trainingSet) {
  const detail::Boundary boundary(codebook);
  SetVerString(codebook.Versionstr, kFileTypeCodebook);
  // Must come before AllocateBook, which sizes the vectors by the block sizes copied here. No
  // vectors are taken from trainingSet.
  CopyShape(trainingSet, codebook);
  ClearString(codebook.Description);
  detail::AllocateBook(codebook, n);
}

void CreateNewTrainingSet(CODEBOOK& trainingSet, int n, int blockSizeX, int blockSizeY,
                          int bytesPerElement, int attribute1, int attribute2, int attribute3,
                          const char* description) {
  const detail::Boundary boundary(trainingSet);
  SetVerString(trainingSet.Versionstr, kFileTypeTrainingSet);
  trainingSet.BlockSizeX = blockSizeX;
  trainingSet.BlockSizeY = blockSizeY;
  trainingSet.BytesPerElement = bytesPerElement;
  trainingSet.Attribute1 = attribute1;
  trainingSet.Attribute2 = attribute2;
  trainingSet.Attribute3 = attribute3;
  // The new nodes all have frequency 0, so the total starts at 0 too. Whoever fills in the nodes
  // has to bring it up to date.
  trainingSet.TotalFreq = 0;
  detail::CopyTextField(trainingSet.Description, description);
  detail::AllocateBook(trainingSet, n);
}

// Goes by AllocatedSize, not CodebookSize, because the slots beyond those in use own a vector as
// well.
void FreeCodebook(CODEBOOK& codebook) {
  for (int i = 0; i < codebook.AllocatedSize; ++i) FreeNode(codebook.Book[i]);
  deallocate(codebook.Book);
}

// Only the room grows; CodebookSize keeps its value. A record using 5 of 8 slots has 20 slots
// after a call with n = 20, and still uses 5. A request that already fits changes nothing.
void IncreaseCodebookSize(CODEBOOK& codebook, int n) {
  const detail::Boundary boundary;
  if (codebook.AllocatedSize >= n) return;
  CODEBOOK grown;
  CreateNewCodebook(grown, n, codebook);
  CopyCodebook(codebook, grown);
  // The array and its slot count change hands together, so that each record later frees exactly
  // the slots it owns.
  std::swap(codebook.Book, grown.Book);
  std::swap(codebook.AllocatedSize, grown.AllocatedSize);
  FreeCodebook(grown);  // the old array with all of its old slots
}

BOOKNODE CreateEmptyNode(int dimension) {
  return BOOKNODE{CreateEmptyVector(dimension), 0, nullptr};
}

// The node comes by value, so the slot it was read from keeps its old pointer values and must not
// be used or freed again.
void FreeNode(BOOKNODE node) {
  FreeVector(node.Vector);
  deallocate(node.Name);
}

// The destination's vector is written in place and must already have room for dimension elements.
// The name becomes a separate copy, so each node owns its own.
void CopyNode(const BOOKNODE& source, BOOKNODE& destination, int dimension) {
  CopyVector(source.Vector, destination.Vector, dimension);
  destination.Freq = source.Freq;
  // The copy first: a failed allocation leaves the old name in place.
  char* name = source.Name != nullptr ? CopyName(source.Name) : nullptr;
  deallocate(destination.Name);
  destination.Name = name;
}

void ChangeVectorName(BOOKNODE& node, const char* name) {
  // Copying before releasing also lets name point at the node's present name. A null name removes
  // it.
  char* copy = name != nullptr ? CopyName(name) : nullptr;
  deallocate(node.Name);
  node.Name = copy;
}

// Book and AllocatedSize stay as they are, so the caller must make sure that the destination has
// source.CodebookSize slots.
void CopyCodebookHeader(const CODEBOOK& source, CODEBOOK& destination) {
  detail::CopyTextField(destination.Versionstr, source.Versionstr);
  CopyShape(source, destination);
  destination.CodebookSize = source.CodebookSize;
  detail::CopyTextField(destination.Description, source.Description);
}

void CopyCodebook(const CODEBOOK& source, CODEBOOK& destination) {
  const detail::Boundary boundary;
  detail::CheckRoomForDimension(source, destination, "CopyCodebook");
  // The slots allocated count, not those in use: a destination using 2 of 10 slots can take 10
  // vectors.
  if (destination.AllocatedSize < source.CodebookSize)
    ErrorExit("ERROR: Destination codebook is too small (%d -> %d).\n", source.CodebookSize,
              destination.AllocatedSize);
  // Every name is copied before anything changes, so that a failed
  // allocation leaves the destination as it was.  The list of the copies is
  // no block of a record, so it is not counted.
  const int n = source.CodebookSize;
  std::vector<char*> names(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const char* name = source.Book[i].Name;
    names[static_cast<std::size_t>(i)] = name != nullptr ? CopyName(name) : nullptr;
  }
  // This overwrites the destination's block sizes, so the check for room had to read them earlier.
  CopyCodebookHeader(source, destination);
  const int dimension = VectorDimension(source);
  for (int i = 0; i < n; ++i) {
    CopyVector(source.Book[i].Vector, destination.Book[i].Vector, dimension);
    destination.Book[i].Freq = source.Book[i].Freq;
  }
  // Ownership of the copied names passes to the nodes here. Slots from n on keep their old vectors
  // and names.
  for (int i = 0; i < n; ++i) {
    deallocate(destination.Book[i].Name);
    destination.Book[i].Name = names[static_cast<std::size_t>(i)];
  }
}

}  // namespace talivo
