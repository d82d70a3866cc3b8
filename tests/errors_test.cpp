// The error measures (solution, partitioning, fast codebook error), the
// error as shown to the user, and the recognition of a record's kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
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
using ::testing::ElementsAre;
using testing::Entry;
using testing::MakeCodebook;
using testing::MakePartitioning;
using testing::MakeTrainingSet;
using testing::MapOf;
using testing::Outstanding;
using testing::RunInChild;
using testing::SetText;

// The extreme int values put a squared difference right at the edge of 64 bits: kIntMax against 0
// gives (2^31 - 1)^2, just below 2^62, so two such terms still fit, while kIntMax against kIntMin
// gives about 2^64, which does not.
constexpr int kIntMax = INT_MAX;
constexpr int kIntMin = INT_MIN;
// Converted once to long double, so that the expected quotients such as kMaxDist / 2 are divided
// in floating point and not as integers.
const long double kMaxDist = static_cast<long double>(MAXDIST);
const long double kInfinity = std::numeric_limits<long double>::infinity();

// Evaluated at compile time only: declval stands for a record without building one. The exact type
// matters because the tests below compare with long double values, and a result narrowed to double
// would lose low digits of the sums near 2^63.
static_assert(std::is_same_v<decltype(AverageErrorForSolutionMSE(
                                 std::declval<const CODEBOOK&>(), std::declval<const CODEBOOK&>(),
                                 std::declval<const PARTITIONING&>())),
                             long double>);
// This measure alone among the three returns double, which is why its expected third is cast to
// double in the table of its test.
static_assert(
    std::is_same_v<decltype(AverageErrorForPartitioningMSE(std::declval<const CODEBOOK&>(),
                                                           std::declval<const PARTITIONING&>())),
                   double>);
static_assert(
    std::is_same_v<decltype(AverageErrorCBFast(std::declval<const CODEBOOK&>(),
                                               std::declval<const CODEBOOK&>(), nullptr, 0)),
                   long double>);
static_assert(
    std::is_same_v<decltype(PrintableError(0.0, std::declval<const CODEBOOK&>())), double>);

// A 16-element vector at squared distance 36 + 4 = 40 from the zero vector.
std::vector<int> AtDistance40() {
  // The length must match the 4 x 4 blocks of the cases that use this vector.
  std::vector<int> vector(16, 0);
  // The sign of an element does not matter to the distance; one positive and one negative element
  // show that.
  vector[3] = 6;
  vector[11] = -2;
  return vector;
}

// ---------------------------------------------------------------------------
// Error of a solution
// ---------------------------------------------------------------------------

TEST(SolutionError, OfOptimalPartitioningEqualsFastCodebookError) {
  // Taken before any record exists, so that the last check of the test covers the records as well
  // as the measures.
  const std::int64_t before = Outstanding();
  CODEBOOK trainingSet = MakeTrainingSet(2, 1, {{{1, 1}}, {{9, 9}}, {{5, 5}}});
  CODEBOOK codebook = MakeCodebook(2, 1, {{{0, 0}}, {{10, 10}}});
  // The map starts with every vector in partition 0, which would give (2 + 162 + 50) / 6. The
  // expected 9 is reached only after the next call has moved (9, 9) to the second code vector.
  PARTITIONING partitioning = MakePartitioning(trainingSet, 2, {0, 0, 0});
  GenerateOptimalPartitioning(trainingSet, codebook, partitioning);
  // A second partitioning that is far from optimal: with vectors in no
  // partition and in a partition without code vector it only seeds searches.
  PARTITIONING poor = MakePartitioning(trainingSet, 3, {1, 2, -1});
  // A second count with all records alive; comparing with it after the measures shows that they
  // leave nothing outstanding.
  const std::int64_t made = Outstanding();

  // The squared distances are 2, 2 and 50, and the divisor is 2 elements x 3 vectors: 54 / 6 = 9.
  // Vector (5, 5) is equally far from both code vectors, so the result does not depend on how the
  // tie is broken.
  EXPECT_EQ(AverageErrorForSolutionMSE(trainingSet, codebook, partitioning), 9.0L);
  EXPECT_EQ(AverageErrorForSolution(trainingSet, codebook, partitioning, 0), 9.0L);
  // The fast measure searches for the nearest code vector itself, so it must give the same value
  // without a partitioning, with the optimal one and with the poor one.
  EXPECT_EQ(AverageErrorCBFast(trainingSet, codebook, nullptr, 0), 9.0L);
  EXPECT_EQ(AverageErrorCBFast(trainingSet, codebook, &partitioning, 0), 9.0L);
  EXPECT_EQ(AverageErrorCBFast(trainingSet, codebook, &poor, 0), 9.0L);
  EXPECT_THAT(MapOf(poor), ElementsAre(1, 2, -1)) << "the seeding partitioning is not changed";
  EXPECT_EQ(CheckInvariants(trainingSet, poor), "");
  EXPECT_EQ(Outstanding(), made) << "these measures allocate nothing";

  FreePartitioning(poor);
  FreePartitioning(partitioning);
  FreeCodebook(codebook);
  FreeCodebook(trainingSet);
  EXPECT_EQ(Outstanding(), before);
}

