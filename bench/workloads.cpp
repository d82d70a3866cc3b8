/*
 * Makes the benchmark inputs from fixed, seeded plans and stores them in a directory for later
 * runs to reuse. EnsureWorkloads walks the training set plans and, for each, the cases that use
 * it: a set is synthesised by MakeTrainingSet, a codebook is drawn from it and refined by
 * MakeCodebook, and the plain search of the pair is saved as the reference result. Library files
 * are written beside raw .npy dumps of the same data. Empty stamp files record what is finished,
 * and each is written after the data it vouches for. File and allocation-size helpers are shared
 * with the manifest, which is rewritten at each run.
 */
#include "workloads.h"

#include <talivo/memctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/random.h"

namespace talivo::bench {

namespace {

namespace fs = std::filesystem;
using Random = testing::WorkloadRandom;

// The name is both the file stem and the key that a case uses to refer to its set. The two numbers
// before the seed are the cluster count and the spread; FillGaussianClusters alone reads them, so
// the other kinds hold 0 there.
constexpr TrainingSetPlan kTrainingSets[] = {
    {"image16", Kind::Image, 1000000, 4, 4, 1, 0, 0, 0x1A2B3C4D5E6F7081ULL},
    {"gauss8", Kind::Gaussian, 500000, 8, 1, 2, 96, 4000, 0x5EED000000000008ULL},
    {"gauss64", Kind::Gaussian, 500000, 8, 8, 2, 96, 12000, 0x5EED000000000064ULL},
    {"uniform16", Kind::Uniform, 200000, 4, 4, 1, 0, 0, 0x0123456789ABCDEFULL},
};

// Each row gives the case name, its training set, the number of code vectors and the refinement
// rounds. bench_main.cpp picks cases for the partitioning file benchmarks by these names, so a
// renamed case would drop out of that list without an error.
constexpr CasePlan kCases[] = {
    {"image16-256", "image16", 256, 4},       {"image16-1024", "image16", 1024, 4},
    {"gauss8-1024", "gauss8", 1024, 2},       {"gauss64-1024", "gauss64", 1024, 2},
    {"uniform16-1024", "uniform16", 1024, 0},
};

// The steady clock is not moved by adjustments of the system time, so the difference cannot become
// negative.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Both ends are included: with high 255, the value 300 becomes 255 and -5 becomes 0.
int Clip(std::int64_t value, int high) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, high));
}

// ---- Image-like training set ----

constexpr int kImageSide = 1000;  // pixels per side
// The side must divide kImageSide for blocks to cover the whole image: 1000 / 4 gives 250 blocks
// per side with no pixels left over. FillImageBlocks writes 4 x 4 = 16 elements per vector
// whatever the plan says, so an image plan must have blocks of that size.
constexpr int kBlockSide = 4;
constexpr int kBlocksPerSide = kImageSide / kBlockSide;

// A smooth random field: lattice values `spacing` pixels apart, bilinearly
// interpolated in integers; values from -amplitude to amplitude.
class ValueNoise {
 public:
  // At reads the lattice point after the one that holds the pixel, hence the 2 extra cells. With
  // spacing 80 there are 1000 / 80 + 2 = 14 cells; pixel 999 lies in cell 12 and reads up to index
  // 13, the last one.
  ValueNoise(Random& random, int spacing, int amplitude)
      : spacing_(spacing), cells_(kImageSide / spacing + 2) {
    lattice_.resize(static_cast<std::size_t>(cells_) * static_cast<std::size_t>(cells_));
    for (int& value : lattice_) value = random.Between(-amplitude, amplitude);
  }

