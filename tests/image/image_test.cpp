// The image library of the image program: readers and writers, geometry
// lines, cutting, rebuilding, tiles and bit widths.  Paths that end the
// process run in a child and are checked by their exact message and status.
#include "image/image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace talivo::image {
namespace {

using namespace std::string_literals;
using testing::kError;
using testing::RunInChild;
using testing::TempDir;

// Takes images from bytes to Image values and back and compares the results with values worked out
// by hand. The helpers build those expected images, or have libpng itself make PNG bytes, so that
// the decoder is not judged only by the library's own writer. The cutting tests turn an Image into
// a CODEBOOK whose description carries the geometry, then rebuild the image from both. A CODEBOOK
// filled here is released with FreeCodebook before it is filled again or goes out of scope. Inputs
// that end the process are decoded in a child, so that the test program outlives them.
Image MakeImage(int width, int height, int channels, int maxval,
                std::vector<std::uint16_t> samples) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.maxval = maxval;
  image.samples = std::move(samples);
  return image;
}

// A test pattern that uses the whole range of the maxval.
Image Pattern(int width, int height, int channels, int maxval) {
  Image image = MakeImage(width, height, channels, maxval, {});
  const auto count = static_cast<std::size_t>(width * height * channels);
  for (std::size_t i = 0; i < count; ++i)
    image.samples.push_back(static_cast<std::uint16_t>((i * 7919 + i / 3) % (maxval + 1)));
  // Forcing the last sample to the maxval, while the first of several is 0, makes both ends of the
  // range occur. Between them the remainder jumps about: with maxval 255, sample 1 is 7919 % 256 =
  // 239. The image needs at least one sample, since back() of an empty vector is undefined.
  image.samples.back() = static_cast<std::uint16_t>(maxval);
  return image;
}

// A PNG written directly with libpng, for the kinds the program never writes:
// palettes, transparency chunks and depths below 8 bits.
std::string RawPng(int width, int height, int depth, int colorType,
                   const std::vector<std::vector<unsigned char>>& rows,
                   const std::vector<png_color>& palette = {},
                   const std::vector<unsigned char>& transparency = {}) {
  TempDir dir;
  const std::string path = dir / "raw.png";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
               colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency have to be set before png_write_info, which writes their chunks ahead
  // of the pixel rows.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!transparency.empty())
    png_set_tRNS(png, info, transparency.data(), static_cast<int>(transparency.size()), nullptr);
  png_write_info(png, info);
  // png_write_row is given no length and reads as many bytes as the header implies, so each row
  // must hold width x channels x depth bits, rounded up to whole bytes. Three pixels of 1 bit take
  // one byte.
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the stream; read before this, the file could lack its last bytes.
  std::fclose(file);
  return testing::ReadBytes(path);
}

// The checks are EXPECT and not ASSERT, so one run shows every field that differs. Comparing the
// sample vectors also compares their lengths.
void ExpectImage(const Image& actual, const Image& expected) {
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  EXPECT_EQ(actual.channels, expected.channels);
  EXPECT_EQ(actual.maxval, expected.maxval);
  EXPECT_EQ(actual.samples, expected.samples);
}

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

struct DecodeCase {
  std::string name;
  // The whole file, not a path. It may hold any byte values, so binary cases use the s suffix,
  // which keeps zero bytes that a plain literal would end at.
  std::string bytes;
  Image expected;
};

