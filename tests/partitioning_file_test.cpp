// The partitioning file: the exact text the writer produces, write-read
// round trips, the reader's rules for descriptions and vector lines, and every
// malformed header or vector line, which ends the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using testing::CallCounter;
using testing::CheckInvariants;
using testing::ChildResult;
using ::testing::ElementsAre;
using testing::Entry;
using ::testing::IsEmpty;
using testing::MakePartitioning;
using testing::MakeTrainingSet;
using testing::MapOf;
using testing::Members;
using testing::Outstanding;
using testing::ReadBytes;
using testing::RunInChild;
using testing::SetText;
using testing::TempDir;
using testing::WriteBytes;

const std::string kVersion = "VQ PARTITIONING 2.0\n";
const std::string kSeparator = "-------------------------------------\n";

// Every member list runs from the highest vector index down.
void ExpectDescendingLists(const PARTITIONING& pa) {
  for (int p = 0; p < pa.PartitionCount; ++p) {
    const std::vector<int> members = Members(pa, p);
    for (std::size_t i = 1; i < members.size(); ++i)
      EXPECT_GT(members[i - 1], members[i]) << "list of partition " << p;
  }
}

// Three vectors of dimension 2: a1, an unnamed one and a3; the training set
// has a description of its own, which a partitioning file never shows.
class PartitioningFile : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = Outstanding();
    ts_ = MakeTrainingSet(2, 1, {{{1, 2}, 2, "a1"}, {{3, -4}, 1, nullptr}, {{5, 6}, 3, "a3"}});
    SetText(ts_.Description, "training set");
  }
  void TearDown() override {
    FreeCodebook(ts_);
    EXPECT_EQ(Outstanding(), before_) << "every block released";
  }

  // Reads the file in a child and returns how the child ended.
  ChildResult ReadInChild(const std::string& path) {
    return RunInChild([&] {
      PARTITIONING pa;
      ReadPartitioning(path, pa, ts_);
    });
  }

  TempDir dir_;
  CODEBOOK ts_;
  std::int64_t before_ = 0;
};

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TEST_F(PartitioningFile, WritesNamedVectorsAfterTheirPartitionNumbers) {
  PARTITIONING pa = MakePartitioning(ts_, 2, {0, 1, 0});
  SetText(pa.Description, "test");
  const std::string out = dir_ / "out.pa";
  WritePartitioning(out, pa, ts_, 0);
  EXPECT_EQ(ReadBytes(out), kVersion + "2\n3\ntest\n" + kSeparator + "1 a1\n2\n1 a3\n");
  EXPECT_THAT(dir_.Names(), ElementsAre("out.pa")) << "no temporary file left";
  FreePartitioning(pa);
}

TEST_F(PartitioningFile, WritesNoDescriptionLineNoBlankForEmptyNameAndZeroForNoPartition) {
  PARTITIONING pa = MakePartitioning(ts_, 2, {0, 1, 0});
  ClearString(pa.Description);
  ChangeVectorName(ts_.Book[0], "");  // a name that is empty but not null
  ChangePartition(ts_, pa, -1, 2);    // vector 2 leaves every partition
  const std::string out = dir_ / "out.pa";
  WritePartitioning(out, pa, ts_, 0);
  EXPECT_EQ(ReadBytes(out), kVersion + "2\n3\n" + kSeparator + "1\n2\n0 a3\n");
  FreePartitioning(pa);

  // The 0 written for the vector in no partition is refused by the reader.
  const ChildResult result = ReadInChild(out);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "ERROR: Invalid partition index (0) found.\n");
}

