// The squared distance with its early stop, and the nearest-vector search
// with its seed, eligibility, tie and exact-match rules.
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fixtures.h"

namespace talivo {
namespace {

using testing::ChildResult;
using testing::Entry;
using testing::MakeCodebook;
using testing::Outstanding;
using testing::RunInChild;

// The widest int operands, used to push differences past 32 bits and squares past 64.
constexpr int kIntMax = INT_MAX;
constexpr int kIntMin = INT_MIN;

// (2^31 - 1 + 2)^2: the true difference of INT_MAX and -2 lies outside the
// 32-bit range; a wrapped 32-bit difference would give (2^31 - 1)^2.
constexpr std::int64_t kBeyond32BitSquare = 4611686022722355201;

// ---------------------------------------------------------------------------
// Squared distance
// ---------------------------------------------------------------------------

struct DistanceCase {
  // Also becomes the test's name suffix, which googletest limits to letters, digits and
  // underscores and needs unique within the suite.
  const char* label;
  std::vector<int> a;
  std::vector<int> b;
  // The sum at which accumulation may stop. It is compared after an element has been added, so
  // even a bound of 0 or below lets the first square through.
  std::int64_t bound;
  // Either the complete sum, the first partial sum that is at least the bound, or MAXDIST when the
  // true sum does not fit.
  std::int64_t expected;
};

// Found by googletest through argument-dependent lookup; failures then show the label instead of a
// dump of the struct.
void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.label; }

class SquaredDistance : public ::testing::TestWithParam<DistanceCase> {};

// Swapping the vectors must change nothing, even for a partial sum: each square is the same either
// way and the elements are added in the same order.
TEST_P(SquaredDistance, GivesCompleteSumOrFirstPartialSumReachingBound) {
  const DistanceCase& c = GetParam();
  // The dimension comes from a alone, so a shorter b would be read past its end. The assertion
  // stops the test before that.
  ASSERT_EQ(c.a.size(), c.b.size());
  const int dimension = static_cast<int>(c.a.size());
  EXPECT_EQ(VectorDistance(c.a.data(), c.b.data(), dimension, c.bound, 0), c.expected);
  EXPECT_EQ(VectorDistance(c.b.data(), c.a.data(), dimension, c.bound, 0), c.expected)
      << "the distance is symmetric";
}

// MixedSigns is (-3 - 2)^2 + (4 + 1)^2 = 25 + 25 = 50. OppositeEndsSaturate has the difference
// 2^32 - 1, whose square is nearly 2^64 and so becomes MAXDIST, 2^63 - 1. Two squares that each
// fit can still overflow together, which is why both the square and the running sum need
// saturation cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, SquaredDistance,
    ::testing::Values(
        DistanceCase{"EqualVectors", {4, -7, 0}, {4, -7, 0}, MAXDIST, 0},
        DistanceCase{"MixedSigns", {-3, 4}, {2, -1}, MAXDIST, 50},
        DistanceCase{"NoBound", {3, 3, 3}, {0, 0, 0}, MAXDIST, 27},
        DistanceCase{"BoundAboveDistance", {3, 3, 3}, {0, 0, 0}, 28, 27},
        // Reached only after the last element: still the complete sum.
        DistanceCase{"BoundEqualToDistance", {3, 3, 3}, {0, 0, 0}, 27, 27},
        // 9 after the first element, 18 >= 10 after the second.
        DistanceCase{"StopsAfterSecondElement", {3, 3, 3}, {0, 0, 0}, 10, 18},
        DistanceCase{"StopsAtBoundReachedExactly", {3, 3, 3}, {0, 0, 0}, 9, 9},
        DistanceCase{"BoundZeroGivesFirstSquare", {3, 3, 3}, {0, 0, 0}, 0, 9},
        DistanceCase{"NegativeBoundGivesFirstSquare", {3, 3, 3}, {0, 0, 0}, -1, 9},
        // The first square 0 already reaches the bound 0.
        DistanceCase{"BoundZeroWithEqualFirstElements", {5, 1}, {5, 9}, 0, 0},
        DistanceCase{"DifferenceBeyond32Bits", {kIntMax}, {-2}, MAXDIST, kBeyond32BitSquare},
        DistanceCase{"OppositeEndsSaturate", {kIntMax}, {kIntMin}, MAXDIST, MAXDIST},
        DistanceCase{"SaturatedSquareAgainstSmallBound", {0, kIntMax}, {0, kIntMin}, 10, MAXDIST},
        // (2^31)^2 + (2^31 - 1)^2 = 2^63 - 2^32 + 1.
        DistanceCase{
            "SumJustBelowRange", {kIntMax, kIntMax}, {-1, 0}, MAXDIST, 9223372032559808513},
        // 2^63 + 2: three beyond the largest value.
        DistanceCase{"SumJustBeyondRangeSaturates", {kIntMax, kIntMax}, {-2, 0}, MAXDIST, MAXDIST},
        DistanceCase{"SaturatedSumStaysSaturated",
                     {kIntMax, kIntMax, 7},
                     {kIntMin, 0, 0},
                     MAXDIST,
                     MAXDIST}),
    [](const ::testing::TestParamInfo<DistanceCase>& c) { return std::string(c.param.label); });

