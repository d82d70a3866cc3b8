// Writes the example files: a training set cut from a synthetic grayscale
// image, a codebook of 16 code vectors trained on it, and the partitioning of
// the training set by that codebook.
//
//   generate_examples DIRECTORY   ->   DIRECTORY/image.ts, image.cb, image.pa,
//                                      image.png (the image itself)
//
// Everything is computed in integers from a generator written here, so the
// files are the same on every machine and with every standard library.  The
// codebook is trained until it reproduces itself under the two conversions of
// the program: partitioning the training set by image.cb gives image.pa, and
// the centroids of image.pa give image.cb again.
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
constexpr int kMaxRounds = 100;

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

// What the program writes for a training set and a codebook: every vector
// starts in partition 0 and goes to its nearest code vector.
void PartitioningOf(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                    PARTITIONING& partitioning) {
  CreateNewPartitioning(partitioning, trainingSet, codebook.CodebookSize);
  GenerateOptimalPartitioning(trainingSet, codebook, partitioning);
}

// What the program writes for a training set and a partitioning: a cleared
// codebook with the rounded centroid of every partition.
void CodebookOf(const CODEBOOK& trainingSet, const PARTITIONING& partitioning, CODEBOOK& codebook) {
  CreateNewCodebook(codebook, partitioning.PartitionCount, trainingSet);
  const int dimension = VectorDimension(codebook);
  for (int i = 0; i < codebook.CodebookSize; ++i) {
    for (int k = 0; k < dimension; ++k) codebook.Book[i].Vector[k] = 0;
    codebook.Book[i].Freq = 0;
  }
  GenerateOptimalCodebook(trainingSet, codebook, partitioning);
}

// Equal code vectors and frequencies, and every code vector in use.
bool SameFullCodebook(const CODEBOOK& a, const CODEBOOK& b) {
  if (a.CodebookSize != b.CodebookSize) return false;
  const int dimension = VectorDimension(a);
  for (int i = 0; i < a.CodebookSize; ++i) {
    if (a.Book[i].Freq < 1 || a.Book[i].Freq != b.Book[i].Freq) return false;
    if (CompareVectors(a.Book[i].Vector, b.Book[i].Vector, dimension) != 0) return false;
  }
  return true;
}

// Trains the codebook from evenly spaced training vectors: partitioning step,
// centroid step and refilling of empty partitions, until the codebook is its
// own result.  Returns the number of rounds, or 0 when there was no fixed
// point within kMaxRounds.
int TrainCodebook(const CODEBOOK& trainingSet, CODEBOOK& codebook) {
  const int dimension = VectorDimension(trainingSet);
  CreateNewCodebook(codebook, kCodeVectors, trainingSet);
  for (int i = 0; i < kCodeVectors; ++i) {
    const BOOKNODE& seed = trainingSet.Book[i * kTrainingVectors / kCodeVectors];
    CopyVector(seed.Vector, codebook.Book[i].Vector, dimension);
    codebook.Book[i].Freq = 1;
  }
  for (int round = 1; round <= kMaxRounds; ++round) {
    PARTITIONING partitioning;
    CODEBOOK next;
    PartitioningOf(trainingSet, codebook, partitioning);
    CodebookOf(trainingSet, partitioning, next);
    const bool fixed = SameFullCodebook(next, codebook);
    if (!fixed) FillEmptyPartitions(trainingSet, next, partitioning);
    FreeCodebook(codebook);
    codebook = next;
    FreePartitioning(partitioning);
    if (fixed) return round;
  }
  return 0;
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
  const int rounds = TrainCodebook(trainingSet, codebook);
  if (rounds == 0) {
    std::fprintf(stderr, "the codebook did not settle within %d rounds\n", kMaxRounds);
    return 1;
  }
  PartitioningOf(trainingSet, codebook, partitioning);

  constexpr int kOverwrite = 1;
  WriteCodebook(directory + "/image.ts", trainingSet, kOverwrite);
  WriteCodebook(directory + "/image.cb", codebook, kOverwrite);
  WritePartitioning(directory + "/image.pa", partitioning, trainingSet, kOverwrite);
  talivo::image::WritePng(directory + "/image.png", picture, kOverwrite);
  std::printf("%d training vectors, %d code vectors after %d rounds\n", trainingSet.CodebookSize,
              codebook.CodebookSize, rounds);

  FreeCodebook(trainingSet);
  FreeCodebook(codebook);
  FreePartitioning(partitioning);
  checkmemory();
  return 0;
}