// A name is written up to its first line feed or carriage return, so that
// the file keeps one line per vector and reads back.
TEST_F(PartitioningFile, NamesAreCutAtTheirFirstLineEnd) {
  CODEBOOK ts = MakeTrainingSet(
      1, 1,
      {{{1}, 1, "a\nb"}, {{2}, 1, "c\rd\ne"}, {{3}, 1, "\nx"}, {{4}, 1, "\r"}, {{5}, 1, "f g"}});
  const std::vector<int> map{0, 1, 1, 0, 1};
  PARTITIONING pa = MakePartitioning(ts, 2, map);
  const std::string out = dir_ / "out.pa";
  WritePartitioning(out, pa, ts, 0);
  EXPECT_EQ(ReadBytes(out), kVersion + "2\n5\n" + kSeparator + "1 a\n2 c\n2\n1\n2 f g\n");
  FreePartitioning(pa);
  ReadPartitioning(out, pa, ts);
  EXPECT_EQ(MapOf(pa), map);
  FreePartitioning(pa);
  FreeCodebook(ts);
}

TEST_F(PartitioningFile, WriteForAnotherTrainingSetIsRefusedBeforeTheFileIsOpened) {
  CODEBOOK other = MakeTrainingSet(2, 1, {{{0, 0}}, {{1, 1}}});
  PARTITIONING pa = MakePartitioning(ts_, 2, {0, 1, 0});
  const std::string out = dir_ / "out.pa";
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "no file yet");
    if (existing) WriteBytes(out, "old content\n");
    const ChildResult result = RunInChild([&] { WritePartitioning(out, pa, other, 1); });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "ERROR: Partitioning is not for this training set (3 != 2).\n");
    EXPECT_EQ(result.err, "");
    if (existing) {
      EXPECT_THAT(dir_.Names(), ElementsAre("out.pa"));
      EXPECT_EQ(ReadBytes(out), "old content\n");
    } else {
      EXPECT_THAT(dir_.Names(), IsEmpty());
    }
  }
  FreePartitioning(pa);
  FreeCodebook(other);
}

TEST_F(PartitioningFile, ExistingFileIsReplacedOnlyWithOverwriteOne) {
  PARTITIONING pa = MakePartitioning(ts_, 2, {1, 1, 0});
  ClearString(pa.Description);
  const std::string out = dir_ / "out.pa";
  const std::string old = "VQ PARTITIONING 2.0\nold content that is longer than the new one\n";
  WriteBytes(out, old);
  for (const int overwrite : {0, 2}) {
    SCOPED_TRACE("overwrite " + std::to_string(overwrite));
    const ChildResult result = RunInChild([&] { WritePartitioning(out, pa, ts_, overwrite); });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "ERROR: File already exists: " + out + "\n");
    EXPECT_EQ(ReadBytes(out), old);
    EXPECT_THAT(dir_.Names(), ElementsAre("out.pa"));
  }
  WritePartitioning(out, pa, ts_, 1);
  EXPECT_EQ(ReadBytes(out), kVersion + "2\n3\n" + kSeparator + "2 a1\n2\n1 a3\n");
  EXPECT_THAT(dir_.Names(), ElementsAre("out.pa"));
  FreePartitioning(pa);
}

TEST_F(PartitioningFile, FailedWriteIsReported) {
  PARTITIONING pa = MakePartitioning(ts_, 2, {0, 1, 0});
  const ChildResult result = RunInChild([&] { WritePartitioning("/dev/full", pa, ts_, 1); });
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "ERROR: Couldn't write the file: /dev/full\n");
  FreePartitioning(pa);
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

