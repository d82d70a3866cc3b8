// Centroids from the running totals of a partitioning, and the refilling of
// empty partitions with the training vectors worst represented by their code
// vectors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fixtures.h"

namespace talivo {
namespace {

using testing::CallCounter;
using testing::CheckInvariants;
using testing::ChildResult;
using testing::Elements;
using ::testing::ElementsAre;
using testing::Entry;
using testing::MakeCodebook;
using testing::MakeTrainingSet;
using testing::MapOf;
using testing::Members;
using testing::Outstanding;
using testing::RunInChild;
using testing::Sums;

std::string CentroidMessage(int p, int freq) {
  return "ERROR: PartitionCentroid Pindex=" + std::to_string(p) +
         " CCFreq=" + std::to_string(freq) + "\n";
}

// ---------------------------------------------------------------------------
// Centroid rounding
// ---------------------------------------------------------------------------

struct RoundingCase {
  std::int64_t sum;
  int freq;
  int expected;
};

TEST(CentroidRounding, HalvesUpAndNegativesTruncatedAfterAddingHalf) {
  const RoundingCase cases[] = {
      {7, 2, 4},     {-7, 2, -3},   {-12, 10, 0},  {5, 10, 1},    {4, 10, 0},
      {3, 2, 2},     {-3, 2, -1},   {-7, 10, 0},   {0, 5, 0},     {25, 10, 3},
      {249, 100, 2}, {-25, 10, -2}, {-27, 10, -2}, {-32, 10, -2}, {-40, 10, -3},
  };
  for (const RoundingCase& c : cases)
    EXPECT_EQ(CentroidRounding(c.sum, c.freq), c.expected) << c.sum << " / " << c.freq;
}

TEST(CentroidRounding, UsesExtendedPrecision) {
  // A sum just below 2^62 whose exact quotient by 2^31 - 2 lies 1/freq below
  // a half: 2147482648.5 - 1/2147483646.  In double precision the sum loses
  // its low bits and the quotient rounds to the half, giving one more (one
  // less in magnitude for the negative sum).
  const RoundingCase cases[] = {
      {4611683867722516430, 2147483646, 2147482648},
      {-4611683867722516430, 2147483646, -2147482647},
  };
  for (const RoundingCase& c : cases)
    EXPECT_EQ(CentroidRounding(c.sum, c.freq), c.expected) << c.sum << " / " << c.freq;
}

TEST(CentroidRounding, QuotientOutsideIntRangeSaturates) {
  const RoundingCase cases[] = {
      {INT_MAX, 1, INT_MAX},     // 2147483647.5, still in range
      {2147483648, 1, INT_MAX},  // one beyond
      {4294967295, 2, INT_MAX},  // 2147483647.5 + 0.5 reaches 2^31
      {INT64_MAX, 1, INT_MAX},
      {INT64_MAX, INT_MAX, INT_MAX},  // a sum near 2^63 with the largest Freq
      {INT_MIN, 1, INT_MIN + 1},      // -2147483647.5 truncates towards zero
      {-2147483649, 1, INT_MIN},      // -2147483648.5, still in range
      {-2147483650, 1, INT_MIN},      // one beyond
      {INT64_MIN, 1, INT_MIN},
      {INT64_MIN, INT_MAX, INT_MIN},
  };
  for (const RoundingCase& c : cases)
    EXPECT_EQ(CentroidRounding(c.sum, c.freq), c.expected) << c.sum << " / " << c.freq;
}

// ---------------------------------------------------------------------------
// PartitionCentroid
// ---------------------------------------------------------------------------

// Partition 0: (3, -3, 0) x 1 and (4, -4, 1) x 1; partition 1 empty;
// partition 2: (9, 9, 9) x -3.
class SmallPartitioning : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = Outstanding();
    ts_ = MakeTrainingSet(3, 1, {{{3, -3, 0}, 1}, {{4, -4, 1}, 1}, {{9, 9, 9}, -3}});
    CreateNewPartitioning(pa_, ts_, 3);
    ChangePartition(ts_, pa_, 2, 2);
  }
  void TearDown() override {
    FreePartitioning(pa_);
    FreeCodebook(ts_);
    EXPECT_EQ(Outstanding(), before_);
  }

  CODEBOOK ts_;
  PARTITIONING pa_;
  std::int64_t before_ = 0;
};

TEST_F(SmallPartitioning, PartitionCentroidWritesRoundedMeanAndFreqOnly) {
  int vector[4] = {9, 9, 9, 9};  // one element beyond the dimension
  char name[] = "kept";
  BOOKNODE entry{vector, 77, name};
  const CallCounter calls;
  PartitionCentroid(pa_, 0, entry);
  EXPECT_EQ(calls.Allocations(), 0u);
  // Sums (7, -7, 1) over Freq 2.
  EXPECT_THAT(vector, ElementsAre(4, -3, 1, 9));
  EXPECT_EQ(entry.Freq, 2);
  EXPECT_EQ(entry.Name, name);
  EXPECT_STREQ(entry.Name, "kept");
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
}

