// Every search path against the plain search: the same nearest code vector
// and distance for every training vector, and the same partitioning and error
// from GenerateOptimalPartitioning, on seeded random cases made to contain
// ties, ineligible entries, seeds in other partitions and extreme values.
#include <gtest/gtest.h>
#include <talivo/cb.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cb/pool/parallel.h"
#include "cb/search/index.h"
#include "cb/search/kernels.h"
#include "support/fixtures.h"

namespace talivo {
namespace {

using testing::CheckInvariants;
using testing::Entry;
using testing::MakeCodebook;
using testing::MakePartitioning;
using testing::MakeTrainingSet;
using testing::MapOf;
using testing::Outstanding;

// A small deterministic generator, the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15u + 1) {}
  std::uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  std::int64_t Between(std::int64_t low, std::int64_t high) {
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    return low + static_cast<std::int64_t>(span == 0 ? Next() : Next() % span);
  }
  bool Chance(int percent) { return Between(0, 99) < percent; }

 private:
  std::uint64_t state_;
};

struct PathCase {
  const char* label;
  int dimension;
  int codebookSize;
  int trainingSize;
  std::int64_t low;  // element range
  std::int64_t high;
  int ineligiblePercent;  // code vectors with Freq 0 (or below)
  int duplicatePercent;   // code vectors copied from an earlier one: exact ties
  enum Layout {
    kUniform,   // every element uniform in the range
    kClusters,  // training vectors near code vectors
    kLattice,   // code vectors on even, training vectors on odd values: many ties
    kCorners,   // every element at one end of the range: the largest sums
    kInner,     // all in the middle half but the first two code vectors at the ends
  } layout;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }

int Element(Random& random, const PathCase& c) {
  return static_cast<int>(random.Between(c.low, c.high));
}

// An element on a small lattice at the bottom of the range: even offsets for
// code vectors, odd ones for training vectors.  (The first two code vectors
// still reach the ends of the range.)
int LatticeElement(Random& random, const PathCase& c, int parity) {
  return static_cast<int>(c.low + 2 * random.Between(0, 3) + parity);
}

int InnerElement(Random& random, const PathCase& c) {
  return static_cast<int>(random.Between(c.low / 2, c.high / 2));
}

int CodeElement(Random& random, const PathCase& c) {
  if (c.layout == PathCase::kLattice) return LatticeElement(random, c, 0);
  if (c.layout == PathCase::kInner) return InnerElement(random, c);
  if (c.layout == PathCase::kCorners) return static_cast<int>(random.Chance(50) ? c.low : c.high);
  return Element(random, c);
}

std::vector<Entry> MakeCodeVectors(Random& random, const PathCase& c) {
  std::vector<Entry> entries(static_cast<std::size_t>(c.codebookSize));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (i > 0 && random.Chance(c.duplicatePercent)) {
      e.vector =
          entries[static_cast<std::size_t>(random.Between(0, static_cast<long>(i) - 1))].vector;
    } else {
      for (int k = 0; k < c.dimension; ++k) e.vector.push_back(CodeElement(random, c));
    }
    e.freq = random.Chance(c.ineligiblePercent) ? static_cast<int>(random.Between(-2, 0))
                                                : static_cast<int>(random.Between(1, 9));
  }
  // The ends of the range, so that the case reaches the kernels' limits.
  for (std::size_t i = 0; i < std::min<std::size_t>(2, entries.size()); ++i) {
    entries[i].vector.assign(static_cast<std::size_t>(c.dimension),
                             static_cast<int>(i == 0 ? c.low : c.high));
    if (c.ineligiblePercent < 100) entries[i].freq = 1;
  }
  return entries;
}