TEST(PartitioningFileRoundTrip, ReadingBackGivesTheSameRecord) {
  const std::int64_t before = Outstanding();
  CODEBOOK ts = MakeTrainingSet(2, 1,
                                {{{1, 2}, 2, "v0"},
                                 {{-3, 4}, 1, nullptr},
                                 {{5, -6}, 7, "v2"},
                                 {{7, 8}, 1, "v3"},
                                 {{-9, -10}, 4, nullptr},
                                 {{11, 12}, 5, "v5"}});
  SetText(ts.Description, "training set");
  // Partitions 3 and 4 are empty; the count is larger than the numbers used.
  const std::vector<int> map{2, 0, 2, 1, 0, 2};
  const std::string longest(78, 'd');  // the longest description read back whole
  for (const std::string& description : {std::string("round trip"), longest, std::string()}) {
    SCOPED_TRACE("description \"" + description + "\"");
    TempDir dir;
    PARTITIONING written = MakePartitioning(ts, 5, map);
    SetText(written.Description, description.c_str());
    WritePartitioning(dir / "rt.pa", written, ts, 0);
    FreePartitioning(written);

    PARTITIONING pa;
    const CallCounter calls;
    ReadPartitioning(dir / "rt.pa", pa, ts);
    // Exactly the blocks of a record with five partitions: Map, Next, First,
    // PartitionSize, CC and one Sum per partition.
    EXPECT_EQ(calls.Allocations(), 10u);
    EXPECT_EQ(calls.Releases(), 0u);
    EXPECT_STREQ(pa.Versionstr, "VQ PARTITIONING 2.0");
    EXPECT_EQ(pa.PartitionCount, 5);
    EXPECT_EQ(pa.TSsize, 6);
    EXPECT_EQ(MapOf(pa), map);
    EXPECT_EQ(CheckInvariants(ts, pa), "");
    EXPECT_STREQ(pa.Description, description.c_str());
    EXPECT_THAT(Members(pa, 0), ElementsAre(4, 1));
    EXPECT_THAT(Members(pa, 1), ElementsAre(3));
    EXPECT_THAT(Members(pa, 2), ElementsAre(5, 2, 0));
    EXPECT_THAT(Members(pa, 3), IsEmpty());
    EXPECT_THAT(Members(pa, 4), IsEmpty());
    FreePartitioning(pa);
  }
  FreeCodebook(ts);
  EXPECT_EQ(Outstanding(), before);
}

TEST_F(PartitioningFile, DescriptionOfSeventyNineCharactersIsWrittenButNotReadBack) {
  PARTITIONING pa = MakePartitioning(ts_, 2, {0, 1, 0});
  const std::string description(79, 'd');
  SetText(pa.Description, description.c_str());
  const std::string out = dir_ / "out.pa";
  WritePartitioning(out, pa, ts_, 0);
  FreePartitioning(pa);
  EXPECT_EQ(ReadBytes(out),
            kVersion + "2\n3\n" + description + "\n" + kSeparator + "1 a1\n2\n1 a3\n");
  // The line feed of the description ends the separator scan, so the
  // separator itself is read as the first vector line.
  const ChildResult result = ReadInChild(out);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "ERROR reading partitioning.\n");
}

// ---------------------------------------------------------------------------
// Reading files built as text
// ---------------------------------------------------------------------------

struct ReadCase {
  const char* label;
  std::string text;
  int partitionCount;
  std::vector<int> map;
  std::string description;
};