  // The four weights add up to s * s, so the result stays within the range of the lattice values.
  // With spacing 100 at (25, 0), corners 40 and -40 weigh 7500 and 2500, and 200000 / 10000 gives
  // 20. The division rounds towards zero. Coordinates must lie inside the image, as nothing checks
  // them.
  int At(int x, int y) const {
    const int ix = x / spacing_;
    const int iy = y / spacing_;
    const std::int64_t fx = x % spacing_;
    const std::int64_t fy = y % spacing_;
    const std::int64_t s = spacing_;
    const std::int64_t sum =
        Lattice(ix, iy) * (s - fx) * (s - fy) + Lattice(ix + 1, iy) * fx * (s - fy) +
        Lattice(ix, iy + 1) * (s - fx) * fy + Lattice(ix + 1, iy + 1) * fx * fy;
    return static_cast<int>(sum / (s * s));
  }

 private:
  // Returns 64 bits so that the products with the weights in At are computed in 64 bits too.
  std::int64_t Lattice(int x, int y) const {
    return lattice_[static_cast<std::size_t>(y) * static_cast<std::size_t>(cells_) +
                    static_cast<std::size_t>(x)];
  }

  int spacing_;
  int cells_;
  std::vector<int> lattice_;
};

// A texture: a triangle wave across stripes of some direction, or a checker.
struct Texture {
  int kind = 0;  // 0 none, 1 horizontal, 2 vertical, 3 diagonal stripes, 4 checker
  int period = 8;
  int amplitude = 0;

  // The wave starts at +amplitude, falls to -amplitude in the middle of the period and rises
  // again. With period 8 and amplitude 10, t = 0 gives 8 * 20 / 8 - 10 = 10, t = 2 gives 0 and t =
  // 4 gives -10. The period must not be 0, and u must not be negative or the remainder would leave
  // the range 0 to period - 1.
  int At(int x, int y) const {
    int u = 0;
    switch (kind) {
      case 1:
        u = y;
        break;
      case 2:
        u = x;
        break;
      case 3:
        u = x + y;
        break;
      case 4:
        return ((x / period + y / period) % 2 == 0) ? amplitude : -amplitude;
      default:
        return 0;
    }
    const int t = u % period;
    return std::abs(2 * t - period) * 2 * amplitude / period - amplitude;
  }
};

// Kind 0 is among the draws, so some textures are flat. The statements draw in sequence from the
// shared generator: reordering them, or adding a draw, changes everything made later from the same
// seed.
Texture RandomTexture(Random& random) {
  Texture texture;
  texture.kind = random.Between(0, 4);
  texture.period = random.Between(4, 18);
  texture.amplitude = random.Between(10, 45);
  return texture;
}

// A disc or a rectangle with its own level and texture.
struct Shape {
  bool disc;
  int x0, y0, x1, y1;  // rectangle; disc: centre (x0, y0), radius x1
  int level;
  Texture texture;

  // The disc includes its edge, while the rectangle leaves out x1 and y1. For a disc y1 is not
  // read, and MakeImage does not set it.
  bool Contains(int x, int y) const {
    if (disc) {
      const int dx = x - x0;
      const int dy = y - y0;
      return dx * dx + dy * dy <= x1 * x1;
    }
    return x >= x0 && x < x1 && y >= y0 && y < y1;
  }
};

