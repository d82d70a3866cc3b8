// Pictures for the vector quantization toolkit: images in memory, their
// readers and writers (PNG through libpng, PGM and PPM by this code), the
// cutting of an image into a training set of blocks and the way back, the
// codebook drawn as tiles, and the packed file of partition numbers.
//
// Every error prints a message beginning with "ERROR" that names the file on
// standard output and ends the process with status -1, before any output is
// written.
#ifndef TALIVO_PROGRAMS_IMAGE_IMAGE_H
#define TALIVO_PROGRAMS_IMAGE_IMAGE_H

#include <talivo/cb.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talivo::image {

// ---------------------------------------------------------------------------
// Images in memory
// ---------------------------------------------------------------------------

// Samples per image the readers accept (2 GiB of 16-bit samples); larger
// images are refused before anything is allocated for them.
inline constexpr std::int64_t kMaxSamples = std::int64_t{1} << 30;

// An image of width x height pixels of `channels` samples each (1 gray,
// 2 gray and alpha, 3 red green blue, 4 red green blue alpha), rows from the
// top, pixels from the left, channels interleaved.  Samples run from 0 to
// maxval (1 .. 65535); maxval above 255 means 16 bits per sample.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 1;
  int maxval = 255;
  std::vector<std::uint16_t> samples;

  std::uint16_t& At(int x, int y, int c) {
    return samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)) *
                       static_cast<std::size_t>(channels) +
                   static_cast<std::size_t>(c)];
  }
  std::uint16_t At(int x, int y, int c) const { return const_cast<Image&>(*this).At(x, y, c); }
};

// The number of samples of an image of the given shape; a shape without
// pixels or with more than kMaxSamples samples ends the process with a
// message that names the file.
std::int64_t SampleCount(const Image& image, const std::string& name);

// Sizes the sample array of an image of the given shape, refusing (for the
// file `name`) a shape SampleCount refuses or one the memory cannot hold.
void AllocateSamples(Image& image, const std::string& name);

// Bytes per stored sample: 1 up to maxval 255, else 2.
inline int BytesPerSample(int maxval) { return maxval > 255 ? 2 : 1; }

// ---------------------------------------------------------------------------
// Readers and writers
// ---------------------------------------------------------------------------

// The image in the bytes of the file `name`: PNG (gray, gray and alpha, RGB,
// RGBA, palette; 1 to 16 bits, palettes and lower depths expanded to 8 bits,
// transparency to an alpha channel), or PGM and PPM, binary (P5, P6) or plain
// (P2, P3), with any maxval from 1 to 65535.
Image DecodeImage(std::string_view bytes, const std::string& name);
Image DecodePng(std::string_view bytes, const std::string& name);
Image DecodeNetpbm(std::string_view bytes, const std::string& name);

// Reads the whole file and decodes it.
Image ReadImage(const std::string& name);

// Output formats, chosen by the extension of the output name.
enum class Format { Png, Pgm, Ppm, Pnm, Unknown };
Format FormatOfName(const std::string& name);

// Writes the image in the format its name calls for: ".png"; ".pgm" (gray
// only), ".ppm" (colour only) or ".pnm" (either), binary or with `plain`
// the text form.  A PNG gets 8 bits per sample up to maxval 255 and 16 above,
// its samples scaled to the full range when maxval is neither 255 nor 65535.
// An existing file is replaced only when `overwrite` is 1.
void WriteImage(const std::string& name, const Image& image, bool plain, int overwrite);
void WritePng(const std::string& name, const Image& image, int overwrite);
void WriteNetpbm(const std::string& name, const Image& image, bool plain, int overwrite);

// Checks before any work that the image can be written under the name (a
// known extension that takes its number of channels).
void CheckOutputFormat(const std::string& name, int channels);

// ---------------------------------------------------------------------------
// Geometry of a training set cut from an image
// ---------------------------------------------------------------------------

// What rebuilding needs: the image size, the block size in pixels, the
// channels kept per pixel and the maxval.  Recorded in the description line
// of the training set as
//   "image WxH blocks XxY channels C maxval M"
// (decimal numbers, single blanks), which other readers keep as plain text.
struct Geometry {
  int width = 0;
  int height = 0;
  int blockX = 4;
  int blockY = 4;
  int channels = 1;
  int maxval = 255;
};

// Blocks per row and per column, and in all.
int BlocksAcross(const Geometry& geometry);
int BlocksDown(const Geometry& geometry);
std::int64_t BlockCount(const Geometry& geometry);