// Training vectors: uniform, or code vectors moved by a little noise (at
// times none, which gives distance-0 matches), clipped to the range.
std::vector<Entry> MakeTrainingVectors(Random& random, const PathCase& c,
                                       const std::vector<Entry>& code) {
  std::vector<Entry> entries(static_cast<std::size_t>(c.trainingSize));
  const std::int64_t noise = std::max<std::int64_t>((c.high - c.low) / 64, 1);
  for (Entry& e : entries) {
    e.freq = static_cast<int>(random.Between(0, 5));
    for (int k = 0; k < c.dimension && c.layout != PathCase::kClusters; ++k) {
      if (c.layout == PathCase::kLattice)
        e.vector.push_back(LatticeElement(random, c, 1));
      else if (c.layout == PathCase::kCorners)
        e.vector.push_back(CodeElement(random, c));
      else if (c.layout == PathCase::kInner)
        e.vector.push_back(InnerElement(random, c));
      else
        e.vector.push_back(Element(random, c));
    }
    if (c.layout != PathCase::kClusters || code.empty()) continue;
    const Entry& near =
        code[static_cast<std::size_t>(random.Between(0, static_cast<long>(code.size()) - 1))];
    const bool exact = random.Chance(10);
    for (int k = 0; k < c.dimension; ++k) {
      std::int64_t v = near.vector[static_cast<std::size_t>(k)];
      if (!exact) v += random.Between(-noise, noise);
      e.vector.push_back(static_cast<int>(std::clamp(v, c.low, c.high)));
    }
  }
  return entries;
}

// Seeds: none (-1), out of range, any entry (eligible or not).
std::vector<int> MakeStarts(Random& random, int trainingSize, int codebookSize) {
  std::vector<int> starts;
  for (int i = 0; i < trainingSize; ++i) {
    const int kind = static_cast<int>(random.Between(0, 9));
    if (kind == 0)
      starts.push_back(-1);
    else if (kind == 1)
      starts.push_back(codebookSize + static_cast<int>(random.Between(0, 3)));
    else
      starts.push_back(static_cast<int>(random.Between(0, codebookSize - 1)));
  }
  return starts;
}

// Every path with kernels, and with the plain one, that this CPU runs.
std::vector<SearchPath> FastPaths() {
  std::vector<SearchPath> paths;
  for (SearchPath p : {SearchPath::Portable, SearchPath::Avx2, SearchPath::Avx512})
    if (SearchPathAvailable(p)) paths.push_back(p);
  return paths;
}

std::vector<SearchPath> AllPaths() {
  std::vector<SearchPath> paths{SearchPath::Plain};
  for (SearchPath p : FastPaths()) paths.push_back(p);
  return paths;
}

const char* PathName(SearchPath p) {
  switch (p) {
    case SearchPath::Portable:
      return "Portable";
    case SearchPath::Avx2:
      return "Avx2";
    case SearchPath::Avx512:
      return "Avx512";
    default:
      return "other";
  }
}

// The way of the search: as timed on a few of the vectors (which needs a
// training set of 512 vectors or more), or forced: the groups tested, every
// block searched, the groups of the second grouping (long vectors) tested.
struct GroupMode {
  int mode;
  const char* name;
};
constexpr GroupMode kGroupModes[] = {
    {-1, "measured"}, {0, "pruned"}, {1, "exhaustive"}, {2, "fewer groups"}};

// Puts the automatic choices back after each test.
class SearchPaths : public ::testing::TestWithParam<PathCase> {
 protected:
  void TearDown() override {
    detail::ForceGroupSearch(-1);
    ASSERT_TRUE(SelectSearchPath(SearchPath::Automatic));
  }
};

TEST_P(SearchPaths, FindTheNearestCodeVectorsOfThePlainSearch) {
  const PathCase& c = GetParam();
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    Random random(seed * 1000 + static_cast<std::uint64_t>(c.codebookSize));
    const std::vector<Entry> code = MakeCodeVectors(random, c);
    CODEBOOK codebook = MakeCodebook(c.dimension, 1, code);
    CODEBOOK trainingSet = MakeTrainingSet(c.dimension, 1, MakeTrainingVectors(random, c, code));
    const std::vector<int> starts = MakeStarts(random, c.trainingSize, c.codebookSize);
    const auto n = static_cast<std::size_t>(c.trainingSize);

    std::vector<int> expected(n);
    std::vector<std::int64_t> expectedDistance(n);
    for (std::size_t i = 0; i < n; ++i)
      expected[i] = FindNearestVectorEuclideanSq(trainingSet.Book[i], codebook, expectedDistance[i],
                                                 starts[i]);
    for (SearchPath path : FastPaths()) {
      ASSERT_TRUE(SelectSearchPath(path));
      for (const GroupMode& group : kGroupModes) {
        detail::ForceGroupSearch(group.mode);
        std::vector<int> nearest(n, -7);
        std::vector<std::int64_t> distance(n, -7);
        const std::int64_t outstanding = Outstanding();
        FindNearestVectors(trainingSet, codebook, starts, nearest, distance);
        EXPECT_EQ(Outstanding(), outstanding) << "the index is released";
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(nearest[i], expected[i]) << PathName(path) << " " << group.name << " seed "
                                             << seed << " vector " << i << " start " << starts[i];
          ASSERT_EQ(distance[i], expectedDistance[i])
              << PathName(path) << " " << group.name << " seed " << seed << " vector " << i;
        }
      }
    }
    FreeCodebook(trainingSet);
    FreeCodebook(codebook);
  }
}

