// File type detection: which candidate names are tried in which order, the
// type read from the first line of the file found, the name handed back, and
// the refusal of an invalid priority order.
#include <gtest/gtest.h>
#include <talivo/cb.h>

#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using testing::ChildResult;
using testing::RunInChild;
using testing::TempDir;
using testing::WriteBytes;

// First lines of the three kinds, with a little of what may follow.
const std::string kTrainingSet = "VQ TRAINING SET 2.0\n2\n";
const std::string kCodebook = "VQ CODEBOOK 2.0\n2\n";
const std::string kPartitioning = "VQ PARTITIONING 2.0\n2\n3\n";
const std::string kText = "a text file\nwithout a version line\n";

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

void WriteFiles(const TempDir& dir, const Files& files) {
  for (const auto& [name, content] : files) WriteBytes(dir / name, content);
}

struct DetectCase {
  const char* label;
  Files files;
  std::string name;  // as given by the caller
  int order;
  int type;
  std::string result;  // the caller's name afterwards
};

class DetectFileType : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectFileType, GivesTypeAndName) {
  const DetectCase& c = GetParam();
  TempDir dir;
  WriteFiles(dir, c.files);
  std::string name = dir / c.name;
  EXPECT_EQ(DetermineCBFileTypeConsideringOrder(name, c.order), c.type);
  EXPECT_EQ(name, dir / c.result);

  // Nothing is printed and the process goes on.
  const ChildResult child = RunInChild([&] {
    std::string again = dir / c.name;
    DetermineCBFileTypeConsideringOrder(again, c.order);
  });
  EXPECT_EQ(child.status, testing::kReturnedNormally);
  EXPECT_EQ(child.out, "");
}