class ReadPartitioningText : public PartitioningFile,
                             public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadPartitioningText, GivesTheAssignmentAndDescription) {
  const ReadCase& c = GetParam();
  const std::string in = dir_ / "in.pa";
  WriteBytes(in, c.text);
  PARTITIONING pa;
  ReadPartitioning(in, pa, ts_);
  EXPECT_STREQ(pa.Versionstr, "VQ PARTITIONING 2.0") << "the version line read is not kept";
  EXPECT_EQ(pa.PartitionCount, c.partitionCount);
  EXPECT_EQ(pa.TSsize, 3);
  EXPECT_EQ(MapOf(pa), c.map);
  EXPECT_EQ(CheckInvariants(ts_, pa), "");
  ExpectDescendingLists(pa);
  EXPECT_EQ(std::string(pa.Description), c.description);
  FreePartitioning(pa);
  EXPECT_THAT(dir_.Names(), ElementsAre("in.pa"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadPartitioningText,
    ::testing::Values(
        // No description line: empty, not the training set's description.
        ReadCase{
            "NoDescriptionLine", kVersion + "2\n3\n" + kSeparator + "1\n2\n1\n", 2, {0, 1, 0}, ""},
        ReadCase{"Description",
                 kVersion + "2\n3\ntest\n" + kSeparator + "1 a1\n2\n1 a3\n",
                 2,
                 {0, 1, 0},
                 "test"},
        ReadCase{"LeadingBlanksOfDescriptionLost",
                 kVersion + "2\n3\n  \tblanks first\n" + kSeparator + "1\n2\n1\n",
                 2,
                 {0, 1, 0},
                 "blanks first"},
        ReadCase{"WhiteSpaceOnlyDescriptionSkipped",
                 kVersion + "2\n3\n \t  \n" + kSeparator + "1\n2\n1\n",
                 2,
                 {0, 1, 0},
                 ""},
        // A line beginning with "-" is the separator: its dashes and the one
        // character after them are consumed, the vector lines follow.
        ReadCase{"DashLineIsSeparator", kVersion + "2\n3\n-x2\n1\n2\n", 2, {1, 0, 1}, ""},
        ReadCase{"SingleDashSeparator", kVersion + "2\n3\n-\n1\n2\n1\n", 2, {0, 1, 0}, ""},
        ReadCase{"SeventyEightCharacterDescription",
                 kVersion + "2\n3\n" + std::string(78, 'd') + "\n" + kSeparator + "1\n2\n1\n",
                 2,
                 {0, 1, 0},
                 std::string(78, 'd')},
        ReadCase{"VersionLineNotInterpreted",
                 "VQ CODEBOOK 2.0\n2\n3\n" + kSeparator + "1\n2\n1\n",
                 2,
                 {0, 1, 0},
                 ""},
        ReadCase{"HeaderNumbersSpreadOverLines",
                 kVersion + "  +2 \n\n\t0x3\n\n\n" + kSeparator + "1\n2\n1\n",
                 2,
                 {0, 1, 0},
                 ""},
        ReadCase{"NumberAloneWithNameOrLetters",
                 kVersion + "3\n3\n" + kSeparator + "3\n3 name\n3abc\n",
                 3,
                 {2, 2, 2},
                 ""},
        ReadCase{"LeadingBlanksOctalAndHex",
                 kVersion + "31\n3\n" + kSeparator + "   3\n010\n0x1f\n",
                 31,
                 {2, 7, 30},
                 ""},
        ReadCase{"UpperCaseHexPrefix",
                 kVersion + "31\n3\n" + kSeparator + "0X1F\n1\n010\n",
                 31,
                 {30, 0, 7},
                 ""},
        ReadCase{"BlankLinesBetweenVectorLines",
                 kVersion + "2\n3\n" + kSeparator + "\n1\n\n  \n2\n\t\n\n1\n",
                 2,
                 {0, 1, 0},
                 ""},
        // The carriage return stays at the end of the description.
        ReadCase{
            "CarriageReturnLineFeed",
            "VQ PARTITIONING 2.0\r\n2\r\n3\r\ntest\r\n-------------------------------------\r\n"
            "1 a1\r\n2\r\n1 a3\r\n",
            2,
            {0, 1, 0},
            "test\r"},
        ReadCase{"LinesBeyondTheLastVectorIgnored",
                 kVersion + "2\n3\n" + kSeparator + "1\n2\n1\n9\nnot a number\n",
                 2,
                 {0, 1, 0},
                 ""},
        ReadCase{"EmptyPartitionsKept",
                 kVersion + "4\n3\n" + kSeparator + "2\n1\n2\n",
                 4,
                 {1, 0, 1},
                 ""}),
    [](const ::testing::TestParamInfo<ReadCase>& c) { return std::string(c.param.label); });

struct FailCase {
  const char* label;
  std::string text;
  std::string message;
};

class MalformedPartitioningFile : public PartitioningFile,
                                  public ::testing::WithParamInterface<FailCase> {};

TEST_P(MalformedPartitioningFile, EndsWithMessage) {
  const FailCase& c = GetParam();
  const std::string in = dir_ / "in.pa";
  WriteBytes(in, c.text);
  const ChildResult result = ReadInChild(in);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, c.message);
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(dir_.Names(), ElementsAre("in.pa")) << "reading creates no file";
}

const std::string kHeader = kVersion + "2\n3\n" + kSeparator;
std::string NotInteger(const std::string& field) {
  return "ERROR: Header field " + field + " is not a valid integer.\n";
}
std::string InvalidIndex(const std::string& value) {
  return "ERROR: Invalid partition index (" + value + ") found.\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedPartitioningFile,
    ::testing::Values(
        FailCase{"EmptyFile", "", "ERROR: empty header (NULL)\n"},
        FailCase{"FirstByteNul", std::string("\0VQ PARTITIONING 2.0\n2\n3\n", 25),
                 "ERROR: empty header (0x00)\n"},
        FailCase{"PartitionCountMissing", kVersion, NotInteger("PartitionCount")},
        FailCase{"PartitionCountNotANumber", kVersion + "two\n3\n" + kSeparator + "1\n2\n1\n",
                 NotInteger("PartitionCount")},
        // Taken modulo 2^32 this would be 2, a valid count.
        FailCase{"PartitionCountBeyondInt", kVersion + "4294967298\n3\n" + kSeparator + "1\n2\n1\n",
                 NotInteger("PartitionCount")},
        FailCase{"VectorCountMissing", kVersion + "2\n", NotInteger("TSsize")},
        FailCase{"VectorCountNotANumber", kVersion + "2\nthree\n" + kSeparator + "1\n2\n1\n",
                 NotInteger("TSsize")},
        // Modulo 2^32 this would be 3, the size of the training set.
        FailCase{"VectorCountBeyondInt", kVersion + "2\n4294967299\n" + kSeparator + "1\n2\n1\n",
                 NotInteger("TSsize")},
        FailCase{"VectorCountDiffers", kVersion + "2\n4\n" + kSeparator + "1\n2\n1\n1\n",
                 "ERROR: Partitioning is not for this training set (4 != 3).\n"},
        // The vector count is judged before the partitions are made: a header
        // for another training set is refused even when its partitions would
        // not fit the machine.
        FailCase{"HugeCountForAnotherTrainingSet",
                 kVersion + "2147483647\n4\n" + kSeparator + "1\n2\n1\n1\n",
                 "ERROR: Partitioning is not for this training set (4 != 3).\n"},
        FailCase{"ZeroPartitions", kVersion + "0\n3\n" + kSeparator + "1\n2\n1\n",
                 "ERROR: Invalid number of partitions (0).\n"},
        FailCase{"NegativePartitionCount", kVersion + "-1\n3\n" + kSeparator + "1\n2\n1\n",
                 "ERROR: Invalid number of partitions (-1).\n"},
        // The partition count is judged before the vector count is read.
        FailCase{"ZeroPartitionsBeforeBadVectorCount", kVersion + "0\nabc\n",
                 "ERROR: Invalid number of partitions (0).\n"},
        FailCase{"DescriptionLineMissing", kVersion + "2\n3\n", "ERROR: empty header (NULL)\n"},
        FailCase{"DescriptionLineBeginsWithNul",
                 kVersion + "2\n3\n" + std::string("\0text\n", 6) + kSeparator + "1\n2\n1\n",
                 "ERROR: empty header (0x00)\n"},
        FailCase{"FewerVectorLinesThanVectors", kHeader + "1\n2\n",
                 "ERROR reading partitioning.\n"},
        FailCase{"NoVectorLines", kHeader, "ERROR reading partitioning.\n"},
        FailCase{"LetterWhereANumberBelongs", kHeader + "1\nx\n1\n",
                 "ERROR reading partitioning.\n"},
        // The reader takes "-d" for the separator and reads "ashes ..." as
        // the first vector line.
        FailCase{"DescriptionBeginningWithDash",
                 kVersion + "2\n3\n-dashes first\n" + kSeparator + "1\n2\n1\n",
                 "ERROR reading partitioning.\n"},
        FailCase{"SeventyNineCharacterDescription",
                 kVersion + "2\n3\n" + std::string(79, 'd') + "\n" + kSeparator + "1\n2\n1\n",
                 "ERROR reading partitioning.\n"},
        FailCase{"IndexZero", kHeader + "1\n0\n1\n", InvalidIndex("0")},
        FailCase{"IndexAboveCount", kHeader + "1\n3 a3\n1\n", InvalidIndex("3")},
        FailCase{"NegativeIndex", kHeader + "-1\n2\n1\n", InvalidIndex("-1")},
        // 8 is no octal digit: "08" is 0 followed by the rest of the line.
        FailCase{"OctalWithDigitEight", kHeader + "1\n08\n1\n", InvalidIndex("0")},
        // Modulo 2^32 these would be 1; they saturate instead.
        FailCase{"IndexBeyondInt", kHeader + "1\n4294967297\n1\n", InvalidIndex("2147483647")},
        FailCase{"IndexBelowInt", kHeader + "1\n2\n-4294967297\n", InvalidIndex("-2147483648")}),
    [](const ::testing::TestParamInfo<FailCase>& c) { return std::string(c.param.label); });

TEST_F(PartitioningFile, MissingFileIsReported) {
  const std::string in = dir_ / "missing.pa";
  const ChildResult result = ReadInChild(in);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "ERROR: Cannot find the file: " + in + "\n");
  EXPECT_THAT(dir_.Names(), IsEmpty());
}