TEST_F(SmallPartitioning, PartitionWithoutPositiveFreqEndsRun) {
  for (const int p : {1, 2}) {
    SCOPED_TRACE(p);
    const ChildResult result = RunInChild([this, p] {
      int vector[3] = {0, 0, 0};
      BOOKNODE entry{vector, 0, nullptr};
      PartitionCentroid(pa_, p, entry);
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, CentroidMessage(p, p == 1 ? 0 : -3));
    EXPECT_EQ(result.err, "");
  }
}

// ---------------------------------------------------------------------------
// FillEmptyPartitions
// ---------------------------------------------------------------------------

// A training set, a codebook and a partitioning, released at the end.
class Scene : public ::testing::Test {
 protected:
  void SetUp() override { before_ = Outstanding(); }
  void TearDown() override {
    FreePartitioning(pa_);
    FreeCodebook(cb_);
    FreeCodebook(ts_);
    EXPECT_EQ(Outstanding(), before_) << "every block released";
  }

  // The training set with every vector in partition 0 of `partitions`.
  void Make(int dimension, const std::vector<Entry>& vectors, const std::vector<Entry>& codes,
            int partitions) {
    ts_ = MakeTrainingSet(dimension, 1, vectors);
    cb_ = MakeCodebook(dimension, 1, codes);
    CreateNewPartitioning(pa_, ts_, partitions);
  }
  void Move(int v, int p) { ChangePartition(ts_, pa_, p, v); }
  const BOOKNODE& Code(int p) const { return cb_.Book[p]; }
  std::vector<int> CodeElements(int p) const { return Elements(cb_.Book[p], pa_.Dimension); }

  CODEBOOK ts_;
  CODEBOOK cb_;
  PARTITIONING pa_;
  std::int64_t before_ = 0;
};

TEST_F(Scene, LowestEmptyPartitionGetsLargestWeightedDistance) {
  // Weighted distances 10, 20 and 30 for vectors 0, 1 and 2, 0 for the
  // others; partitions 1 and 3 are empty.
  Make(2, {{{1, 0}, 10, "a"}, {{100, 102}, 5, "b"}, {{0, -1}, 30}, {{0, 0}, 1}, {{100, 100}, 2}},
       {{{0, 0}, 41}, {{7, 7}, 0, "stale"}, {{100, 100}, 7}, {{7, 7}, 0}}, 4);
  Move(4, 2);
  Move(1, 2);

  const CallCounter calls;
  FillEmptyPartitions(ts_, cb_, pa_);
  // The two blocks of the candidate list, and the copy of the name "b" for
  // code vector 3 in place of the name "stale" of code vector 1.
  EXPECT_EQ(calls.Allocations(), 3u);
  EXPECT_EQ(calls.Releases(), 3u);

  EXPECT_THAT(MapOf(pa_), ElementsAre(0, 3, 1, 0, 2));
  EXPECT_THAT(Members(pa_, 0), ElementsAre(0, 3));
  EXPECT_THAT(Members(pa_, 1), ElementsAre(2));
  EXPECT_THAT(Members(pa_, 2), ElementsAre(4));
  EXPECT_THAT(Members(pa_, 3), ElementsAre(1));
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");

  // Filled partitions: the training vector itself, Freq and name included.
  EXPECT_THAT(CodeElements(1), ElementsAre(0, -1));
  EXPECT_EQ(Code(1).Freq, 30);
  EXPECT_EQ(Code(1).Name, nullptr);
  EXPECT_THAT(CodeElements(3), ElementsAre(100, 102));
  EXPECT_EQ(Code(3).Freq, 5);
  ASSERT_NE(Code(3).Name, nullptr);
  EXPECT_STREQ(Code(3).Name, "b");
  EXPECT_NE(Code(3).Name, ts_.Book[1].Name) << "a copy of its own";
  // The partitions that gave up a vector: centroids of what is left,
  // (10, 0) / 11 and (200, 200) / 2.
  EXPECT_THAT(CodeElements(0), ElementsAre(1, 0));
  EXPECT_EQ(Code(0).Freq, 11);
  EXPECT_THAT(CodeElements(2), ElementsAre(100, 100));
  EXPECT_EQ(Code(2).Freq, 2);
}

struct Candidate {
  int value;
  int freq;
};

struct SelectionCase {
  const char* label;
  std::vector<Candidate> candidates;  // in partition 0, whose code vector is (0)
  int empty;                          // partitions 1 .. empty have no members
  std::vector<int> chosen;            // the vector partition 1, 2, ... receives
};

class FillSelection : public Scene, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(FillSelection, ChoosesLargestWeightedDistancesInOrder) {
  const SelectionCase& c = GetParam();
  std::vector<Entry> vectors;
  for (const Candidate& candidate : c.candidates)
    vectors.push_back(Entry{{candidate.value}, candidate.freq});
  vectors.push_back(Entry{{0}, 1});  // at the code vector: keeps partition 0 weighted
  std::vector<Entry> codes(static_cast<std::size_t>(c.empty) + 1, Entry{{7}, 0});
  codes[0] = Entry{{0}, 999};
  Make(1, vectors, codes, c.empty + 1);

  const CallCounter calls;
  FillEmptyPartitions(ts_, cb_, pa_);
  EXPECT_EQ(calls.Allocations(), 2u) << "the candidate list";
  EXPECT_EQ(calls.Releases(), 2u);

  for (int i = 0; i < c.empty; ++i) {
    const int p = i + 1;
    const int v = c.chosen[static_cast<std::size_t>(i)];
    SCOPED_TRACE("partition " + std::to_string(p));
    EXPECT_THAT(Members(pa_, p), ElementsAre(v));
    EXPECT_THAT(CodeElements(p), ElementsAre(ts_.Book[v].Vector[0]));
    EXPECT_EQ(Code(p).Freq, ts_.Book[v].Freq);
  }
  EXPECT_EQ(pa_.PartitionSize[0], ts_.CodebookSize - c.empty);
  EXPECT_EQ(Code(0).Freq, pa_.CC[0].Freq) << "code vector 0 recomputed";
  EXPECT_THAT(CodeElements(0), ElementsAre(CentroidRounding(pa_.CC[0].Sum[0], pa_.CC[0].Freq)));
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillSelection,
    ::testing::Values(
        SelectionCase{"LargestFirst", {{1, 10}, {1, 20}, {1, 30}}, 2, {2, 1}},
        SelectionCase{"EqualWeightsInIndexOrder", {{1, 10}, {1, 40}, {1, 40}, {1, 5}}, 2, {1, 2}},
        // Vector 2 ties with the last kept entry and does not displace it.
        SelectionCase{"TieAtCutKeepsEarlier", {{1, 30}, {1, 10}, {1, 10}}, 2, {0, 1}},
        // Weights 9, 8 and 12: neither the distance nor the Freq alone.
        SelectionCase{"WeightIsDistanceTimesFreq", {{3, 1}, {1, 8}, {2, 3}}, 1, {2}},
        SelectionCase{"FreqZeroWeighsNothing", {{1000, 0}, {1, 1}}, 1, {1}},
        // 4e18 x 3 lies beyond the 64-bit range; wrapped it would be negative.
        SelectionCase{"WeightSaturates", {{1, 5}, {-2000000000, 3}}, 1, {1}}),
    [](const ::testing::TestParamInfo<SelectionCase>& c) { return std::string(c.param.label); });

TEST_F(Scene, PartitionWithOnlyFreqZeroMembersCountsAsEmpty) {
  Make(1, {{{5}, 0}, {{1}, 3}, {{0}, 1}}, {{{0}, 4}, {{9}, 0}}, 2);
  Move(0, 1);  // partition 1 has a member, but total Freq 0
  FillEmptyPartitions(ts_, cb_, pa_);
  EXPECT_THAT(Members(pa_, 1), ElementsAre(1, 0)) << "the old member stays";
  EXPECT_EQ(pa_.CC[1].Freq, 3);
  EXPECT_THAT(CodeElements(1), ElementsAre(1));
  EXPECT_EQ(Code(1).Freq, 3);
  EXPECT_THAT(Members(pa_, 0), ElementsAre(2));
  EXPECT_THAT(CodeElements(0), ElementsAre(0));
  EXPECT_EQ(Code(0).Freq, 1);
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
}

TEST_F(Scene, NoEmptyPartitionAllocatesAndChangesNothing) {
  // Partition 1 has a negative total Freq: that is not empty.
  Make(1, {{{1}, 2}, {{4}, -1}, {{6}, 1}}, {{{3}, 2, "p0"}, {{8}, -1}}, 2);
  Move(1, 1);
  const char* name = Code(0).Name;
  const std::vector<std::int64_t> sums0 = Sums(pa_, 0);

  const CallCounter calls;
  FillEmptyPartitions(ts_, cb_, pa_);
  EXPECT_EQ(calls.Allocations(), 0u);
  EXPECT_EQ(calls.Releases(), 0u);
  EXPECT_THAT(MapOf(pa_), ElementsAre(0, 1, 0));
  EXPECT_THAT(Members(pa_, 0), ElementsAre(0, 2));
  EXPECT_EQ(Sums(pa_, 0), sums0);
  EXPECT_EQ(pa_.CC[1].Freq, -1);
  EXPECT_THAT(CodeElements(0), ElementsAre(3));
  EXPECT_EQ(Code(0).Freq, 2);
  EXPECT_EQ(Code(0).Name, name);
  EXPECT_THAT(CodeElements(1), ElementsAre(8));
  EXPECT_EQ(Code(1).Freq, -1);
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
}

TEST_F(Scene, VectorInNoPartitionIsNoCandidate) {
  Make(1, {{{1000}, 5}, {{1}, 2}, {{0}, 1}}, {{{0}, 3}, {{7}, 0}}, 2);
  Move(0, -1);  // the farthest vector, but without a code vector
  FillEmptyPartitions(ts_, cb_, pa_);
  EXPECT_THAT(MapOf(pa_), ElementsAre(-1, 1, 0));
  EXPECT_EQ(pa_.Next[0], -1);
  EXPECT_THAT(CodeElements(1), ElementsAre(1));
  EXPECT_EQ(Code(1).Freq, 2);
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
}

TEST_F(Scene, WithoutCandidatesEveryEmptyPartitionStaysEmpty) {
  // More empty partitions than training vectors, and none of the vectors in
  // a partition: the candidate list stays empty and no list position beyond
  // it is used.
  Make(1, {{{4}, 1}, {{5}, 2}}, {{{7}, 0, "x"}, {{7}, 0}, {{7}, 0}}, 3);
  Move(0, -1);
  Move(1, -1);
  const CallCounter calls;
  FillEmptyPartitions(ts_, cb_, pa_);
  EXPECT_EQ(calls.Allocations(), 2u);
  EXPECT_EQ(calls.Releases(), 2u);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(pa_.First[p], -1);
    EXPECT_EQ(pa_.CC[p].Freq, 0);
    EXPECT_THAT(CodeElements(p), ElementsAre(7));
    EXPECT_EQ(Code(p).Freq, 0);
  }
  EXPECT_STREQ(Code(0).Name, "x");
  EXPECT_THAT(MapOf(pa_), ElementsAre(-1, -1));
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
}

