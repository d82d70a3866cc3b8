// Writes the seed corpus of the image fuzz targets: PNG files of every
// colour type and depth (interlaced too), PGM and PPM files of every form,
// packed images, and the malformed cases that the tests check.
// Usage: talivo_fuzz_image_corpus DIR (writes DIR/png/, DIR/netpbm/,
// DIR/packed/).
#include <png.h>
#include <talivo/cb.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "image/image.h"

namespace {

using namespace std::string_literals;
using Seeds = std::vector<std::pair<std::string, std::string>>;
namespace fz = talivo::fuzz;
namespace im = talivo::image;

// A small PNG written with libpng: rows of a repeating byte pattern.
std::string Png(int width, int height, int depth, int colorType, int interlace) {
  // Each call reuses this one scratch file, so the bytes must be read back before the next call.
  const std::string path = fz::InWorkDir("seed.png");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  // The depth must suit the colour type: 1, 2, 4, 8 or 16 for gray, 1 to 8 for a palette, 8 or 16
  // for the others.
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
               colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    const png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
    png_set_PLTE(png, info, palette, 4);
    // Only entries 0 (transparent) and 1 (half transparent) get an alpha; the PNG format makes the
    // remaining palette entries opaque.
    const png_byte alpha[2] = {0, 128};
    png_set_tRNS(png, info, alpha, 2, nullptr);
  }
  png_write_info(png, info);
  // Gives 7 passes for Adam7 and 1 without interlacing.
  const int passes = png_set_interlace_handling(png);
  // Counts packed bytes, not pixels: 5 pixels of 2 bits take 2 bytes, 3 RGB pixels of 16 bits take
  // 18.
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  // libpng wants the full image in each pass and picks the pixels itself. The rows depend only on
  // i and y, so they are the same in each pass.
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < height; ++y) {
      // An 8-bit palette index must stay below the 4 entries, hence the % 4; 2-bit indices cannot
      // exceed 3. Other bytes wrap modulo 256.
      for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<png_byte>(colorType == PNG_COLOR_TYPE_PALETTE && depth == 8
                                           ? (i + static_cast<std::size_t>(y)) % 4
                                           : i * 37 + static_cast<std::size_t>(y) * 11);
      png_write_row(png, row.data());
    }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered bytes, so it must come before the file is read back.
  std::fclose(file);
  return fz::ReadFileBytes(path);
}

Seeds PngSeeds() {
  Seeds seeds;
  const std::pair<const char*, int> types[] = {{"gray", PNG_COLOR_TYPE_GRAY},
                                               {"gray_alpha", PNG_COLOR_TYPE_GRAY_ALPHA},
                                               {"rgb", PNG_COLOR_TYPE_RGB},
                                               {"rgba", PNG_COLOR_TYPE_RGBA}};
  for (const auto& [name, type] : types)
    for (const int depth : {8, 16})
      seeds.push_back({name + "_"s + std::to_string(depth), Png(3, 2, depth, type, 0)});
  // A width of 5 leaves unused bits at the end of each row: at depth 1 only 5 of 8 bits are
  // pixels.
  for (const int depth : {1, 2, 4})
    seeds.push_back({"gray_" + std::to_string(depth), Png(5, 2, depth, PNG_COLOR_TYPE_GRAY, 0)});
  seeds.push_back({"palette_2", Png(5, 2, 2, PNG_COLOR_TYPE_PALETTE, 0)});
  seeds.push_back({"palette_8_transparency", Png(3, 3, 8, PNG_COLOR_TYPE_PALETTE, 0)});
  // Nine pixels reach past the 8 x 8 Adam7 pattern, and each of the seven passes has pixels.
  seeds.push_back({"interlaced_rgb", Png(9, 9, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7)});
  const std::string valid = Png(4, 4, 8, PNG_COLOR_TYPE_GRAY, 0);
  std::string crc = valid;
  // Offset 20 is the top byte of the height (8 signature, 8 chunk head, 4 width), so 4 becomes
  // 16777220 while the stored CRC stays as it was.
  crc[20] = static_cast<char>(crc[20] ^ 1);
  seeds.push_back({"bad_truncated", valid.substr(0, 60)});
  // The last 12 bytes are the whole IEND chunk: length, type and CRC, without data.
  seeds.push_back({"bad_no_end", valid.substr(0, valid.size() - 12)});
  seeds.push_back({"bad_crc", crc});
  seeds.push_back({"bad_signature_only", valid.substr(0, 8)});
  return seeds;
}

