// End-to-end runs of the program: each case creates its input files in a
// fresh directory, runs the real binary there with its command line, and
// checks the exact standard output and standard error, the exit status, and
// every file the directory holds afterwards.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/fixture_files.h"
#include "e2e/program_run.h"
#include "e2e/same_file.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/usage_screen.h"

// Cases, headers and entries name only the fields they need and leave the
// others at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace talivo {
namespace {

using namespace std::string_literals;
using testing::CodebookFile;
using testing::CreateFiles;
using testing::Files;
using testing::FilesUnder;
using testing::kError;
using testing::kSeparatorLine;
using testing::PartitioningFile;
using testing::ReadBytes;
using testing::RunProgram;
using testing::TempDir;
using testing::TinyCodebook;
using testing::TinyCodebookOut;
using testing::TinyPartitioning;
using testing::TinyPartitioningOut;
using testing::TinyTrainingSet;
using testing::TrainingSetFile;

const std::string& kUsage = testing::kUsageScreen;

struct Case {
  std::string name;
  Files files;                      // the directory before the run
  std::vector<std::string> args;    // argv[1] onward
  std::string out;                  // standard output, exactly
  int status = 0;                   // exit status as the parent sees it
  Files written;                    // files the run leaves with these bytes, new or replaced
  std::vector<std::string> absent;  // names the run must not leave behind
  std::string err;                  // standard error, exactly
  std::string programName = "talivo";
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Run : public ::testing::TestWithParam<Case> {};

// Every file of the case's `files` keeps its bytes unless `written` names it,
// every file of `written` holds exactly its bytes, and there is nothing else:
// no temporary file and no output that a failed run should not leave.
TEST_P(Run, OutputStatusAndFiles) {
  const Case& c = GetParam();
  TempDir dir;
  CreateFiles(dir.path(), c.files);

  const testing::ChildResult result = RunProgram(dir.path(), c.programName, c.args);
  ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);

