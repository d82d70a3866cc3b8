// Writes the example files: a training set cut from a synthetic grayscale
// image, a codebook of 16 code vectors trained on it, and the partitioning of
// the training set by that codebook.
//
//   generate_examples DIRECTORY   ->   DIRECTORY/image.ts, image.cb, image.pa,
//                                      image.png (the image itself),
//                                      points.txt (2-D points in five clusters)
//
// The image is computed in integers from a noise source written here, and the
// codebook is trained by the library's training (what talivo-train -K16 does),
// so the files are the same on every machine and with every standard library.
// The training ends at a fixed point of the two conversions of the program:
// partitioning the training set by image.cb gives image.pa, and the centroids
// of image.pa give image.cb again.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/image.h"

namespace {

using namespace talivo;

constexpr int kImageSize = 64;  // pixels per side
constexpr int kBlockSize = 4;   // pixels per block side
constexpr int kBlocksPerSide = kImageSize / kBlockSize;
constexpr int kTrainingVectors = kBlocksPerSide * kBlocksPerSide;  // 256
constexpr int kCodeVectors = 16;

// xorshift32 with a fixed seed: a noise source whose sequence is fixed here.
class Noise {
 public:
  // A value from -4 to 4.
  int Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<int>((state_ >> 16) % 9U) - 4;
  }

 private:
  std::uint32_t state_ = 0x2545F491U;
};

// The gray value of pixel (x, y): a diagonal gradient, a bright dome at the
// upper left, diagonal stripes in the lower right quarter and a little noise.
int Pixel(int x, int y, Noise& noise) {
  int value = 32 + 2 * x + y;
  const int dx = x - 20;
  const int dy = y - 20;
  const int r2 = dx * dx + dy * dy;
  if (r2 <= 144) value = 230 - r2 / 2;
  if (x >= 32 && y >= 32) value += ((x + y) / 4) % 2 == 0 ? 40 : -40;
  value += noise.Next();
  if (value < 0) value = 0;
  if (value > 255) value = 255;
  return value;
}

// The training set: one vector per 4x4 block, blocks in raster order, the
// pixels of a block row by row.
void MakeTrainingSet(CODEBOOK& trainingSet, talivo::image::Image& picture) {
  int image[kImageSize][kImageSize];
  Noise noise;
  for (int y = 0; y < kImageSize; ++y)
    for (int x = 0; x < kImageSize; ++x) image[y][x] = Pixel(x, y, noise);
  picture.width = kImageSize;
  picture.height = kImageSize;
  for (int y = 0; y < kImageSize; ++y)
    for (int x = 0; x < kImageSize; ++x)
      picture.samples.push_back(static_cast<std::uint16_t>(image[y][x]));

  CreateNewTrainingSet(trainingSet, kTrainingVectors, kBlockSize, kBlockSize, 1, 0, 0, 0,
                       "64x64 synthetic grayscale image in 4x4 blocks");
  for (int by = 0; by < kBlocksPerSide; ++by)
    for (int bx = 0; bx < kBlocksPerSide; ++bx) {
      BOOKNODE& entry = trainingSet.Book[by * kBlocksPerSide + bx];
      for (int row = 0; row < kBlockSize; ++row)
        for (int column = 0; column < kBlockSize; ++column)
          entry.Vector[row * kBlockSize + column] =
              image[by * kBlockSize + row][bx * kBlockSize + column];
      entry.Freq = 1;
    }
  trainingSet.TotalFreq = kTrainingVectors;
}

// The codebook as talivo-train trains it with -K16 and every other option at
// its default, and the partitioning of the training set by it.
void TrainExample(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning) {
  TRAININGOPTIONS options = DefaultTrainingOptions();
  options.CodebookSize = kCodeVectors;
  TrainCodebook(trainingSet, codebook, partitioning, options);
}

// 300 points in five clusters of 60, each coordinate the cluster's centre
// plus a sum of four noise values (a bell shape of spread about 25), one
// point per line as text, for the README's worked example of bringing data.
void WritePoints(const std::string& name) {
  constexpr int kCentres[5][2] = {{200, 200}, {800, 250}, {500, 500}, {250, 800}, {800, 800}};
  constexpr int kPerCluster = 60;
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) ErrorExit("ERROR: Couldn't open the file: %s\n", name.c_str());
  std::fprintf(file, "# 300 points in 5 clusters\n");
  Noise noise;
  for (int i = 0; i < kPerCluster; ++i)
    for (const auto& centre : kCentres) {
      int point[2];
      for (int k = 0; k < 2; ++k) {
        int spread = 0;
        for (int n = 0; n < 4; ++n) spread += 3 * noise.Next();
        point[k] = centre[k] + spread;
      }
      std::fprintf(file, "%d %d\n", point[0], point[1]);
    }
  if (std::fclose(file) != 0) ErrorExit("ERROR: Couldn't write the file: %s\n", name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argc > 0 ? argv[0] : "generate_examples");
    return 2;
  }
  const std::string directory = argv[1];

  CODEBOOK trainingSet;
  CODEBOOK codebook;
  PARTITIONING partitioning;
  talivo::image::Image picture;
  MakeTrainingSet(trainingSet, picture);
  TrainExample(trainingSet, codebook, partitioning);

  constexpr int kOverwrite = 1;
  WriteCodebook(directory + "/image.ts", trainingSet, kOverwrite);
  WriteCodebook(directory + "/image.cb", codebook, kOverwrite);
  WritePartitioning(directory + "/image.pa", partitioning, trainingSet, kOverwrite);
  talivo::image::WritePng(directory + "/image.png", picture, kOverwrite);
  WritePoints(directory + "/points.txt");
  std::printf("%d training vectors, %d code vectors\n", trainingSet.CodebookSize,
              codebook.CodebookSize);

  FreeCodebook(trainingSet);
  FreeCodebook(codebook);
  FreePartitioning(partitioning);
  checkmemory();
  return 0;
}