TEST_P(SearchPaths, GiveThePartitioningAndErrorsOfThePlainSearch) {
  const PathCase& c = GetParam();
  Random random(77 + static_cast<std::uint64_t>(c.dimension));
  const std::vector<Entry> code = MakeCodeVectors(random, c);
  CODEBOOK codebook = MakeCodebook(c.dimension, 1, code);
  CODEBOOK trainingSet = MakeTrainingSet(c.dimension, 1, MakeTrainingVectors(random, c, code));
  // Vectors already in partitions, some in none.
  std::vector<int> map;
  for (int i = 0; i < c.trainingSize; ++i)
    map.push_back(static_cast<int>(random.Between(-1, c.codebookSize - 1)));

  // The reference: the step written out with the plain search and
  // ChangePartition, vector after vector.
  PARTITIONING reference = MakePartitioning(trainingSet, c.codebookSize, map);
  ASSERT_TRUE(SelectSearchPath(SearchPath::Plain));
  const long double referenceFastError = AverageErrorCBFast(trainingSet, codebook, &reference, 0);
  long double referenceError;
  {
    PARTITIONING plain = MakePartitioning(trainingSet, c.codebookSize, map);
    referenceError = GenerateOptimalPartitioning(trainingSet, codebook, plain);
    for (int i = 0; i < c.trainingSize; ++i) {
      std::int64_t distance;
      const int nearest =
          FindNearestVectorEuclideanSq(trainingSet.Book[i], codebook, distance, reference.Map[i]);
      if (nearest != reference.Map[i]) ChangePartition(trainingSet, reference, nearest, i);
    }
    EXPECT_EQ(MapOf(plain), MapOf(reference));
    for (int p = 0; p < c.codebookSize; ++p)
      ASSERT_EQ(testing::Members(plain, p), testing::Members(reference, p))
          << "plain path, list order of partition " << p;
    FreePartitioning(plain);
  }
  for (SearchPath path : AllPaths()) {
    ASSERT_TRUE(SelectSearchPath(path));
    for (const GroupMode& group : kGroupModes) {
      detail::ForceGroupSearch(group.mode);
      const std::string label = std::string(PathName(path)) + " " + group.name;
      PARTITIONING partitioning = MakePartitioning(trainingSet, c.codebookSize, map);
      EXPECT_EQ(AverageErrorCBFast(trainingSet, codebook, &partitioning, 0), referenceFastError)
          << label;
      const long double error = GenerateOptimalPartitioning(trainingSet, codebook, partitioning);
      EXPECT_EQ(MapOf(partitioning), MapOf(reference)) << label;
      EXPECT_EQ(error, referenceError) << label;
      EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");
      for (int p = 0; p < c.codebookSize; ++p)
        ASSERT_EQ(testing::Members(partitioning, p), testing::Members(reference, p))
            << label << " list order of partition " << p;
      FreePartitioning(partitioning);
    }
  }
  FreePartitioning(reference);
  FreeCodebook(trainingSet);
  FreeCodebook(codebook);
}

// Every path on 1, 2, 3, 7 and all threads (0: no limit), with threads for
// any work however small: the nearest code vectors and distances, the map,
// every membership list in its order, and the errors of the plain search on
// one thread (the nearest code vectors of FindNearestVectorEuclideanSq).
class SearchThreads : public SearchPaths {
 protected:
  void SetUp() override { detail::SetSmallestParallelWork(0); }
  void TearDown() override {
    detail::SetSmallestParallelWork(-1);
    SetThreadLimit(0);
    SearchPaths::TearDown();
  }
};