// One call of AverageErrorForSolutionMSE and its exact result. Every vector must have blockSizeX x
// blockSizeY elements. An Entry without a second value counts with Freq 1.
struct SolutionCase {
  const char* label;
  int blockSizeX;
  int blockSizeY;
  std::vector<Entry> trainingVectors;
  std::vector<Entry> codeVectors;
  // A map value of -1 puts the training vector in no partition.
  std::vector<int> map;  // over as many partitions as code vectors
  long double error;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct, so it must stay in the namespace of the type.
void PrintTo(const SolutionCase& c, std::ostream* os) { *os << c.label; }

class SolutionErrorCases : public ::testing::TestWithParam<SolutionCase> {};

TEST_P(SolutionErrorCases, WeighsDistanceToCodeVectorOfOwnPartition) {
  const SolutionCase& c = GetParam();
  CODEBOOK trainingSet = MakeTrainingSet(c.blockSizeX, c.blockSizeY, c.trainingVectors);
  CODEBOOK codebook = MakeCodebook(c.blockSizeX, c.blockSizeY, c.codeVectors);
  // The partition count comes from the code vectors, so partition i is measured against code
  // vector i.
  PARTITIONING partitioning =
      MakePartitioning(trainingSet, static_cast<int>(c.codeVectors.size()), c.map);
  // Compared exactly, without tolerance: the expected values are integer sums divided once in long
  // double.
  EXPECT_EQ(AverageErrorForSolutionMSE(trainingSet, codebook, partitioning), c.error);
  FreePartitioning(partitioning);
  FreeCodebook(codebook);
  FreeCodebook(trainingSet);
}

// The expected values are weighted distance sums over dimension x TotalFreq. FrequenciesWeigh:
// distances 1 and 9 with Freq 3 and 1 give 12 / 4 = 3. ZeroDivisor must yield 0, not a division by
// zero. SumSaturates: (2^31 + 1)^2 + (2^31)^2 passes 2^63, so the sum stops at MAXDIST and is then
// halved by the two vectors. TermSaturates reaches the same limit within a single product, 2 x
// (2^31 + 1)^2. The labels become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SolutionErrorCases,
    ::testing::Values(
        // No search: every vector against its own code vector, nearest or not.
        SolutionCase{"OwnCodeVectorNotNearest",
                     2,
                     1,
                     {{{1, 1}}, {{9, 9}}, {{5, 5}}},
                     {{{0, 0}}, {{10, 10}}},
                     {0, 0, 0},
                     (2 + 162 + 50) / 6.0L},
        SolutionCase{"CodeVectorFreqNotConsulted",
                     2,
                     1,
                     {{{1, 1}}, {{9, 9}}, {{5, 5}}},
                     {{{0, 0}, 0}, {{10, 10}, -1}},
                     {0, 1, 1},
                     9.0L},
        SolutionCase{
            "FrequenciesWeigh", 1, 1, {{{0}, 3}, {{4}, 1}}, {{{1}}}, {0, 0}, (3 + 9) / 4.0L},
        // Adds nothing, while its Freq stays in the divisor.
        SolutionCase{"VectorInNoPartition", 1, 1, {{{0}}, {{10}}}, {{{1}}}, {0, -1}, 0.5L},
        SolutionCase{"ZeroDivisor", 1, 1, {{{3}, 0}, {{5}, 0}}, {{{0}}}, {0, 0}, 0.0L},
        SolutionCase{"DivisorBeyond32Bits",
                     4,
                     4,
                     {{AtDistance40(), 200000000}},
                     {{std::vector<int>(16, 0)}},
                     {0},
                     2.5L},
        // (2^31 - 1)^2 + (2^31 - 2)^2, just below 2^63.
        SolutionCase{"SumJustBelowRange",
                     1,
                     1,
                     {{{kIntMax}}, {{kIntMax - 1}}},
                     {{{0}}},
                     {0, 0},
                     9223372023969873925.0L / 2},
        SolutionCase{
            "SumSaturates", 1, 1, {{{kIntMax}}, {{kIntMax - 1}}}, {{{-2}}}, {0, 0}, kMaxDist / 2},
        SolutionCase{"TermSaturates", 1, 1, {{{kIntMax}, 2}}, {{{-2}}}, {0}, kMaxDist / 2},
        // The term saturates at the low end; TotalFreq -3 makes the divisor -3.
        SolutionCase{"NegativeTermSaturatesLow",
                     1,
                     1,
                     {{{kIntMax}, -3}},
                     {{{-2}}},
                     {0},
                     static_cast<long double>(std::numeric_limits<std::int64_t>::min()) / -3.0L},
        SolutionCase{"SaturatedDistance", 1, 1, {{{kIntMax}}}, {{{kIntMin}}}, {0}, kMaxDist}),
    [](const ::testing::TestParamInfo<SolutionCase>& c) { return std::string(c.param.label); });

