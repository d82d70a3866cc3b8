// The partitioning record: creation and release, moving vectors with exact
// running totals, joining partitions, growing the slot tables, one vector per
// partition, and copies between records of one training set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fixtures.h"

namespace talivo {
namespace {

using testing::CallCounter;
using testing::CheckInvariants;
using testing::ChildResult;
using ::testing::Each;
using ::testing::ElementsAre;
using testing::Entry;
using testing::MakeTrainingSet;
using testing::MapOf;
using testing::Members;
using testing::Outstanding;
using testing::RunInChild;
using testing::SetText;
using testing::Sums;

std::vector<int> Firsts(const PARTITIONING& pa) {
  return std::vector<int>(pa.First, pa.First + pa.PartitionCount);
}
std::vector<int> Nexts(const PARTITIONING& pa) {
  return std::vector<int>(pa.Next, pa.Next + pa.TSsize);
}
std::vector<int> Sizes(const PARTITIONING& pa) {
  return std::vector<int>(pa.PartitionSize, pa.PartitionSize + pa.PartitionCount);
}

// Slot p holds no members and exactly zero totals.
void ExpectEmptySlot(const PARTITIONING& pa, int p) {
  SCOPED_TRACE("slot " + std::to_string(p));
  EXPECT_EQ(pa.First[p], -1);
  EXPECT_EQ(pa.PartitionSize[p], 0);
  EXPECT_EQ(pa.CC[p].Freq, 0);
  EXPECT_THAT(Sums(pa, p), Each(0));
}

// A training set of `count` zero vectors of dimension `dimension` x 1.
CODEBOOK ZeroVectors(int count, int dimension) {
  const Entry zero{std::vector<int>(static_cast<std::size_t>(dimension), 0)};
  return MakeTrainingSet(dimension, 1, std::vector<Entry>(static_cast<std::size_t>(count), zero));
}

// ---------------------------------------------------------------------------
// Creation, moves and release on three vectors of dimension 2:
// (1, 2) x 2, (3, -4) x 1 and (5, 6) x 3.
// ---------------------------------------------------------------------------

class ThreeVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = Outstanding();
    ts_ = MakeTrainingSet(2, 1, {{{1, 2}, 2}, {{3, -4}, 1}, {{5, 6}, 3}});
    SetText(ts_.Description, "blocks of a test image");
  }
  void TearDown() override {
    FreeCodebook(ts_);
    EXPECT_EQ(Outstanding(), before_) << "every block released";
  }

  CODEBOOK ts_;
  std::int64_t before_ = 0;
};

TEST_F(ThreeVectors, CreateAndFreeWithExactAllocations) {
  PARTITIONING pa;
  std::memset(&pa, 0x5A, sizeof pa);  // stale contents in every field
  CallCounter calls;
  CreateNewPartitioning(pa, ts_, 2);
  // Map, Next, First, PartitionSize, CC and one Sum per slot.
  EXPECT_EQ(calls.Allocations(), 7u);

  EXPECT_STREQ(pa.Versionstr, "VQ PARTITIONING 2.0");
  EXPECT_STREQ(pa.Description, "blocks of a test image");
  EXPECT_EQ(pa.PartitionCount, 2);
  EXPECT_EQ(pa.AllocatedPartitions, 2);
  EXPECT_EQ(pa.TSsize, 3);
  EXPECT_EQ(pa.Dimension, 2);
  EXPECT_THAT(MapOf(pa), ElementsAre(0, 0, 0));
  EXPECT_THAT(Firsts(pa), ElementsAre(0, -1));
  EXPECT_THAT(Nexts(pa), ElementsAre(1, 2, -1));
  EXPECT_THAT(Sums(pa, 0), ElementsAre(20, 18));
  EXPECT_EQ(pa.CC[0].Freq, 6);
  EXPECT_THAT(Sizes(pa), ElementsAre(3, 0));
  ExpectEmptySlot(pa, 1);
  EXPECT_EQ(CheckInvariants(ts_, pa), "");

  const CallCounter release;
  FreePartitioning(pa);
  EXPECT_EQ(release.Releases(), 7u);
  EXPECT_EQ(release.Allocations(), 0u);
}