TEST(DecodeImage, NetpbmAndPngOfEveryKind) {
  // Samples below 8 bits are packed from the high bit down and spread to 0..255: 0xA0 starts with
  // the bits 1, 0, 1 and gives 255, 0, 255; 0x1F holds 1 and 15 and gives 17 and 255. Palette
  // indices are not scaled: 0x24 holds 0, 2, 1, which picks the first, third and second colour. A
  // transparency list shorter than the palette leaves the remaining colours opaque, hence alpha
  // 255 for index 1. Two-byte samples have the high byte first: 01 02 is 258.
  const std::vector<DecodeCase> cases = {
      {"plain gray with comments", "P2 # c\n3 1\n# m\n9\n0 4\n9\n",
       MakeImage(3, 1, 1, 9, {0, 4, 9})},
      {"binary gray", "P5\n2 1\n255\n\x07\xFF"s, MakeImage(2, 1, 1, 255, {7, 255})},
      {"binary gray 16 bits", "P5 1 2 65535\n\x01\x02\xFF\xFE"s,
       MakeImage(1, 2, 1, 65535, {258, 65534})},
      {"plain colour 16 bits", "P3\n1 1\n1000\n1000 0 999\n",
       MakeImage(1, 1, 3, 1000, {1000, 0, 999})},
      {"binary colour", "P6\n1 1\n255\n\x01\x02\x03"s, MakeImage(1, 1, 3, 255, {1, 2, 3})},
      {"PNG gray 1 bit", RawPng(3, 1, 1, PNG_COLOR_TYPE_GRAY, {{0xA0}}),
       MakeImage(3, 1, 1, 255, {255, 0, 255})},
      {"PNG gray 4 bits", RawPng(2, 1, 4, PNG_COLOR_TYPE_GRAY, {{0x1F}}),
       MakeImage(2, 1, 1, 255, {17, 255})},
      {"PNG palette 2 bits",
       RawPng(3, 1, 2, PNG_COLOR_TYPE_PALETTE, {{0x24}}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}),
       MakeImage(3, 1, 3, 255, {1, 2, 3, 7, 8, 9, 4, 5, 6})},
      {"PNG palette with transparency",
       RawPng(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{1, 0}}, {{10, 20, 30}, {40, 50, 60}}, {128}),
       MakeImage(2, 1, 4, 255, {40, 50, 60, 255, 10, 20, 30, 128})},
      {"PNG gray alpha 16 bits",
       RawPng(1, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, {{0x12, 0x34, 0xFF, 0x00}}),
       MakeImage(1, 1, 2, 65535, {0x1234, 0xFF00})},
      {"PNG RGBA 8 bits", RawPng(1, 1, 8, PNG_COLOR_TYPE_RGBA, {{1, 2, 3, 4}}),
       MakeImage(1, 1, 4, 255, {1, 2, 3, 4})},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectImage(DecodeImage(c.bytes, "in"), c.expected);
  }
}

// Every channel count and both depths through the PNG writer, and gray and
// colour through both Netpbm forms, read back pixel for pixel.  The PNG's
// header says 8 or 16 bits and the colour type of the channels.
TEST(WriteImage, EveryFormatAndDepthReadsBack) {
  TempDir dir;
  for (const int maxval : {255, 65535})
    for (int channels = 1; channels <= 4; ++channels) {
      const Image image = Pattern(5, 3, channels, maxval);
      std::vector<std::pair<std::string, bool>> outputs = {{"out.png", false}};
      // PGM holds one channel and PPM three, so images with 2 or 4 channels, the ones with alpha,
      // go to PNG only.
      if (channels == 1 || channels == 3)
        for (const bool plain : {false, true}) {
          outputs.push_back({channels == 1 ? "out.pgm" : "out.ppm", plain});
          // This name does not say gray or colour, so the writer has to take the kind from the
          // channel count; the check of the second byte below shows it.
          outputs.push_back({"out.pnm", plain});
        }
      for (const auto& [name, plain] : outputs) {
        SCOPED_TRACE(name + (plain ? " plain" : "") + " maxval " + std::to_string(maxval) +
                     " channels " + std::to_string(channels));
        // Names recur within the one directory, for instance out.pgm first binary and then plain,
        // so each call has to replace the file of an earlier round.
        WriteImage(dir / name, image, plain, 1);
        const std::string bytes = testing::ReadBytes(dir / name);
        if (name == "out.png") {
          static constexpr int kColorType[] = {0, 4, 2, 6};
          // Guards the two fixed offsets below. The signature takes 8 bytes, the IHDR length and
          // type 8, width and height 8, which puts the depth at 24 and the colour type at 25.
          ASSERT_GT(bytes.size(), 26U);
          EXPECT_EQ(bytes[24], maxval == 255 ? 8 : 16);
          EXPECT_EQ(bytes[25], kColorType[channels - 1]);
        } else {
          EXPECT_EQ(bytes[1], channels == 1 ? (plain ? '2' : '5') : (plain ? '3' : '6'));
        }
        ExpectImage(DecodeImage(bytes, name), image);
      }
    }
}