TEST_F(Scene, EmptyTrainingSetLeavesPartitionsEmpty) {
  Make(2, {}, {{{7, 7}, 0}, {{8, 8}, 0}}, 2);
  const CallCounter calls;
  FillEmptyPartitions(ts_, cb_, pa_);
  EXPECT_EQ(calls.Allocations(), 2u);
  EXPECT_EQ(calls.Releases(), 2u);
  EXPECT_EQ(pa_.First[0], -1);
  EXPECT_EQ(pa_.First[1], -1);
  EXPECT_THAT(CodeElements(1), ElementsAre(8, 8));
}

struct FillErrorCase {
  const char* label;
  bool companion;     // a second member stays behind in the chosen vector's partition
  int companionFreq;  // its Freq
};

class FillEmptyPartitionsErrors : public Scene,
                                  public ::testing::WithParamInterface<FillErrorCase> {};

TEST_P(FillEmptyPartitionsErrors, ChosenVectorLeavesNoPositiveFreqBehind) {
  const FillErrorCase& c = GetParam();
  // Vector 1, at distance 5 from its code vector, is chosen for partition 2.
  std::vector<Entry> vectors = {{{0}, 1}, {{5}, 1}};
  if (c.companion) vectors.push_back(Entry{{7}, c.companionFreq});
  Make(1, vectors, {{{0}, 1}, {{0}, 1}, {{0}, 0}}, 3);
  if (c.companion) Move(2, 1);
  Move(1, 1);
  const ChildResult result = RunInChild([this] { FillEmptyPartitions(ts_, cb_, pa_); });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, CentroidMessage(1, c.companion ? c.companionFreq : 0));
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FillEmptyPartitionsErrors,
                         ::testing::Values(FillErrorCase{"OnlyMember", false, 0},
                                           FillErrorCase{"OnlyFreqZeroMemberLeft", true, 0},
                                           FillErrorCase{"NegativeFreqLeft", true, -2}),
                         [](const ::testing::TestParamInfo<FillErrorCase>& c) {
                           return std::string(c.param.label);
                         });

TEST_F(Scene, MissingCodeVectorEndsRunWithCopyMessage) {
  Make(1, {{{5}, 1}, {{0}, 1}}, {{{0}, 2}, {{0}, 0}}, 2);
  const ChildResult result = RunInChild([this] {
    cb_.Book[1].Vector = nullptr;
    FillEmptyPartitions(ts_, cb_, pa_);
  });
  char expected[128];
  std::snprintf(expected, sizeof expected, "ERROR: CopyVector source=%p dest=%p\n",
                static_cast<const void*>(ts_.Book[0].Vector), static_cast<const void*>(nullptr));
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace talivo