TEST_F(ThreeVectors, ChangePartitionMovesMapListAndTotals) {
  PARTITIONING pa;
  CreateNewPartitioning(pa, ts_, 2);
  const CallCounter calls;
  ChangePartition(ts_, pa, 1, 1);
  EXPECT_EQ(calls.Allocations(), 0u);
  EXPECT_THAT(MapOf(pa), ElementsAre(0, 1, 0));
  EXPECT_THAT(Firsts(pa), ElementsAre(0, 1));
  EXPECT_THAT(Nexts(pa), ElementsAre(2, -1, -1));
  EXPECT_THAT(Sums(pa, 0), ElementsAre(17, 22));
  EXPECT_EQ(pa.CC[0].Freq, 5);
  EXPECT_THAT(Sums(pa, 1), ElementsAre(3, -4));
  EXPECT_EQ(pa.CC[1].Freq, 1);
  EXPECT_THAT(Sizes(pa), ElementsAre(2, 1));
  EXPECT_EQ(CheckInvariants(ts_, pa), "");
  FreePartitioning(pa);
}

TEST_F(ThreeVectors, MoveIntoOwnPartitionOnlyMakesItTheHead) {
  PARTITIONING pa;
  CreateNewPartitioning(pa, ts_, 2);
  ChangePartition(ts_, pa, 0, 2);  // the tail
  EXPECT_THAT(Members(pa, 0), ElementsAre(2, 0, 1));
  ChangePartition(ts_, pa, 0, 0);  // now in the middle
  EXPECT_THAT(Members(pa, 0), ElementsAre(0, 2, 1));
  EXPECT_THAT(Sums(pa, 0), ElementsAre(20, 18));
  EXPECT_EQ(pa.CC[0].Freq, 6);
  EXPECT_THAT(Sizes(pa), ElementsAre(3, 0));
  EXPECT_EQ(CheckInvariants(ts_, pa), "");
  FreePartitioning(pa);
}

TEST_F(ThreeVectors, TargetNoneLeavesVectorOutsideEveryPartition) {
  PARTITIONING pa;
  CreateNewPartitioning(pa, ts_, 2);
  ChangePartition(ts_, pa, -1, 1);  // the middle of the list
  EXPECT_EQ(pa.Map[1], -1);
  EXPECT_EQ(pa.Next[1], -1);
  EXPECT_THAT(Members(pa, 0), ElementsAre(0, 2));
  EXPECT_THAT(Sums(pa, 0), ElementsAre(17, 22));
  EXPECT_EQ(pa.CC[0].Freq, 5);
  EXPECT_EQ(CheckInvariants(ts_, pa), "");

  ChangePartition(ts_, pa, -1, 1);  // already in none: nothing to take out
  EXPECT_EQ(CheckInvariants(ts_, pa), "");
  ChangePartition(ts_, pa, 1, 1);  // from none into partition 1
  EXPECT_THAT(Members(pa, 1), ElementsAre(1));
  EXPECT_THAT(Sums(pa, 1), ElementsAre(3, -4));
  EXPECT_EQ(CheckInvariants(ts_, pa), "");
  FreePartitioning(pa);
}

TEST_F(ThreeVectors, ListHoldsReverseArrivalOrderAndEmptiedPartitionIsZero) {
  PARTITIONING pa;
  CreateNewPartitioning(pa, ts_, 2);
  for (const int v : {0, 2, 1}) ChangePartition(ts_, pa, 1, v);
  EXPECT_THAT(Members(pa, 1), ElementsAre(1, 2, 0));
  EXPECT_THAT(Nexts(pa), ElementsAre(-1, 2, 0));
  EXPECT_THAT(Sums(pa, 1), ElementsAre(20, 18));
  EXPECT_EQ(pa.CC[1].Freq, 6);
  ExpectEmptySlot(pa, 0);
  EXPECT_EQ(CheckInvariants(ts_, pa), "");
  FreePartitioning(pa);
}