// One synthetic grayscale image: a gradient, two scales of clouds, a global
// texture of varying strength, shapes with their own levels and textures,
// and pixel noise.
void MakeImage(Random& random, std::vector<int>& pixels) {
  const int gx = random.Between(-100, 100);
  const int gy = random.Between(-100, 100);
  const int base = random.Between(70, 180);
  const ValueNoise coarse(random, random.Between(80, 200), random.Between(30, 70));
  const ValueNoise fine(random, random.Between(10, 30), random.Between(5, 25));
  Texture background = RandomTexture(random);
  // The background is kept weaker than the shapes: an amplitude of 45 becomes 15, and 10 becomes
  // 3.
  background.amplitude /= 3;
  std::vector<Shape> shapes(static_cast<std::size_t>(random.Between(6, 14)));
  for (Shape& shape : shapes) {
    shape.disc = random.Below(2) == 0;
    shape.x0 = random.Below(kImageSide);
    shape.y0 = random.Below(kImageSide);
    if (shape.disc) {
      shape.x1 = random.Between(20, 180);
    } else {
      // The far corner may lie beyond the image. That needs no clipping, because Contains is asked
      // only about pixels inside it.
      shape.x1 = shape.x0 + random.Between(30, 400);
      shape.y1 = shape.y0 + random.Between(30, 400);
    }
    shape.level = random.Between(10, 245);
    shape.texture = RandomTexture(random);
  }
  const int noise = random.Between(1, 6);
  pixels.resize(static_cast<std::size_t>(kImageSide) * kImageSide);
  for (int y = 0; y < kImageSide; ++y)
    for (int x = 0; x < kImageSide; ++x) {
      const int clouds = coarse.At(x, y);
      int value =
          base + (gx * x + gy * y) / kImageSide + clouds + fine.At(x, y) + background.At(x, y);
      // A shape replaces the value instead of adding to it, so where shapes overlap the last one
      // in the list wins. Gradient, fine clouds and background vanish under it, and half of the
      // coarse clouds remain: level 200 with clouds 30 and texture -10 gives 200 + 15 - 10 = 205.
      for (const Shape& shape : shapes)
        if (shape.Contains(x, y)) value = shape.level + clouds / 2 + shape.texture.At(x, y);
      // Noise is added after the shapes so that it covers them as well. Clipping comes last, since
      // the sum of the parts can leave the range of one byte.
      value += random.Between(-noise, noise);
      pixels[static_cast<std::size_t>(y) * kImageSide + static_cast<std::size_t>(x)] =
          Clip(value, 255);
    }
}

// One generator serves the whole set, so successive images differ. An image yields 250 * 250 =
// 62500 vectors, and 1000000 vectors take 16 images. The loops also test v, so a count that is not
// a multiple of 62500 ends within an image.
void FillImageBlocks(const TrainingSetPlan& plan, CODEBOOK& trainingSet) {
  Random random(plan.seed);
  std::vector<int> pixels;
  int v = 0;
  while (v < plan.vectors) {
    MakeImage(random, pixels);
    for (int by = 0; by < kBlocksPerSide && v < plan.vectors; ++by)
      for (int bx = 0; bx < kBlocksPerSide && v < plan.vectors; ++bx, ++v) {
        int* element = trainingSet.Book[v].Vector;
        for (int row = 0; row < kBlockSide; ++row)
          for (int column = 0; column < kBlockSide; ++column)
            *element++ = pixels[static_cast<std::size_t>(by * kBlockSide + row) * kImageSide +
                                static_cast<std::size_t>(bx * kBlockSide + column)];
      }
  }
}

// ---- Gaussian clusters and uniform vectors ----

void FillGaussianClusters(const TrainingSetPlan& plan, CODEBOOK& trainingSet) {
  Random random(plan.seed);
  const int dimension = plan.blockSizeX * plan.blockSizeY;
  // The largest element value: 255 for 1 byte and 65535 for 2. The shift is done in int, so 4
  // bytes per element would not fit here.
  const int high = (1 << (8 * plan.bytesPerElement)) - 1;
  // Centres keep a fifth of the range away from both ends, 13107 to 52428 for 2-byte elements,
  // which limits how many elements are clipped to the ends.
  const int margin = high / 5;
  std::vector<int> centres(static_cast<std::size_t>(plan.clusters * dimension));
  for (int& element : centres) element = random.Between(margin, high - margin);
  std::vector<int> sigma(static_cast<std::size_t>(plan.clusters));
  std::vector<int> cumulative(static_cast<std::size_t>(plan.clusters));
  int weights = 0;
  for (std::size_t c = 0; c < sigma.size(); ++c) {
    // Each cluster gets 60 to 140 percent of the plan's spread: 4000 leads to values from 2400 to
    // 5600. Multiplying before dividing keeps the integer percentage from being lost.
    sigma[c] = plan.spread * random.Between(60, 140) / 100;
    weights += random.Between(1, 4);
    cumulative[c] = weights;
  }
  for (int v = 0; v < plan.vectors; ++v) {
    const int pick = random.Below(weights);
    // Finds the first running total greater than pick, so a cluster is chosen in proportion to its
    // weight. Weights 2, 1, 3 give totals 2, 3, 6: picks 0 and 1 choose cluster 0, pick 2 chooses
    // cluster 1, picks 3 to 5 choose cluster 2. As pick is below the last total, the index stays
    // in range.
    const std::size_t c = static_cast<std::size_t>(
        std::upper_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin());
    const int* centre = &centres[c * static_cast<std::size_t>(dimension)];
    for (int k = 0; k < dimension; ++k)
      trainingSet.Book[v].Vector[k] = Clip(centre[k] + random.Gaussian(sigma[c]), high);
  }
}

