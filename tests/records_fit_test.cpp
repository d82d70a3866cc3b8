// Library calls with records that do not fit together, as a library user may
// make them: each operation refuses them with its message and status -1
// before it reads or writes past a record (which the sanitizer build would
// report).
#include <gtest/gtest.h>
#include <talivo/cb.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fixtures.h"

namespace talivo {
namespace {

using testing::ChildResult;
using testing::Entry;
using testing::kError;
using testing::MakeCodebook;
using testing::MakePartitioning;
using testing::MakeTrainingSet;

// `count` entries of dimension `dimension`, elements 0, 10, 20, ...
std::vector<Entry> Entries(int count, int dimension) {
  std::vector<Entry> entries;
  // One value fills the whole of vector i: Entries(3, 16) gives sixteen 0s, sixteen 10s and
  // sixteen 20s.
  for (int i = 0; i < count; ++i) entries.push_back({std::vector<int>(dimension, 10 * i), 1});
  return entries;
}

// The records of the cases, made once in the parent; each call runs in a
// child of its own.
struct Records {
  // Members are initialized in the order they are declared, so both training sets must stay above
  // the partitionings made from them.
  CODEBOOK trainingSet = MakeTrainingSet(4, 4, Entries(3, 16));  // 3 vectors of dimension 16
  CODEBOOK otherSet = MakeTrainingSet(4, 4, Entries(4, 16));
  // The block size sets the dimension: 2 x 4 gives 8 here and 4 x 8 gives 32 for wide, against 16
  // in the training set. Both have two code vectors, as many as partitioning has partitions, so
  // only the dimension disagrees.
  CODEBOOK narrow = MakeCodebook(2, 4, Entries(2, 8));
  CODEBOOK wide = MakeCodebook(4, 8, Entries(2, 32));
  CODEBOOK fitting = MakeCodebook(4, 4, Entries(2, 16));
  // Right dimension, but three code vectors, one more than partitioning has partitions.
  CODEBOOK larger = MakeCodebook(4, 4, Entries(3, 16));
  // The list gives the partition of each training vector: vector 0 is in partition 0, vectors 1
  // and 2 are in partition 1.
  PARTITIONING partitioning = MakePartitioning(trainingSet, 2, {0, 1, 1});
  // Made for four vectors of the same dimension, so against trainingSet only the number of vectors
  // differs.
  PARTITIONING ofOther = MakePartitioning(otherSet, 2, {0, 1, 1, 0});
  // Vector 2 is in partition 2, for which the two code vectors of fitting have no match.
  PARTITIONING threeUsed = MakePartitioning(trainingSet, 3, {0, 1, 2});
  // Partition 2 exists but has no members, so only the number of partitions conflicts with
  // fitting.
  PARTITIONING threeEmpty = MakePartitioning(trainingSet, 3, {0, 1, 1});
  // These three hold one element per training vector; the search cases pass shorter prefixes of
  // them.
  std::vector<int> start = std::vector<int>(3, 0);
  std::vector<int> nearest = std::vector<int>(3);
  std::vector<std::int64_t> distance = std::vector<std::int64_t>(3);
};

Records& Shared() {
  // Built on the first call, which the test body makes before it starts the child. Later cases in
  // the same process reuse the records.
  static Records records;
  return records;
}

// The name becomes part of the test name, so it must be unique and made of letters and digits. The
// call receives the records when the test runs, and out is the complete expected output, newline
// included.
struct FitCase {
  std::string name;
  std::function<void(Records&)> call;
  std::string out;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class RecordsThatDoNotFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(RecordsThatDoNotFit, AreRefusedBeforeUse) {
  const FitCase& c = GetParam();
  Records& records = Shared();
  const ChildResult result = testing::RunInChild([&] { c.call(records); });
  // Fatal, because a child ended by a signal has no exit status to compare below.
  ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.out, c.out);
  // The message belongs in out alone; apart from sanitizer notes, err must stay empty.
  EXPECT_EQ(testing::WithoutSanitizerNotes(result.err), "");
  EXPECT_EQ(result.status, kError);
}

std::string FitName(const ::testing::TestParamInfo<FitCase>& info) { return info.param.name; }

// The codebook's dimension comes first, then the training set's: 8, 16 for narrow and 32, 16 for
// wide.
std::string Dimensions(const std::string& operation, int codebook, int trainingSet) {
  return "ERROR: " + operation + ": the codebook has dimension " + std::to_string(codebook) +
         ", the training set " + std::to_string(trainingSet) + ".\n";
}
// The numbers are fixed because each case using this pairs ofOther, with 4 vectors, with
// trainingSet, with 3.
std::string OfOther(const std::string& operation) {
  return "ERROR: " + operation +
         ": the partitioning is for 4 vectors of dimension 16, the training set has 3 of "
         "dimension 16.\n";
}
// Code vectors come first: 3, 2 reads "3 code vectors for 2 partitions".
std::string Counts(const std::string& operation, int codeVectors, int partitions) {
  return "ERROR: " + operation + ": " + std::to_string(codeVectors) + " code vectors for " +
         std::to_string(partitions) + " partitions.\n";
}
// last is the highest valid index, one below the count: 1 for two partitions or code vectors, 2
// for three training vectors.
std::string Index(const std::string& operation, const std::string& what, int index, int last) {
  return "ERROR: " + operation + ": " + what + " " + std::to_string(index) +
         " is not between 0 and " + std::to_string(last) + ".\n";
}

// The list is built when the tests are registered, before any of them runs. The calls therefore
// take Records as a parameter and capture none, which leaves building the records to the first
// test.
std::vector<FitCase> Cases() {
  const std::string find = "FindNearestVectors";
  // The codebook is named by a pointer to member, since no Records object is at hand yet. Each
  // size must be at most 3, the length of the vectors, because first() requires that many
  // elements.
  auto findWith = [](const CODEBOOK Records::*codebook, std::size_t startSize,
                     std::size_t nearestSize, std::size_t distanceSize) {
    // Captures by copy, as the returned call outlives the parameters of findWith.
    return [=](Records& r) {
      FindNearestVectors(r.trainingSet, r.*codebook, std::span(r.start).first(startSize),
                         std::span(r.nearest).first(nearestSize),
                         std::span(r.distance).first(distanceSize));
    };
  };
  const std::string span = "ERROR: FindNearestVectors: ";
  // Each case breaks one condition and keeps its other arguments fitting, so the expected message
  // can come from one check only. A new case should do the same. For example, larger has the right
  // dimension 16, which leaves 3 code vectors against 2 partitions as the sole conflict. Index
  // cases use the nearest invalid value: 2 for two partitions, 3 for three vectors, -1 below the
  // first code vector. AverageErrorForSolutionMSE is expected to report under the name
  // AverageErrorForSolution.
  return {
      {"SearchNarrowCodebook", findWith(&Records::narrow, 3, 3, 3), Dimensions(find, 8, 16)},
      {"SearchWideCodebook", findWith(&Records::wide, 3, 3, 3), Dimensions(find, 32, 16)},
      {"SearchShortStart", findWith(&Records::fitting, 2, 3, 3),
       span + "start holds 2 entries for 3 training vectors.\n"},
      {"SearchShortNearest", findWith(&Records::fitting, 3, 0, 3),
       span + "nearest holds 0 entries for 3 training vectors.\n"},
      {"SearchShortDistance", findWith(&Records::fitting, 3, 3, 1),
       span + "distance holds 1 entries for 3 training vectors.\n"},
      {"OptimalPartitioningNarrowCodebook",
       [](Records& r) { GenerateOptimalPartitioning(r.trainingSet, r.narrow, r.partitioning); },
       Dimensions("GenerateOptimalPartitioning", 8, 16)},
      {"OptimalPartitioningOfOtherSet",
       [](Records& r) { GenerateOptimalPartitioning(r.trainingSet, r.fitting, r.ofOther); },
       OfOther("GenerateOptimalPartitioning")},
      {"OptimalPartitioningTooFewPartitions",
       [](Records& r) { GenerateOptimalPartitioning(r.trainingSet, r.larger, r.partitioning); },
       Counts("GenerateOptimalPartitioning", 3, 2)},
      {"OptimalCodebookNarrow",
       [](Records& r) { GenerateOptimalCodebook(r.trainingSet, r.narrow, r.partitioning); },
       "ERROR: GenerateOptimalCodebook: the codebook has dimension 8, the partitioning 16.\n"},
      {"OptimalCodebookTooFewPartitions",
       [](Records& r) { GenerateOptimalCodebook(r.trainingSet, r.larger, r.partitioning); },
       Counts("GenerateOptimalCodebook", 3, 2)},
      {"LocalRepartitioningWideCodebook",
       [](Records& r) { LocalRepartitioning(r.trainingSet, r.wide, r.partitioning, 0); },
       Dimensions("LocalRepartitioning", 32, 16)},
      {"LocalRepartitioningNoSuchPartition",
       [](Records& r) { LocalRepartitioning(r.trainingSet, r.fitting, r.partitioning, 2); },
       Index("LocalRepartitioning", "partition", 2, 1)},
      {"RepartitionOfOtherSet",
       [](Records& r) { RepartitionDueToNewVector(r.trainingSet, r.fitting, r.ofOther, 0); },
       OfOther("RepartitionDueToNewVector")},
      {"RepartitionMemberWithoutCodeVector",
       [](Records& r) { RepartitionDueToNewVector(r.trainingSet, r.fitting, r.threeUsed, 0); },
       "ERROR: RepartitionDueToNewVector: partition 2 has members and no code vector (2 code "
       "vectors).\n"},
      {"RepartitionNoSuchCodeVector",
       [](Records& r) { RepartitionDueToNewVector(r.trainingSet, r.fitting, r.partitioning, -1); },
       Index("RepartitionDueToNewVector", "code vector", -1, 1)},
      {"SolutionErrorNarrowCodebook",
       [](Records& r) { AverageErrorForSolution(r.trainingSet, r.narrow, r.partitioning, 0); },
       Dimensions("AverageErrorForSolution", 8, 16)},
      {"SolutionErrorMemberWithoutCodeVector",
       [](Records& r) { AverageErrorForSolutionMSE(r.trainingSet, r.fitting, r.threeUsed); },
       "ERROR: AverageErrorForSolution: partition 2 has members and no code vector (2 code "
       "vectors).\n"},
      {"PartitioningErrorOfOtherSet",
       [](Records& r) { AverageErrorForPartitioning(r.trainingSet, r.ofOther, 0); },
       OfOther("AverageErrorForPartitioning")},
      {"FastErrorWideCodebook",
       [](Records& r) { AverageErrorCBFast(r.trainingSet, r.wide, nullptr, 0); },
       Dimensions("AverageErrorCBFast", 32, 16)},
      {"FastErrorOfOtherSet",
       [](Records& r) { AverageErrorCBFast(r.trainingSet, r.fitting, &r.ofOther, 0); },
       OfOther("AverageErrorCBFast")},
      {"FillNarrowCodebook",
       [](Records& r) { FillEmptyPartitions(r.trainingSet, r.narrow, r.partitioning); },
       Dimensions("FillEmptyPartitions", 8, 16)},
      {"FillMorePartitionsThanCodeVectors",
       [](Records& r) { FillEmptyPartitions(r.trainingSet, r.fitting, r.threeEmpty); },
       Counts("FillEmptyPartitions", 2, 3)},
      {"ChangePartitionOfOtherSet",
       [](Records& r) { ChangePartition(r.trainingSet, r.ofOther, 0, 0); },
       OfOther("ChangePartition")},
      {"ChangePartitionNoSuchPartition",
       [](Records& r) { ChangePartition(r.trainingSet, r.partitioning, 2, 0); },
       Index("ChangePartition", "partition", 2, 1)},
      {"ChangePartitionNoSuchVector",
       [](Records& r) { ChangePartition(r.trainingSet, r.partitioning, 0, 3); },
       Index("ChangePartition", "vector", 3, 2)},
      {"JoinOfOtherSet", [](Records& r) { JoinPartitions(r.trainingSet, r.ofOther, 0, 1); },
       OfOther("JoinPartitions")},
      {"JoinNoSuchPartition",
       [](Records& r) { JoinPartitions(r.trainingSet, r.partitioning, 0, 2); },
       Index("JoinPartitions", "partition", 2, 1)},
      {"OwnPartitionsOfOtherSet",
       [](Records& r) { PutAllInOwnPartition(r.trainingSet, r.ofOther); },
       OfOther("PutAllInOwnPartition")},
      {"CentroidNoSuchPartition",
       [](Records& r) { PartitionCentroid(r.partitioning, 2, r.fitting.Book[0]); },
       Index("PartitionCentroid", "partition", 2, 1)},
      {"CopyIntoNarrowerCodebook", [](Records& r) { CopyCodebook(r.fitting, r.narrow); },
       "ERROR: CopyCodebook: the destination has dimension 8, the source 16.\n"},
  };
}
// FitName replaces the default numeric suffix, so a case can be picked by name with a test filter,
// for example one ending in SearchNarrowCodebook.
INSTANTIATE_TEST_SUITE_P(Operations, RecordsThatDoNotFit, ::testing::ValuesIn(Cases()), FitName);

}  // namespace
}  // namespace talivo