// With no elements there is no first square to add, so the result is 0 for either bound and the
// null pointers are never dereferenced.
TEST(SquaredDistanceDimensionZero, ReadsNoElementAndGivesZero) {
  EXPECT_EQ(VectorDistance(nullptr, nullptr, 0, MAXDIST, 0), 0);
  EXPECT_EQ(VectorDistance(nullptr, nullptr, 0, 0, 0), 0);
}

// ---------------------------------------------------------------------------
// Metric codes
// ---------------------------------------------------------------------------

struct MetricCase {
  const char* label;
  // Runs in a child process, because the call is expected to end the process it runs in.
  std::function<void()> call;
  // The whole expected standard output, newline included, not just a part of it.
  const char* message;
};

TEST(MetricCode, OtherThanZeroEndsProcessBeforeReadingAnything) {
  // Null vectors and a codebook without entries storage: any read would crash
  // instead of reporting.
  static CODEBOOK unreadable{};
  // A plausible non-empty shape: were the metric checked too late, a search would see three
  // entries of dimension 2 and go on to the absent storage, rather than returning early for an
  // empty codebook.
  unreadable.BlockSizeX = 2;
  unreadable.BlockSizeY = 1;
  unreadable.CodebookSize = 3;
  // Static, like the codebook, so that the lambdas below can name both without capturing them.
  static const BOOKNODE vector{nullptr, 1, nullptr};
  const std::vector<MetricCase> cases = {
      {"VectorDistance metric 1", [] { VectorDistance(nullptr, nullptr, 3, MAXDIST, 1); },
       "ERROR: unsupported vector distance metric\n"},
      {"VectorDistance metric -1", [] { VectorDistance(nullptr, nullptr, 3, MAXDIST, -1); },
       "ERROR: unsupported vector distance metric\n"},
      {"FindNearestVector metric 1",
       [] {
         // Left unset on purpose: the call must end the process before a distance is produced.
         std::int64_t distance;
         FindNearestVector(vector, unreadable, distance, 0, 1);
       },
       "ERROR: Unknown distance type.\n"},
      {"FindNearestVector metric 7",
       [] {
         std::int64_t distance;
         FindNearestVector(vector, unreadable, distance, -1, 7);
       },
       "ERROR: Unknown distance type.\n"},
  };
  for (const MetricCase& c : cases) {
    // Adds the label to each failure message, since all the cases share the assertions below.
    SCOPED_TRACE(c.label);
    const ChildResult result = RunInChild(c.call);
    // The exit status means something only if the child ended by exiting, so a crash stops the
    // test here.
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, c.message);
    // The message belongs on standard output; nothing may appear on the error stream.
    EXPECT_EQ(result.err, "");
  }
}

// ---------------------------------------------------------------------------
// Nearest-vector search
// ---------------------------------------------------------------------------

struct Found {
  // Position in the codebook, or -1 when no entry is eligible; the distance is then MAXDIST.
  int index;
  std::int64_t distance;
};

// Searches the codebook for x; the query's own Freq (0 here) is not used.
Found Search(std::vector<int> x, const CODEBOOK& codebook, int start) {
  // x is taken by value because the node holds a pointer to non-const int; the local copy provides
  // one and outlives the search.
  const BOOKNODE query{x.data(), 0, nullptr};
  std::int64_t distance = -7;  // overwritten by every search
  const int index = FindNearestVectorEuclideanSq(query, codebook, distance, start);
  return {index, distance};
}