void FillUniform(const TrainingSetPlan& plan, CODEBOOK& trainingSet) {
  Random random(plan.seed);
  const int dimension = plan.blockSizeX * plan.blockSizeY;
  const int high = (1 << (8 * plan.bytesPerElement)) - 1;
  for (int v = 0; v < plan.vectors; ++v)
    for (int k = 0; k < dimension; ++k) trainingSet.Book[v].Vector[k] = random.Between(0, high);
}

// ---- Raw dumps ----

// A .npy file (format version 1.0) of a row-major matrix, written through a
// temporary name so that an interrupted run leaves no complete-looking file.
class NpyWriter {
 public:
  NpyWriter(const std::string& path, const char* descr, std::int64_t rows, int columns)
      : path_(path), partial_(path + ".part") {
    file_ = std::fopen(partial_.c_str(), "wb");
    if (file_ == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", partial_.c_str());
      std::exit(2);
    }
    // The header is padded with spaces and a newline so that the data starts at a multiple of 64
    // bytes. For "<i4" with shape (1000000, 16) the text has 66 characters; 51 spaces and the
    // newline make 118, and 10 + 118 = 128. The length stored below counts the padding, and
    // ReadExact in bench_main.cpp relies on it to skip to the rows.
    std::string header = "{'descr': '" + std::string(descr) +
                         "', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                         std::to_string(columns) + "), }";
    const std::size_t prefix = 10;  // magic, version, header length
    while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    const char magic[] = "\x93NUMPY\x01\x00";
    std::fwrite(magic, 1, 8, file_);
    Put(header.size(), 2);
    std::fwrite(header.data(), 1, header.size(), file_);
  }
  // The writer owns the open file, and a copy would close and rename it a second time.
  NpyWriter(const NpyWriter&) = delete;
  NpyWriter& operator=(const NpyWriter&) = delete;

  // value in `bytes` bytes, least significant first
  void Put(std::uint64_t value, int bytes) {
    // Taking bytes by shifts gives the same file on any host byte order: 258 in 2 bytes is written
    // as 2, 1.
    for (int b = 0; b < bytes; ++b) std::fputc(static_cast<int>((value >> (8 * b)) & 0xFF), file_);
  }
  void Put32(int value) { Put(static_cast<std::uint32_t>(value), 4); }
  void Put64(std::int64_t value) { Put(static_cast<std::uint64_t>(value), 8); }

  // The final name appears only here, after the file has been closed. A writer must therefore go
  // out of scope before anything relies on its file; the functions below do this by returning
  // before the stamp is written. The caller must have put exactly rows * columns values, as
  // nothing counts them.
  ~NpyWriter() {
    if (std::fclose(file_) != 0 || std::rename(partial_.c_str(), path_.c_str()) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path_.c_str());
      std::exit(2);
    }
  }

 private:
  std::string path_;
  std::string partial_;
  std::FILE* file_;
};

