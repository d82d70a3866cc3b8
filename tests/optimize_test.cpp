// The two optimisation steps (codebook to partitioning and partitioning to
// codebook) and the two repartitioning steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/memctrl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/fixtures.h"

namespace talivo {
namespace {

using testing::CheckInvariants;
using testing::ChildResult;
using testing::Elements;
using ::testing::ElementsAre;
using testing::Entry;
using ::testing::IsEmpty;
using testing::MakeCodebook;
using testing::MakePartitioning;
using testing::MakeTrainingSet;
using testing::MapOf;
using testing::Members;
using testing::Outstanding;
using testing::RunInChild;
using testing::Sums;

constexpr int kIntMax = INT_MAX;
constexpr int kIntMin = INT_MIN;

static_assert(std::is_same_v<decltype(GenerateOptimalPartitioning(std::declval<const CODEBOOK&>(),
                                                                  std::declval<const CODEBOOK&>(),
                                                                  std::declval<PARTITIONING&>())),
                             long double>);

// ---------------------------------------------------------------------------
// Optimal partitioning
// ---------------------------------------------------------------------------

// Code vectors (0, 0) and (10, 10); training vectors (1, 1), (9, 9), (5, 5).
class TwoCodeVectors : public ::testing::Test {
 protected:
  void TearDown() override {
    FreePartitioning(partitioning_);
    FreeCodebook(codebook_);
    FreeCodebook(trainingSet_);
    EXPECT_EQ(Outstanding(), before_);
  }