TEST(CreateNewPartitioning, TrainingSetWithoutVectorsGivesEmptyPartitions) {
  for (const int n : {3, 0}) {
    SCOPED_TRACE(n);
    const std::int64_t before = Outstanding();
    CODEBOOK ts = ZeroVectors(0, 4);
    PARTITIONING pa;
    const CallCounter calls;
    CreateNewPartitioning(pa, ts, n);
    EXPECT_EQ(calls.Allocations(), static_cast<std::uint32_t>(5 + n));
    EXPECT_EQ(pa.TSsize, 0);
    EXPECT_EQ(pa.Dimension, 4);
    EXPECT_EQ(pa.PartitionCount, n);
    for (int p = 0; p < n; ++p) ExpectEmptySlot(pa, p);
    EXPECT_EQ(CheckInvariants(ts, pa), "");
    FreePartitioning(pa);
    FreeCodebook(ts);
    EXPECT_EQ(Outstanding(), before);
  }
}

// Large sets are created on threads, in parts that sum into the free slots
// for a while: the record, its 64-bit sums
// (which wrap here) and its 32-bit frequency total are those of one pass for
// every thread count.
TEST(CreateNewPartitioning, ThreadCountsGiveTheSameRecord) {
  constexpr int kCount = 200000;  // three parts at most
  std::vector<Entry> entries;
  for (int v = 0; v < kCount; ++v)
    entries.push_back(Entry{{v % 2 == 0 ? INT_MAX : -v, INT_MIN + v}});
  CODEBOOK ts = MakeTrainingSet(2, 1, entries);
  // Set after the set is built, so that no total of the fixture overflows.
  for (int v = 0; v < kCount; v += 3) ts.Book[v].Freq = INT_MAX - v;
  std::uint64_t sum0 = 0;
  std::uint64_t sum1 = 0;
  std::uint32_t freq = 0;
  for (int v = 0; v < kCount; ++v) {
    const std::int64_t f = ts.Book[v].Freq;
    sum0 += static_cast<std::uint64_t>(f * ts.Book[v].Vector[0]);
    sum1 += static_cast<std::uint64_t>(f * ts.Book[v].Vector[1]);
    freq += static_cast<std::uint32_t>(f);
  }
  std::vector<int> nexts(kCount);
  for (int v = 0; v < kCount; ++v) nexts[static_cast<std::size_t>(v)] = v + 1 < kCount ? v + 1 : -1;
  for (const int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    SetThreadLimit(threads);
    PARTITIONING pa;
    CreateNewPartitioning(pa, ts, 4);
    SetThreadLimit(0);
    EXPECT_THAT(Sums(pa, 0),
                ElementsAre(static_cast<std::int64_t>(sum0), static_cast<std::int64_t>(sum1)));
    EXPECT_EQ(pa.CC[0].Freq, static_cast<int>(freq));
    EXPECT_THAT(Sizes(pa), ElementsAre(kCount, 0, 0, 0));
    EXPECT_THAT(Firsts(pa), ElementsAre(0, -1, -1, -1));
    EXPECT_THAT(MapOf(pa), Each(0));
    EXPECT_EQ(Nexts(pa), nexts);
    for (int p = 1; p < 4; ++p) ExpectEmptySlot(pa, p);  // the parts' totals are gone
    FreePartitioning(pa);
  }
  FreeCodebook(ts);
}

// ---------------------------------------------------------------------------
// Exact 64-bit totals
// ---------------------------------------------------------------------------

TEST(RunningTotals, ProductsBeyond32BitsAreExactAndRemovalReturnsToZero) {
  const std::int64_t before = Outstanding();
  // 100000 x 70000 and 65537 x 65539 do not fit in 32 bits; the negative
  // element adds a negative term.
  CODEBOOK ts = MakeTrainingSet(2, 1, {{{100000, -100000}, 70000}, {{65537, 1}, 65539}});
  PARTITIONING pa;
  CreateNewPartitioning(pa, ts, 2);
  EXPECT_THAT(Sums(pa, 0), ElementsAre(11295229443, -6999934461));
  EXPECT_EQ(pa.CC[0].Freq, 135539);

  ChangePartition(ts, pa, 1, 0);
  EXPECT_THAT(Sums(pa, 1), ElementsAre(7000000000, -7000000000));
  EXPECT_THAT(Sums(pa, 0), ElementsAre(4295229443, 65539));
  ChangePartition(ts, pa, 1, 1);
  ExpectEmptySlot(pa, 0);
  EXPECT_THAT(Sums(pa, 1), ElementsAre(11295229443, -6999934461));
  EXPECT_EQ(CheckInvariants(ts, pa), "");
  FreePartitioning(pa);
  FreeCodebook(ts);
  EXPECT_EQ(Outstanding(), before);
}