  std::map<std::string, std::string> expected(c.files.begin(), c.files.end());
  for (const auto& [name, bytes] : c.written) expected[name] = bytes;
  for (const std::string& name : c.absent)
    EXPECT_FALSE(testing::FileExists(dir / name)) << name << " must not exist";
  std::vector<std::string> names;
  for (const auto& entry : expected) names.push_back(entry.first);
  EXPECT_EQ(FilesUnder(dir.path()), names);
  for (const auto& [name, bytes] : expected) {
    if (testing::FileExists(dir / name)) {
      EXPECT_EQ(ReadBytes(dir / name), bytes) << name;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// The training set t.ts of the small fixtures (e2e/fixture_files.h) before
// the case's own files.
Files WithTiny(Files more) {
  more.insert(more.begin(), {"t.ts", TinyTrainingSet()});
  return more;
}

// ---------------------------------------------------------------------------
// The two conversions, byte for byte.
// ---------------------------------------------------------------------------

// Five vectors of dimension 2 with a description; the second has no name,
// the last one a name with a blank and a byte above 127.
std::string PointsTrainingSet() {
  return TrainingSetFile({.blockSizeX = 2, .description = "points"}, {{{1, 1}, 1, "p0"},
                                                                      {{9, 9}, 2, ""},
                                                                      {{5, 5}, 1, "p2"},
                                                                      {{10, 10}, 1, "p3"},
                                                                      {{55, 55}, 1, "p\xE9 4"}});
}

// Eleven one-element vectors of four bytes, with attributes, for the rounding
// of centroids: each pair of lines below is one partition.
std::string SignedTrainingSet() {
  return TrainingSetFile(
      {.bytesPerElement = 4,
       .attribute1 = 7,
       .attribute2 = -8,
       .attribute3 = 9,
       .description = "signed set"},
      {{{-1}, 1, "m1"},
       {{-2}, 1, ""},  // mean -1.5 gives -1
       {{-3}, 1, ""},
       {{-2}, 1, ""},  // mean -2.5 gives -2
       {{-4}, 2, ""},
       {{-1}, 1, ""},  // mean -3 gives -2: 0.5 is added, then truncated toward zero
       {{2}, 1, ""},
       {{3}, 1, ""},  // mean 2.5 gives 3
       {{2147483647}, 1, ""},
       {{2147483646}, 3, ""},  // the 64-bit sum 8589934585 over 4 gives 2147483646
       {{77}, 0, ""}});        // a partition of weight 0
}

std::vector<Case> Conversions() {
  return {
      // (5, 5) is as near to (0, 0) as to (10, 10) and stays in partition 1,
      // where every vector starts; (55, 55) is as near to (10, 10) as to
      // (100, 100) and goes to the lower index; (100, 100) attracts nothing,
      // and (5, 5) with frequency 0 nothing, although it is nearest to p2.
      {.name = "CodebookToPartitioning",
       .files = {{"ts.ts", PointsTrainingSet()},
                 {"book.cb",
                  CodebookFile({.blockSizeX = 2},
                               {{{0, 0}, 1}, {{10, 10}, 1}, {{100, 100}, 1}, {{5, 5}, 0}})}},
       .args = {"ts", "book.cb"},
       .written = {{"book.pa",
                    PartitioningFile(4, {"1 p0", "2", "1 p2", "2 p3", "2 p\xE9 4"}, "points")}}},
      // Centroids (19/3, 19/3) and (7.5, 7.5); the empty third partition
      // gives a zero vector of frequency 0.  The codebook has no description
      // and no names.
      {.name = "PartitioningToCodebook",
       .files = {{"ts.ts", PointsTrainingSet()},
                 {"parts.pa", PartitioningFile(4, {"1", "1", "2", "2", "4"})}},
       .args = {"ts", "parts.pa"},
       .written = {{"parts.cb",
                    CodebookFile({.blockSizeX = 2},
                                 {{{6, 6}, 3}, {{8, 8}, 2}, {{0, 0}, 0}, {{55, 55}, 1}})}}},
      // Element width and attributes come from the training set; the last
      // two partitions (weight 0, no members) give zero vectors.
      {.name = "PartitioningToCodebookRoundsCentroids",
       .files = {{"s.ts", SignedTrainingSet()},
                 {"s.pa",
                  PartitioningFile(7, {"1 m1", "1", "2", "2", "3", "3", "4", "4", "5", "5", "6"})}},
       .args = {"s", "s.pa"},
       .written = {{"s.cb",
                    CodebookFile(
                        {.bytesPerElement = 4, .attribute1 = 7, .attribute2 = -8, .attribute3 = 9},
                        {{{-1}, 2},
                         {{-2}, 2},
                         {{-2}, 3},
                         {{3}, 2},
                         {{2147483646}, 4},
                         {{0}, 0},
                         {{0}, 0}})}}},
      // The mean is 2147483646.5 less 1/16777218: the 64-bit sum has more
      // bits than a double holds, and rounded through a double the element
      // would come out as 2147483647.
      {.name = "CentroidInExtendedPrecision",
       .files = {{"x.ts", TrainingSetFile({.bytesPerElement = 4},
                                          {{{2147483647}, 4194304}, {{2147483646}, 4194305}})},
                 {"x.pa", PartitioningFile(1, {"1", "1"})}},
       .args = {"x", "x.pa"},
       .written = {{"x.cb", CodebookFile({.bytesPerElement = 4}, {{{2147483646}, 8388609}})}}},
      // The difference 3000000000 does not fit 32 bits; wrapped, its square
      // would be below that of the difference to 0.
      {.name = "SearchWithDifferenceBeyond32Bits",
       .files = {{"x.ts", TrainingSetFile({.bytesPerElement = 4}, {{{1500000000}, 1, "far"}})},
                 {"x.cb", CodebookFile({.bytesPerElement = 4}, {{{-1500000000}, 1}, {{0}, 1}})}},
       .args = {"x", "x.cb"},
       .written = {{"x.pa", PartitioningFile(2, {"2 far"})}}},
      // Vectors whose frequencies add up to 0 are still partitioned.
      {.name = "TrainingSetOfZeroWeight",
       .files = {{"z.ts", TrainingSetFile({}, {{{1}, 0, "a"}, {{9}, 0, ""}})},
                 {"c.cb", CodebookFile({}, {{{0}, 1}, {{10}, 1}})}},
       .args = {"z", "c.cb"},
       .written = {{"c.pa", PartitioningFile(2, {"1 a", "2"})}}},
      // The dimensions agree (2 elements) although the shapes do not.
      {.name = "CodebookOfSameDimensionOtherShape",
       .files = {{"t.ts", TrainingSetFile({.blockSizeX = 2}, {{{1, 2}, 1}})},
                 {"c.cb", CodebookFile({.blockSizeY = 2}, {{{0, 0}, 1}, {{1, 2}, 1}})}},
       .args = {"t", "c.cb"},
       .written = {{"c.pa", PartitioningFile(2, {"2"})}}},
      {.name = "EmptyTrainingSetEmptyCodebook",
       .files = {{"e.ts", TrainingSetFile({}, {})}, {"c.cb", CodebookFile({}, {})}},
       .args = {"e", "c.cb"},
       .written = {{"c.pa", PartitioningFile(0, {})}}},
      {.name = "EmptyTrainingSetCodebookWithoutFrequency",
       .files = {{"e.ts", TrainingSetFile({}, {})}, {"c.cb", CodebookFile({}, {{{3}, 0}})}},
       .args = {"e", "c.cb"},
       .written = {{"c.pa", PartitioningFile(1, {})}}},
      {.name = "EmptyTrainingSetPartitioningToCodebook",
       .files = {{"e.ts", TrainingSetFile({}, {})}, {"p.pa", PartitioningFile(2, {})}},
       .args = {"e", "p.pa"},
       .written = {{"p.cb", CodebookFile({}, {{{0}, 0}, {{0}, 0}})}}},
      // Negative weights make a centroid of 400, which one byte cannot hold;
      // the output that was there keeps its content.
      {.name = "CentroidTooBigForElementWidth",
       .files = {{"w.ts", TrainingSetFile({}, {{{200}, 2}, {{0}, -1}})},
                 {"w.pa", PartitioningFile(1, {"1", "1"})},
                 {"w.cb", "old content\n"}},
       .args = {"-O", "w", "w.pa"},
       .out = "ERROR: Vector element value is too big (400). Increase bytes/elem ratio.\n",
       .status = kError},
      // The readers' warnings come in reading order, and the run goes on.
      {.name = "TotalFreqWarningsRunGoesOn",
       .files = {{"t.ts", TrainingSetFile({.totalFreq = 0}, {{{3}, 2, "v"}})},
                 {"c.cb", CodebookFile({.totalFreq = 9}, {{{5}, 1}})}},
       .args = {"t", "c.cb"},
       .out = "WARNING: TotalFreq header field = 0 but calculated totalfreq = 2.\n"
              "WARNING: TotalFreq header field = 9 but calculated totalfreq = 1.\n",
       .written = {{"c.pa", TinyPartitioningOut()}}},
      // Carriage returns, blank lines, octal and hexadecimal numbers, text
      // after the numbers and lines after the last vector: the same
      // partitioning as in PartitioningToCodebook.
      {.name = "PartitioningReadLeniently",
       .files = {{"ts.ts", PointsTrainingSet()},
                 {"lenient.pa",
                  "VQ PARTITIONING 2.0\r\n4\r\n5\r\nsome notes\r\n---\r\n1 p0\r\n\r\n01 x\r\n"
                  "  0x2\r\n2trailing\r\n004\r\n9\r\nnot a number\r\n"}},
       .args = {"ts", "lenient.pa"},
       .written = {{"lenient.cb",
                    CodebookFile({.blockSizeX = 2},
                                 {{{6, 6}, 3}, {{8, 8}, 2}, {{0, 0}, 0}, {{55, 55}, 1}})}}},
      // Version 0 and 1 files: one byte per element, two bytes of frequency
      // (least significant first); Attribute3 and Attribute2 are the fourth
      // and the eighth header number.
      {.name = "OldTrainingSetToCodebook",
       .files = {{"old.ts",
                  "VQ TRAINING SET 0.0\n1\n1\n2\n7\n100\n200\n300\n9\n-\n"
                  "\x03\x02\x00\x05\x01\x00"s},
                 {"p.pa", PartitioningFile(1, {"1", "1"})}},
       .args = {"old", "p.pa"},
       .written = {{"p.cb", CodebookFile({.attribute2 = 9, .attribute3 = 7}, {{{4}, 3}})}}},
      {.name = "OldCodebookToPartitioning",
       .files = WithTiny({{"old.cb",
                           "VQ CODEBOOK 1.0\n1\n1\n2\n0\n0\n0\n0\n0\nold book\n-\n"
                           "\x01\x01\x00\x04\x01\x00"s}}),
       .args = {"t", "old.cb"},
       .written = {{"old.pa", PartitioningFile(2, {"2 v"})}}},
  };
}
INSTANTIATE_TEST_SUITE_P(Conversions, Run, ::testing::ValuesIn(Conversions()), CaseName);

// ---------------------------------------------------------------------------
// Finding the input and naming the output.
// ---------------------------------------------------------------------------

std::vector<Case> Names() {
  const std::string dirs = std::string(120, 'd') + "/" + std::string(120, 'e') + "/";
  const std::string longTs = dirs + std::string(60, 'n');
  const std::string longInput = dirs + std::string(60, 'm');  // 302 characters
  return {
      {.name = "ThreeNamesOutputUsedAsGiven",
       .files = WithTiny({{"c.cb", TinyCodebook()}}),
       .args = {"t", "c.cb", "result.x"},
       .written = {{"result.x", TinyPartitioningOut()}}},
      {.name = "ThreeNamesPartitioningGetsPa",
       .files = WithTiny({{"c.cb", TinyCodebook()}}),
       .args = {"t", "c.cb", "out"},
       .written = {{"out.pa", TinyPartitioningOut()}},
       .absent = {"out"}},
      {.name = "ThreeNamesCodebookGetsCb",
       .files = WithTiny({{"p.pa", TinyPartitioning()}}),
       .args = {"t", "p.pa", "out"},
       .written = {{"out.cb", TinyCodebookOut()}},
       .absent = {"out"}},
      {.name = "ThreeNamesMismatchingExtensionKept",
       .files = WithTiny({{"p.pa", TinyPartitioning()}}),
       .args = {"t", "p.pa", "out.pa"},
       .written = {{"out.pa", TinyCodebookOut()}}},
      {.name = "ThreeNamesOutputInSubdirectory",
       .files = WithTiny({{"sub/c.cb", TinyCodebook()}}),
       .args = {"t", "sub/c.cb", "sub/out"},
       .written = {{"sub/out.pa", TinyPartitioningOut()}}},
      {.name = "TwoNamesPartitioningFromCodebookName",
       .files = WithTiny({{"c.cb", TinyCodebook()}}),
       .args = {"t", "c.cb"},
       .written = {{"c.pa", TinyPartitioningOut()}}},
      {.name = "TwoNamesCodebookFromPartitioningName",
       .files = WithTiny({{"p.pa", TinyPartitioning()}}),
       .args = {"t", "p.pa"},
       .written = {{"p.cb", TinyCodebookOut()}}},
      {.name = "TwoNamesCutAtFirstDot",
       .files = WithTiny({{"data.old.cb", TinyCodebook()}}),
       .args = {"t", "data.old.cb"},
       .written = {{"data.pa", TinyPartitioningOut()}}},
      {.name = "TwoNamesCutInsideDirectoryName",
       .files = WithTiny({{"sub.dir/c.cb", TinyCodebook()}}),
       .args = {"t", "sub.dir/c.cb"},
       .written = {{"sub.pa", TinyPartitioningOut()}}},
      // The "." of "./" is the first one: the base name is empty.
      {.name = "TwoNamesCutAtDotOfCurrentDirectory",
       .files = WithTiny({{"c.cb", TinyCodebook()}}),
       .args = {"t", "./c.cb"},
       .written = {{".pa", TinyPartitioningOut()}}},
      {.name = "TwoNamesInputWithoutExtension",
       .files = WithTiny({{"x", TinyCodebook()}}),
       .args = {"t", "x"},
       .written = {{"x.pa", TinyPartitioningOut()}}},
      // A name ending in "." has an extension; a "." in a directory part
      // does not count, and the backslash separates as "/" does.
      {.name = "OutputEndingWithDotKept",
       .files = WithTiny({{"c.cb", TinyCodebook()}}),
       .args = {"t", "c.cb", "out."},
       .written = {{"out.", TinyPartitioningOut()}}},
      {.name = "OutputInDottedDirectoryGetsPa",
       .files = WithTiny({{"d.x/c.cb", TinyCodebook()}}),
       .args = {"t", "d.x/c.cb", "d.x/out"},
       .written = {{"d.x/out.pa", TinyPartitioningOut()}}},
      {.name = "OutputAfterBackslashGetsPa",
       .files = WithTiny({{"c.cb", TinyCodebook()}}),
       .args = {"t", "c.cb", "d.x\\out"},
       .written = {{"d.x\\out.pa", TinyPartitioningOut()}}},
      {.name = "TrainingSetInDottedDirectoryGetsTs",
       .files = {{"d.x/t.ts", TinyTrainingSet()}, {"c.cb", TinyCodebook()}},
       .args = {"d.x/t", "c.cb"},
       .written = {{"c.pa", TinyPartitioningOut()}}},
      // Empty names: the training set becomes ".ts", the input is found as
      // ".cb", and the output derived from it is ".pa".
      {.name = "EmptyNamesGetExtensions",
       .files = {{".ts", TinyTrainingSet()}, {".cb", TinyCodebook()}},
       .args = {"", "", ""},
       .written = {{".pa", TinyPartitioningOut()}}},
      {.name = "InputFoundWithCb",
       .files = WithTiny({{"x.cb", TinyCodebook()}}),
       .args = {"t", "x"},
       .written = {{"x.pa", TinyPartitioningOut()}}},
      {.name = "InputFoundWithPa",
       .files = WithTiny({{"x.pa", TinyPartitioning()}}),
       .args = {"t", "x"},
       .written = {{"x.cb", TinyCodebookOut()}}},
      {.name = "InputCodebookWinsOverPartitioning",
       .files = WithTiny({{"x.cb", TinyCodebook()}, {"x.pa", TinyPartitioning()}}),
       .args = {"t", "x", "out"},
       .written = {{"out.pa", TinyPartitioningOut()}}},
      // The name derived from x.cb is x.pa, the partitioning that is there.
      {.name = "InputCodebookWinsDerivedOutputExists",
       .files = WithTiny({{"x.cb", TinyCodebook()}, {"x.pa", TinyPartitioning()}}),
       .args = {"t", "x"},
       .out = "ERROR: File already exists: x.pa\n",
       .status = kError},
      {.name = "InputNameAsGivenTriedFirst",
       .files = WithTiny({{"x", TinyPartitioning()}, {"x.cb", TinyCodebook()}}),
       .args = {"t", "x", "out"},
       .written = {{"out.cb", TinyCodebookOut()}}},
      // A directory under the input's name is no file of a known type.
      {.name = "InputDirectoryPassedOver",
       .files = WithTiny({{"x/inside", ""}, {"x.cb", TinyCodebook()}}),
       .args = {"t", "x"},
       .written = {{"x.pa", TinyPartitioningOut()}}},
      {.name = "InputNotRecognisedPassedOver",
       .files = WithTiny({{"x", "a text file\n"}, {"x.pa", TinyPartitioning()}}),
       .args = {"t", "x"},
       .written = {{"x.cb", TinyCodebookOut()}}},
      {.name = "InputNotFound",
       .files = WithTiny({}),
       .args = {"t", "x"},
       .out = "ERROR: input file x not found\n",
       .status = kError},
      // The input is looked for before the training set is read.
      {.name = "InputNotFoundNoTrainingSet",
       .args = {"t", "x"},
       .out = "ERROR: input file x not found\n",
       .status = kError},
      {.name = "InputOfNoKnownType",
       .files = WithTiny({{"x", "a text file\n"}, {"x.cb", ""}, {"x.pa", "VQ PARTITION 2.0\n"}}),
       .args = {"t", "x"},
       .out = "ERROR: input file x not found\n",
       .status = kError},
      // A name with an extension is only tried as it is.
      {.name = "InputWithExtensionNotCompleted",
       .files = WithTiny({{"x.cb.cb", TinyCodebook()}, {"x.cb.pa", TinyPartitioning()}}),
       .args = {"t", "x.cb"},
       .out = "ERROR: input file x.cb not found\n",
       .status = kError},
      {.name = "TrainingSetGivenWithExtension",
       .files = {{"train.set", TinyTrainingSet()}, {"c.cb", TinyCodebook()}},
       .args = {"train.set", "c.cb"},
       .written = {{"c.pa", TinyPartitioningOut()}}},
      {.name = "TrainingSetIsADirectory",
       .files = {{"t.ts/inside", TinyTrainingSet()}, {"c.cb", TinyCodebook()}},
       .args = {"t", "c.cb"},
       .out = "ERROR: empty header (NULL)\n",
       .status = kError},
      // Only a name given as the output is compared with the training set's;
      // a derived one that names the training set is an existing file.
      {.name = "DerivedOutputNamedLikeTrainingSet",
       .files = {{"c.pa", TinyTrainingSet()}, {"c.cb", TinyCodebook()}},
       .args = {"c.pa", "c.cb"},
       .out = "ERROR: File already exists: c.pa\n",
       .status = kError},
      // Without -O an output under another spelling of an input is an
      // existing file like any other: refused when it is opened.
      {.name = "TrainingSetUnderAnotherSpellingWithoutOverwrite",
       .files = WithTiny({{"c.cb", TinyCodebook()}}),
       .args = {"t", "c.cb", "./t.ts"},
       .out = "ERROR: File already exists: ./t.ts\n",
       .status = kError},
      {.name = "CodebookUnderAnotherSpellingWithoutOverwrite",
       .files = WithTiny({{"c.cb", TinyCodebook()}, {"sub/keep", ""}}),
       .args = {"t", "c", "sub/../c.cb"},
       .out = "ERROR: File already exists: sub/../c.cb\n",
       .status = kError},
      {.name = "TrainingSetMissing",
       .files = {{"t", TinyTrainingSet()}, {"c.cb", TinyCodebook()}},
       .args = {"t", "c.cb"},
       .out = "ERROR: Cannot find the file: t.ts\n",
       .status = kError,
       .absent = {"c.pa"}},
      {.name = "OutputIsADirectory",
       .files = WithTiny({{"c.cb", TinyCodebook()}, {"out.pa/inside", ""}}),
       .args = {"t", "c.cb", "out"},
       .out = "ERROR: File already exists: out.pa\n",
       .status = kError},
      {.name = "OutputIsADirectoryWithOverwrite",
       .files = WithTiny({{"c.cb", TinyCodebook()}, {"out.pa/inside", ""}}),
       .args = {"-O", "t", "c.cb", "out"},
       .out = "ERROR: Couldn't open the file: out.pa\n",
       .status = kError},
      // 256 bytes in one name are more than the file system takes: the output
      // cannot be created.
      {.name = "OutputNameTooLongForFileSystem",
       .files = WithTiny({{"c.cb", TinyCodebook()}}),
       .args = {"t", "c.cb", std::string(253, 'o')},
       .out = "ERROR: Couldn't open the file: " + std::string(253, 'o') + ".pa\n",
       .status = kError},
      {.name = "OutputDirectoryMissing",
       .files = WithTiny({{"c.cb", TinyCodebook()}}),
       .args = {"t", "c.cb", "nodir/out"},
       .out = "ERROR: Couldn't open the file: nodir/out.pa\n",
       .status = kError},
      {.name = "LongNames",
       .files = {{longTs + ".ts", TinyTrainingSet()}, {longInput + ".cb", TinyCodebook()}},
       .args = {longTs, longInput},
       .written = {{longInput + ".pa", TinyPartitioningOut()}}},
      {.name = "LongNameNotFound",
       .args = {"t", longInput},
       .out = "ERROR: input file " + longInput + " not found\n",
       .status = kError},
  };
}
INSTANTIATE_TEST_SUITE_P(Names, Run, ::testing::ValuesIn(Names()), CaseName);

// ---------------------------------------------------------------------------
// Replacing an existing output.
// ---------------------------------------------------------------------------

std::vector<Case> Overwrite() {
  const Files existing = WithTiny({{"c.cb", TinyCodebook()}, {"c.pa", "old content\n"}});
  return {
      {.name = "ExistingOutputRefused",
       .files = existing,
       .args = {"t", "c.cb"},
       .out = "ERROR: File already exists: c.pa\n",
       .status = kError},
      {.name = "OverwriteBeforeNames",
       .files = existing,
       .args = {"-O", "t", "c.cb"},
       .written = {{"c.pa", TinyPartitioningOut()}}},
      {.name = "OverwriteLowerCaseBetweenNames",
       .files = existing,
       .args = {"t", "-o", "c.cb"},
       .written = {{"c.pa", TinyPartitioningOut()}}},
      {.name = "OverwriteWithValueAfterNames",
       .files = existing,
       .args = {"t", "c.cb", "-O0"},
       .written = {{"c.pa", TinyPartitioningOut()}}},
      {.name = "OverwriteKeepsOutputOnReadError",
       .files = WithTiny({{"c.cb", "VQ CODEBOOK 3.0\n"}, {"c.pa", "old content\n"}}),
       .args = {"-O", "t", "c.cb"},
       .out = "ERROR: Unknown file version number (3).\n",
       .status = kError},
      // The input is never compared with the output: it is refused as an
      // existing file, and replaced with -O after it has been read.
      {.name = "OutputNamedLikeInputRefused",
       .files = WithTiny({{"c.cb", TinyCodebook()}}),
       .args = {"t", "c.cb", "c.cb"},
       .out = "ERROR: File already exists: c.cb\n",
       .status = kError},
      // Replacing the input would lose it: refused as an equal name.
      {.name = "OutputNamedLikeInputNotReplacedWithO",
       .files = WithTiny({{"c.cb", TinyCodebook()}}),
       .args = {"-O", "t", "c.cb", "c.cb"},
       .out = "ERROR: Input and output filenames should be different.\n",
       .status = kError},
  };
}
INSTANTIATE_TEST_SUITE_P(Overwrite, Run, ::testing::ValuesIn(Overwrite()), CaseName);

// ---------------------------------------------------------------------------
// The command line: usage screen, options, names.
// ---------------------------------------------------------------------------

std::vector<Case> CommandLine() {
  const Files tiny = WithTiny({{"c.cb", TinyCodebook()}});
  const Files tinyOut = {{"c.pa", TinyPartitioningOut()}};
  const std::string tooHigh = "ERROR: Parameter Q(1) = 100 is out of range [0,99].\n";
  const std::string notGiven = "ERROR: Parameter Q(1) = -1 is out of range [0,99].\n";
  return {
      // The banner names the program TALIVO whatever it was started as.
      {.name = "NoNamesUsageOnly", .out = kUsage, .status = kError, .programName = "whatever"},
      {.name = "OnlyOptionsUsageOnly",
       .args = {"-O", "-Q3"},
       .out = kUsage,
       .status = kError,
       .programName = "/usr/local/bin/vq"},
      {.name = "OneName",
       .files = tiny,
       .args = {"t"},
       .out = "ERROR: Too few parameters\n\n" + kUsage,
       .status = kError},
      {.name = "FourNames",
       .files = tiny,
       .args = {"t", "c.cb", "out", "more"},
       .out = "ERROR: Too many parameters\n\n" + kUsage,
       .status = kError},
      {.name = "QuietLevelFive", .files = tiny, .args = {"-Q5", "t", "c.cb"}, .written = tinyOut},
      {.name = "QuietLevelsInRange",
       .files = tiny,
       .args = {"-Q0", "t", "-q99", "c.cb", "-Q007", "-q5,7", "-Qa8"},
       .written = tinyOut},
      {.name = "QuietLevelTooHigh",
       .files = tiny,
       .args = {"-Q100", "t", "c.cb"},
       .out = tooHigh,
       .status = kError},
      {.name = "QuietLevelBeyondInt",
       .files = tiny,
       .args = {"t", "c.cb", "-Q99999999999"},
       .out = "ERROR: Parameter Q(1) = 2147483647 is out of range [0,99].\n",
       .status = kError},
      {.name = "QuietLevelCommaOnly",
       .files = tiny,
       .args = {"t", "c.cb", "-Q,"},
       .out = notGiven,
       .status = kError},
      {.name = "QuietLevelEmptyFirstValue",
       .files = tiny,
       .args = {"t", "c.cb", "-q,5"},
       .out = notGiven,
       .status = kError},
      {.name = "QuietLevelWithoutValueWarns",
       .files = tiny,
       .args = {"-Q", "t", "c.cb"},
       .out = "WARNING: Unknown option -Q found.\n",
       .written = tinyOut},
      {.name = "UnknownOptionWarns",
       .files = tiny,
       .args = {"t", "-x", "c.cb"},
       .out = "WARNING: Unknown option -X found.\n",
       .written = tinyOut},
      {.name = "LoneDashWarnsWithNul",
       .files = tiny,
       .args = {"t", "c.cb", "-"},
       .out = "WARNING: Unknown option -\0 found.\n"s,
       .written = tinyOut},
      // "5" is a name of its own: the output.
      {.name = "QuietLevelValueSeparatedIsAName",
       .files = tiny,
       .args = {"t", "c.cb", "-Q", "5"},
       .out = "WARNING: Unknown option -Q found.\n",
       .written = {{"5.pa", TinyPartitioningOut()}}},
      {.name = "WarningsInArgumentOrder",
       .files = tiny,
       .args = {"-a", "t", "-b1", "c.cb", "-C,2", "--"},
       .out = "WARNING: Unknown option -A found.\n"
              "WARNING: Unknown option -B found.\n"
              "WARNING: Unknown option -C found.\n"
              "WARNING: Unknown option -- found.\n",
       .written = tinyOut},
      // Options are applied before the names are counted.
      {.name = "RangeErrorWithoutNames", .args = {"-Q100"}, .out = tooHigh, .status = kError},
      {.name = "RangeErrorWithTooManyNames",
       .args = {"a", "b", "c", "d", "-Q100"},
       .out = tooHigh,
       .status = kError},
      {.name = "WarningThenRangeError",
       .files = tiny,
       .args = {"-x", "-Q100", "t", "c.cb"},
       .out = "WARNING: Unknown option -X found.\n" + tooHigh,
       .status = kError},
      {.name = "WarningBeforeUsage",
       .args = {"-x"},
       .out = "WARNING: Unknown option -X found.\n" + kUsage,
       .status = kError},
      {.name = "WarningBeforeTooFewNames",
       .args = {"t", "-Z9"},
       .out = "WARNING: Unknown option -Z found.\nERROR: Too few parameters\n\n" + kUsage,
       .status = kError},
      // The training-set name has its extension when it is compared.
      {.name = "OutputNamedLikeTrainingSet",
       .files = {{"a.ts", TinyTrainingSet()}, {"b.cb", TinyCodebook()}},
       .args = {"a", "b.cb", "a.ts"},
       .out = "ERROR: Input and output filenames should be different.\n",
       .status = kError},
      {.name = "OutputNamedLikeTrainingSetIgnoringCase",
       .files = {{"a.ts", TinyTrainingSet()}, {"b.cb", TinyCodebook()}},
       .args = {"a", "b.cb", "A.TS"},
       .out = "ERROR: Input and output filenames should be different.\n",
       .status = kError},
      // The names are compared before any file is looked for.
      {.name = "EqualNamesBeforeInputLookup",
       .args = {"a", "b", "a.ts"},
       .out = "ERROR: Input and output filenames should be different.\n",
       .status = kError},
      {.name = "OutputNamedLikeTrainingSetWithoutExtension",
       .files = {{"a.ts", TinyTrainingSet()}, {"b.cb", TinyCodebook()}},
       .args = {"a", "b", "a"},
       .written = {{"a.pa", TinyPartitioningOut()}}},
      {.name = "OutputCodebookNamedLikeTrainingSetWithoutExtension",
       .files = {{"a.ts", TinyTrainingSet()}, {"b.pa", TinyPartitioning()}},
       .args = {"a", "b", "a"},
       .written = {{"a.cb", TinyCodebookOut()}}},
  };
}
INSTANTIATE_TEST_SUITE_P(CommandLine, Run, ::testing::ValuesIn(CommandLine()), CaseName);

// ---------------------------------------------------------------------------
// Inputs that are refused after they have been read: a training set given as
// input, and codebooks that do not fit the training set.
// ---------------------------------------------------------------------------

std::vector<Case> UnfitInputs() {
  return {
      // Read as a partitioning, the header numbers BlockSizeX 1 and
      // BlockSizeY 5 are the partition count and the vector count.
      {.name = "TrainingSetAsInputRefusedByPartitioningReader",
       .files = WithTiny({{"u.ts", TrainingSetFile({.blockSizeY = 5}, {})}}),
       .args = {"t", "u.ts"},
       .out = "ERROR: Partitioning is not for this training set (5 != 1).\n",
       .status = kError,
       .absent = {"u.cb"}},
      // Here the numbers happen to fit: 2 partitions, 1 vector, the line
      // "1" as description, and the BytesPerElement line "1" puts the vector
      // into partition 1.
      {.name = "TrainingSetAsInputPassingAsPartitioning",
       .files = WithTiny({{"u.ts", TrainingSetFile({.blockSizeX = 2}, {{{7, 7}, 1}})}}),
       .args = {"t", "u.ts"},
       .written = {{"u.cb", CodebookFile({}, {{{3}, 2}, {{0}, 0}})}}},
      {.name = "CodebookOfOtherDimension",
       .files = {{"t.ts", TrainingSetFile({.blockSizeX = 2}, {{{1, 2}, 1}})},
                 {"c.cb", CodebookFile({.blockSizeY = 3}, {{{1, 2, 3}, 1}})}},
       .args = {"t", "c.cb"},
       .out = "ERROR: The dimension of the codebook (1 x 3) differs from that of the training "
              "set (2 x 1).\n",
       .status = kError,
       .absent = {"c.pa"}},
      {.name = "EmptyTrainingSetCodebookOfOtherDimension",
       .files = {{"e.ts", TrainingSetFile({}, {})},
                 {"c.cb", CodebookFile({.blockSizeX = 2}, {{{1, 2}, 1}})}},
       .args = {"e", "c.cb"},
       .out = "ERROR: The dimension of the codebook (2 x 1) differs from that of the training "
              "set (1 x 1).\n",
       .status = kError},
      {.name = "CodebookWithoutCodeVectors",
       .files = WithTiny({{"c.cb", CodebookFile({}, {})}}),
       .args = {"t", "c.cb"},
       .out = "ERROR: The codebook has no code vectors.\n",
       .status = kError,
       .absent = {"c.pa"}},
      {.name = "CodebookWithoutFrequency",
       .files = WithTiny({{"c.cb", CodebookFile({}, {{{3}, 0}, {{4}, -2}})}}),
       .args = {"t", "c.cb"},
       .out = "ERROR: The codebook has no code vector with a frequency of 1 or more.\n",
       .status = kError,
       .absent = {"c.pa"}},
  };
}
INSTANTIATE_TEST_SUITE_P(UnfitInputs, Run, ::testing::ValuesIn(UnfitInputs()), CaseName);

// ---------------------------------------------------------------------------
// Malformed vector set files, each once as the training set and once as the
// codebook.  The bytes follow the type word of the version line.
// ---------------------------------------------------------------------------

struct MalformedSet {
  const char* label;
  std::string rest;  // the file after its type word
  std::string message;
};

const std::string kPremature = "ERROR: premature end of file\n";

std::string NotAnInteger(const std::string& field) {
  return "ERROR: Header field " + field + " is not a valid integer.\n";
}

std::vector<MalformedSet> MalformedSets() {
  const std::string numbers = " 2.0\n1 1 1 1 1 0 0 0\n-\n";  // one entry of one byte
  return {
      {"NoVersionDigit", "\n1 1 0 0 1 0 0 0\n-\n", "ERROR: No version number found in header.\n"},
      {"Version3", " 3.0\n1 1 0 0 1 0 0 0\n-\n", "ERROR: Unknown file version number (3).\n"},
      {"EndAfterNumbers", " 2.0\n1 1 0 0 1 0 0 0\n", "ERROR: empty header (NULL)\n"},
      {"DescriptionStartsWithNul", " 2.0\n1 1 0 0 1 0 0 0\n\0x\n-\n"s,
       "ERROR: empty header (0x00)\n"},
      {"HeaderNumberMissing", " 2.0\n1 1 0 0\n", NotAnInteger("BytesPerElement")},
      {"HeaderNumberNotANumber", " 2.0\n1\n1\nthree\n", NotAnInteger("CodebookSize")},
      {"HeaderNumberBeyondInt", " 2.0\n1 1 0 0 1 2147483648 0 0\n-\n", NotAnInteger("Attribute1")},
      {"NegativeCodebookSize", " 2.0\n1 1 -3 0 1 0 0 0\n-\n",
       "ERROR: Header field CodebookSize is negative (-3).\n"},
      {"DimensionBeyondInt", " 2.0\n65536 65536 1 0 1 0 0 0\n-\n",
       "ERROR: Header fields BlockSizeX x BlockSizeY give a dimension too large (65536 x "
       "65536).\n"},
      {"EndInsideName", numbers + "abc", kPremature},
      {"EndInsideElement", " 2.0\n2 1 1 1 2 0 0 0\n-\nab\0\x01"s, kPremature},
      {"EndInsideFreq", numbers + "\0\x01\0\0"s, kPremature},
      {"NameOf80Bytes", numbers + std::string(80, 'n') + "\0\x01\0\0\0\x01"s,
       "ERROR: Too long vector name:\n" + std::string(80, 'n') + "\nMaximum is 80 characters.\n"},
      {"HugeCodebookSizeShortFile", " 2.0\n1 1 2000000000 0 1 0 0 0\n-\n\0\x01\0\0\0\x01"s,
       kPremature},
      {"ThreeAnnouncedTwoPresent", " 2.0\n1 1 3 2 1 0 0 0\n-\n\0\x01\0\0\0\x01\0\x02\0\0\0\x01"s,
       kPremature},
  };
}

std::vector<Case> MalformedVectorSets() {
  std::vector<Case> cases;
  for (const MalformedSet& m : MalformedSets()) {
    cases.push_back({.name = "TrainingSet"s + m.label,
                     .files = {{"t.ts", "VQ TRAINING SET" + m.rest}, {"c.cb", TinyCodebook()}},
                     .args = {"t", "c.cb"},
                     .out = m.message,
                     .status = kError,
                     .absent = {"c.pa"}});
    cases.push_back({.name = "Codebook"s + m.label,
                     .files = WithTiny({{"c.cb", "VQ CODEBOOK" + m.rest}}),
                     .args = {"t", "c.cb"},
                     .out = m.message,
                     .status = kError,
                     .absent = {"c.pa"}});
  }
  // Version 1: one byte per element and two bytes of frequency; a codebook
  // has a description line, a training set none.
  const std::string oldEntry = "\x01\x01\x00"s;
  cases.push_back({.name = "TrainingSetOldVersionShort",
                   .files = {{"t.ts", "VQ TRAINING SET 1.0\n1 1 3 0 0 0 0 0\n-\n" + oldEntry},
                             {"c.cb", TinyCodebook()}},
                   .args = {"t", "c.cb"},
                   .out = kPremature,
                   .status = kError});
  cases.push_back(
      {.name = "CodebookOldVersionShort",
       .files = WithTiny({{"c.cb", "VQ CODEBOOK 1.0\n1 1 3 0 0 0 0 0\nold\n-\n" + oldEntry}}),
       .args = {"t", "c.cb"},
       .out = kPremature,
       .status = kError});
  // Files that begin with no type word at all: a training set is refused by
  // its reader, a codebook is not recognised as one.
  // The training set is read first, so its fault is the one reported.
  cases.push_back({.name = "TrainingSetReadBeforeInput",
                   .files = {{"t.ts", "VQ TRAINING SET 3.0\n"}, {"c.cb", "VQ CODEBOOK\n"}},
                   .args = {"t", "c.cb"},
                   .out = "ERROR: Unknown file version number (3).\n",
                   .status = kError});
  cases.push_back({.name = "TrainingSetEmptyFile",
                   .files = {{"t.ts", ""}, {"c.cb", TinyCodebook()}},
                   .args = {"t", "c.cb"},
                   .out = "ERROR: empty header (NULL)\n",
                   .status = kError});
  cases.push_back({.name = "TrainingSetFirstByteNul",
                   .files = {{"t.ts", "\0VQ TRAINING SET 2.0\n"s}, {"c.cb", TinyCodebook()}},
                   .args = {"t", "c.cb"},
                   .out = "ERROR: empty header (0x00)\n",
                   .status = kError});
  cases.push_back({.name = "CodebookEmptyFileNotFound",
                   .files = WithTiny({{"c.cb", ""}}),
                   .args = {"t", "c.cb"},
                   .out = "ERROR: input file c.cb not found\n",
                   .status = kError});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(MalformedVectorSets, Run, ::testing::ValuesIn(MalformedVectorSets()),
                         CaseName);

// ---------------------------------------------------------------------------
// Malformed partitioning files, for a training set of three vectors.
// ---------------------------------------------------------------------------

std::vector<Case> MalformedPartitionings() {
  const std::string version = "VQ PARTITIONING 2.0\n";
  const std::string header = version + "2\n3\n" + kSeparatorLine;
  const std::string invalid = "ERROR: Invalid partition index (";
  const std::string reading = "ERROR reading partitioning.\n";
  struct Text {
    const char* label;
    std::string text;
    std::string message;
  };
  const Text texts[] = {
      {"PartitionCountMissing", version, NotAnInteger("PartitionCount")},
      {"PartitionCountNotANumber", version + "two\n3\n" + kSeparatorLine + "1\n2\n1\n",
       NotAnInteger("PartitionCount")},
      {"PartitionCountBeyondInt", version + "4294967298\n3\n" + kSeparatorLine + "1\n2\n1\n",
       NotAnInteger("PartitionCount")},
      {"ZeroPartitions", version + "0\n3\n" + kSeparatorLine + "1\n2\n1\n",
       "ERROR: Invalid number of partitions (0).\n"},
      {"NegativePartitionCount", version + "-1\n3\n" + kSeparatorLine + "1\n2\n1\n",
       "ERROR: Invalid number of partitions (-1).\n"},
      {"VectorCountMissing", version + "2\n", NotAnInteger("TSsize")},
      {"VectorCountNotANumber", version + "2\nthree\n" + kSeparatorLine + "1\n2\n1\n",
       NotAnInteger("TSsize")},
      {"VectorCountDiffers", version + "2\n4\n" + kSeparatorLine + "1\n2\n1\n1\n",
       "ERROR: Partitioning is not for this training set (4 != 3).\n"},
      {"DescriptionLineMissing", version + "2\n3\n", "ERROR: empty header (NULL)\n"},
      {"DescriptionLineBeginsWithNul", version + "2\n3\n\0text\n"s + kSeparatorLine + "1\n2\n1\n",
       "ERROR: empty header (0x00)\n"},
      {"NoVectorLines", header, reading},
      {"FewerVectorLinesThanVectors", header + "1\n2\n", reading},
      {"LetterWhereANumberBelongs", header + "1\nx\n1\n", reading},
      // "-d" is taken for the separator and "ashes first" for a vector line.
      {"DescriptionBeginningWithDash", version + "2\n3\n-dashes first\n" + kSeparatorLine, reading},
      // The description fills the line buffer; the separator is read as a
      // vector line.
      {"SeventyNineCharacterDescription",
       version + "2\n3\n" + std::string(79, 'd') + "\n" + kSeparatorLine + "1\n2\n1\n", reading},
      {"IndexZero", header + "1\n0\n1\n", invalid + "0) found.\n"},
      {"IndexAboveCount", header + "1\n3 a3\n1\n", invalid + "3) found.\n"},
      {"NegativeIndex", header + "-1\n2\n1\n", invalid + "-1) found.\n"},
      {"OctalWithDigitEight", header + "1\n08\n1\n", invalid + "0) found.\n"},
      {"IndexBeyondInt", header + "1\n4294967297\n1\n", invalid + "2147483647) found.\n"},
  };
  const std::string trainingSet =
      TrainingSetFile({.blockSizeX = 2}, {{{1, 2}, 2, "a1"}, {{3, 4}, 1, ""}, {{5, 6}, 3, "a3"}});
  std::vector<Case> cases;
  for (const Text& t : texts)
    cases.push_back({.name = t.label,
                     .files = {{"t.ts", trainingSet}, {"p.pa", t.text}},
                     .args = {"t", "p"},
                     .out = t.message,
                     .status = kError,
                     .absent = {"p.cb"}});
  cases.push_back({.name = "EmptyFileNotFound",
                   .files = {{"t.ts", trainingSet}, {"p.pa", ""}},
                   .args = {"t", "p"},
                   .out = "ERROR: input file p not found\n",
                   .status = kError});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(MalformedPartitionings, Run, ::testing::ValuesIn(MalformedPartitionings()),
                         CaseName);

// ---------------------------------------------------------------------------
// The fixture writers themselves, against bytes written out by hand.
// ---------------------------------------------------------------------------

TEST(FixtureFiles, VectorSetFileBytes) {
  EXPECT_EQ(
      TrainingSetFile({.blockSizeX = 2, .bytesPerElement = 2, .attribute2 = -6, .description = "d"},
                      {{{1, 258}, 3, "ab"}, {{-1, 0}, -2, ""}}),
      "VQ TRAINING SET 2.0\n2\n1\n2\n1\n2\n0\n-6\n0\nd\n"
      "-------------------------------------\n"
      "ab\0"
      "\x00\x01"
      "\x01\x02"
      "\x00\x00\x00\x03"
      "\0"
      "\xFF\xFF"
      "\x00\x00"
      "\xFF\xFF\xFF\xFE"s);
  EXPECT_EQ(CodebookFile({.bytesPerElement = 4, .totalFreq = 0}, {{{-2}, 5}}),
            "VQ CODEBOOK 2.0\n1\n1\n1\n0\n4\n0\n0\n0\n-------------------------------------\n"
            "\0"
            "\xFF\xFF\xFF\xFE"
            "\x00\x00\x00\x05"s);
}

TEST(FixtureFiles, PartitioningFileText) {
  EXPECT_EQ(PartitioningFile(2, {"1 a1", "2", "1 a3"}, "test"),
            "VQ PARTITIONING 2.0\n2\n3\ntest\n-------------------------------------\n"
            "1 a1\n2\n1 a3\n");
  EXPECT_EQ(PartitioningFile(0, {}), "VQ PARTITIONING 2.0\n0\n0\n"s + kSeparatorLine);
}

}  // namespace
}  // namespace talivo

namespace talivo {
namespace {

// An output that is the training set or the input under another spelling
// would replace it under -O: refused like an equal name.
TEST(SameFile, OutputUnderAnotherSpellingIsRefused) {
  testing::ExpectSameFileRefused("talivo", {{"t.ts", TinyTrainingSet()}, {"b.cb", TinyCodebook()}},
                                 {{{"-O", "t.ts", "b.cb", "./t.ts"}},
                                  {{"-O", "t.ts", "b.cb", "sub/../t.ts"}},
                                  {{"-O", "t", "b.cb", "link.pa"}, {{"link.pa", "t.ts"}}},
                                  {{"-O", "t", "b.cb", "hard.pa"}, {}, {{"hard.pa", "t.ts"}}},
                                  {{"-O", "t", "b", "./b.cb"}},
                                  {{"-O", "t", "b.cb", "b.cb"}},
                                  {{"-O", "link", "b.cb", "t.ts"}, {{"link.ts", "t.ts"}}}});
}

}  // namespace
}  // namespace talivo