TEST_P(SearchThreads, GiveTheResultsOfOneThreadForAnyThreadCount) {
  const PathCase& c = GetParam();
  Random random(500 + static_cast<std::uint64_t>(c.codebookSize));
  const std::vector<Entry> code = MakeCodeVectors(random, c);
  CODEBOOK codebook = MakeCodebook(c.dimension, 1, code);
  CODEBOOK trainingSet = MakeTrainingSet(c.dimension, 1, MakeTrainingVectors(random, c, code));
  const std::vector<int> starts = MakeStarts(random, c.trainingSize, c.codebookSize);
  std::vector<int> map;
  for (int i = 0; i < c.trainingSize; ++i)
    map.push_back(static_cast<int>(random.Between(-1, c.codebookSize - 1)));
  const auto n = static_cast<std::size_t>(c.trainingSize);

  ASSERT_TRUE(SelectSearchPath(SearchPath::Plain));
  SetThreadLimit(1);
  std::vector<int> expected(n);
  std::vector<std::int64_t> expectedDistance(n);
  for (std::size_t i = 0; i < n; ++i)
    expected[i] =
        FindNearestVectorEuclideanSq(trainingSet.Book[i], codebook, expectedDistance[i], starts[i]);
  PARTITIONING reference = MakePartitioning(trainingSet, c.codebookSize, map);
  const long double expectedFastError = AverageErrorCBFast(trainingSet, codebook, &reference, 0);
  const long double expectedUnseeded = AverageErrorCBFast(trainingSet, codebook, nullptr, 0);
  const long double expectedError = GenerateOptimalPartitioning(trainingSet, codebook, reference);

  for (SearchPath path : AllPaths()) {
    ASSERT_TRUE(SelectSearchPath(path));
    for (int threads : {1, 2, 3, 7, 0}) {
      SetThreadLimit(threads);
      // The modes in turn, so that the thread counts meet each of them.
      const GroupMode& group = kGroupModes[static_cast<std::size_t>(threads) % 4];
      detail::ForceGroupSearch(group.mode);
      const std::string label = std::string(PathName(path)) + " " + group.name + " on " +
                                (threads == 0 ? "all" : std::to_string(threads)) + " threads";
      std::vector<int> nearest(n, -7);
      std::vector<std::int64_t> distance(n, -7);
      const std::int64_t outstanding = Outstanding();
      FindNearestVectors(trainingSet, codebook, starts, nearest, distance);
      EXPECT_EQ(Outstanding(), outstanding) << label;
      ASSERT_EQ(nearest, expected) << label;
      ASSERT_EQ(distance, expectedDistance) << label;

      PARTITIONING partitioning = MakePartitioning(trainingSet, c.codebookSize, map);
      EXPECT_EQ(AverageErrorCBFast(trainingSet, codebook, &partitioning, 0), expectedFastError)
          << label;
      EXPECT_EQ(AverageErrorCBFast(trainingSet, codebook, nullptr, 0), expectedUnseeded) << label;
      EXPECT_EQ(GenerateOptimalPartitioning(trainingSet, codebook, partitioning), expectedError)
          << label;
      ASSERT_EQ(MapOf(partitioning), MapOf(reference)) << label;
      for (int p = 0; p < c.codebookSize; ++p) {
        ASSERT_EQ(testing::Members(partitioning, p), testing::Members(reference, p))
            << label << ", list order of partition " << p;
        ASSERT_EQ(testing::Sums(partitioning, p), testing::Sums(reference, p)) << label;
      }
      FreePartitioning(partitioning);
    }
  }
  FreePartitioning(reference);
  FreeCodebook(trainingSet);
  FreeCodebook(codebook);
}

// The automatic choice is the fastest path the machine runs; a forced path
// stays until the next choice.
// A path this CPU lacks is refused and leaves the choice as it was.
TEST(SearchPathChoice, AutomaticIsTheFastestAvailable) {
  EXPECT_TRUE(SearchPathAvailable(SearchPath::Plain));
  EXPECT_TRUE(SearchPathAvailable(SearchPath::Portable));
  const bool avx2 = SearchPathAvailable(SearchPath::Avx2);
  const bool avx512 = SearchPathAvailable(SearchPath::Avx512);
  // The AVX-512 kernels use AVX2 instructions as well.
  EXPECT_TRUE(avx2 || !avx512);
  ASSERT_TRUE(SelectSearchPath(SearchPath::Automatic));
  EXPECT_EQ(SelectedSearchPath(), avx512 ? SearchPath::Avx512
                                  : avx2 ? SearchPath::Avx2
                                         : SearchPath::Portable);
  for (SearchPath path : {SearchPath::Avx2, SearchPath::Avx512}) {
    ASSERT_TRUE(SelectSearchPath(SearchPath::Plain));
    EXPECT_EQ(SelectedSearchPath(), SearchPath::Plain);
    EXPECT_EQ(SelectSearchPath(path), SearchPathAvailable(path)) << PathName(path);
    EXPECT_EQ(SelectedSearchPath(), SearchPathAvailable(path) ? path : SearchPath::Plain)
        << PathName(path);
  }
  ASSERT_TRUE(SelectSearchPath(SearchPath::Automatic));
}