std::string GeometryText(const Geometry& geometry);
// True when the text is exactly a geometry line with sane values.
bool ParseGeometry(std::string_view text, Geometry& geometry);

// The geometry of a training set: from its description, or, when `width` is
// not 0, from that width, the set's block shape, one channel and the maxval
// of its element width.  Checked against the set; ends the process when
// none fits.
Geometry GeometryOfTrainingSet(const CODEBOOK& trainingSet, const std::string& name, int width);

// ---------------------------------------------------------------------------
// Cutting and rebuilding
// ---------------------------------------------------------------------------

// The luma of the image (integer BT.601: (299 R + 587 G + 114 B + 500) /
// 1000; gray kept; alpha dropped), or with `allChannels` the image as it is.
Image ChannelsToCut(const Image& image, bool allChannels);

// The training set of the image's blocks of blockX x blockY pixels, in raster
// order, each pixel's channels interleaved (BlockSizeX = blockX x channels),
// frequency 1, one byte per element up to maxval 255, else two; the geometry
// in its description.  Blocks over the edge repeat the last column and row;
// with `pad` false an image that does not divide into blocks ends the
// process.
void CutImage(const Image& image, int blockX, int blockY, bool pad, const std::string& name,
              CODEBOOK& trainingSet);

// The image of the geometry built from code vector codes[i] for block i,
// elements clamped to 0 .. maxval.
Image RebuildImage(const Geometry& geometry, const CODEBOOK& codebook,
                   const std::vector<int>& codes);

// The parts of RebuildImage: an image of the geometry with every sample 0,
// and block b (in raster order) drawn from a code vector.
Image EmptyImage(const Geometry& geometry);
void PutBlock(Image& image, const Geometry& geometry, std::int64_t b, const int* vector);

// The code vectors as tiles on a grid of ceil(sqrt(K)) columns, each element
// a square of `scale` pixels, one pixel of maxval between and around the
// tiles; in index order, or with `byFrequency` from the most frequent down
// (equal frequencies in index order).
Image CodebookTiles(const CODEBOOK& codebook, const Geometry& geometry, int scale, bool byFrequency,
                    const std::string& name);

// Bits per partition number for K code vectors: ceil(log2 K), 0 for K = 1.
int IndexBits(int codeVectors);

// ---------------------------------------------------------------------------
// Packed files
// ---------------------------------------------------------------------------
//
// A packed image, all integers big-endian:
//
//   offset  bytes  field
//   0       8      "VQPACK1\n"
//   8       4      width          1 .. 2^30
//   12      4      height         1 .. 2^30
//   16      4      block width    1 .. 256
//   20      4      block height   1 .. 256
//   24      4      channels       1 .. 4
//   28      4      maxval         1 .. 65535
//   32      4      K, code vectors 1 .. 2^31 - 1
//   36      K x D x S             the code vectors, D = block width x block
//                                 height x channels elements of S bytes
//                                 (1 up to maxval 255, else 2), clamped to
//                                 0 .. maxval
//   then    ceil(N x b / 8)       the N = blocks across x blocks down
//                                 partition numbers (0-based) in raster
//                                 order, b = ceil(log2 K) bits each, written
//                                 with the library's bit stream (lowest bit
//                                 first, bytes filled from bit 7) and padded
//                                 with 0 bits to a whole byte
inline constexpr std::string_view kPackedMagic = "VQPACK1\n";
inline constexpr int kPackedFixedHeader = 36;

// The header size of a packed file: kPackedFixedHeader + K x D x S.
std::int64_t PackedHeaderSize(const Geometry& geometry, int codeVectors);

// Writes the packed file; returns its size in bytes.
std::int64_t WritePacked(const std::string& name, const Geometry& geometry,
                         const CODEBOOK& codebook, const std::vector<int>& codes, int overwrite);

// Reads a packed file into its geometry, a codebook (owned by the caller
// afterwards; release with FreeCodebook) and the partition numbers.
void ReadPacked(const std::string& name, Geometry& geometry, CODEBOOK& codebook,
                std::vector<int>& codes);

// The image of a packed file, each block drawn as its partition number is
// read, so that unpacking holds the samples and the codebook alone.
Image ReadPackedImage(const std::string& name);

}  // namespace talivo::image

#endif  // TALIVO_PROGRAMS_IMAGE_IMAGE_H