TEST(PartitioningFileEmptyTrainingSet, ZeroPartitionsAcceptedNegativeRefused) {
  const std::int64_t before = Outstanding();
  TempDir dir;
  CODEBOOK ts = MakeTrainingSet(2, 1, {});
  const std::string in = dir / "in.pa";
  WriteBytes(in, kVersion + "0\n0\n" + kSeparator);
  PARTITIONING pa;
  ReadPartitioning(in, pa, ts);
  EXPECT_EQ(pa.PartitionCount, 0);
  EXPECT_EQ(pa.TSsize, 0);
  EXPECT_STREQ(pa.Description, "");
  FreePartitioning(pa);

  WriteBytes(in, kVersion + "-1\n0\n" + kSeparator);
  const ChildResult result = RunInChild([&] {
    PARTITIONING refused;
    ReadPartitioning(in, refused, ts);
  });
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "ERROR: Invalid number of partitions (-1).\n");
  FreeCodebook(ts);
  EXPECT_EQ(Outstanding(), before);
}

// The parts of "\nallocate: Out of memory in file `F' in line L. Requiring B\n"
// followed by the rest of the text.
struct OutOfMemoryReport {
  bool parsed = false;
  std::string file;
  long long bytes = 0;
  std::string rest;
};

OutOfMemoryReport ParseOutOfMemoryReport(const std::string& text) {
  OutOfMemoryReport report;
  const std::string head = "\nallocate: Out of memory in file `";
  const std::size_t quote = text.find("' in line ");
  const std::size_t requiring = text.find(". Requiring ");
  if (text.rfind(head, 0) != 0 || quote == std::string::npos || requiring == std::string::npos ||
      requiring < quote)
    return report;
  const std::string line = text.substr(quote + 10, requiring - quote - 10);
  const std::size_t digits = requiring + 12;
  const std::size_t end = text.find('\n', digits);
  if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos ||
      end == std::string::npos || end == digits ||
      text.substr(digits, end - digits).find_first_not_of("0123456789") != std::string::npos)
    return report;
  report.parsed = true;
  report.file = text.substr(head.size(), quote - head.size());
  report.bytes = std::stoll(text.substr(digits, end - digits));
  report.rest = text.substr(end + 1);
  return report;
}