// One search and its expected outcome. Entries written without a frequency get an eligible one; a
// second value such as 0 or -3 makes the entry ineligible.
struct SearchCase {
  const char* label;
  std::vector<Entry> codebook;  // all of one dimension, taken from the vectors
  std::vector<int> x;
  // Index of the entry that seeds the search and wins ties. Values outside the codebook, negative
  // or too large, act as no seed.
  int start;
  int index;
  std::int64_t distance;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.label; }

class NearestVector : public ::testing::TestWithParam<SearchCase> {};

TEST_P(NearestVector, FindsNearestEligibleEntryWithCompleteDistance) {
  const SearchCase& c = GetParam();
  const std::int64_t before = Outstanding();
  // The dimension is taken from x, so a case with an empty codebook still has one.
  CODEBOOK codebook = MakeCodebook(static_cast<int>(c.x.size()), 1, c.codebook);
  // Counted after the codebook is built, so the comparison below covers the search alone.
  const std::int64_t made = Outstanding();
  const Found found = Search(c.x, codebook, c.start);
  EXPECT_EQ(found.index, c.index);
  EXPECT_EQ(found.distance, c.distance);
  EXPECT_EQ(Outstanding(), made) << "the search allocates nothing";

  // The dispatching entry with metric 0 gives the same.
  const BOOKNODE query{const_cast<int*>(c.x.data()), 0, nullptr};
  // Reset to a value no squared distance can have, so a dispatcher that failed to write the result
  // would be noticed.
  std::int64_t distance = -7;
  EXPECT_EQ(FindNearestVector(query, codebook, distance, c.start, 0), c.index);
  EXPECT_EQ(distance, c.distance);
  FreeCodebook(codebook);
  EXPECT_EQ(Outstanding(), before);
}

// In TieWithoutStartGoesToLowestIndex the distances from 5 are 25, 1, 1, 1, so index 1 wins; in
// StartAmongNearestWinsOverLowerIndex all three are 1 and the start 2 is kept.
// SaturatedFirstEligibleIsTaken needs care: its distance equals MAXDIST, so a search that starts
// from MAXDIST and accepts only smaller values would wrongly return -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, NearestVector,
    ::testing::Values(
        SearchCase{"NoStartNearestWins", {{{0}}, {{10}}, {{4}}}, {5}, -1, 2, 1},
        SearchCase{"TieWithoutStartGoesToLowestIndex", {{{0}}, {{6}}, {{4}}, {{6}}}, {5}, -1, 1, 1},
        SearchCase{"StartAmongNearestWinsOverLowerIndex", {{{4}}, {{6}}, {{6}}}, {5}, 2, 2, 1},
        SearchCase{"StartNotAmongNearestLoses", {{{4}}, {{9}}}, {5}, 1, 0, 1},
        SearchCase{
            "StartZeroFreqNeverWinsEvenAtZero", {{{0}}, {{4}}, {{5}, 0}, {{6}}}, {5}, 2, 1, 1},
        SearchCase{"StartNegativeFreqNeverWins", {{{0}}, {{4}}, {{5}, -1}, {{6}}}, {5}, 2, 1, 1},
        SearchCase{"NegativeFreqEntryNeverWins", {{{5}, -3}, {{8}}}, {5}, -1, 1, 9},
        SearchCase{"AllIneligibleWithStart", {{{5}, 0}, {{6}, -1}}, {5}, 0, -1, MAXDIST},
        SearchCase{"AllIneligibleWithoutStart", {{{5}, 0}, {{6}, -1}}, {5}, -1, -1, MAXDIST},
        SearchCase{"EmptyCodebook", {}, {5}, 0, -1, MAXDIST},
        SearchCase{"StartPastEndSeedsNothing", {{{4}}, {{6}}}, {5}, 2, 0, 1},
        SearchCase{"StartFarPastEndSeedsNothing", {{{4}}, {{6}}}, {5}, 1000000, 0, 1},
        SearchCase{"NegativeStartOtherThanMinusOne", {{{6}}, {{4}}}, {5}, -2, 0, 1},
        SearchCase{"ExactMatchAtLowestIndex", {{{1, 1}}, {{5, 5}}, {{5, 5}}}, {5, 5}, -1, 1, 0},
        SearchCase{"ExactMatchAtStart", {{{1, 1}}, {{5, 5}}, {{5, 5}}}, {5, 5}, 2, 2, 0},
        // The start is nearest: the later candidate stops early against its
        // bound and the complete 27 is returned, not a partial sum.
        SearchCase{"SeedDistanceIsComplete", {{{0, 0, 0}}, {{3, 3, 9}}}, {3, 3, 3}, 0, 0, 27},
        SearchCase{"ScanDistanceIsComplete", {{{9, 9, 9}}, {{0, 0, 0}}}, {3, 3, 3}, 0, 1, 27},
        // Distances too large to represent compare as the largest one; the
        // first eligible entry is still taken.
        SearchCase{"SaturatedFirstEligibleIsTaken",
                   {{{kIntMin}, 0}, {{kIntMin}}, {{kIntMin}}},
                   {kIntMax},
                   -1,
                   1,
                   MAXDIST},
        SearchCase{"SaturatedTieGoesToStart", {{{kIntMin}}, {{kIntMin}}}, {kIntMax}, 1, 1, MAXDIST},
        SearchCase{"SaturatedStartIgnoredWhenIneligible",
                   {{{kIntMin}}, {{kIntMin}, 0}},
                   {kIntMax},
                   1,
                   0,
                   MAXDIST},
        SearchCase{
            "ExactBeatsSaturated", {{{kIntMin}}, {{-2}}}, {kIntMax}, -1, 1, kBeyond32BitSquare},
        SearchCase{"ExactBeatsSaturatedStart",
                   {{{-2}}, {{kIntMin}}},
                   {kIntMax},
                   1,
                   0,
                   kBeyond32BitSquare}),
    [](const ::testing::TestParamInfo<SearchCase>& c) { return std::string(c.param.label); });