TEST(RunningTotals, WrappedSumsAreUndoneExactlyByRemoval) {
  const std::int64_t before = Outstanding();
  // Three vectors (INT_MAX, INT_MIN) with Freq INT_MAX: each term is about
  // +-2^62, so three of them leave the 64-bit range and the 32-bit Freq total
  // leaves the int range.  The frequencies are set after the set is built,
  // so that no total of the fixture overflows.
  CODEBOOK ts = MakeTrainingSet(2, 1, std::vector<Entry>(3, Entry{{INT_MAX, INT_MIN}}));
  for (int v = 0; v < 3; ++v) ts.Book[v].Freq = INT_MAX;
  const std::int64_t high = 4611686014132420609;         // INT_MAX x INT_MAX
  const std::int64_t low = -4611686016279904256;         // INT_MIN x INT_MAX
  const std::int64_t highThrice = -4611686031312289789;  // 3 x high modulo 2^64
  const std::int64_t lowThrice = 4611686024869838848;    // 3 x low modulo 2^64

  PARTITIONING pa;
  CreateNewPartitioning(pa, ts, 2);
  EXPECT_THAT(Sums(pa, 0), ElementsAre(highThrice, lowThrice));
  EXPECT_EQ(pa.CC[0].Freq, 2147483645);  // 3 x INT_MAX modulo 2^32
  EXPECT_EQ(pa.PartitionSize[0], 3);

  ChangePartition(ts, pa, 1, 0);
  EXPECT_THAT(Sums(pa, 0), ElementsAre(2 * high, 2 * low));
  EXPECT_EQ(pa.CC[0].Freq, -2);  // 2 x INT_MAX modulo 2^32
  EXPECT_THAT(Sums(pa, 1), ElementsAre(high, low));
  EXPECT_EQ(pa.CC[1].Freq, INT_MAX);

  ChangePartition(ts, pa, 1, 1);
  ChangePartition(ts, pa, 1, 2);
  ExpectEmptySlot(pa, 0);
  EXPECT_THAT(Sums(pa, 1), ElementsAre(highThrice, lowThrice));

  ChangePartition(ts, pa, -1, 2);
  ChangePartition(ts, pa, -1, 0);
  EXPECT_THAT(Sums(pa, 1), ElementsAre(high, low));
  EXPECT_EQ(pa.CC[1].Freq, INT_MAX);
  EXPECT_EQ(CheckInvariants(ts, pa), "");
  ChangePartition(ts, pa, -1, 1);
  ExpectEmptySlot(pa, 1);
  EXPECT_EQ(CheckInvariants(ts, pa), "");
  FreePartitioning(pa);
  FreeCodebook(ts);
  EXPECT_EQ(Outstanding(), before);
}

// ---------------------------------------------------------------------------
// Joining and growing, on eight vectors in four partitions of two:
// partition p holds vectors 2p and 2p+1, in that order.
// ---------------------------------------------------------------------------

class FourPairs : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = Outstanding();
    std::vector<Entry> entries;
    for (int v = 0; v < 8; ++v) entries.push_back(Entry{{10 * v + 1, -v}, v + 1});
    ts_ = MakeTrainingSet(1, 2, entries);
    CreateNewPartitioning(pa_, ts_, 4);
    for (int v = 7; v >= 2; --v) ChangePartition(ts_, pa_, v / 2, v);
  }
  void TearDown() override {
    FreePartitioning(pa_);
    FreeCodebook(ts_);
    EXPECT_EQ(Outstanding(), before_) << "every block released";
  }

  CODEBOOK ts_;
  PARTITIONING pa_;
  std::int64_t before_ = 0;
};

struct JoinCase {
  const char* label;
  int a;
  int b;
  std::vector<int> members[3];  // of partitions 0, 1 and 2 afterwards
  std::vector<int> map;
};