// The middle sample shows the rounding: 50 x 255 / 100 = 127.5 becomes 128, where cutting off the
// fraction would give 127.
TEST(WriteImage, PngScalesOtherMaxvalsToTheFullRange) {
  TempDir dir;
  WriteImage(dir / "s.png", MakeImage(3, 1, 1, 100, {0, 50, 100}), false, 1);
  ExpectImage(ReadImage(dir / "s.png"), MakeImage(3, 1, 1, 255, {0, 128, 255}));
}

struct BadInput {
  std::string name;
  std::string bytes;
  std::string message;
};

std::string ValidPng() { return RawPng(2, 2, 8, PNG_COLOR_TYPE_GRAY, {{1, 2}, {3, 4}}); }

TEST(DecodeImage, BadInputsEndTheProcessWithTheirMessage) {
  std::string corrupt = ValidPng();
  // Bytes 20 to 23 are the height. Changing one there leaves the chunk's length and type readable,
  // so the failure is reported as the CRC of IHDR and not as a file of another kind.
  corrupt[20] = static_cast<char>(corrupt[20] ^ 1);  // inside IHDR: its CRC fails
  const std::string valid = ValidPng();
  // The messages fix the order of the checks as well as their words. 30000 x 30000 promises
  // 900000000 bytes and is refused for holding 1. A width beyond int is reported as 2147483647.
  // For plain rasters, " 1 2" is 4 bytes and too short for 3 samples from the start, while the
  // same text with four more blanks passes that length check and fails only when the third sample
  // is read. Dropping 12 bytes from the valid PNG removes exactly its IEND chunk: length, type, no
  // data, CRC.
  const std::vector<BadInput> cases = {
      {"no image", "hello", "ERROR: in is no PNG, PGM or PPM image.\n"},
      {"bitmap", "P4\n1 1\n\x80"s, "ERROR: in is no PNG, PGM or PPM image.\n"},
      {"empty", "", "ERROR: in is no PNG, PGM or PPM image.\n"},
      {"maxval 0", "P5 1 1 0 \x00"s, "ERROR: in: the maxval 0 is out of range (1 to 65535).\n"},
      {"maxval 65536", "P2 1 1 65536 0",
       "ERROR: in: the maxval 65536 is out of range (1 to 65535).\n"},
      {"no pixels", "P5 0 3 255 ", "ERROR: in: the image has no pixels (0 x 3).\n"},
      {"too large", "P5 70000 70000 255 ",
       "ERROR: in: an image of 70000 x 70000 pixels is too large.\n"},
      {"width beyond int", "P5 99999999999 1 255 ",
       "ERROR: in: an image of 2147483647 x 1 pixels is too large.\n"},
      {"truncated raster", "P5 2 2 65535 \x01\x02\x03"s,
       "ERROR: in: the pixel data is truncated (3 of 8 bytes).\n"},
      {"sample above maxval", "P5 1 1 200 \xC9"s,
       "ERROR: in: the sample 201 exceeds the maxval 200.\n"},
      {"plain sample above maxval", "P2 1 1 7 8",
       "ERROR: in: the sample 8 exceeds the maxval 7.\n"},
      {"plain raster ends", "P3 1 1 7 1 2    ",
       "ERROR: in: the file ends before the end of the pixel data.\n"},
      {"plain raster too short", "P3 1 1 7 1 2",
       "ERROR: in: the pixel data is truncated (4 bytes for 3 samples).\n"},
      {"large image of few bytes", "P5 30000 30000 255 \x01"s,
       "ERROR: in: the pixel data is truncated (1 of 900000000 bytes).\n"},
      {"plain raster garbage", "P2 1 1 7 x",
       "ERROR: in: the end of the pixel data is not a decimal number.\n"},
      {"header ends", "P6 1", "ERROR: in: the file ends before the height.\n"},
      {"no space after maxval", "P5 1 1 255", "ERROR: in: no white space after the maxval.\n"},
      {"truncated PNG", valid.substr(0, 60),
       "ERROR: in: corrupt or truncated PNG file (the file ends early).\n"},
      {"PNG without its end", valid.substr(0, valid.size() - 12),
       "ERROR: in: corrupt or truncated PNG file (the file ends early).\n"},
      {"corrupt PNG", corrupt, "ERROR: in: corrupt or truncated PNG file (IHDR: CRC error).\n"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    // The decoded image is ignored because DecodeImage must not return here; the status check
    // would notice if it did.
    const testing::ChildResult result = RunInChild([&] { DecodeImage(c.bytes, "in"); });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, kError);
    EXPECT_EQ(result.out, c.message);
  }
}