void WriteVectors(const std::string& path, const CODEBOOK& vectors) {
  const int dimension = VectorDimension(vectors);
  NpyWriter npy(path, "<i4", vectors.CodebookSize, dimension);
  for (int i = 0; i < vectors.CodebookSize; ++i)
    for (int k = 0; k < dimension; ++k) npy.Put32(vectors.Book[i].Vector[k]);
}

void WriteFrequencies(const std::string& path, const CODEBOOK& vectors) {
  NpyWriter npy(path, "<i4", vectors.CodebookSize, 1);
  for (int i = 0; i < vectors.CodebookSize; ++i) npy.Put32(vectors.Book[i].Freq);
}

// The file stays empty, since EnsureWorkloads looks only at whether it exists.
void WriteStamp(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

// The plain search of every training vector from start entry 0 (as the
// program starts it), written as the reference; the selected path is checked
// against it on the way.
void WriteExactResult(const std::string& path, const CODEBOOK& trainingSet,
                      const CODEBOOK& codebook) {
  const std::size_t n = static_cast<std::size_t>(trainingSet.CodebookSize);
  const std::vector<int> start(n, 0);
  std::vector<int> nearest(n);
  std::vector<std::int64_t> distance(n);
  const SearchPath selected = SelectedSearchPath();
  SelectSearchPath(SearchPath::Plain);
  auto began = std::chrono::steady_clock::now();
  FindNearestVectors(trainingSet, codebook, start, nearest, distance);
  std::fprintf(stderr, "  plain search %.2f s\n", Seconds(began));
  // The earlier selection is restored before the second search, which is to run on that path, and
  // so that the caller's setting survives.
  SelectSearchPath(selected);
  if (selected != SearchPath::Plain) {
    std::vector<int> fastNearest(n);
    std::vector<std::int64_t> fastDistance(n);
    began = std::chrono::steady_clock::now();
    FindNearestVectors(trainingSet, codebook, start, fastNearest, fastDistance);
    // Differences are only reported. The file receives the plain results in either case, one row
    // of nearest entry and distance per training vector.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n; ++i)
      differ += fastNearest[i] != nearest[i] || fastDistance[i] != distance[i];
    std::fprintf(stderr, "  selected path %.2f s, %zu results differ from the plain search\n",
                 Seconds(began), differ);
  }
  NpyWriter npy(path, "<i8", static_cast<std::int64_t>(n), 2);
  for (std::size_t i = 0; i < n; ++i) {
    npy.Put64(nearest[i]);
    npy.Put64(distance[i]);
  }
}

std::string In(const std::string& directory, const std::string& name) {
  return (fs::path(directory) / name).string();
}

// The figures come from the plans alone, without opening a workload file. The byte columns are
// sizes of the records in memory, not of the files.
void WriteManifest(const std::string& directory) {
  const std::string path = In(directory, "workloads.tsv");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
  std::fprintf(file,
               "case\ttraining_set\tcodebook\tvectors\tdimension\tcode_vectors\t"
               "bytes_per_element\tts_record_bytes\tcb_record_bytes\tpa_record_bytes\n");
  for (const CasePlan& plan : Cases()) {
    const TrainingSetPlan& ts = TrainingSetOf(plan);
    const int dimension = ts.blockSizeX * ts.blockSizeY;
    std::fprintf(
        file, "%s\t%s.ts\t%s.cb\t%d\t%d\t%d\t%d\t%lld\t%lld\t%lld\n", plan.name, ts.name, plan.name,
        ts.vectors, dimension, plan.codeVectors, ts.bytesPerElement,
        static_cast<long long>(VectorSetBytes(ts.vectors, dimension)),
        static_cast<long long>(VectorSetBytes(plan.codeVectors, dimension)),
        static_cast<long long>(PartitioningBytes(ts.vectors, plan.codeVectors, dimension)));
  }
  std::fclose(file);
}

}  // namespace

std::span<const TrainingSetPlan> TrainingSets() { return kTrainingSets; }
std::span<const CasePlan> Cases() { return kCases; }