// A partition count no machine can hold ends at once with the report of the
// memory layer; the training set's blocks are outstanding, so the counts
// follow.
TEST(PartitioningFileHugeCount, EndsWithOutOfMemoryReportAtOnce) {
  TempDir dir;
  CODEBOOK ts = MakeTrainingSet(4, 4, {{std::vector<int>(16, 1)}, {std::vector<int>(16, 2)}});
  const std::string in = dir / "in.pa";
  WriteBytes(in, kVersion + "2147483647\n2\n" + kSeparator + "1\n2\n");
  const std::uint32_t allocated = _nallocated;
  const std::uint32_t released = _ndeallocated;
  const auto start = std::chrono::steady_clock::now();
  const ChildResult result = RunInChild([&] {
    PARTITIONING pa;
    ReadPartitioning(in, pa, ts);
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(1));
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "");
  const std::string counts =
      "Memory handling stinks:\nAllocation calls:   " + std::to_string(allocated) +
      "\nDeallocation calls: " + std::to_string(released) +
      "\nDifference in calls:" + std::to_string(allocated - released) + "\n";
  const std::string err = testing::WithoutSanitizerNotes(result.err);
  const OutOfMemoryReport report = ParseOutOfMemoryReport(err);
  ASSERT_TRUE(report.parsed) << err;
  EXPECT_THAT(report.file, ::testing::EndsWith("partitioning_file.cpp"));
  // The request covers at least the sums of all partitions.
  EXPECT_GE(report.bytes, 2147483647LL * 16 * 8);
  EXPECT_EQ(report.rest, counts);
  EXPECT_THAT(dir.Names(), ElementsAre("in.pa"));
  FreeCodebook(ts);
}