// ---------------------------------------------------------------------------
// Geometry, cutting, rebuilding, tiles
// ---------------------------------------------------------------------------

TEST(Geometry, TextReadsBackAndOnlyExactLinesParse) {
  const Geometry g{640, 481, 4, 3, 3, 65535};
  EXPECT_EQ(GeometryText(g), "image 640x481 blocks 4x3 channels 3 maxval 65535");
  Geometry read;
  // ASSERT, because the comparison after it means nothing unless the parse filled `read`.
  ASSERT_TRUE(ParseGeometry(GeometryText(g), read));
  EXPECT_EQ(GeometryText(read), GeometryText(g));
  // Apart from the first two, each line departs from a valid one in a single place: a trailing
  // blank, 5 channels, a block width of 0, a maxval above 65535, a negative width, a width beyond
  // int, and 65536 x 65536 = 2^32 pixels, where each side alone would fit an int.
  for (const char* bad :
       {"", "64x64 synthetic grayscale image in 4x4 blocks",
        "image 1x1 blocks 1x1 channels 1 maxval 255 ", "image 1x1 blocks 1x1 channels 5 maxval 255",
        "image 1x1 blocks 0x1 channels 1 maxval 255",
        "image 1x1 blocks 1x1 channels 1 maxval 65536",
        "image -1x1 blocks 1x1 channels 1 maxval 255",
        "image 99999999999x1 blocks 1x1 channels 1 maxval 255",
        "image 65536x65536 blocks 1x1 channels 1 maxval 255"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseGeometry(bad, read));
  }
}

// Copies the elements out of the set, since its vectors are bare pointers that compare by address
// and carry no length; VectorDimension supplies it.
std::vector<std::vector<int>> Vectors(const CODEBOOK& set) {
  std::vector<std::vector<int>> vectors;
  for (int i = 0; i < set.CodebookSize; ++i)
    vectors.emplace_back(set.Book[i].Vector, set.Book[i].Vector + VectorDimension(set));
  return vectors;
}

TEST(CutImage, RasterOrderWithEdgesRepeatedAndGeometryRecorded) {
  const Image image = MakeImage(3, 3, 1, 255, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  CODEBOOK set;
  CutImage(image, 2, 2, true, "in", set);
  // Three pixels in blocks of two need two columns and two rows. The second block has only column
  // 3 of the image and repeats it, giving 3, 3, 6, 6; the third repeats the bottom row; the last
  // repeats the corner pixel 9.
  EXPECT_EQ(Vectors(set), (std::vector<std::vector<int>>{
                              {1, 2, 4, 5}, {3, 3, 6, 6}, {7, 8, 7, 8}, {9, 9, 9, 9}}));
  EXPECT_STREQ(set.Description, "image 3x3 blocks 2x2 channels 1 maxval 255");
  EXPECT_EQ(set.BytesPerElement, 1);
  EXPECT_EQ(set.TotalFreq, 4);
  for (int i = 0; i < set.CodebookSize; ++i) EXPECT_EQ(set.Book[i].Freq, 1);
  // The blocks rebuilt give the image back, padding cut off.
  std::vector<int> codes = {0, 1, 2, 3};
  ExpectImage(RebuildImage(GeometryOfTrainingSet(set, "in", 0), set, codes), image);
  FreeCodebook(set);
}

TEST(CutImage, LumaOrInterleavedChannels) {
  const Image rgb = MakeImage(4, 1, 3, 255, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30});
  // The expected values fit the weights 0.299, 0.587 and 0.114, rounded: 255 x 0.587 = 149.7 gives
  // 150, and 10, 20, 30 give 18.15, so 18. For gray with alpha the gray samples stay as they are
  // and alpha is dropped.
  ExpectImage(ChannelsToCut(rgb, false), MakeImage(4, 1, 1, 255, {76, 150, 29, 18}));
  const Image grayAlpha = MakeImage(2, 1, 2, 65535, {1000, 5, 60000, 6});
  ExpectImage(ChannelsToCut(grayAlpha, false), MakeImage(2, 1, 1, 65535, {1000, 60000}));

  CODEBOOK set;
  CutImage(ChannelsToCut(rgb, true), 2, 1, false, "in", set);
  // The block is 2 pixels wide, and interleaving puts 3 samples in each, so the set's blocks are 6
  // elements wide.
  EXPECT_EQ(set.BlockSizeX, 6);
  EXPECT_EQ(set.BlockSizeY, 1);
  EXPECT_EQ(Vectors(set),
            (std::vector<std::vector<int>>{{255, 0, 0, 0, 255, 0}, {0, 0, 255, 10, 20, 30}}));
  FreeCodebook(set);
  CutImage(grayAlpha, 1, 1, false, "in", set);
  EXPECT_EQ(set.BytesPerElement, 2);
  // The description counts blocks in pixels and names the channels separately, which lets the
  // image be rebuilt from interleaved vectors.
  EXPECT_STREQ(set.Description, "image 2x1 blocks 1x1 channels 2 maxval 65535");
  FreeCodebook(set);
}