const std::string kLongName(100, 'n');  // far beyond the 80-byte name fields

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectFileType,
    ::testing::Values(
        DetectCase{"NameAsGiven", {{"data", kCodebook}}, "data", 23, 2, "data"},
        DetectCase{"CodebookExtensionAdded", {{"data.cb", kCodebook}}, "data", 23, 2, "data.cb"},
        DetectCase{
            "PartitioningExtensionAdded", {{"data.pa", kPartitioning}}, "data", 23, 3, "data.pa"},
        DetectCase{"CodebookTriedBeforePartitioning",
                   {{"data.cb", kCodebook}, {"data.pa", kPartitioning}},
                   "data",
                   23,
                   2,
                   "data.cb"},
        DetectCase{"NameAsGivenBeforeExtensions",
                   {{"data", kPartitioning}, {"data.cb", kCodebook}},
                   "data",
                   23,
                   3,
                   "data"},
        DetectCase{"TextWithoutVersionLine", {{"data", kText}}, "data", 23, 0, "data"},
        DetectCase{"UnrecognisedFilePassedOver",
                   {{"data", kText}, {"data.cb", kCodebook}},
                   "data",
                   23,
                   2,
                   "data.cb"},
        DetectCase{"NothingThere", {}, "data", 23, 0, "data"},
        // The type comes from the file, whatever the extension that found it.
        DetectCase{
            "TrainingSetInCodebookFile", {{"data.cb", kTrainingSet}}, "data", 23, 1, "data.cb"},
        DetectCase{
            "PartitioningInCodebookFile", {{"data.cb", kPartitioning}}, "data", 23, 3, "data.cb"},
        DetectCase{"EmptyCodebookFileThenPartitioning",
                   {{"data.cb", ""}, {"data.pa", kPartitioning}},
                   "data",
                   23,
                   3,
                   "data.pa"},
        // Only the type word counts, not the version or anything after it.
        DetectCase{"VersionNotLookedAt",
                   {{"data.cb", "VQ CODEBOOK 9.9\nno header\n"}},
                   "data",
                   23,
                   2,
                   "data.cb"},
        DetectCase{
            "TypeWordWithoutLineFeed", {{"data.pa", "VQ PARTITIONING"}}, "data", 23, 3, "data.pa"},
        DetectCase{"TypeWordCut", {{"data.cb", "VQ CODE\n"}}, "data", 23, 0, "data"},
        DetectCase{
            "TypeWordInOtherCase", {{"data.cb", "vq codebook 2.0\n"}}, "data", 23, 0, "data"},
        // A name with an extension is tried again, unchanged, for each digit.
        DetectCase{"ExtensionGivenNotRecognised",
                   {{"data.x", kText}, {"data.x.cb", kCodebook}, {"data.x.pa", kPartitioning}},
                   "data.x",
                   23,
                   0,
                   "data.x"},
        DetectCase{"OrderZeroNameRecognised", {{"data", kPartitioning}}, "data", 0, 3, "data"},
        DetectCase{"NegativeOrderNameRecognised", {{"data", kCodebook}}, "data", -23, 2, "data"},
        // The digit 4 is never reached.
        DetectCase{
            "OrderFourteenFindsTrainingSet", {{"data.ts", kTrainingSet}}, "data", 14, 1, "data.ts"},
        DetectCase{
            "OrderTwentyFourFindsCodebook", {{"data.cb", kCodebook}}, "data", 24, 2, "data.cb"},
        DetectCase{"Order321TriesPartitioningFirst",
                   {{"data.ts", kTrainingSet}, {"data.cb", kCodebook}, {"data.pa", kPartitioning}},
                   "data",
                   321,
                   3,
                   "data.pa"},
        DetectCase{"Order321TriesCodebookSecond",
                   {{"data.ts", kTrainingSet}, {"data.cb", kCodebook}},
                   "data",
                   321,
                   2,
                   "data.cb"},
        DetectCase{
            "Order321TriesTrainingSetLast", {{"data.ts", kTrainingSet}}, "data", 321, 1, "data.ts"},
        DetectCase{
            "LongName", {{kLongName + ".pa", kPartitioning}}, kLongName, 23, 3, kLongName + ".pa"},
        DetectCase{"LongNameAsGiven",
                   {{kLongName + ".pa", kPartitioning}},
                   kLongName + ".pa",
                   23,
                   3,
                   kLongName + ".pa"}),
    [](const ::testing::TestParamInfo<DetectCase>& c) { return std::string(c.param.label); });

struct InvalidOrderCase {
  const char* label;
  Files files;
  int order;
};

class InvalidPriorityOrder : public ::testing::TestWithParam<InvalidOrderCase> {};

TEST_P(InvalidPriorityOrder, EndsWithMessageWhenTheDigitIsReached) {
  const InvalidOrderCase& c = GetParam();
  TempDir dir;
  WriteFiles(dir, c.files);
  const ChildResult result = RunInChild([&] {
    std::string name = dir / "data";
    DetermineCBFileTypeConsideringOrder(name, c.order);
  });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "ERROR: invalid priority order in DetermineCBFileTypeConsideringOrder: " +
                            std::to_string(c.order) + "\n");
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, InvalidPriorityOrder,
    ::testing::Values(InvalidOrderCase{"ZeroNameMissing", {}, 0},
                      InvalidOrderCase{"ZeroNameNotRecognised", {{"data", kText}}, 0},
                      // data.ts is tried, then the digit 4 ends the run.
                      InvalidOrderCase{"FourteenNoFile", {}, 14},
                      InvalidOrderCase{"DigitAfterUnrecognisedCandidate", {{"data.cb", kText}}, 24},
                      // The sign comes before the digit that would find data.cb.
                      InvalidOrderCase{"NegativeBeforeAnyExtension", {{"data.cb", kCodebook}}, -2},
                      InvalidOrderCase{"NineNoFile", {}, 9}),
    [](const ::testing::TestParamInfo<InvalidOrderCase>& c) { return std::string(c.param.label); });

}  // namespace
}  // namespace talivo