// ---------------------------------------------------------------------------
// Files larger than the stream buffer
// ---------------------------------------------------------------------------

// The stream holds kFileBufferSize bytes of the file at a time, and numbers
// and lines are taken from it several bytes at a time: every form of vector
// line must read the same wherever a block boundary cuts it.

constexpr std::size_t kBlock = kFileBufferSize;

// A training set of n one-element vectors without names.
CODEBOOK UnnamedTrainingSet(int n) {
  return MakeTrainingSet(1, 1, std::vector<Entry>(static_cast<std::size_t>(n), Entry{{1}}));
}

// The header for n vectors in 40 partitions, then a first vector line of
// partition 1 with a name that makes the text exactly `offset` bytes long.
std::string TextUpTo(std::size_t offset, int n) {
  std::string text = kVersion + "40\n" + std::to_string(n) + "\n" + kSeparator + "1 ";
  return text + std::string(offset - text.size() - 1, 'x') + "\n";
}

struct LineForm {
  const char* text;
  int partition;  // 1-based, as written
};

// Every form a vector line can take, the last one without its line feed.
const LineForm kLineForms[] = {
    {"0x1f tail\n", 31}, {"  +12 name\n", 12}, {"010\n", 8},        {"7\r\n", 7},
    {"\n\n\t 3\n", 3},   {"0X1F\n", 31},       {"39letters\n", 39}, {"2", 2},
};

TEST(VectorLinesAcrossBufferBoundary, EveryFormAtEveryOffset) {
  TempDir dir;
  std::string forms;
  std::vector<int> map{0};  // the first line's partition 1
  for (const LineForm& form : kLineForms) {
    forms += form.text;
    map.push_back(form.partition - 1);
  }
  const int n = static_cast<int>(map.size());
  CODEBOOK ts = UnnamedTrainingSet(n);
  for (std::size_t offset = kBlock - forms.size(); offset <= kBlock + 1; ++offset) {
    SCOPED_TRACE("forms at offset " + std::to_string(offset));
    WriteBytes(dir / "in.pa", TextUpTo(offset, n) + forms);
    PARTITIONING pa;
    ReadPartitioning(dir / "in.pa", pa, ts);
    EXPECT_EQ(MapOf(pa), map);
    EXPECT_EQ(CheckInvariants(ts, pa), "");
    FreePartitioning(pa);
    if (::testing::Test::HasFailure()) break;
  }
  FreeCodebook(ts);
}

struct BoundaryFailCase {
  const char* label;
  std::string tail;  // the text from the boundary on, shifted by -3 to +1
  std::string message;
};

