// Packed images: a header with the geometry and the code vectors, then the
// partition numbers in the bits they need, through the library's bit stream.
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "image.h"

namespace talivo::image {

namespace {

// Width, height, block width, block height, channels, maxval and number of code vectors, in this
// order. WritePacked fills its array in the same order as ReadPackedBlocks passes indexes to
// Field, so a new or moved field must change in both places.
constexpr int kHeaderFields = 7;

// Rounds up to whole bytes: 10 blocks of 3 bits are 30 bits, (30 + 7) / 8 = 4 bytes.
std::int64_t IndexBytes(std::int64_t blocks, int bits) { return (blocks * bits + 7) / 8; }

int Dimension(const Geometry& g) { return g.blockX * g.blockY * g.channels; }

// Computed in 64 bits so that a field with its top bit set stays positive: FF FF FF FF reads as
// 4294967295 and fails the upper limit in Field instead of turning into -1.
std::int64_t BigEndian(const unsigned char* bytes) {
  return std::int64_t{bytes[0]} << 24 | std::int64_t{bytes[1]} << 16 | std::int64_t{bytes[2]} << 8 |
         bytes[3];
}

// A header field within its range, or the end of the process.
int Field(const std::string& name, const unsigned char* header, int index, const char* what,
          std::int64_t low, std::int64_t high) {
  const std::int64_t value = BigEndian(header + kPackedMagic.size() + 4 * index);
  if (value < low || value > high)
    ErrorExit("ERROR: %s: the header holds the %s %lld (allowed: %lld to %lld).\n", name.c_str(),
              what, static_cast<long long>(value), static_cast<long long>(low),
              static_cast<long long>(high));
  // The cast loses nothing as long as callers pass a high limit within the int range.
  return static_cast<int>(value);
}

}  // namespace

// The code vectors count as part of the header. 256 vectors of 4 x 4 blocks with 3 channels and
// one byte per sample add 256 * 48 = 12288 bytes to the fixed part.
std::int64_t PackedHeaderSize(const Geometry& g, int codeVectors) {
  return kPackedFixedHeader + std::int64_t{codeVectors} * Dimension(g) * BytesPerSample(g.maxval);
}

// The codes must come in block order, one per block of g, because the file stores no count of them
// and the reader derives it from the geometry. The returned size is calculated from the same
// formulas the reader checks against, not measured on the file.
std::int64_t WritePacked(const std::string& name, const Geometry& g, const CODEBOOK& codebook,
                         const std::vector<int>& codes, int overwrite) {
  std::FILE* file = OpenFile(name, kModeWrite, overwrite);
  WriteBytes(file, kPackedMagic.data(), kPackedMagic.size());
  const int fields[kHeaderFields] = {
      g.width, g.height, g.blockX, g.blockY, g.channels, g.maxval, codebook.CodebookSize};
  WriteIntegersToFile(file, fields, kHeaderFields, 4);
  const int dimension = Dimension(g);
  std::vector<int> clamped(static_cast<std::size_t>(dimension));
  for (int i = 0; i < codebook.CodebookSize; ++i) {
    // ReadPackedBlocks refuses elements above the maxval, so they are limited here: at maxval 255
    // a value of 260 is written as 255 and -3 as 0.
    for (int k = 0; k < dimension; ++k)
      clamped[static_cast<std::size_t>(k)] = std::clamp(codebook.Book[i].Vector[k], 0, g.maxval);
    WriteIntegersToFile(file, clamped.data(), dimension, BytesPerSample(g.maxval));
  }
  const int bits = IndexBits(codebook.CodebookSize);
  BITSTREAM stream;
  InitializeBitStream(stream, file);
  for (const int code : codes) OutputValue(stream, code, bits);
  // The last codes may fill only part of a byte, so the stream is flushed before the file is
  // closed.
  FlushOutput(stream);
  CloseFile(file);
  return PackedHeaderSize(g, codebook.CodebookSize) +
         IndexBytes(static_cast<std::int64_t>(codes.size()), bits);
}

namespace {

// Reads the header and the codebook, then hands each block's partition
// number to `take(block, code)` as it is read.
template <typename Take>
void ReadPackedBlocks(const std::string& name, Geometry& g, CODEBOOK& codebook,
                      const std::function<void()>& started, Take take) {
  std::FILE* file = OpenFile(name, kModeRead, 0);
  const std::int64_t size = BytesLeftInFile(file);
  unsigned char header[kPackedFixedHeader];
  if (std::fread(header, 1, sizeof header, file) != sizeof header)
    ErrorExit("ERROR: %s: the header of the packed image is truncated.\n", name.c_str());
  if (std::memcmp(header, kPackedMagic.data(), kPackedMagic.size()) != 0)
    ErrorExit("ERROR: %s is no packed image (its first bytes are not \"VQPACK1\").\n",
              name.c_str());
  // With sides of at most 2^30 and at most 4 channels, the product checked against kMaxSamples
  // below stays within 2^62 and cannot overflow 64 bits.
  constexpr std::int64_t kMaxSide = 1 << 30;
  g.width = Field(name, header, 0, "width", 1, kMaxSide);
  g.height = Field(name, header, 1, "height", 1, kMaxSide);
  g.blockX = Field(name, header, 2, "block width", 1, 256);
  g.blockY = Field(name, header, 3, "block height", 1, 256);
  g.channels = Field(name, header, 4, "number of channels", 1, 4);
  g.maxval = Field(name, header, 5, "maxval", 1, 65535);
  const int k = Field(name, header, 6, "number of code vectors", 1, 0x7FFFFFFF);
  if (std::int64_t{g.width} * g.height * g.channels > kMaxSamples)
    ErrorExit("ERROR: %s: an image of %d x %d pixels is too large.\n", name.c_str(), g.width,
              g.height);
  const std::int64_t blocks = BlockCount(g);
  const int bits = IndexBits(k);
  // A known file size must match exactly. This comes before the codebook is allocated, so a header
  // that claims millions of code vectors without the bytes for them is refused first.
  const std::int64_t expected = PackedHeaderSize(g, k) + IndexBytes(blocks, bits);
  if (size >= 0 && size != expected)
    ErrorExit("ERROR: %s: the file holds %lld bytes, its header calls for %lld.\n", name.c_str(),
              static_cast<long long>(size), static_cast<long long>(expected));

  const int dimension = Dimension(g);
  ensurememory(k * (blockcost(std::int64_t{dimension} * 4) + 32));
  // The channels are folded into the block width, since the codebook knows only two block sides: 4
  // x 4 blocks of 3 channels become 12 x 4, which gives the same 48 elements as Dimension.
  CreateNewTrainingSet(codebook, k, g.blockX * g.channels, g.blockY, BytesPerSample(g.maxval), 0, 0,
                       0, "");
  SetVerString(codebook.Versionstr, kFileTypeCodebook);
  for (int i = 0; i < k; ++i) {
    BOOKNODE& entry = codebook.Book[i];
    ReadIntegersFromFile(file, BytesPerSample(g.maxval), entry.Vector, dimension);
    // The stored bytes can express more than the maxval allows: with maxval 100, a byte may still
    // hold 200.
    for (int e = 0; e < dimension; ++e)
      if (entry.Vector[e] > g.maxval)
        ErrorExit("ERROR: %s: code vector %d holds %d, above the maxval %d.\n", name.c_str(), i,
                  entry.Vector[e], g.maxval);
    // The file keeps no frequencies, so each vector counts once and the total equals k.
    entry.Freq = 1;
  }
  codebook.TotalFreq = k;

  // The geometry and the codebook are complete here and no block has been delivered yet, so this
  // is where callers size what `take` writes into.
  started();
  BITSTREAM stream;
  InitializeBitStream(stream, file);
  for (std::int64_t b = 0; b < blocks; ++b) {
    const int code = InputValue(stream, bits);
    // Unless k is a power of two, the bits can express numbers without a code vector: three bits
    // for 5 vectors can also yield 5 to 7. The callers use the code as an index without a check of
    // their own.
    if (code < 0 || code >= k)
      ErrorExit("ERROR: %s: block %lld refers to code vector %d of %d.\n", name.c_str(),
                static_cast<long long>(b), code, k);
    take(b, code);
  }
  FlushInput(stream);
  // A stream of unknown size is checked for its length at the end.
  if (size < 0 && (std::feof(file) || std::getc(file) != EOF))
    ErrorExit("ERROR: %s: the length of the packed image does not match its header.\n",
              name.c_str());
  CloseFile(file);
}

}  // namespace

// On return the codebook belongs to the caller, who has to free it; codes[b] is the partition
// number of block b.
void ReadPacked(const std::string& name, Geometry& g, CODEBOOK& codebook, std::vector<int>& codes) {
  ReadPackedBlocks(
      name, g, codebook,
      [&] {
        ensurememory(BlockCount(g) * 4);
        codes.resize(static_cast<std::size_t>(BlockCount(g)));
      },
      [&codes](std::int64_t b, int code) { codes[static_cast<std::size_t>(b)] = code; });
}

// Decodes without keeping the partition numbers: each block is painted from its code vector as
// soon as its number is read. The image can only be created in the first callback, because g is
// not filled in before the header is read.
Image ReadPackedImage(const std::string& name) {
  Geometry g;
  CODEBOOK codebook;
  Image image;
  ReadPackedBlocks(
      name, g, codebook,
      [&] {
        // Two bytes for each sample.
        ensurememory(std::int64_t{g.width} * g.height * g.channels * 2);
        image = EmptyImage(g);
      },
      [&](std::int64_t b, int code) { PutBlock(image, g, b, codebook.Book[code].Vector); });
  FreeCodebook(codebook);
  return image;
}

}  // namespace talivo::image