TEST(CodebookTiles, GridByFrequencyOrIndexWithGaps) {
  CODEBOOK codebook;
  CreateNewTrainingSet(codebook, 3, 1, 2, 1, 0, 0, 0, "");
  // 300 and -5 lie outside a byte's range and must come out as 255 and 0 in the picture.
  const int elements[3][2] = {{10, 20}, {30, 40}, {300, -5}};
  const int freqs[3] = {1, 5, 1};
  for (int i = 0; i < 3; ++i) {
    codebook.Book[i].Vector[0] = elements[i][0];
    codebook.Book[i].Vector[1] = elements[i][1];
    codebook.Book[i].Freq = freqs[i];
  }
  Geometry g;
  g.blockX = 1;
  g.blockY = 2;
  // Two columns of 1 x 2 tiles at scale 1: 5 x 7 pixels with the gaps.
  const std::uint16_t W = 255;
  // Ordering by frequency puts vector 1 (frequency 5) first; 0 and 2 tie and keep their index
  // order. Three tiles leave the fourth cell white. The width is 2 tiles + 3 gaps = 5, the height
  // 2 x 2 + 3 = 7.
  ExpectImage(CodebookTiles(codebook, g, 1, true, "cb"),
              MakeImage(5, 7, 1, 255, {W, W,   W, W,  W,                                  //
                                       W, 30,  W, 10, W, W, 40, W, 20, W, W, W, W, W, W,  //
                                       W, 255, W, W,  W, W, 0,  W, W,  W, W, W, W, W, W}));
  // In index order at scale 2, each element covers 2 x 2 pixels while gaps stay 1 wide. Vector 0
  // fills x 1 to 2, with 10 at y 1 to 2 and 20 at y 3 to 4; x 3 is a gap and vector 1 starts at x
  // 4.
  const Image scaled = CodebookTiles(codebook, g, 2, false, "cb");
  EXPECT_EQ(scaled.width, 2 * 3 + 1);
  EXPECT_EQ(scaled.height, 2 * 5 + 1);
  EXPECT_EQ(scaled.At(1, 1, 0), 10);
  EXPECT_EQ(scaled.At(2, 2, 0), 10);
  EXPECT_EQ(scaled.At(2, 3, 0), 20);
  EXPECT_EQ(scaled.At(3, 1, 0), W);
  EXPECT_EQ(scaled.At(4, 4, 0), 40);
  FreeCodebook(codebook);
}

TEST(IndexBits, CeilingOfTheBinaryLogarithm) {
  // Values on both sides of a power of two catch an error by one: 256 indices fit 8 bits, 257 need
  // 9. The largest int needs 31, although 2^31 itself is no int.
  const std::pair<int, int> cases[] = {{1, 0}, {2, 1},   {3, 2},   {4, 2},
                                       {5, 3}, {256, 8}, {257, 9}, {0x7FFFFFFF, 31}};
  for (const auto& [k, bits] : cases) EXPECT_EQ(IndexBits(k), bits) << k;
}

}  // namespace
}  // namespace talivo::image