TEST(NearestVectorStart, SlotBeyondCodebookSizeIsNotSeeded) {
  // Three slots of which two are in use; the spare one equals the vector and
  // has weight, but a start pointing at it is out of range.
  CODEBOOK codebook = MakeCodebook(1, 1, {{{0}}, {{9}}, {{5}}});
  // Shrinks only the count; the third slot stays filled. Seeding from it would give index 2 at
  // distance 0, while the two entries in use give 25 and 16, hence index 1 at 16.
  codebook.CodebookSize = 2;
  const Found found = Search({5}, codebook, 2);
  EXPECT_EQ(found.index, 1);
  EXPECT_EQ(found.distance, 16);
  FreeCodebook(codebook);
}

TEST(NearestVectorScan, EndsAtExactMatch) {
  // The entry after the exact match has no vector: reading it would crash.
  CODEBOOK codebook = MakeCodebook(2, 1, {{{9, 9}}, {{5, 5}}, {{5, 5}}});
  const ChildResult result = RunInChild([&codebook] {
    // Cleared inside the child, so the parent's codebook keeps its pointer for FreeCodebook.
    codebook.Book[2].Vector = nullptr;
    // The seed (9, 9) is at distance 16 + 16 = 32, so the scan must go on to index 1, where
    // distance 0 ends it before index 2.
    const Found found = Search({5, 5}, codebook, 0);
    // Values set in the child do not reach the parent, so the result travels back as printed text.
    std::printf("%d %lld", found.index, static_cast<long long>(found.distance));
  });
  // Tells a child whose function returned from one that crashed on the null vector.
  EXPECT_EQ(result.status, testing::kReturnedNormally);
  EXPECT_EQ(result.out, "1 0");
  FreeCodebook(codebook);
}