class JoinPartitionsCases : public FourPairs, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinPartitionsCases, MergedListsAndLastPartitionMovedIntoGap) {
  const JoinCase& c = GetParam();
  ASSERT_THAT(Members(pa_, 3), ElementsAre(6, 7));
  const CallCounter calls;
  JoinPartitions(ts_, pa_, c.a, c.b);
  EXPECT_EQ(calls.Allocations(), 0u);
  EXPECT_EQ(calls.Releases(), 0u);
  EXPECT_EQ(pa_.PartitionCount, 3);
  EXPECT_EQ(pa_.AllocatedPartitions, 4);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(Members(pa_, p), c.members[p]) << "partition " << p;
  EXPECT_EQ(MapOf(pa_), c.map);
  ExpectEmptySlot(pa_, 3);
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPartitionsCases,
    ::testing::Values(
        // Both below the last: the merged partition stays at a, the last one
        // fills b with its members in reverse order.
        JoinCase{"BothBelowLast", 0, 1, {{0, 1, 2, 3}, {7, 6}, {4, 5}}, {0, 0, 0, 0, 2, 2, 1, 1}},
        JoinCase{"BothBelowLastIntoHigherIndex",
                 2,
                 0,
                 {{7, 6}, {2, 3}, {4, 5, 0, 1}},
                 {2, 2, 1, 1, 2, 2, 0, 0}},
        // b is the last: nothing is left to move into the gap.
        JoinCase{"SecondIsLast", 1, 3, {{0, 1}, {2, 3, 6, 7}, {4, 5}}, {0, 0, 1, 1, 2, 2, 1, 1}},
        // a is the last: the merged list moves to b, reversed.
        JoinCase{"FirstIsLast", 3, 1, {{0, 1}, {3, 2, 7, 6}, {4, 5}}, {0, 0, 1, 1, 2, 2, 1, 1}}),
    [](const ::testing::TestParamInfo<JoinCase>& c) { return std::string(c.param.label); });

TEST_F(FourPairs, JoinIntoEmptyPartitionTakesOverTheList) {
  ChangePartition(ts_, pa_, 0, 3);
  ChangePartition(ts_, pa_, 0, 2);  // partition 1 is now empty
  JoinPartitions(ts_, pa_, 1, 0);
  EXPECT_THAT(Members(pa_, 1), ElementsAre(2, 3, 0, 1));
  EXPECT_THAT(Members(pa_, 0), ElementsAre(7, 6));
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
  JoinPartitions(ts_, pa_, 0, 2);  // b is the last, a is not empty
  EXPECT_EQ(pa_.PartitionCount, 2);
  EXPECT_THAT(Members(pa_, 0), ElementsAre(7, 6, 4, 5));
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
}

TEST_F(FourPairs, IncreaseNotAboveAllocatedChangesNothing) {
  JoinPartitions(ts_, pa_, 0, 1);  // three partitions in use, four slots
  const int* first = pa_.First;
  const CENTROIDSUM* cc = pa_.CC;
  for (const int n : {4, 3, 1}) {
    SCOPED_TRACE(n);
    const CallCounter calls;
    IncreaseNumberOfPartitions(pa_, n);
    EXPECT_EQ(calls.Allocations(), 0u);
    EXPECT_EQ(calls.Releases(), 0u);
    EXPECT_EQ(pa_.PartitionCount, 3) << "not raised to n";
    EXPECT_EQ(pa_.AllocatedPartitions, 4);
    EXPECT_EQ(pa_.First, first);
    EXPECT_EQ(pa_.CC, cc);
  }
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
}