  std::int64_t before_ = Outstanding();
  CODEBOOK trainingSet_ = MakeTrainingSet(2, 1, {{{1, 1}}, {{9, 9}}, {{5, 5}}});
  CODEBOOK codebook_ = MakeCodebook(2, 1, {{{0, 0}}, {{10, 10}}});
  PARTITIONING partitioning_ = MakePartitioning(trainingSet_, 2, {0, 0, 0});
};

TEST_F(TwoCodeVectors, EquidistantVectorStaysInItsPartition) {
  const std::int64_t made = Outstanding();
  const long double error = GenerateOptimalPartitioning(trainingSet_, codebook_, partitioning_);
  EXPECT_EQ(error, 9.0L) << "(2 + 2 + 50) / (2 x 3)";
  EXPECT_THAT(MapOf(partitioning_), ElementsAre(0, 1, 0));
  // Only vector 1 was moved: partition 0 keeps its list order.
  EXPECT_THAT(Members(partitioning_, 0), ElementsAre(0, 2));
  EXPECT_THAT(Members(partitioning_, 1), ElementsAre(1));
  EXPECT_THAT(Sums(partitioning_, 0), ElementsAre(6, 6));
  EXPECT_THAT(Sums(partitioning_, 1), ElementsAre(9, 9));
  EXPECT_EQ(CheckInvariants(trainingSet_, partitioning_), "");
  EXPECT_EQ(Outstanding(), made) << "the step allocates nothing";
}

TEST_F(TwoCodeVectors, EquidistantVectorInOtherPartitionStaysThere) {
  ChangePartition(trainingSet_, partitioning_, 1, 2);
  EXPECT_EQ(GenerateOptimalPartitioning(trainingSet_, codebook_, partitioning_), 9.0L);
  EXPECT_THAT(MapOf(partitioning_), ElementsAre(0, 1, 1));
  EXPECT_EQ(CheckInvariants(trainingSet_, partitioning_), "");
}

TEST(OptimalPartitioning, IneligibleOrMissingCurrentCodeVectorLeadsToNearestEligible) {
  const std::int64_t before = Outstanding();
  CODEBOOK trainingSet = MakeTrainingSet(2, 1, {{{1, 1}}, {{9, 9}}, {{5, 5}}, {{0, 0}}});
  // (0, 0) and (1, 1) are nearest to some vectors but have no weight.
  CODEBOOK codebook = MakeCodebook(2, 1, {{{0, 0}, 0}, {{10, 10}}, {{1, 1}, -2}, {{4, 4}}});
  // Vector 1 is in no partition; vector 2 is in partition 4, which has no
  // code vector; vector 3 is in the partition of a code vector without weight.
  PARTITIONING partitioning = MakePartitioning(trainingSet, 5, {0, -1, 4, 2});
  const long double error = GenerateOptimalPartitioning(trainingSet, codebook, partitioning);
  EXPECT_THAT(MapOf(partitioning), ElementsAre(3, 1, 3, 3));
  EXPECT_EQ(error, (18 + 2 + 2 + 32) / 8.0L);
  EXPECT_THAT(Members(partitioning, 0), IsEmpty());
  EXPECT_THAT(Members(partitioning, 2), IsEmpty());
  EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");
  FreePartitioning(partitioning);
  FreeCodebook(codebook);
  FreeCodebook(trainingSet);
  EXPECT_EQ(Outstanding(), before);
}

TEST(OptimalPartitioning, WithoutEligibleCodeVectorEveryVectorLeavesItsPartition) {
  struct Case {
    const char* label;
    int freq;  // of every training vector
    long double error;
  };
  for (const Case c : {Case{"weighted vectors", 1, std::numeric_limits<long double>::infinity()},
                       Case{"zero divisor", 0, 0.0L}}) {
    SCOPED_TRACE(c.label);
    CODEBOOK trainingSet = MakeTrainingSet(1, 1, {{{1}, c.freq}, {{7}, c.freq}, {{3}, c.freq}});
    CODEBOOK codebook = MakeCodebook(1, 1, {{{1}, 0}, {{7}, -1}});
    PARTITIONING partitioning = MakePartitioning(trainingSet, 2, {0, 1, -1});
    EXPECT_EQ(GenerateOptimalPartitioning(trainingSet, codebook, partitioning), c.error);
    EXPECT_THAT(MapOf(partitioning), ElementsAre(-1, -1, -1));
    EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");
    FreePartitioning(partitioning);
    FreeCodebook(codebook);
    FreeCodebook(trainingSet);
  }
}

TEST(OptimalPartitioning, ZeroDivisorGivesZeroAfterDoingTheWork) {
  // Frequencies that add up to 0: the vectors still move.
  CODEBOOK trainingSet = MakeTrainingSet(1, 1, {{{9}, 0}, {{1}, 0}});
  CODEBOOK codebook = MakeCodebook(1, 1, {{{0}}, {{10}}});
  PARTITIONING partitioning = MakePartitioning(trainingSet, 2, {0, 0});
  EXPECT_EQ(GenerateOptimalPartitioning(trainingSet, codebook, partitioning), 0.0L);
  EXPECT_THAT(MapOf(partitioning), ElementsAre(1, 0));
  EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");
  FreePartitioning(partitioning);
  FreeCodebook(trainingSet);

  // No training vectors at all.
  CODEBOOK empty = MakeTrainingSet(1, 1, {});
  PARTITIONING none = MakePartitioning(empty, 2, {});
  EXPECT_EQ(GenerateOptimalPartitioning(empty, codebook, none), 0.0L);
  FreePartitioning(none);
  FreeCodebook(empty);
  FreeCodebook(codebook);
}

TEST(OptimalPartitioning, DivisorBeyond32BitsGivesTrueMean) {
  // Dimension 16 and TotalFreq 200,000,000: the divisor 3.2e9 leaves the
  // 32-bit range.  Squared distance 36 + 4 = 40 per vector.
  std::vector<int> vector(16, 0);
  vector[3] = 6;
  vector[11] = -2;
  CODEBOOK trainingSet = MakeTrainingSet(4, 4, {{vector, 200000000}});
  CODEBOOK codebook = MakeCodebook(4, 4, {{std::vector<int>(16, 0)}});
  PARTITIONING partitioning = MakePartitioning(trainingSet, 1, {0});
  EXPECT_EQ(GenerateOptimalPartitioning(trainingSet, codebook, partitioning), 2.5L);
  FreePartitioning(partitioning);
  FreeCodebook(codebook);
  FreeCodebook(trainingSet);
}

// Weighted error sums near and beyond the signed 64-bit range.
TEST(OptimalPartitioning, WeightedErrorSumIsExactBelowRangeAndSaturatesBeyond) {
  struct Case {
    const char* label;
    std::vector<Entry> trainingVectors;
    int codeElement;
    long double error;
  };
  const long double maxdist = static_cast<long double>(MAXDIST);
  const std::vector<Case> cases = {
      // (2^31 - 1)^2 + (2^31 - 2)^2 = 9223372023969873925, just below 2^63.
      {"SumJustBelowRange", {{{kIntMax}}, {{kIntMax - 1}}}, 0, 9223372023969873925.0L / 2},
      // 4611686022722355201 + 2^62 leaves the range.
      {"SumSaturates", {{{kIntMax}}, {{kIntMax - 1}}}, -2, maxdist / 2},
      // 4611686022722355201 x 2 leaves the range.
      {"TermSaturates", {{{kIntMax}, 2}}, -2, maxdist / 2},
      // A code vector at a saturated distance is still the nearest one.
      {"SaturatedDistance", {{{kIntMax}, 1}}, kIntMin, maxdist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CODEBOOK trainingSet = MakeTrainingSet(1, 1, c.trainingVectors);
    CODEBOOK codebook = MakeCodebook(1, 1, {{{c.codeElement}}});
    PARTITIONING partitioning =
        MakePartitioning(trainingSet, 1, std::vector<int>(c.trainingVectors.size(), -1));
    EXPECT_EQ(GenerateOptimalPartitioning(trainingSet, codebook, partitioning), c.error);
    EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");
    FreePartitioning(partitioning);
    FreeCodebook(codebook);
    FreeCodebook(trainingSet);
  }
}

// Random small records with many ties: every vector ends at the nearest
// eligible code vector, its old partition winning ties, and the error
// returned is the solution error of the result.
TEST(OptimalPartitioning, AgreesWithDirectAssignmentOnRandomRecords) {
  std::mt19937 random(7031u);
  auto draw = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const std::int64_t before = Outstanding();
  for (int round = 0; round < 300; ++round) {
    const int dimension = draw(1, 2);
    const int codebookSize = draw(1, 5);
    const int partitionCount = codebookSize + draw(0, 1);
    const int trainingSize = draw(0, 8);
    auto randomEntries = [&](int n, int lowFreq) {
      std::vector<Entry> entries(static_cast<std::size_t>(n));
      for (Entry& entry : entries) {
        for (int k = 0; k < dimension; ++k) entry.vector.push_back(draw(-2, 2));
        entry.freq = draw(lowFreq, 3);
      }
      return entries;
    };
    const std::vector<Entry> vectors = randomEntries(trainingSize, 0);
    std::vector<Entry> codeVectors = randomEntries(codebookSize, -1);
    codeVectors[static_cast<std::size_t>(draw(0, codebookSize - 1))].freq = 1;  // one eligible
    std::vector<int> map;
    for (int i = 0; i < trainingSize; ++i) map.push_back(draw(-1, partitionCount - 1));

    std::vector<int> expected;
    std::int64_t sum = 0;
    int totalFreq = 0;
    for (int i = 0; i < trainingSize; ++i) {
      const Entry& vector = vectors[static_cast<std::size_t>(i)];
      int best = -1;
      std::int64_t bestDistance = 0;
      for (int j = 0; j < codebookSize; ++j) {
        const Entry& code = codeVectors[static_cast<std::size_t>(j)];
        if (code.freq < 1) continue;
        std::int64_t d = 0;
        for (int k = 0; k < dimension; ++k) {
          const std::int64_t diff =
              vector.vector[static_cast<std::size_t>(k)] - code.vector[static_cast<std::size_t>(k)];
          d += diff * diff;
        }
        if (best == -1 || d < bestDistance ||
            (d == bestDistance && j == map[static_cast<std::size_t>(i)])) {
          best = j;
          bestDistance = d;
        }
      }
      expected.push_back(best);
      sum += bestDistance * vector.freq;
      totalFreq += vector.freq;
    }
    const long double expectedError =
        totalFreq == 0
            ? 0.0L
            : static_cast<long double>(sum) / (static_cast<long double>(dimension) * totalFreq);

    CODEBOOK trainingSet = MakeTrainingSet(dimension, 1, vectors);
    CODEBOOK codebook = MakeCodebook(dimension, 1, codeVectors);
    PARTITIONING partitioning = MakePartitioning(trainingSet, partitionCount, map);
    const long double error = GenerateOptimalPartitioning(trainingSet, codebook, partitioning);
    EXPECT_EQ(MapOf(partitioning), expected) << "round " << round;
    EXPECT_EQ(error, expectedError) << "round " << round;
    EXPECT_EQ(error, AverageErrorForSolutionMSE(trainingSet, codebook, partitioning))
        << "round " << round;
    EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "") << "round " << round;
    FreePartitioning(partitioning);
    FreeCodebook(codebook);
    FreeCodebook(trainingSet);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(Outstanding(), before);
}

// ---------------------------------------------------------------------------
// Optimal codebook
// ---------------------------------------------------------------------------

struct RoundingCase {
  const char* label;
  std::vector<Entry> members;  // one-element vectors, all in partition 0
  int element;
  int freq;
};

void PrintTo(const RoundingCase& c, std::ostream* os) { *os << c.label; }

class OptimalCodebookRounding : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(OptimalCodebookRounding, CodeVectorIsRoundedCentroidOfRunningSums) {
  const RoundingCase& c = GetParam();
  CODEBOOK trainingSet = MakeTrainingSet(1, 1, c.members);
  PARTITIONING partitioning = MakePartitioning(trainingSet, 1, {});
  CODEBOOK codebook = MakeCodebook(1, 1, {{{-99}, 5}});
  GenerateOptimalCodebook(trainingSet, codebook, partitioning);
  EXPECT_EQ(codebook.Book[0].Vector[0], c.element);
  EXPECT_EQ(codebook.Book[0].Freq, c.freq);
  FreeCodebook(codebook);
  FreePartitioning(partitioning);
  FreeCodebook(trainingSet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptimalCodebookRounding,
    ::testing::Values(RoundingCase{"HalfRoundsUp", {{{1}}, {{2}}}, 2, 2},
                      RoundingCase{"NegativeHalfTruncatesAfterAddingHalf", {{{-1}}, {{-2}}}, -1, 2},
                      RoundingCase{"TwoAndAHalf", {{{5}}, {{0}}}, 3, 2},
                      RoundingCase{"JustBelowHalf", {{{249}}, {{0}, 99}}, 2, 100},
                      RoundingCase{"MinusTwoAndAHalf", {{{-5}}, {{0}}}, -2, 2},
                      RoundingCase{"MinusTwoPointSeven", {{{-27}}, {{0}, 9}}, -2, 10},
                      RoundingCase{"MinusThreePointTwo", {{{-16}}, {{0}, 4}}, -2, 5},
                      RoundingCase{"WeightedByFreq", {{{7}, 3}, {{1}, 1}}, 6, 4},
                      // Sum 2^61 - 2^30 - 2 over Freq 2^31 - 2: the mean lies just below
                      // 2^30 + 0.5.  Only a 64-bit significand keeps the sum exact; the sum
                      // rounded to double precision would give 2^30 + 1.
                      RoundingCase{"SumNeedsExtendedPrecision",
                                   {{{1073741824}, 2147483645}, {{2147483646}, 1}},
                                   1073741824,
                                   2147483646}),
    [](const ::testing::TestParamInfo<RoundingCase>& c) { return std::string(c.param.label); });

TEST(OptimalCodebook, PartitionWithoutWeightKeepsElementsAndGetsFreqZero) {
  const std::int64_t before = Outstanding();
  CODEBOOK trainingSet = MakeTrainingSet(
      2, 1, {{{2, 4}}, {{4, 8}, 3}, {{9, 9}, 0}, {{1, 1}, 1}, {{3, 3}, -1}, {{6, 6}}});
  // Partition 0: vectors 0, 1; 1: empty; 2: a member of Freq 0; 3: Freq
  // 1 - 1 = 0; 4: vector 5, which no code vector of the codebook stands for.
  PARTITIONING partitioning = MakePartitioning(trainingSet, 5, {0, 0, 2, 3, 3, 4});
  CODEBOOK codebook = MakeCodebook(
      2, 1, {{{7, 7}, 5, "a"}, {{8, 8}, 5, "b"}, {{9, 9}, 5}, {{-1, -1}, 2}, {{5, 5}, 9, "spare"}});
  codebook.CodebookSize = 4;  // the fifth slot is spare
  codebook.TotalFreq = 123;
  const std::int64_t made = Outstanding();

  // The training set is not looked at: an empty record stands in for it.
  const CODEBOOK unused{};
  GenerateOptimalCodebook(unused, codebook, partitioning);

  EXPECT_THAT(Elements(codebook.Book[0], 2), ElementsAre(4, 7)) << "(14, 28) / 4 rounded";
  EXPECT_EQ(codebook.Book[0].Freq, 4);
  EXPECT_THAT(Elements(codebook.Book[1], 2), ElementsAre(8, 8));
  EXPECT_EQ(codebook.Book[1].Freq, 0);
  EXPECT_THAT(Elements(codebook.Book[2], 2), ElementsAre(9, 9));
  EXPECT_EQ(codebook.Book[2].Freq, 0);
  EXPECT_THAT(Elements(codebook.Book[3], 2), ElementsAre(-1, -1));
  EXPECT_EQ(codebook.Book[3].Freq, 0);
  EXPECT_THAT(Elements(codebook.Book[4], 2), ElementsAre(5, 5)) << "spare slot untouched";
  EXPECT_EQ(codebook.Book[4].Freq, 9);
  EXPECT_STREQ(codebook.Book[0].Name, "a");
  EXPECT_STREQ(codebook.Book[1].Name, "b");
  EXPECT_EQ(codebook.TotalFreq, 123);
  EXPECT_EQ(codebook.CodebookSize, 4);
  EXPECT_EQ(Outstanding(), made) << "the step allocates nothing";

  FreeCodebook(codebook);
  FreePartitioning(partitioning);
  FreeCodebook(trainingSet);
  EXPECT_EQ(Outstanding(), before);
}

// ---------------------------------------------------------------------------
// Local repartitioning
// ---------------------------------------------------------------------------

// Code vectors 0, 10 and 20 (dimension 1).
class ThreeCodeVectors : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeCodebook(codebook_);
    EXPECT_EQ(Outstanding(), before_);
  }

  std::int64_t before_ = Outstanding();
  CODEBOOK codebook_ = MakeCodebook(1, 1, {{{0}}, {{10}}, {{20}}});
};

TEST_F(ThreeCodeVectors, LocalRepartitioningExaminesEachMemberOnce) {
  CODEBOOK trainingSet = MakeTrainingSet(1, 1, {{{9}}, {{10}, 2}, {{12}}, {{1}}});
  PARTITIONING partitioning = MakePartitioning(trainingSet, 3, {1, 1, 1, 0});
  ASSERT_THAT(Members(partitioning, 1), ElementsAre(2, 1, 0));

  // A walk that followed a member after putting it back at the head of the
  // list would never end; the child is stopped after 10 seconds.
  const ChildResult result = RunInChild([&] {
    alarm(10);
    LocalRepartitioning(trainingSet, codebook_, partitioning, 1);
  });
  ASSERT_EQ(result.status, testing::kReturnedNormally) << "signal " << result.signal;

  LocalRepartitioning(trainingSet, codebook_, partitioning, 1);
  EXPECT_THAT(MapOf(partitioning), ElementsAre(1, 1, 1, 0));
  // Every member was taken out and put back at the head, once.
  EXPECT_THAT(Members(partitioning, 1), ElementsAre(0, 1, 2));
  EXPECT_THAT(Sums(partitioning, 1), ElementsAre(9 + 20 + 12));
  EXPECT_EQ(partitioning.CC[1].Freq, 4);
  EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");
  FreePartitioning(partitioning);
  FreeCodebook(trainingSet);
}

TEST_F(ThreeCodeVectors, LocalRepartitioningMovesOnlyMembersOfThePartition) {
  // Vector 0 is as near to 0 as to its own 10 and stays; 2 and 3 move;
  // vector 4 is nearer to 10 but belongs to partition 0, which is not examined.
  CODEBOOK trainingSet = MakeTrainingSet(1, 1, {{{5}}, {{11}}, {{18}}, {{2}}, {{9}}, {{19}}});
  PARTITIONING partitioning = MakePartitioning(trainingSet, 3, {1, 1, 1, 1, 0, 2});
  LocalRepartitioning(trainingSet, codebook_, partitioning, 1);
  EXPECT_THAT(MapOf(partitioning), ElementsAre(1, 1, 2, 0, 0, 2));
  EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");
  FreePartitioning(partitioning);
  FreeCodebook(trainingSet);
}

TEST_F(ThreeCodeVectors, LocalRepartitioningLeavesIneligiblePartition) {
  CODEBOOK trainingSet = MakeTrainingSet(1, 1, {{{10}}, {{14}}, {{16}}});
  PARTITIONING partitioning = MakePartitioning(trainingSet, 3, {1, 1, 2});

  // The partition's own code vector has no weight: its members go to the
  // nearest eligible one, the lowest index among equals.
  codebook_.Book[1].Freq = 0;
  LocalRepartitioning(trainingSet, codebook_, partitioning, 1);
  EXPECT_THAT(MapOf(partitioning), ElementsAre(0, 2, 2));
  EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");

  // No code vector has weight: the members end in no partition, and the
  // vectors of other partitions stay.
  ChangePartition(trainingSet, partitioning, 1, 0);
  for (int i = 0; i < 3; ++i) codebook_.Book[i].Freq = 0;
  LocalRepartitioning(trainingSet, codebook_, partitioning, 1);
  EXPECT_THAT(MapOf(partitioning), ElementsAre(-1, 2, 2));
  EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");
  FreePartitioning(partitioning);
  FreeCodebook(trainingSet);
}

// ---------------------------------------------------------------------------
// Repartitioning after a new code vector
// ---------------------------------------------------------------------------

TEST(RepartitionDueToNewVector, MovesVectorsStrictlyNearerToNewCodeVector) {
  const std::int64_t before = Outstanding();
  // Code vector 2, (4, 4), is the new one.  Frequencies are not consulted:
  // neither its own 0 nor the 0 of code vector 1.
  CODEBOOK codebook = MakeCodebook(2, 1, {{{0, 0}}, {{10, 10}, 0}, {{4, 4}, 0}});
  CODEBOOK trainingSet = MakeTrainingSet(
      2, 1, {{{1, 1}}, {{3, 3}}, {{2, 2}}, {{7, 7}}, {{6, 6}}, {{4, 5}}, {{9, 9}}, {{20, 20}}});
  PARTITIONING partitioning = MakePartitioning(trainingSet, 3, {0, 0, 0, 1, 1, 2, -1, 0});
  const std::int64_t made = Outstanding();
  RepartitionDueToNewVector(trainingSet, codebook, partitioning, 2);
  // Vector 0: 2 against 18, stays.  1: 18 against 2, moves.  2: 8 against 8,
  // stays.  3: 18 against 18, stays.  4: 32 against 8, moves.  5: already in
  // partition 2.  6: in no partition, joins 2.  7: 800 against 512, moves,
  // although code vector 1 would be nearer still.
  EXPECT_THAT(MapOf(partitioning), ElementsAre(0, 2, 0, 1, 2, 2, 2, 2));
  EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");
  EXPECT_EQ(Outstanding(), made);
  FreePartitioning(partitioning);
  FreeCodebook(trainingSet);
  FreeCodebook(codebook);
  EXPECT_EQ(Outstanding(), before);
}

// A step on random records of dimension 2, against the same step written out
// with ChangePartition vector after vector: the same map, list order and
// sums.  Code vectors have Freq 0 to 2; the step works on partition p.
using Step = std::function<void(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                                PARTITIONING& partitioning, int p)>;

void ExpectSameAsChangePartition(unsigned seed, const Step& step, const Step& reference) {
  std::mt19937 random(seed);
  auto draw = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  constexpr int kCodeVectors = 5;
  for (int round = 0; round < 50; ++round) {
    std::vector<Entry> code(kCodeVectors), vectors(static_cast<std::size_t>(draw(0, 60)));
    for (Entry& e : code) e.vector = {draw(-9, 9), draw(-9, 9)}, e.freq = draw(0, 2);
    for (Entry& e : vectors) e.vector = {draw(-9, 9), draw(-9, 9)};
    CODEBOOK codebook = MakeCodebook(2, 1, code);
    CODEBOOK trainingSet = MakeTrainingSet(2, 1, vectors);
    std::vector<int> map;
    for (std::size_t i = 0; i < vectors.size(); ++i) map.push_back(draw(-1, kCodeVectors - 1));
    const int p = draw(0, kCodeVectors - 1);
    PARTITIONING partitioning = MakePartitioning(trainingSet, kCodeVectors, map);
    PARTITIONING expected = MakePartitioning(trainingSet, kCodeVectors, map);
    step(trainingSet, codebook, partitioning, p);
    reference(trainingSet, codebook, expected, p);
    EXPECT_EQ(MapOf(partitioning), MapOf(expected));
    for (int q = 0; q < kCodeVectors; ++q) {
      EXPECT_EQ(Members(partitioning, q), Members(expected, q)) << "partition " << q;
      EXPECT_EQ(Sums(partitioning, q), Sums(expected, q));
    }
    FreePartitioning(expected);
    FreePartitioning(partitioning);
    FreeCodebook(trainingSet);
    FreeCodebook(codebook);
  }
}

// The moves of RepartitionDueToNewVector are those of ChangePartition, for
// records with many moves.
TEST(RepartitionDueToNewVector, ListsAsChangePartitionLeavesThem) {
  ExpectSameAsChangePartition(
      4409u, RepartitionDueToNewVector,
      [](const CODEBOOK& trainingSet, const CODEBOOK& codebook, PARTITIONING& expected, int p) {
        const int* code = codebook.Book[p].Vector;
        for (int i = 0; i < trainingSet.CodebookSize; ++i) {
          const int current = expected.Map[i];
          if (current == p) continue;
          const int* v = trainingSet.Book[i].Vector;
          if (current == -1 || VectorDistance(v, code, 2, MAXDIST, 0) <
                                   VectorDistance(v, codebook.Book[current].Vector, 2, MAXDIST, 0))
            ChangePartition(trainingSet, expected, p, i);
        }
      });
}

// The same for LocalRepartitioning, whose members go back to the head of
// their partition ahead of those still to be examined.
TEST(LocalRepartitioning, ListsAsChangePartitionLeavesThem) {
  ExpectSameAsChangePartition(
      977u, LocalRepartitioning,
      [](const CODEBOOK& trainingSet, const CODEBOOK& codebook, PARTITIONING& expected, int p) {
        for (int v = expected.First[p]; v != -1;) {
          const int following = expected.Next[v];
          std::int64_t distance;
          ChangePartition(trainingSet, expected,
                          FindNearestVectorEuclideanSq(trainingSet.Book[v], codebook, distance,
                                                       expected.Map[v]),
                          v);
          v = following;
        }
      });
}

TEST(RepartitionDueToNewVector, SaturatedDistanceComparesAsLargest) {
  // Vector INT_MAX is in partition 0 (code vector INT_MIN, a saturated
  // distance).  A new code vector at an exact distance is strictly nearer; a
  // new one at a saturated distance as well is not.
  CODEBOOK trainingSet = MakeTrainingSet(1, 1, {{{kIntMax}}});
  CODEBOOK codebook = MakeCodebook(1, 1, {{{kIntMin}}, {{kIntMin}}, {{-2}}});
  PARTITIONING partitioning = MakePartitioning(trainingSet, 3, {0});
  RepartitionDueToNewVector(trainingSet, codebook, partitioning, 1);
  EXPECT_THAT(MapOf(partitioning), ElementsAre(0));
  RepartitionDueToNewVector(trainingSet, codebook, partitioning, 2);
  EXPECT_THAT(MapOf(partitioning), ElementsAre(2));
  EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");
  FreePartitioning(partitioning);
  FreeCodebook(codebook);
  FreeCodebook(trainingSet);
}

}  // namespace
}  // namespace talivo