Seeds NetpbmSeeds() {
  // Samples take two bytes, high byte first, once maxval exceeds 255: in binary_colour_16 the
  // bytes 01 2C are 300, just the maximum. bad_sample holds 0xC9 = 201 against a maximum of 200.
  return {
      {"plain_gray", "P2\n# comment\n3 2\n9\n0 1 2\n3 4 9\n"},
      {"plain_colour_16", "P3 1 2 1000 1000 0 999 1 2 3\n"},
      {"binary_gray", "P5\n2 2\n255\n\x01\x02\x03\xFF"s},
      {"binary_gray_16", "P5 2 1 65535\n\x01\x02\xFF\xFE"s},
      {"binary_colour", "P6\n1 2\n255\n\x01\x02\x03\x04\x05\x06"s},
      {"binary_colour_16", "P6 1 1 300\n\x00\x01\x01\x2C\x00\x00"s},
      {"bad_maxval_0", "P5 1 1 0 \x00"s},
      {"bad_maxval_65536", "P2 1 1 65536 0"},
      {"bad_no_pixels", "P5 0 3 255 "},
      {"bad_too_large", "P5 70000 70000 255 "},
      {"bad_truncated", "P5 2 2 65535 \x01\x02\x03"s},
      {"bad_large_few_bytes", "P5 30000 30000 255 \x01"s},
      {"bad_plain_short", "P3 1 1 7 1 2"},
      {"bad_sample", "P5 1 1 200 \xC9"s},
      {"bad_bitmap", "P4\n1 1\n\x80"s},
      {"bad_header_ends", "P6 1"},
  };
}

std::string Packed(const im::Geometry& g, int k, std::vector<int> codes) {
  talivo::CODEBOOK codebook;
  // The channels of a pixel lie side by side, so they widen the block. Below, the modulus keeps
  // elements within 0 .. maxval.
  talivo::CreateNewTrainingSet(codebook, k, g.blockX * g.channels, g.blockY,
                               im::BytesPerSample(g.maxval), 0, 0, 0, "");
  for (int i = 0; i < k; ++i)
    for (int e = 0; e < talivo::VectorDimension(codebook); ++e)
      codebook.Book[i].Vector[e] = (i * 31 + e * 7) % (g.maxval + 1);
  const std::string path = fz::InWorkDir("seed.vqi");
  // Needs one code below k per block, with partial blocks counted whole: a 5 x 3 image in 2 x 1
  // blocks has 3 x 3 = 9 codes.
  im::WritePacked(path, g, codebook, codes, 1);
  talivo::FreeCodebook(codebook);
  return fz::ReadFileBytes(path);
}

Seeds PackedSeeds() {
  const std::string small = Packed({5, 3, 2, 1, 1, 255}, 5, {0, 1, 2, 3, 4, 4, 3, 2, 1});
  // The replacements in bad_magic (8 bytes) and bad_channels (bytes 24 to 27) keep the length, so
  // the later offsets stay valid.
  return {
      {"one_code_vector", Packed({3, 3, 2, 2, 1, 255}, 1, {0, 0, 0, 0})},
      {"five_code_vectors", small},
      {"colour_16_bits", Packed({2, 2, 1, 1, 3, 65535}, 3, {2, 1, 0, 2})},
      {"gray_alpha", Packed({2, 1, 1, 1, 2, 255}, 2, {1, 0})},
      {"bad_magic", "VQPACK2\n" + small.substr(8)},
      {"bad_short_header", small.substr(0, 20)},
      {"bad_long", small + "x"},
      {"bad_short", small.substr(0, small.size() - 1)},
      {"bad_channels", small.substr(0, 24) + "\0\0\0\x05"s + small.substr(28)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // Builds the seeds of the three targets before any directory is touched.
  const std::pair<const char*, Seeds> targets[] = {
      {"png", PngSeeds()}, {"netpbm", NetpbmSeeds()}, {"packed", PackedSeeds()}};
  for (const auto& [target, seeds] : targets) {
    // Deletes whatever the target directory held, including inputs added by hand or by a fuzzing
    // run.
    std::filesystem::remove_all(root / target);
    std::filesystem::create_directories(root / target);
    for (const auto& [name, bytes] : seeds)
      fz::WriteFileBytes((root / target / name).string(), bytes);
  }
  // Removes the scratch files, which may go only now that the seeds are in memory and written.
  fz::ClearWorkDir();
  return 0;
}