TEST_F(FourPairs, IncreaseGrowsToExactlyNWithEmptyNewPartitions) {
  JoinPartitions(ts_, pa_, 3, 2);  // three partitions in use, four slots
  const std::vector<int> map = MapOf(pa_);
  const std::vector<int> next = Nexts(pa_);
  std::vector<std::vector<int>> members;
  std::vector<const std::int64_t*> sums;
  for (int p = 0; p < 3; ++p) {
    members.push_back(Members(pa_, p));
    sums.push_back(pa_.CC[p].Sum);
  }

  const CallCounter calls;
  IncreaseNumberOfPartitions(pa_, 6);
  // New First, PartitionSize and CC tables, and a Sum for each of the slots
  // 3 to 5; the old tables and the Sum of the unused old slot 3 go.
  EXPECT_EQ(calls.Allocations(), 6u);
  EXPECT_EQ(calls.Releases(), 4u);
  EXPECT_EQ(pa_.PartitionCount, 6);
  EXPECT_EQ(pa_.AllocatedPartitions, 6);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(Members(pa_, p), members[p]) << "partition " << p;
    EXPECT_EQ(pa_.CC[p].Sum, sums[p]) << "Sum of partition " << p << " taken over";
  }
  for (int p = 3; p < 6; ++p) ExpectEmptySlot(pa_, p);
  EXPECT_EQ(MapOf(pa_), map);
  EXPECT_EQ(Nexts(pa_), next);
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
}

TEST_F(FourPairs, JoinAndGrowStayBalanced) {
  // The fixture's TearDown frees the record and checks the balance.
  JoinPartitions(ts_, pa_, 0, 3);
  JoinPartitions(ts_, pa_, 1, 0);
  IncreaseNumberOfPartitions(pa_, 7);
  JoinPartitions(ts_, pa_, 6, 0);
  ChangePartition(ts_, pa_, 5, 0);
  EXPECT_EQ(pa_.PartitionCount, 6);
  EXPECT_EQ(pa_.AllocatedPartitions, 7);
  EXPECT_EQ(CheckInvariants(ts_, pa_), "");
}

// ---------------------------------------------------------------------------
// One vector per partition
// ---------------------------------------------------------------------------

TEST_F(ThreeVectors, PutAllInOwnPartitionSetsTotalsOfOneVectorEach) {
  struct Case {
    int slots;                  // partitions the record is created with
    std::uint32_t allocations;  // made by the growth
  };
  for (const Case c : {Case{1, 5}, Case{5, 0}, Case{3, 0}}) {
    SCOPED_TRACE(c.slots);
    PARTITIONING pa;
    CreateNewPartitioning(pa, ts_, c.slots);
    ChangePartition(ts_, pa, -1, 1);  // a former assignment to discard
    const CallCounter calls;
    PutAllInOwnPartition(ts_, pa);
    EXPECT_EQ(calls.Allocations(), c.allocations);
    EXPECT_EQ(pa.PartitionCount, 3);
    EXPECT_EQ(pa.AllocatedPartitions, c.slots < 3 ? 3 : c.slots);
    EXPECT_THAT(MapOf(pa), ElementsAre(0, 1, 2));
    EXPECT_THAT(Firsts(pa), ElementsAre(0, 1, 2));
    EXPECT_THAT(Nexts(pa), ElementsAre(-1, -1, -1));
    EXPECT_THAT(Sizes(pa), ElementsAre(1, 1, 1));
    EXPECT_THAT(Sums(pa, 0), ElementsAre(2, 4));
    EXPECT_THAT(Sums(pa, 1), ElementsAre(3, -4));
    EXPECT_THAT(Sums(pa, 2), ElementsAre(15, 18));
    EXPECT_EQ(pa.CC[0].Freq, 2);
    EXPECT_EQ(pa.CC[1].Freq, 1);
    EXPECT_EQ(pa.CC[2].Freq, 3);
    EXPECT_EQ(CheckInvariants(ts_, pa), "");
    FreePartitioning(pa);
  }
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

TEST_F(ThreeVectors, CopyPartitioningCopiesIntoDestinationsOwnArrays) {
  PARTITIONING source;
  CreateNewPartitioning(source, ts_, 3);
  ChangePartition(ts_, source, 2, 0);
  ChangePartition(ts_, source, 1, 2);
  ChangePartition(ts_, source, 2, 1);

  // Two destinations with five slots: one with something in the slots
  // beyond the source's partitions, one with only two partitions in use.
  for (const bool joined : {false, true}) {
    SCOPED_TRACE(joined ? "two partitions in use" : "five partitions in use");
    PARTITIONING destination;
    CreateNewPartitioning(destination, ts_, 5);
    SetText(destination.Versionstr, "VQ PARTITIONING 1.0");
    SetText(destination.Description, "an older assignment");
    ChangePartition(ts_, destination, 4, 1);
    ChangePartition(ts_, destination, 3, 0);
    if (joined) {
      for (const int b : {4, 3, 2}) JoinPartitions(ts_, destination, 1, b);
      ASSERT_EQ(destination.PartitionCount, 2);
    }
    const int* map = destination.Map;
    const int* first = destination.First;
    const CENTROIDSUM* cc = destination.CC;
    const std::int64_t* sum4 = destination.CC[4].Sum;

    const CallCounter calls;
    CopyPartitioning(source, destination);
    EXPECT_EQ(calls.Allocations(), 0u);
    EXPECT_EQ(calls.Releases(), 0u);
    EXPECT_STREQ(destination.Versionstr, "VQ PARTITIONING 2.0");
    EXPECT_STREQ(destination.Description, "blocks of a test image");
    EXPECT_EQ(destination.PartitionCount, 3);
    EXPECT_EQ(destination.AllocatedPartitions, 5);
    EXPECT_THAT(MapOf(destination), ElementsAre(2, 2, 1));
    EXPECT_EQ(Nexts(destination), Nexts(source));
    EXPECT_THAT(Firsts(destination), ElementsAre(-1, 2, 1));
    EXPECT_THAT(Members(destination, 2), ElementsAre(1, 0));
    EXPECT_EQ(Sizes(destination), Sizes(source));
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(Sums(destination, p), Sums(source, p)) << "partition " << p;
      EXPECT_EQ(destination.CC[p].Freq, source.CC[p].Freq) << "partition " << p;
    }
    EXPECT_THAT(Sums(destination, 2), ElementsAre(5, 0));
    ExpectEmptySlot(destination, 3);
    ExpectEmptySlot(destination, 4);
    EXPECT_EQ(destination.Map, map);
    EXPECT_EQ(destination.First, first);
    EXPECT_EQ(destination.CC, cc);
    EXPECT_EQ(destination.CC[4].Sum, sum4);
    EXPECT_EQ(CheckInvariants(ts_, destination), "");
    FreePartitioning(destination);
  }
  FreePartitioning(source);
}