TEST(NearestVectorDimensionZero, ReadsNoElementAndGivesDistanceZero) {
  CODEBOOK codebook = MakeCodebook(0, 1, {{{}, 0}, {{}, 1}, {{}, 2}});
  const ChildResult result = RunInChild([&codebook] {
    // The search may not touch any element at dimension 0, so every vector pointer is removed.
    for (int i = 0; i < codebook.CodebookSize; ++i) codebook.Book[i].Vector = nullptr;
    const BOOKNODE query{nullptr, 1, nullptr};
    // All distances are 0, so only eligibility and the seed decide. Entry 0 has frequency 0:
    // starts -1 and 0 both give index 1, the lowest eligible, while start 2 is eligible and keeps
    // its place.
    for (const int start : {-1, 0, 2}) {
      std::int64_t distance = -7;
      const int index = FindNearestVectorEuclideanSq(query, codebook, distance, start);
      std::printf("%d %lld;", index, static_cast<long long>(distance));
    }
    // With the last two weights gone no entry is eligible, and the search must report -1 and
    // MAXDIST, not the distance 0 of an empty sum.
    codebook.Book[1].Freq = 0;
    codebook.Book[2].Freq = 0;
    std::int64_t distance = -7;
    const int index = FindNearestVectorEuclideanSq(query, codebook, distance, 1);
    // Prints a flag, so the expected text does not depend on the numeric value of MAXDIST.
    std::printf("%d %d", index, distance == MAXDIST ? 1 : 0);
  });
  EXPECT_EQ(result.status, testing::kReturnedNormally);
  EXPECT_EQ(result.out, "1 0;1 0;2 0;-1 1");
  FreeCodebook(codebook);
}

// The search against a direct scan written here: small element ranges and
// frequencies of -1 to 2 give many ties, ineligible starts and empty results.
TEST(NearestVectorCrossCheck, AgreesWithDirectScanOnRandomCodebooks) {
  // A fixed seed makes a failing round repeatable with the same standard library. The
  // distribution's mapping from generator output is not standardised, so another library may draw
  // other cases.
  std::mt19937 random(20240611u);
  auto draw = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const std::int64_t before = Outstanding();
  for (int round = 0; round < 3000; ++round) {
    const int dimension = draw(1, 3);
    // Size 0 is included, so empty codebooks are searched too.
    const int size = draw(0, 7);
    std::vector<Entry> entries(static_cast<std::size_t>(size));
    for (Entry& entry : entries) {
      for (int k = 0; k < dimension; ++k) entry.vector.push_back(draw(-2, 2));
      // Frequencies -1 and 0 make about half of the entries ineligible.
      entry.freq = draw(-1, 2);
    }
    std::vector<int> x;
    for (int k = 0; k < dimension; ++k) x.push_back(draw(-2, 2));
    // Reaches two values past each end: for size 3 the draw covers -2 to 4, of which 0 to 2 are
    // real entries.
    const int start = draw(-2, size + 1);

    // Expected: the smallest distance among eligible entries; the start
    // when eligible and among the nearest, else the lowest such index.
    int expectedIndex = -1;
    // Safe to use with a strict comparison here: differences are at most 4, so a distance is at
    // most 3 * 16 = 48 and the first eligible entry always replaces this value.
    std::int64_t expectedDistance = MAXDIST;
    for (int i = 0; i < size; ++i) {
      const Entry& entry = entries[static_cast<std::size_t>(i)];
      if (entry.freq < 1) continue;
      std::int64_t d = 0;
      for (int k = 0; k < dimension; ++k) {
        const std::int64_t diff =
            x[static_cast<std::size_t>(k)] - entry.vector[static_cast<std::size_t>(k)];
        d += diff * diff;
      }
      // Strictly smaller keeps the lowest index on a tie; the second condition lets only the start
      // displace an equal best. With distances 1, 1, 1 and start 1, index 0 is taken first, 1
      // replaces it, and 2 does not.
      if (d < expectedDistance || (d == expectedDistance && i == start)) {
        expectedIndex = i;
        expectedDistance = d;
      }
    }

    CODEBOOK codebook = MakeCodebook(dimension, 1, entries);
    const Found found = Search(x, codebook, start);
    // Released before the assertions, because a failing ASSERT returns from the test at once and
    // would skip the release.
    FreeCodebook(codebook);
    ASSERT_EQ(found.index, expectedIndex) << "round " << round;
    ASSERT_EQ(found.distance, expectedDistance) << "round " << round;
  }
  // One balance over all rounds, covering building, searching and freeing together.
  EXPECT_EQ(Outstanding(), before);
}

}  // namespace
}  // namespace talivo