// Names are compared by content. The reference points into the static table, so callers may keep
// it; an unknown name ends the program.
const TrainingSetPlan& TrainingSetOf(const CasePlan& plan) {
  for (const TrainingSetPlan& ts : kTrainingSets)
    if (std::string(ts.name) == plan.trainingSet) return ts;
  std::fprintf(stderr, "no training set %s\n", plan.trainingSet);
  std::exit(2);
}

std::string TrainingSetPath(const std::string& directory, const TrainingSetPlan& plan) {
  return In(directory, std::string(plan.name) + ".ts");
}

std::string CodebookPath(const std::string& directory, const CasePlan& plan) {
  return In(directory, std::string(plan.name) + ".cb");
}

// Fills a record that the caller must release with FreeCodebook. Every vector counts once, so the
// total frequency equals the number of vectors.
void MakeTrainingSet(const TrainingSetPlan& plan, CODEBOOK& trainingSet) {
  char description[kTextFieldSize];
  const char* what = plan.kind == Kind::Image      ? "4x4 blocks of synthetic images"
                     : plan.kind == Kind::Gaussian ? "vectors of Gaussian clusters"
                                                   : "uniform random vectors";
  std::snprintf(description, sizeof description, "%d %s (benchmark workload %s)", plan.vectors,
                what, plan.name);
  CreateNewTrainingSet(trainingSet, plan.vectors, plan.blockSizeX, plan.blockSizeY,
                       plan.bytesPerElement, 0, 0, 0, description);
  switch (plan.kind) {
    case Kind::Image:
      FillImageBlocks(plan, trainingSet);
      break;
    case Kind::Gaussian:
      FillGaussianClusters(plan, trainingSet);
      break;
    case Kind::Uniform:
      FillUniform(plan, trainingSet);
      break;
  }
  for (int v = 0; v < plan.vectors; ++v) trainingSet.Book[v].Freq = 1;
  trainingSet.TotalFreq = plan.vectors;
}

void MakeCodebook(const CasePlan& plan, const CODEBOOK& trainingSet, CODEBOOK& codebook) {
  const int dimension = VectorDimension(trainingSet);
  const int n = trainingSet.CodebookSize;
  CreateNewCodebook(codebook, plan.codeVectors, trainingSet);
  // Mixing the size into the seed gives cases on the same training set different draws, so the 256
  // vectors of image16-256 are not simply the start of image16-1024.
  Random random(TrainingSetOf(plan).seed ^ static_cast<std::uint64_t>(plan.codeVectors));
  std::vector<bool> taken(static_cast<std::size_t>(n));
  for (int i = 0; i < plan.codeVectors; ++i) {
    int j;
    // Draws again until an unused training vector turns up, so no index is taken twice, though
    // equal vectors at different indices may be. The codebook must not be larger than the training
    // set, or this loop would never end.
    do j = random.Below(n);
    while (taken[static_cast<std::size_t>(j)]);
    taken[static_cast<std::size_t>(j)] = true;
    CopyVector(trainingSet.Book[j].Vector, codebook.Book[i].Vector, dimension);
    codebook.Book[i].Freq = 1;
  }
  // With 0 rounds, as in uniform16-1024, the codebook stays the drawn training vectors. Within a
  // round the order matters: the centroids need the new partitioning, and empty partitions are
  // filled once it is known. The error printed is measured before the codebook is updated, so
  // round 1 reports the drawn vectors.
  for (int round = 0; round < plan.rounds; ++round) {
    PARTITIONING partitioning;
    CreateNewPartitioning(partitioning, trainingSet, plan.codeVectors);
    const long double error = GenerateOptimalPartitioning(trainingSet, codebook, partitioning);
    GenerateOptimalCodebook(trainingSet, codebook, partitioning);
    FillEmptyPartitions(trainingSet, codebook, partitioning);
    FreePartitioning(partitioning);
    std::fprintf(stderr, "  round %d: mean squared error per element %.3f\n", round + 1,
                 static_cast<double>(error));
  }
  std::snprintf(codebook.Description, sizeof codebook.Description,
                "%d code vectors, %d rounds (benchmark workload %s)", plan.codeVectors, plan.rounds,
                plan.name);
}

