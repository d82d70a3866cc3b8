// The .bvecs and .ivecs files of the embedding benchmarks: each vector is
// its dimension in 4 bytes, little-endian, and its elements.
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/foreign.h>
#include <talivo/memctrl.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "cb/boundary.h"
#include "cb/formats/foreign_io.h"
#include "cb/internal.h"

namespace talivo {

namespace {

// Converts between a codebook and a file of equal-length integer vectors, with elements of either
// one unsigned byte or four bytes. The reader takes the dimension from the first record, sizes the
// set by it, and then requires each later record to repeat it until the input ends between two
// records. The writer checks that byte elements are in range before it opens the output, then puts
// out the records through a chunk buffer.
constexpr int kDimensionBytes = 4;

std::int32_t LittleEndian32(const unsigned char* bytes) {
  // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not run
  // into a sign bit. Bytes 80 00 00 00 give 128, and FF FF FF FF give -1.
  const std::uint32_t value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                              std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
  return static_cast<std::int32_t>(value);
}

void PutLittleEndian32(char* room, std::uint32_t value) {
  for (int b = 0; b < 4; ++b) room[b] = static_cast<char>((value >> (8 * b)) & 0xFF);
}

}  // namespace

// elementBytes must be 1 or 4: any value but 1 is decoded as four bytes per element.
void ReadVecsVectors(const std::string& name, CODEBOOK& set, int elementBytes) {
  const detail::Boundary boundary(set);
  detail::CHUNKINPUT input{};
  detail::OpenChunkInput(input, name);
  unsigned char head[kDimensionBytes];
  const std::size_t got = detail::ReadChunk(input, reinterpret_cast<char*>(head), sizeof head);
  if (got == 0) ErrorExit("ERROR: %s holds no vectors.\n", input.Name);
  if (got != sizeof head) ErrorExit("ERROR: %s is truncated in vector 1.\n", input.Name);
  const std::int32_t dimension = LittleEndian32(head);
  // A negative count means that the length is unknown. Otherwise the division avoids an
  // overflowing product: with 10 bytes left and 4-byte elements, dimension 3 is refused because 10
  // / 4 is 2.
  const std::int64_t left = detail::BytesLeft(input);
  // The dimension is checked against what the file holds before anything is
  // allocated for it.
  if (dimension < 1 || (left >= 0 && dimension > left / elementBytes))
    ErrorExit("ERROR: %s vector 1: dimension %d%s.\n", input.Name, dimension,
              dimension < 1 ? "" : ", more elements than the file holds");
  // The 4 bytes already read are added back and the quotient is rounded up. For dimension 128 in
  // bytes, a record is 132, and 260 bytes left give (4 + 260 + 131) / 132 = 2 vectors.
  const std::int64_t record = kDimensionBytes + std::int64_t{dimension} * elementBytes;
  // On a pipe the slots grow as vectors arrive.
  const std::int64_t vectors = left >= 0 ? (kDimensionBytes + left + record - 1) / record : 1;
  detail::StartForeignSet(set, vectors, dimension);

  const auto elementsBytes =
      static_cast<std::size_t>(dimension) * static_cast<std::size_t>(elementBytes);
  auto* bytes = allocate_array<unsigned char>(static_cast<long>(elementsBytes));
  int count = 0;
  // The first pass skips the head, which was read above to size the set.
  for (bool first = true;; first = false) {
    if (!first) {
      const std::size_t n = detail::ReadChunk(input, reinterpret_cast<char*>(head), sizeof head);
      // No bytes at a record boundary is the normal end; 1 to 3 bytes are a truncated head.
      if (n == 0) break;
      if (n != sizeof head)
        ErrorExit("ERROR: %s is truncated in vector %d.\n", input.Name, count + 1);
      const std::int32_t d = LittleEndian32(head);
      if (d != dimension)
        ErrorExit("ERROR: %s vector %d: dimension %d, but the first vector has %d.\n", input.Name,
                  count + 1, d, dimension);
    }
    if (detail::ReadChunk(input, reinterpret_cast<char*>(bytes), elementsBytes) != elementsBytes)
      ErrorExit("ERROR: %s is truncated in vector %d.\n", input.Name, count + 1);
    // Reserved before the reference is taken, since growing the set may move Book.
    detail::ReserveSlot(set, count);
    BOOKNODE& node = set.Book[count++];
    node.Freq = 1;
    if (elementBytes == 1)
      for (int k = 0; k < dimension; ++k) node.Vector[k] = bytes[k];
    else
      for (int k = 0; k < dimension; ++k) node.Vector[k] = LittleEndian32(bytes + 4 * k);
  }
  deallocate(bytes);
  detail::CloseChunkInput(input);
  detail::FinishForeignSet(set, count, name.c_str());
}

void WriteVecsVectors(const std::string& name, const CODEBOOK& set, int elementBytes,
                      int overwrite) {
  const detail::Boundary boundary;
  const int dimension = VectorDimension(set);
  // This pass comes before the output is opened, so a bad element leaves an existing file
  // untouched.
  if (elementBytes == 1)
    for (int i = 0; i < set.CodebookSize; ++i)
      for (int k = 0; k < dimension; ++k)
        if (set.Book[i].Vector[k] < 0 || set.Book[i].Vector[k] > 255)
          ErrorExit("ERROR: %s: element %d of vector %d is %d; .bvecs holds 0 to 255.\n",
                    name.c_str(), k + 1, i + 1, set.Book[i].Vector[k]);
  detail::CHUNKOUTPUT output{};
  detail::OpenChunkOutput(output, name, overwrite);
  // Freq is not written: a vector with Freq 3 goes out once.
  for (int i = 0; i < set.CodebookSize; ++i) {
    char* room = detail::OutputRoom(output, kDimensionBytes);
    PutLittleEndian32(room, static_cast<std::uint32_t>(dimension));
    output.Used += kDimensionBytes;
    const int* v = set.Book[i].Vector;
    for (int k = 0; k < dimension; ++k) {
      // Room is requested per element, so a vector need not fit in one chunk; Used advances only
      // after the bytes are stored.
      room = detail::OutputRoom(output, static_cast<std::size_t>(elementBytes));
      if (elementBytes == 1)
        room[0] = static_cast<char>(v[k]);
      else
        PutLittleEndian32(room, static_cast<std::uint32_t>(v[k]));
      output.Used += static_cast<std::size_t>(elementBytes);
    }
  }
  detail::CloseChunkOutput(output);
}

}  // namespace talivo