struct CopyErrorCase {
  const char* label;
  int sourceVectors, sourceDimension, sourcePartitions;
  int destinationVectors, destinationDimension, destinationSlots;
  const char* message;
};

class CopyPartitioningErrors : public ::testing::TestWithParam<CopyErrorCase> {};

TEST_P(CopyPartitioningErrors, EndRunWithMessage) {
  const CopyErrorCase c = GetParam();
  const ChildResult result = RunInChild([&c] {
    const CODEBOOK sourceSet = ZeroVectors(c.sourceVectors, c.sourceDimension);
    const CODEBOOK destinationSet = ZeroVectors(c.destinationVectors, c.destinationDimension);
    PARTITIONING source;
    PARTITIONING destination;
    CreateNewPartitioning(source, sourceSet, c.sourcePartitions);
    CreateNewPartitioning(destination, destinationSet, c.destinationSlots);
    CopyPartitioning(source, destination);
  });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, c.message);
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyPartitioningErrors,
    ::testing::Values(CopyErrorCase{"DestinationTooSmall", 3, 2, 5, 3, 2, 3,
                                    "ERROR: Destination partitioning is too small (5 -> 3).\n"},
                      // The slot count is tested before the training set.
                      CopyErrorCase{"TooSmallTestedFirst", 3, 2, 5, 4, 1, 4,
                                    "ERROR: Destination partitioning is too small (5 -> 4).\n"},
                      CopyErrorCase{"OtherTrainingSetSize", 3, 2, 2, 4, 2, 2,
                                    "ERROR: Partitionings are not for same training set.\n"},
                      CopyErrorCase{"OtherDimension", 3, 2, 2, 3, 3, 4,
                                    "ERROR: Partitionings are not for same training set.\n"}),
    [](const ::testing::TestParamInfo<CopyErrorCase>& c) { return std::string(c.param.label); });

}  // namespace
}  // namespace talivo