// Counts one block for the array of nodes and one more per entry for its elements. With 4-byte
// ints, 1024 entries of dimension 16 are the node array plus 1024 blocks of 64 bytes; blockcost is
// applied to each block, not to the sum.
std::int64_t VectorSetBytes(std::int64_t entries, int dimension) {
  return blockcost(entries * static_cast<std::int64_t>(sizeof(BOOKNODE))) +
         entries * blockcost(std::int64_t{dimension} * std::int64_t{sizeof(int)});
}

// Two int arrays have an element per vector, and two have one per partition. The sums take an
// array of CENTROIDSUM and, for each partition, a block of 64-bit elements: 128 bytes at dimension
// 16.
std::int64_t PartitioningBytes(std::int64_t vectors, int partitions, int dimension) {
  const std::int64_t k = partitions;
  return 2 * blockcost(vectors * std::int64_t{sizeof(int)}) +
         2 * blockcost(k * std::int64_t{sizeof(int)}) +
         blockcost(k * static_cast<std::int64_t>(sizeof(CENTROIDSUM))) +
         k * blockcost(std::int64_t{dimension} * std::int64_t{sizeof(std::int64_t)});
}

// Only the stamps decide what is made. After a change to a plan or a generator, the old stamps
// must be removed, those of the cases as well as that of the set, or the old files stay in use.
void EnsureWorkloads(const std::string& directory) {
  fs::create_directories(directory);
  for (const TrainingSetPlan& ts : TrainingSets()) {
    const std::string tsPath = TrainingSetPath(directory, ts);
    CODEBOOK trainingSet;
    bool loaded = false;
    if (!fs::exists(In(directory, std::string(ts.name) + ".done"))) {
      std::fprintf(stderr, "%s: making %d vectors\n", ts.name, ts.vectors);
      const auto began = std::chrono::steady_clock::now();
      MakeTrainingSet(ts, trainingSet);
      loaded = true;
      WriteCodebook(tsPath, trainingSet, 1);
      WriteVectors(tsPath + ".npy", trainingSet);
      // The stamp comes after both files, so a run stopped earlier makes the set again next time.
      WriteStamp(In(directory, std::string(ts.name) + ".done"));
      std::fprintf(stderr, "  %.2f s\n", Seconds(began));
    }
    for (const CasePlan& plan : Cases()) {
      if (std::string(plan.trainingSet) != ts.name) continue;
      const std::string stamp = In(directory, std::string(plan.name) + ".done");
      if (fs::exists(stamp)) continue;
      // The set is read at most once, and only when a case is missing; a set just made above is
      // used directly. The flag also tells the end of the loop whether there is anything to free.
      if (!loaded) {
        ReadCodebook(tsPath, trainingSet);
        loaded = true;
      }
      std::fprintf(stderr, "%s: making %d code vectors\n", plan.name, plan.codeVectors);
      const auto began = std::chrono::steady_clock::now();
      CODEBOOK codebook;
      MakeCodebook(plan, trainingSet, codebook);
      const std::string cbPath = CodebookPath(directory, plan);
      WriteCodebook(cbPath, codebook, 1);
      WriteVectors(cbPath + ".npy", codebook);
      WriteFrequencies(cbPath + ".freq.npy", codebook);
      WriteExactResult(In(directory, std::string(plan.name) + ".exact.npy"), trainingSet, codebook);
      FreeCodebook(codebook);
      // Written last, once the codebook, its dumps and the reference result are there, because a
      // stamped case is skipped without looking at its files.
      WriteStamp(stamp);
      std::fprintf(stderr, "  %.2f s\n", Seconds(began));
    }
    if (loaded) FreeCodebook(trainingSet);
  }
  WriteManifest(directory);
}

}  // namespace talivo::bench