// ---------------------------------------------------------------------------
// Error of a partitioning
// ---------------------------------------------------------------------------

TEST(PartitioningError, MeasuresAgainstRoundedCentroidsWithBalancedTemporaryCodebook) {
  struct Case {
    const char* label;
    std::vector<Entry> trainingVectors;
    // Given separately from the map, because a partition may have no vector at all and would not
    // show there.
    int partitions;
    std::vector<int> map;
    double error;
  };
  // In the second case vectors 1 and 2 again share the rounded centroid 2 and add 1 + 0. The
  // divisor is the TotalFreq 1 + 1 + 0 + 1 = 3: the vector 100 adds no distance but still counts
  // there, hence 1/3.
  const std::vector<Case> cases = {
      // Centroid 2 (1.5 rounded up), not the mean 1.5: (1 + 0) / (1 x 2).
      {"OnePartition", {{{1}}, {{2}}}, 1, {0, 0}, 0.5},
      // Partition 1 is empty, partition 2 holds only a vector of Freq 0, and
      // vector 3 is in no partition: only the first partition adds.
      {"EmptyAndWeightlessPartitions",
       {{{1}}, {{2}}, {{7}, 0}, {{100}}},
       3,
       {0, 0, 2, -1},
       static_cast<double>(1.0L / 3.0L)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::int64_t before = Outstanding();
    CODEBOOK trainingSet = MakeTrainingSet(1, 1, c.trainingVectors);
    PARTITIONING partitioning = MakePartitioning(trainingSet, c.partitions, c.map);

    // The counters run on through the whole process, so only their differences mean anything; the
    // subtraction is unsigned and stays right even if a counter wraps.
    const std::uint32_t allocated = _nallocated;
    const std::uint32_t released = _ndeallocated;
    EXPECT_EQ(AverageErrorForPartitioningMSE(trainingSet, partitioning), c.error);
    // One temporary codebook: the entry array and one vector per partition.
    EXPECT_EQ(_nallocated - allocated, static_cast<std::uint32_t>(c.partitions + 1));
    // As many releases as allocations within the call: the temporary codebook is gone before the
    // measure returns.
    EXPECT_EQ(_ndeallocated - released, static_cast<std::uint32_t>(c.partitions + 1));
    // Code 0 selects the same measure. It is called after the counter checks, because its own
    // allocations would spoil the differences.
    EXPECT_EQ(AverageErrorForPartitioning(trainingSet, partitioning, 0), c.error);

    // Measuring must leave the caller's partitioning as it was, both in its map and in its
    // internal consistency.
    EXPECT_EQ(MapOf(partitioning), c.map);
    EXPECT_EQ(CheckInvariants(trainingSet, partitioning), "");
    FreePartitioning(partitioning);
    FreeCodebook(trainingSet);
    EXPECT_EQ(Outstanding(), before);
  }
}

// ---------------------------------------------------------------------------
// Fast codebook error
// ---------------------------------------------------------------------------

struct KindCase {
  const char* first;
  const char* second;
  long double error;
};

void PrintTo(const KindCase& c, std::ostream* os) {
  *os << '"' << c.first << "\" against \"" << c.second << '"';
}

class FastErrorWeighting : public ::testing::TestWithParam<KindCase> {};

// The first record's entries (0, 0) with Freq 1 and (10, 10) with Freq 100
// have their nearest entries of the second record at distances 1 and 9.
TEST_P(FastErrorWeighting, UsesFrequenciesOnlyForRecordsOfDifferentKinds) {
  const KindCase& c = GetParam();
  CODEBOOK first = MakeCodebook(2, 1, {{{0, 0}, 1}, {{10, 10}, 100}});
  CODEBOOK second = MakeCodebook(2, 1, {{{1, 0}}, {{10, 13}}});
  // Both records come from MakeCodebook and differ in kind only by this text, so the weighting is
  // shown to depend on Versionstr and not on how a record was built.
  SetText(first.Versionstr, c.first);
  SetText(second.Versionstr, c.second);
  EXPECT_EQ(AverageErrorCBFast(first, second, nullptr, 0), c.error);
  FreeCodebook(second);
  FreeCodebook(first);
}

// 901 / 202, about 4.46, against 10 / 4 = 2.5, far enough apart to tell the two modes. The long
// double factor in the divisor is needed: with integers alone the first quotient would be cut to
// 4.
const long double kWeighted = (1 + 9 * 100) / (2 * 101.0L);
const long double kUnweighted = (1 + 9) / (2 * 2.0L);

// Only the kind is compared, not the version: training sets 1.0 and 2.0 are of one kind. Two
// unrecognized texts also count as the same kind, while a codebook against an unrecognized text is
// weighted.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FastErrorWeighting,
    ::testing::Values(KindCase{"VQ TRAINING SET 2.0", "VQ CODEBOOK 2.0", kWeighted},
                      KindCase{"VQ PARTITIONING 2.0", "VQ CODEBOOK 2.0", kWeighted},
                      KindCase{"VQ CODEBOOK 2.0", "no version line", kWeighted},
                      KindCase{"VQ CODEBOOK 2.0", "VQ CODEBOOK 2.0", kUnweighted},
                      KindCase{"VQ TRAINING SET 1.0", "VQ TRAINING SET 2.0", kUnweighted},
                      KindCase{"unknown", "vq codebook", kUnweighted}));