// Bad vector lines, and the end of the file, cut by a block boundary.
TEST(VectorLinesAcrossBufferBoundary, ErrorsAtEveryOffset) {
  const BoundaryFailCase cases[] = {
      {"Letter", "5\nx\n", "ERROR reading partitioning.\n"},
      {"SignAlone", "5\n-\n", "ERROR reading partitioning.\n"},
      {"OctalWithDigitEight", "5\n08\n", InvalidIndex("0")},
      {"HexPrefixAlone", "5\n0xg\n", InvalidIndex("0")},
      {"AboveCount", "5\n41 name\n", InvalidIndex("41")},
      {"EndOfFile", "5\n", "ERROR reading partitioning.\n"},
  };
  TempDir dir;
  CODEBOOK ts = UnnamedTrainingSet(3);
  for (const BoundaryFailCase& c : cases) {
    for (std::size_t offset = kBlock - 3; offset <= kBlock + 1; ++offset) {
      SCOPED_TRACE(std::string(c.label) + " at offset " + std::to_string(offset));
      WriteBytes(dir / "in.pa", TextUpTo(offset, 3) + c.tail);
      const ChildResult result = RunInChild([&] {
        PARTITIONING pa;
        ReadPartitioning(dir / "in.pa", pa, ts);
      });
      EXPECT_EQ(result.status, 255);
      EXPECT_EQ(result.out, c.message);
    }
  }
  FreeCodebook(ts);
}

// Many lines, names of every length up to beyond the block the writer
// collects lines in, and vectors in no partition: the exact text, and reading
// it back gives the record.
TEST(PartitioningFileLarge, WritesExactTextAndReadsItBack) {
  const std::int64_t before = Outstanding();
  TempDir dir;
  const int n = 3000;
  std::vector<std::string> names;
  std::vector<Entry> entries;
  for (int v = 0; v < n; ++v) names.push_back(std::string(static_cast<std::size_t>(v % 90), 'n'));
  names[1234] = std::string(20000, 'L');
  names[1235] = std::string(16383, 'M');
  for (int v = 0; v < n; ++v) entries.push_back(Entry{{v % 17 - 8}, v % 5 + 1, names[v].c_str()});
  CODEBOOK ts = MakeTrainingSet(1, 1, entries);
  std::vector<int> map;
  for (int v = 0; v < n; ++v) map.push_back(v % 7 == 3 ? -1 : (v * 31) % 12);
  PARTITIONING written = MakePartitioning(ts, 12, map);
  SetText(written.Description, "large");
  WritePartitioning(dir / "out.pa", written, ts, 0);

  std::string expected = kVersion + "12\n3000\nlarge\n" + kSeparator;
  for (int v = 0; v < n; ++v)
    expected += std::to_string(map[v] + 1) + (names[v].empty() ? "" : " " + names[v]) + "\n";
  const std::string text = ReadBytes(dir / "out.pa");
  ASSERT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected) << "the written text differs";

  // With every vector in a partition the file reads back.
  for (int& p : map) p = p < 0 ? 11 : p;
  PARTITIONING full = MakePartitioning(ts, 12, map);
  WritePartitioning(dir / "full.pa", full, ts, 0);
  PARTITIONING read;
  ReadPartitioning(dir / "full.pa", read, ts);
  EXPECT_EQ(MapOf(read), map);
  EXPECT_EQ(CheckInvariants(ts, read), "");
  ExpectDescendingLists(read);
  FreePartitioning(read);
  FreePartitioning(full);
  FreePartitioning(written);
  FreeCodebook(ts);
  EXPECT_EQ(Outstanding(), before);
}

// Partition numbers are written as plain decimal at both ends of the range
// a record can hold.
TEST_F(PartitioningFile, WritesExtremePartitionNumbersInDecimal) {
  PARTITIONING pa = MakePartitioning(ts_, 2, {0, 1, 0});
  pa.Map[0] = std::numeric_limits<int>::max() - 1;
  pa.Map[2] = std::numeric_limits<int>::min();
  WritePartitioning(dir_ / "out.pa", pa, ts_, 0);
  pa.Map[0] = 0;
  pa.Map[2] = 0;
  FreePartitioning(pa);
  EXPECT_EQ(ReadBytes(dir_ / "out.pa"),
            kVersion + "2\n3\ntraining set\n" + kSeparator + "2147483647 a1\n2\n-2147483647 a3\n");
}

}  // namespace
}  // namespace talivo
