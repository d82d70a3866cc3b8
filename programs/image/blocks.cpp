// Geometry lines, cutting images into blocks, rebuilding them and drawing
// codebooks.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <numeric>
#include <string>

#include "image.h"

namespace talivo::image {

namespace {

constexpr int kMaxBlockSide = 256;
constexpr int kMaxSide = 1 << 30;

int Clamp(int value, int maxval) { return std::clamp(value, 0, maxval); }

// Reads "<word><number>" off the front of the text.
bool Take(std::string_view& text, std::string_view word, int& value) {
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  // std::from_chars takes a minus sign, so this test is what keeps negative numbers out. After a
  // failure here or below the word is already gone from the text.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool Sane(const Geometry& g) {
  // The sides are checked before the product is formed: at most 2^30 x 2^30 x 4 = 2^62, which fits
  // 64 bits.
  return g.width >= 1 && g.width <= kMaxSide && g.height >= 1 && g.height <= kMaxSide &&
         g.blockX >= 1 && g.blockX <= kMaxBlockSide && g.blockY >= 1 && g.blockY <= kMaxBlockSide &&
         g.channels >= 1 && g.channels <= 4 && g.maxval >= 1 && g.maxval <= 65535 &&
         std::int64_t{g.width} * g.height * g.channels <= kMaxSamples;
}

// The element width tells only 8 or 16 bits, so the largest value of that width stands for the
// maxval.
int MaxvalOfElementWidth(int bytesPerElement) { return bytesPerElement <= 1 ? 255 : 65535; }

}  // namespace

// Rounds up without a sum that could overflow, for sizes of at least 1: width 10 in blocks of 4
// gives 9 / 4 + 1 = 3, the last block partly over the edge.
int BlocksAcross(const Geometry& g) { return (g.width - 1) / g.blockX + 1; }
int BlocksDown(const Geometry& g) { return (g.height - 1) / g.blockY + 1; }
std::int64_t BlockCount(const Geometry& g) { return std::int64_t{BlocksAcross(g)} * BlocksDown(g); }

// The words and blanks must stay in step with GeometryFields, which reads this line back.
std::string GeometryText(const Geometry& g) {
  char text[kTextFieldSize];
  std::snprintf(text, sizeof text, "image %dx%d blocks %dx%d channels %d maxval %d", g.width,
                g.height, g.blockX, g.blockY, g.channels, g.maxval);
  return text;
}

namespace {

// The fields of a geometry line, whatever their values.
bool GeometryFields(std::string_view text, Geometry& g) {
  // The order matters, as each Take shortens the text for the next one; the final test refuses
  // anything after the maxval.
  return Take(text, "image ", g.width) && Take(text, "x", g.height) &&
         Take(text, " blocks ", g.blockX) && Take(text, "x", g.blockY) &&
         Take(text, " channels ", g.channels) && Take(text, " maxval ", g.maxval) && text.empty();
}

// A geometry line whose fields are all there but not all within their
// ranges names the first one that is not.
void RefuseBadGeometry(const Geometry& g, const std::string& name) {
  struct Range {
    const char* field;
    int value;
    int low;
    int high;
  };
  // These ranges must match those in Sane, or the message below would blame the image size for a
  // field out of range.
  const Range ranges[] = {{"image width", g.width, 1, kMaxSide},
                          {"image height", g.height, 1, kMaxSide},
                          {"block width", g.blockX, 1, kMaxBlockSide},
                          {"block height", g.blockY, 1, kMaxBlockSide},
                          {"channels", g.channels, 1, 4},
                          {"maxval", g.maxval, 1, 65535}};
  for (const Range& r : ranges)
    if (r.value < r.low || r.value > r.high)
      ErrorExit("ERROR: %s: the geometry gives %s %d (allowed: %d to %d).\n", name.c_str(), r.field,
                r.value, r.low, r.high);
  // With every field in range, the sample limit is the one test of Sane left to fail.
  ErrorExit("ERROR: %s: the geometry gives an image of %d x %d pixels, too large.\n", name.c_str(),
            g.width, g.height);
}

}  // namespace

bool ParseGeometry(std::string_view text, Geometry& geometry) {
  // Parsed into a local first, so the caller's geometry is unchanged when the line is refused.
  Geometry g;
  if (!GeometryFields(text, g) || !Sane(g)) return false;
  geometry = g;
  return true;
}

Geometry GeometryOfTrainingSet(const CODEBOOK& set, const std::string& name, int width) {
  Geometry g;
  // A given width takes precedence and the description is not read; channels keep their default of
  // 1.
  if (width != 0) {
    g.width = width;
    g.blockX = set.BlockSizeX;
    g.blockY = set.BlockSizeY;
    g.maxval = MaxvalOfElementWidth(set.BytesPerElement);
    // Must come before BlocksAcross, which divides by blockX.
    if (g.blockX < 1 || g.blockX > kMaxBlockSide || g.blockY < 1 || g.blockY > kMaxBlockSide)
      ErrorExit("ERROR: %s: blocks of %d x %d elements cannot be put into an image.\n",
                name.c_str(), set.BlockSizeX, set.BlockSizeY);
    const int across = BlocksAcross(g);
    // The height is not known, so the blocks must fill whole rows: with 3 across, 12 blocks make 4
    // rows and 13 are refused. Blocks 4 high then give a height of 16, any padded rows included.
    if (set.CodebookSize == 0 || set.CodebookSize % across != 0)
      ErrorExit("ERROR: %s: %d blocks do not fill rows of %d blocks (width %d).\n", name.c_str(),
                set.CodebookSize, across, width);
    const std::int64_t height = std::int64_t{set.CodebookSize / across} * g.blockY;
    // The height is tested first, so the product is formed only from a bounded height and cannot
    // overflow.
    if (height > kMaxSide || height * width > kMaxSamples)
      ErrorExit("ERROR: %s: an image of %d x %lld pixels is too large.\n", name.c_str(), width,
                static_cast<long long>(height));
    g.height = static_cast<int>(height);
  } else if (!ParseGeometry(set.Description, g)) {
    // A second reading tells a geometry line with bad values, which gets a message about the
    // field, from a text that is no geometry line.
    Geometry fields;
    if (GeometryFields(set.Description, fields)) RefuseBadGeometry(fields, name);
    ErrorExit("ERROR: %s holds no image geometry (give the image width with -W).\n", name.c_str());
  }
  // A recorded geometry may not belong to these blocks. Set widths count elements, not pixels:
  // blocks 4 pixels wide with 3 channels have BlockSizeX 12.
  if (set.BlockSizeX != g.blockX * g.channels || set.BlockSizeY != g.blockY ||
      set.CodebookSize != BlockCount(g))
    ErrorExit("ERROR: %s: %d blocks of %d x %d elements do not match the geometry \"%s\".\n",
              name.c_str(), set.CodebookSize, set.BlockSizeX, set.BlockSizeY,
              GeometryText(g).c_str());
  return g;
}

Image ChannelsToCut(const Image& image, bool allChannels) {
  if (allChannels || image.channels == 1) return image;
  Image luma;
  luma.width = image.width;
  luma.height = image.height;
  luma.maxval = image.maxval;
  luma.channels = 1;
  luma.samples.resize(static_cast<std::size_t>(image.width) * image.height);
  const auto step = static_cast<std::size_t>(image.channels);
  for (std::size_t i = 0; i < luma.samples.size(); ++i) {
    const std::uint16_t* pixel = image.samples.data() + i * step;
    // The weights add up to 1000 and 500 rounds to nearest, so the result never passes the largest
    // sample: 200, 100, 50 gives 124700 / 1000 = 124. A fourth channel is not read, and with two
    // the first is taken as it is.
    luma.samples[i] =
        image.channels <= 2
            ? pixel[0]
            : static_cast<std::uint16_t>(
                  (299 * std::int64_t{pixel[0]} + 587 * pixel[1] + 114 * pixel[2] + 500) / 1000);
  }
  return luma;
}

void CutImage(const Image& image, int blockX, int blockY, bool pad, const std::string& name,
              CODEBOOK& set) {
  if (!pad && (image.width % blockX != 0 || image.height % blockY != 0))
    ErrorExit("ERROR: %s: an image of %d x %d pixels does not divide into blocks of %d x %d.\n",
              name.c_str(), image.width, image.height, blockX, blockY);
  const Geometry g{image.width, image.height, blockX, blockY, image.channels, image.maxval};
  const std::int64_t n = BlockCount(g);
  const int dimension = blockX * blockY * image.channels;
  if (n > std::numeric_limits<int>::max())
    ErrorExit("ERROR: %s: %lld blocks are too many for a training set.\n", name.c_str(),
              static_cast<long long>(n));
  ensurememory(n * (blockcost(std::int64_t{dimension} * 4) + 32));
  // The description records the image's own size, not the padded one; from it PutBlock knows where
  // to cut off the repeated edge.
  CreateNewTrainingSet(set, static_cast<int>(n), blockX * image.channels, blockY,
                       BytesPerSample(image.maxval), 0, 0, 0, GeometryText(g).c_str());
  const int across = BlocksAcross(g);
  for (int b = 0; b < set.CodebookSize; ++b) {
    BOOKNODE& entry = set.Book[b];
    // Raster order: with 3 blocks across and 4 x 4 pixels, block 5 starts at column 8, row 4.
    const int left = (b % across) * blockX;
    const int top = (b / across) * blockY;
    // Elements run by row, then pixel, then channel, the order that PutBlock's index formula
    // relies on. The minimum repeats the edge: at width 10 a block starting at 8 takes columns 8,
    // 9, 9, 9.
    int k = 0;
    for (int r = 0; r < blockY; ++r)
      for (int c = 0; c < blockX; ++c)
        for (int ch = 0; ch < image.channels; ++ch)
          entry.Vector[k++] = image.At(std::min(left + c, image.width - 1),
                                       std::min(top + r, image.height - 1), ch);
    entry.Freq = 1;
  }
  // The sum of the frequencies, each being 1.
  set.TotalFreq = set.CodebookSize;
}

Image EmptyImage(const Geometry& g) {
  Image image;
  image.width = g.width;
  image.height = g.height;
  image.channels = g.channels;
  image.maxval = g.maxval;
  // New elements of the vector are 0, so blocks that are never drawn stay 0.
  image.samples.resize(static_cast<std::size_t>(g.width) * g.height * g.channels);
  return image;
}

void PutBlock(Image& image, const Geometry& g, std::int64_t b, const int* vector) {
  const std::int64_t across = BlocksAcross(g);
  const int left = static_cast<int>(b % across) * g.blockX;
  const int top = static_cast<int>(b / across) * g.blockY;
  // The bounds drop the padding: at width 10 a block starting at 8 draws two columns. The vector
  // index still steps by the full blockX, so later rows stay aligned. Clamping comes before the
  // narrowing to 16 bits, which would otherwise wrap a negative or too large element.
  for (int r = 0; r < g.blockY && top + r < g.height; ++r)
    for (int c = 0; c < g.blockX && left + c < g.width; ++c)
      for (int ch = 0; ch < g.channels; ++ch)
        image.At(left + c, top + r, ch) = static_cast<std::uint16_t>(
            Clamp(vector[(r * g.blockX + c) * g.channels + ch], g.maxval));
}

Image RebuildImage(const Geometry& g, const CODEBOOK& codebook, const std::vector<int>& codes) {
  Image image = EmptyImage(g);
  // Codes index the Book directly, so they must be 0-based and below CodebookSize.
  for (std::size_t b = 0; b < codes.size(); ++b)
    PutBlock(image, g, static_cast<std::int64_t>(b), codebook.Book[codes[b]].Vector);
  return image;
}

Image CodebookTiles(const CODEBOOK& codebook, const Geometry& g, int scale, bool byFrequency,
                    const std::string& name) {
  const int k = codebook.CodebookSize;
  if (k == 0) ErrorExit("ERROR: %s has no code vectors.\n", name.c_str());
  // The smallest number of columns whose square holds all tiles, found in integers to avoid
  // rounding: 10 code vectors give 4 columns and 3 rows.
  int columns = 1;
  while (std::int64_t{columns} * columns < k) ++columns;
  const int rows = (k - 1) / columns + 1;
  const std::int64_t tileWidth = std::int64_t{g.blockX} * scale;
  const std::int64_t tileHeight = std::int64_t{g.blockY} * scale;
  // Each tile brings one grid line and one more closes the edge: 4 tiles of 8 pixels take 4 x 9 +
  // 1 = 37.
  const std::int64_t width = columns * (tileWidth + 1) + 1;
  const std::int64_t height = rows * (tileHeight + 1) + 1;
  // Both sides are tested before they are multiplied, which keeps the product within 64 bits.
  if (width > kMaxSide || height > kMaxSide || width * height * g.channels > kMaxSamples)
    ErrorExit("ERROR: %s: a picture of %lld x %lld pixels is too large.\n", name.c_str(),
              static_cast<long long>(width), static_cast<long long>(height));

  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.channels = g.channels;
  image.maxval = g.maxval;
  AllocateSamples(image, name);
  // Filling first draws the grid: the tiles below leave the lines between them untouched, and the
  // unused cells of the last row too.
  std::fill(image.samples.begin(), image.samples.end(), static_cast<std::uint16_t>(g.maxval));

  // Sorts indices, so the codebook itself keeps its order; the stable sort leaves equal
  // frequencies in index order.
  std::vector<int> order(static_cast<std::size_t>(k));
  std::iota(order.begin(), order.end(), 0);
  if (byFrequency)
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return codebook.Book[a].Freq > codebook.Book[b].Freq; });
  for (int t = 0; t < k; ++t) {
    const int* vector = codebook.Book[order[static_cast<std::size_t>(t)]].Vector;
    const int left = static_cast<int>((t % columns) * (tileWidth + 1) + 1);
    const int top = static_cast<int>((t / columns) * (tileHeight + 1) + 1);
    // Dividing by the scale repeats each element: at scale 2, pixels 0 and 1 show element 0,
    // pixels 2 and 3 element 1.
    for (int y = 0; y < tileHeight; ++y)
      for (int x = 0; x < tileWidth; ++x)
        for (int ch = 0; ch < g.channels; ++ch)
          image.At(left + x, top + y, ch) = static_cast<std::uint16_t>(
              Clamp(vector[((y / scale) * g.blockX + x / scale) * g.channels + ch], g.maxval));
  }
  return image;
}

int IndexBits(int codeVectors) {
  // 5 code vectors need 3 bits, 4 need 2 and a single one 0. The shift is done in 64 bits because
  // counts above 2^30 need 2^31, more than an int holds.
  int bits = 0;
  while ((std::int64_t{1} << bits) < codeVectors) ++bits;
  return bits;
}

}  // namespace talivo::image