TEST(FastError, TrainingSetAgainstItselfIsZero) {
  // Holds a duplicate vector with another Freq: whichever of the two the search finds, the
  // distance is 0.
  CODEBOOK trainingSet = MakeTrainingSet(2, 1, {{{1, 2}, 3}, {{1, 2}, 1}, {{5, -5}, 2}});
  EXPECT_EQ(AverageErrorCBFast(trainingSet, trainingSet, nullptr, 0), 0.0L);
  FreeCodebook(trainingSet);
}

TEST(FastError, EdgesOfRangeAndDivisor) {
  struct Case {
    const char* label;
    int blockSizeX;
    int blockSizeY;
    std::vector<Entry> trainingVectors;
    // Decides the mode: a training set against the codebook is weighted by Freq, a codebook
    // against a codebook is not.
    const char* trainingKind;  // the second record is always a codebook
    std::vector<Entry> codeVectors;
    long double error;
  };
  const char* const kTrainingSet = "VQ TRAINING SET 2.0";
  const char* const kCodebook = "VQ CODEBOOK 2.0";
  // Code vectors with Freq 0 or below are not eligible for the search, unlike in the error of a
  // solution. With none eligible the result is infinity, unless the divisor is 0, which takes
  // precedence and gives 0. DivisorBeyond32Bits: 40 x 200000000 over 16 x 200000000 is 2.5, where
  // the divisor 3.2 x 10^9 exceeds a signed 32-bit int. In SaturatedDistancesSumSaturates each
  // distance is already at the limit, and adding the two must stay there instead of wrapping.
  const std::vector<Case> cases = {
      {"NoEligibleWeighted", 1, 1, {{{1}}, {{2}}}, kTrainingSet, {{{1}, 0}, {{2}, -1}}, kInfinity},
      {"NoEligibleUnweighted", 1, 1, {{{1}}, {{2}}}, kCodebook, {{{1}, 0}, {{2}, -1}}, kInfinity},
      {"NoEligibleZeroDivisor", 1, 1, {{{1}, 0}}, kTrainingSet, {{{1}, 0}}, 0.0L},
      {"NoTrainingVectors", 1, 1, {}, kCodebook, {{{1}}}, 0.0L},
      {"DivisorBeyond32Bits",
       4,
       4,
       {{AtDistance40(), 200000000}},
       kTrainingSet,
       {{std::vector<int>(16, 0)}},
       2.5L},
      {"SumJustBelowRange",
       1,
       1,
       {{{kIntMax}}, {{kIntMax - 1}}},
       kCodebook,
       {{{0}}},
       9223372023969873925.0L / 2},
      {"SaturatedDistancesSumSaturates",
       1,
       1,
       {{{kIntMax}}, {{kIntMax}}},
       kCodebook,
       {{{kIntMin}}},
       kMaxDist / 2},
      {"WeightedTermSaturates", 1, 1, {{{kIntMax}, 2}}, kTrainingSet, {{{-2}}}, kMaxDist / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CODEBOOK trainingSet = MakeTrainingSet(c.blockSizeX, c.blockSizeY, c.trainingVectors);
    // Must come before the measurement, since the text sets the mode of the case.
    SetText(trainingSet.Versionstr, c.trainingKind);
    CODEBOOK codebook = MakeCodebook(c.blockSizeX, c.blockSizeY, c.codeVectors);
    EXPECT_EQ(AverageErrorCBFast(trainingSet, codebook, nullptr, 0), c.error);
    FreeCodebook(codebook);
    FreeCodebook(trainingSet);
  }
}

// ---------------------------------------------------------------------------
// Error function codes
// ---------------------------------------------------------------------------

TEST(ErrorFunctionCode, OtherThanZeroEndsProcessBeforeAnythingIsComputed) {
  // Records whose entries and map do not exist: any read would crash
  // instead of reporting.
  static CODEBOOK unreadable{};
  // The sizes and TotalFreq are not zero, so that a computation would really go on to the null
  // entries instead of ending early on an empty record or a zero divisor. The records are static
  // so that the lambdas below can use them without a capture.
  unreadable.BlockSizeX = 1;
  unreadable.BlockSizeY = 1;
  unreadable.CodebookSize = 3;
  unreadable.TotalFreq = 3;
  static PARTITIONING unreadablePartitioning{};
  unreadablePartitioning.PartitionCount = 2;
  unreadablePartitioning.TSsize = 3;
  unreadablePartitioning.Dimension = 1;

  struct Case {
    const char* label;
    std::function<void()> call;
  };
  // Codes on both sides of 0 are tried, and the fast measure also with a partitioning, so that the
  // check is seen to come before the seeding too.
  const std::vector<Case> cases = {
      {"AverageErrorForSolution 1",
       [] { AverageErrorForSolution(unreadable, unreadable, unreadablePartitioning, 1); }},
      {"AverageErrorForSolution -1",
       [] { AverageErrorForSolution(unreadable, unreadable, unreadablePartitioning, -1); }},
      {"AverageErrorForPartitioning 1",
       [] { AverageErrorForPartitioning(unreadable, unreadablePartitioning, 1); }},
      {"AverageErrorForPartitioning -1",
       [] { AverageErrorForPartitioning(unreadable, unreadablePartitioning, -1); }},
      {"AverageErrorCBFast 1", [] { AverageErrorCBFast(unreadable, unreadable, nullptr, 1); }},
      {"AverageErrorCBFast 2 with partitioning",
       [] { AverageErrorCBFast(unreadable, unreadable, &unreadablePartitioning, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The call ends its process, so it runs in a child; otherwise it would take the test program
    // with it.
    const ChildResult result = RunInChild(c.call);
    // A child ended by a signal, as by reading a null entry, fails here, and its status is not
    // looked at.
    ASSERT_TRUE(result.exited);
    // Only the low 8 bits of an exit code reach the parent, so -1 arrives as 255.
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "ERROR: Unknown error function.\n");
    EXPECT_EQ(result.err, "");
  }
}

// ---------------------------------------------------------------------------
// Error as shown to the user
// ---------------------------------------------------------------------------

TEST(PrintableError, IsPerVectorOnlyWhenAttribute2IsOne) {
  struct Case {
    int attribute2;
    int blockSizeX;
    int blockSizeY;
    double error;
    double printable;
  };
  // Only Attribute2 = 1 multiplies by the dimension: 0.5 x 4 x 4 = 8 and 0.25 x 3 x 1 = 0.75. The
  // values 2 and -1 show that the test is for exactly 1, not for nonzero. All numbers are exact in
  // binary, so plain equality holds.
  for (const Case c :
       {Case{1, 4, 4, 0.5, 8.0}, Case{0, 4, 4, 0.5, 0.5}, Case{2, 4, 4, 0.5, 0.5},
        Case{-1, 4, 4, 0.5, 0.5}, Case{1, 3, 1, 0.25, 0.75}, Case{1, 4, 4, 0.0, 0.0}}) {
    // Zeroed and without entries: only these three fields are needed for the result.
    CODEBOOK codebook{};
    codebook.Attribute2 = c.attribute2;
    codebook.BlockSizeX = c.blockSizeX;
    codebook.BlockSizeY = c.blockSizeY;
    EXPECT_EQ(PrintableError(c.error, codebook), c.printable)
        << "Attribute2 " << c.attribute2 << ", " << c.blockSizeX << " x " << c.blockSizeY;
  }
}

// ---------------------------------------------------------------------------
// Kind of a record
// ---------------------------------------------------------------------------

TEST(RecognizeVersionstr, TellsKindFromTypeWordAtStart) {
  struct Case {
    const char* text;
    int type;
  };
  // The match is an exact, case-sensitive prefix: whatever follows the type word is ignored, so
  // "VQ CODEBOOKS" is still a codebook, while a word one letter short, a leading blank or a
  // doubled blank gives kFileTypeNone.
  for (const Case c :
       {Case{"VQ CODEBOOK 2.0", kFileTypeCodebook}, Case{"VQ CODEBOOK", kFileTypeCodebook},
        Case{"VQ CODEBOOK 9.9 anything\n", kFileTypeCodebook},
        Case{"VQ CODEBOOKS", kFileTypeCodebook}, Case{"VQ TRAINING SET 2.0", kFileTypeTrainingSet},
        Case{"VQ TRAINING SET", kFileTypeTrainingSet},
        Case{"VQ PARTITIONING 2.0\n", kFileTypePartitioning},
        Case{"VQ PARTITIONING", kFileTypePartitioning}, Case{"VQ CODEBOO", kFileTypeNone},
        Case{"VQ TRAINING SE", kFileTypeNone}, Case{"VQ PARTITIONIN", kFileTypeNone},
        Case{"vq codebook 2.0", kFileTypeNone}, Case{" VQ CODEBOOK 2.0", kFileTypeNone},
        Case{"VQ  CODEBOOK", kFileTypeNone}, Case{"", kFileTypeNone}}) {
    // A heap copy of exactly the text's size, so that a read past it is caught.
    const std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
    EXPECT_EQ(RecognizeVersionstr(text.data()), c.type) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace talivo