// The paths this CPU cannot run are named in the log, so that a run on
// such a CPU shows what its tests did not cover.
TEST(SearchPathChoice, NamesThePathsThisCpuCannotRun) {
  std::string missing;
  for (SearchPath path : {SearchPath::Avx2, SearchPath::Avx512})
    if (!SearchPathAvailable(path)) missing += std::string(" ") + PathName(path);
  if (!missing.empty()) GTEST_SKIP() << "this CPU cannot run:" << missing;
}

// The group test skips a group only when its members are strictly farther:
// a member exactly on the bound could tie with the best.
TEST(GroupTest, SkipsOnlyGroupsProvedStrictlyFarther) {
  struct Case {
    std::int64_t centre, radius, bound;
    bool farther;
  };
  constexpr std::int64_t k = (std::int64_t{1} << 25) + 1;
  constexpr std::int64_t m = (std::int64_t{1} << 25) - 3;
  const Case cases[] = {
      {24, 4, 9, false},  // sqrt 24 < 2 + 3
      {25, 4, 9, false},  // on the bound: a member may lie at distance 3
      {26, 4, 9, true},
      {9, 0, 9, false},  // a single member at the bound
      {10, 0, 9, true},
      {0, 0, 0, false},
      {1, 0, 0, true},
      {(k + m) * (k + m), k * k, m * m, false},  // on the bound near 2^52
      {(k + m) * (k + m) + 1, k * k, m * m, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::FartherThan(c.centre, c.radius, c.bound), c.farther)
        << c.centre << " " << c.radius << " " << c.bound;
}

constexpr std::int64_t kIntMin = INT_MIN;
constexpr std::int64_t kIntMax = INT_MAX;

std::string CaseLabel(const ::testing::TestParamInfo<PathCase>& param) {
  return std::string(param.param.label);
}

const auto kPathCases = ::testing::Values(
    // Tiny ranges: almost every distance ties with another.
    PathCase{"ties_dim1", 1, 40, 200, 0, 3, 20, 20, PathCase::kUniform},
    PathCase{"ties_dim2_grouped", 2, 300, 300, 0, 2, 25, 30, PathCase::kUniform},
    PathCase{"ties_dim3_grouped", 3, 700, 300, 0, 3, 10, 40, PathCase::kClusters},
    // Image-like ranges and dimensions around the pair and lane widths.
    PathCase{"bytes_dim16_1", 16, 1, 100, 0, 255, 0, 0, PathCase::kUniform},
    PathCase{"bytes_dim16_1024", 16, 1024, 400, 0, 255, 5, 5, PathCase::kClusters},
    PathCase{"bytes_dim17_256", 17, 256, 300, 0, 255, 10, 10, PathCase::kClusters},
    PathCase{"bytes_dim64_4096", 64, 4096, 120, 0, 255, 5, 2, PathCase::kClusters},
    // The dimensions of the wide kernels' own copies (row pairs of 1, 2, 4,
    // 8, 12 and 16), the odd ones between, and the long vectors beyond.
    PathCase{"bytes_dim7_300", 7, 300, 200, 0, 255, 5, 5, PathCase::kClusters},
    PathCase{"bytes_dim10_300", 10, 300, 200, 0, 255, 5, 5, PathCase::kClusters},
    PathCase{"bytes_dim48_700", 48, 700, 150, 0, 255, 5, 5, PathCase::kClusters},
    PathCase{"bytes_dim130_300", 130, 300, 100, 0, 255, 5, 5, PathCase::kClusters},
    PathCase{"bytes_dim256_500", 256, 500, 80, 0, 255, 5, 5, PathCase::kClusters},
    PathCase{"bytes_dim600_200", 600, 200, 60, 0, 255, 5, 5, PathCase::kClusters},
    // Enough training vectors that the search times both ways of meeting
    // the groups before it chooses one.
    PathCase{"bytes_dim64_timed", 64, 300, 1100, 0, 255, 5, 5, PathCase::kClusters},
    PathCase{"coarse_dim16_timed", 16, 300, 1100, -100000, 100000, 5, 5, PathCase::kClusters},
    PathCase{"corners_narrow_dim130", 130, 200, 80, -2873, 2873, 5, 5, PathCase::kCorners},
    PathCase{"bytes_dim16_4096_uniform", 16, 4096, 150, 0, 255, 0, 0, PathCase::kUniform},
    // Negative values, 16-bit values and the limits of the narrow kernels.
    PathCase{"negative_dim16", 16, 200, 300, -128, 127, 10, 10, PathCase::kClusters},
    PathCase{"int16_dim1", 1, 100, 300, -32768, 32767, 10, 10, PathCase::kClusters},
    PathCase{"narrow_edge_dim2", 2, 150, 300, -23170, 23171, 10, 10, PathCase::kClusters},
    PathCase{"beyond_narrow_dim2", 2, 150, 300, -23171, 23171, 10, 10, PathCase::kClusters},
    PathCase{"uint16_dim8", 8, 1024, 300, 0, 65535, 5, 5, PathCase::kClusters},
    PathCase{"uint16_dim64", 64, 1024, 150, 0, 65535, 5, 5, PathCase::kClusters},
    // The limits of the coarse search, then the full 32-bit range.
    PathCase{"coarse_edge_dim64", 64, 100, 100, -134217727, 134217727, 10, 10, PathCase::kClusters},
    PathCase{"beyond_coarse_dim64", 64, 100, 100, -134217728, 134217728, 10, 10,
             PathCase::kClusters},
    PathCase{"extreme_dim1", 1, 80, 200, kIntMin, kIntMax, 10, 10, PathCase::kClusters},
    PathCase{"extreme_dim4", 4, 80, 200, kIntMin, kIntMax, 10, 10, PathCase::kUniform},
    // Ties between code vectors of different groups, on a lattice.
    PathCase{"lattice_dim2", 2, 300, 300, 0, 255, 10, 5, PathCase::kLattice},
    PathCase{"lattice_dim3", 3, 500, 300, -100, 6, 10, 5, PathCase::kLattice},
    PathCase{"lattice_dim16", 16, 1024, 200, 0, 255, 10, 5, PathCase::kLattice},
    PathCase{"lattice_dim32", 32, 1024, 200, 0, 255, 10, 5, PathCase::kLattice},
    PathCase{"lattice_dim8_coarse", 8, 1024, 200, 0, 70000, 10, 5, PathCase::kLattice},
    // Sums at the limits of the kernels and of the coarse search; a codebook
    // wider than the training set.
    PathCase{"corners_narrow_dim4", 4, 200, 200, -16383, 16384, 10, 5, PathCase::kCorners},
    PathCase{"corners_coarse_dim64", 64, 200, 100, -12000001, 12000000, 10, 5, PathCase::kCorners},
    PathCase{"corners_coarse_edge_dim64", 64, 200, 100, -134217727, 134217727, 10, 5,
             PathCase::kCorners},
    PathCase{"corners_beyond_coarse_dim64", 64, 200, 100, -268435456, 268435456, 10, 5,
             PathCase::kCorners},
    PathCase{"inner_dim1", 1, 100, 300, -32768, 32767, 10, 5, PathCase::kInner},
    PathCase{"inner_dim2", 2, 100, 300, -40000, 40000, 10, 5, PathCase::kInner},
    // Codebooks without eligible entries, or with one.
    PathCase{"all_ineligible", 16, 100, 50, 0, 255, 100, 0, PathCase::kUniform},
    PathCase{"mostly_ineligible", 16, 500, 200, 0, 255, 99, 0, PathCase::kClusters});

INSTANTIATE_TEST_SUITE_P(Cases, SearchPaths, kPathCases, CaseLabel);
INSTANTIATE_TEST_SUITE_P(Cases, SearchThreads, kPathCases, CaseLabel);

}  // namespace
}  // namespace talivo
