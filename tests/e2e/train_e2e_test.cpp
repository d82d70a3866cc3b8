// End-to-end runs of the training program: the exact output, status and
// files of small cases, the fixed point the outputs describe (checked with
// the conversion program on them), and the same bytes for any number of
// threads.
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/program_run.h"
#include "e2e/same_file.h"
#include "support/file_bytes.h"
#include "support/random.h"
#include "support/temp_dir.h"

// Cases and headers name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace talivo {
namespace {

using testing::CodebookFile;
using testing::CreateFiles;
using testing::Files;
using testing::FilesUnder;
using testing::kError;
using testing::PartitioningFile;
using testing::ReadBytes;
using testing::RunProgram;
using testing::TempDir;
using testing::TrainingSetFile;

const std::string kUsage =
    "\n"
    "TALIVO-TRAIN V.0.01 22.12.26\n"
    "This program trains a codebook for a training set.\n"
    "Usage: TALIVO-TRAIN [-option] trainingset codebook [partitioning]\n"
    "\n"
    "  Options:\n"
    "  -C codebook      = Codebook to start from (default=none)\n"
    "  -In              = Random swap trials (0: by size) (default=0)\n"
    "  -Kn              = Number of code vectors (default=256)\n"
    "  -Mn              = Method\n"
    "                            0 = k-means\n"
    "                            1 = random swap (default)\n"
    "  -O               = Overwrite existing file (default=NO)\n"
    "  -Qn              = Quiet level (default=2)\n"
    "  -Sn              = Seed of the random choices (default=1)\n"
    "  -Tn              = Threads (0: all) (default=0)\n";

// The text with every decimal fraction shown as <t> and, with `integers`,
// every other number as <n>.
std::string Masked(const std::string& text, bool integers) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
      shown += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    bool fraction = false;
    if (end + 1 < text.size() && text[end] == '.' &&
        std::isdigit(static_cast<unsigned char>(text[end + 1])) != 0) {
      fraction = true;
      for (++end; end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0;)
        ++end;
    }
    shown += fraction ? "<t>" : integers ? "<n>" : text.substr(i, end - i);
    i = end;
  }
  return shown;
}

struct Case {
  std::string name;
  Files files;                    // the directory before the run
  std::vector<std::string> args;  // argv[1] onward
  std::string out;                // standard output, exactly
  int status = 0;
  Files written;        // files the run leaves with these bytes, new or replaced
  bool masked = false;  // errors and times of the output compared as <t>
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Train : public ::testing::TestWithParam<Case> {};

// Every file of `files` keeps its bytes unless `written` names it, every
// file of `written` holds exactly its bytes, and there is nothing else.
TEST_P(Train, OutputStatusAndFiles) {
  const Case& c = GetParam();
  TempDir dir;
  CreateFiles(dir.path(), c.files);
  const testing::ChildResult result = RunProgram(dir.path(), "talivo-train", c.args);
  ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
  // Errors and times in reports vary with the run; they are compared as <t>.
  EXPECT_EQ(c.masked ? Masked(result.out, false) : result.out, c.out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, c.status);
  std::map<std::string, std::string> expected(c.files.begin(), c.files.end());
  for (const auto& [name, bytes] : c.written) expected[name] = bytes;
  std::vector<std::string> names;
  for (const auto& entry : expected) names.push_back(entry.first);
  EXPECT_EQ(FilesUnder(dir.path()), names);
  for (const auto& [name, bytes] : expected)
    if (testing::FileExists(dir / name)) {
      EXPECT_EQ(ReadBytes(dir / name), bytes) << name;
    }
}

// Five named vectors of dimension 2 with weights 1, 2, 1, 1, 1.
std::string Points() {
  return TrainingSetFile({.blockSizeX = 2, .description = "points"}, {{{1, 1}, 1, "p0"},
                                                                      {{9, 9}, 2, ""},
                                                                      {{5, 5}, 1, "p2"},
                                                                      {{10, 10}, 1, "p3"},
                                                                      {{55, 55}, 1, "p4"}});
}

// Two groups on a line, {0, 1, 0} (the second 0 of weight 0) and
// {100, 101}.
std::string TwoGroups() {
  return TrainingSetFile({}, {{{0}, 1}, {{1}, 1}, {{100}, 1}, {{101}, 1}, {{0}, 0}});
}

// 100 vectors of dimension 2, weight 1 but for `heavy` of them, which weigh
// `heavyFreq` each: the file's TotalFreq wraps as the format's does.
std::string Weighty(int heavy, int heavyFreq) {
  std::vector<testing::SetEntry> entries;
  for (int i = 0; i < 100; ++i)
    entries.push_back({{i * 7 % 50, i * 13 % 40}, i % 33 == 10 && i / 33 < heavy ? heavyFreq : 1});
  return TrainingSetFile({.blockSizeX = 2}, entries);
}
const std::string kPastTheWeights =
    "ERROR: The frequencies of the training set sum to more than 2147483647.\n";

const std::string kOneCentroid = CodebookFile({.blockSizeX = 2}, {{{15, 15}, 6}});

// Points on a line, and two code vectors that are an integer fixed point of
// them: {1 (x3), 4 (x4), 6} has the mean 3.125, {7 (x4), 10 (x4)} 8.5, so
// 3 and 9 stay where they are with integer centroids (6 is as near to both
// and stays in the first).  In fractions the second goes to 8.5, then 6
// joins it: the rounded centroids 3 (19 / 7) and 8 (74 / 9), error 40
// instead of 45.
std::string Line() {
  return TrainingSetFile({}, {{{4}, 4}, {{6}, 1}, {{1}, 3}, {{7}, 4}, {{10}, 4}});
}
const std::string kLineStart = CodebookFile({}, {{{3}, 8}, {{9}, 8}});
const std::string kLineTrained = CodebookFile({}, {{{3}, 7}, {{8}, 9}});

std::vector<Case> Cases() {
  return {
      {.name = "NoNamesShowsUsage", .out = kUsage, .status = kError},
      {.name = "Help", .args = {"x", "--help"}, .out = kUsage},
      {.name = "Version", .args = {"--version"}, .out = "TALIVO-TRAIN V.0.01 22.12.26\n"},
      {.name = "OneNameIsTooFew",
       .args = {"t"},
       .out = "ERROR: Too few parameters\n\n" + kUsage,
       .status = kError},
      // One code vector: the rounded centroid (89 / 6 = 14.8 in both
      // elements) of weight 6; every vector in partition 1.
      {.name = "OneCodeVector",
       .files = {{"t.ts", Points()}},
       .args = {"-K1", "-Q0", "t", "book", "parts"},
       .written = {{"book.cb", kOneCentroid},
                   {"parts.pa",
                    PartitioningFile(1, {"1 p0", "1", "1 p2", "1 p3", "1 p4"}, "points")}}},
      // Centroids 0.5 (the 0 of weight 0 does not count) and 100.5, both
      // rounded up, of weight 2; the first code vector drawn with seed 1 is
      // in the upper group.  The vector of weight 0 is partitioned too.
      {.name = "TwoGroupsBothMethods",
       .files = {{"g.ts", TwoGroups()}},
       .args = {"-q0", "-k2", "g", "-m0", "b.cb", "p"},
       .written = {{"b.cb", CodebookFile({}, {{{101}, 2}, {{1}, 2}})},
                   {"p.pa", PartitioningFile(2, {"2", "2", "1", "1", "2"})}}},
      {.name = "TwoGroupsRandomSwap",
       .files = {{"g.ts", TwoGroups()}},
       .args = {"-Q0", "-K2", "-I5", "g", "b"},
       .written = {{"b.cb", CodebookFile({}, {{{101}, 2}, {{1}, 2}})}}},
      {.name = "ExistingOutputKept",
       .files = {{"t.ts", Points()}, {"book.cb", "old\n"}},
       .args = {"-K1", "-Q0", "t", "book"},
       .out = "ERROR: File already exists: book.cb\n",
       .status = kError},
      {.name = "ExistingPartitioningKeptBeforeTraining",
       .files = {{"t.ts", Points()}, {"p.pa", "old\n"}},
       .args = {"-K1", "-Q0", "t", "book", "p"},
       .out = "ERROR: File already exists: p.pa\n",
       .status = kError},
      {.name = "ExistingOutputReplacedWithO",
       .files = {{"t.ts", Points()}, {"book.cb", "old\n"}},
       .args = {"-K1", "-Q0", "-O", "t", "book"},
       .written = {{"book.cb", kOneCentroid}}},
      {.name = "SummaryAtQuietLevel1",
       .files = {{"t.ts", Points()}},
       .args = {"-K1", "-Q1", "t", "book"},
       .out = "Trained on 5 vectors: MSE <t> per element, <t> s\n",
       .written = {{"book.cb", kOneCentroid}},
       .masked = true},
      {.name = "MissingTrainingSet",
       .args = {"-Q0", "missing", "out"},
       .out = "ERROR: Cannot find the file: missing.ts\n",
       .status = kError},
      {.name = "OutputEqualToInput",
       .files = {{"t.ts", Points()}},
       .args = {"t", "T.TS"},
       .out = "ERROR: Input and output filenames should be different.\n",
       .status = kError},
      {.name = "NoVectors",
       .files = {{"e.ts", TrainingSetFile({}, {})}},
       .args = {"-K1", "e", "out"},
       .out = "ERROR: The training set has no vectors.\n",
       .status = kError},
      {.name = "NoWeight",
       .files = {{"z.ts", TrainingSetFile({}, {{{1}, 0}, {{2}, 0}})}},
       .args = {"-K1", "z", "out"},
       .out = "ERROR: The training set has no vector with a frequency of 1 or more.\n",
       .status = kError},
      {.name = "NegativeFrequency",
       .files = {{"n.ts", TrainingSetFile({}, {{{1}, 3}, {{2}, -1}})}},
       .args = {"-K1", "n", "out"},
       .out = "ERROR: Training vector 2 has the negative frequency -1.\n",
       .status = kError},
      // 0 twice and 5 once, and 7 of weight 0: two distinct vectors.
      {.name = "FewerDistinctVectorsThanCodeVectors",
       .files = {{"d.ts", TrainingSetFile({}, {{{0}, 1}, {{5}, 1}, {{0}, 2}, {{7}, 0}})}},
       .args = {"-K3", "d", "out"},
       .out = "ERROR: The training set has 2 distinct vectors with a frequency of 1 or more, "
              "fewer than the 3 code vectors asked for.\n",
       .status = kError},
      {.name = "NoCodeVectors",
       .files = {{"t.ts", Points()}},
       .args = {"-K0", "t", "out"},
       .out = "ERROR: Parameter K(1) = 0 is out of range [1,1000000].\n",
       .status = kError},
      {.name = "UnknownMethod",
       .files = {{"t.ts", Points()}},
       .args = {"-M2", "t", "out"},
       .out = "ERROR: Parameter M(1) = 2 is out of range [0,1].\n",
       .status = kError},
      {.name = "KMeansLeavesAnIntegerFixedPoint",
       .files = {{"l.ts", Line()}, {"s.cb", kLineStart}},
       .args = {"-M0", "-Q0", "-Cs", "l", "b", "p"},
       .written = {{"b.cb", kLineTrained},
                   {"p.pa", PartitioningFile(2, {"1", "2", "1", "2", "2"})}}},
      {.name = "StartNamedApartAndInLowerCase",
       .files = {{"l.ts", Line()}, {"s.cb", kLineStart}},
       .args = {"-c", "s.cb", "-I3", "-Q0", "l", "b"},
       .written = {{"b.cb", kLineTrained}}},
      // The start's size is the number of code vectors, whatever -K says;
      // a start of its own fixed point comes back as it is.
      {.name = "StartSizeOverridesK",
       .files = {{"l.ts", Line()}, {"t.cb", kLineTrained}},
       .args = {"-K4", "-M0", "-Q0", "-Ct", "l", "b"},
       .written = {{"b.cb", kLineTrained}}},
      {.name = "StartOfOtherDimension",
       .files = {{"l.ts", Line()}, {"s.cb", kOneCentroid}},
       .args = {"-Cs", "l", "b"},
       .out = "ERROR: The dimension of the start codebook (2 x 1) differs from that of the "
              "training set (1 x 1).\n",
       .status = kError},
      {.name = "StartWithoutCodeVectors",
       .files = {{"l.ts", Line()}, {"s.cb", CodebookFile({}, {})}},
       .args = {"-Cs", "l", "b"},
       .out = "ERROR: The codebook s.cb has no code vectors.\n",
       .status = kError},
      {.name = "StartLargerThanTheDistinctVectors",
       .files = {{"l.ts", Line()},
                 {"s.cb",
                  CodebookFile({}, {{{1}, 1}, {{2}, 1}, {{3}, 1}, {{4}, 1}, {{5}, 1}, {{6}, 1}})}},
       .args = {"-Cs", "l", "b"},
       .out = "ERROR: The training set has 5 distinct vectors with a frequency of 1 or more, "
              "fewer than the 6 code vectors asked for.\n",
       .status = kError},
      {.name = "StartMissing",
       .files = {{"l.ts", Line()}},
       .args = {"-Cnone", "l", "b"},
       .out = "ERROR: Cannot find the file: none.cb\n",
       .status = kError},
      {.name = "StartWithoutName",
       .files = {{"l.ts", Line()}},
       .args = {"l", "b", "-C"},
       .out = "ERROR: The option -C needs the name of a codebook.\n",
       .status = kError},
      // Three of weight 2^31 - 1, each below the limit, together past it;
      // and a total of exactly 2^31 (one of 2^31 - 99 and 99 of weight 1).
      {.name = "WeightsPastTheLimitKMeans",
       .files = {{"w.ts", Weighty(3, 2147483647)}},
       .args = {"-K4", "-M0", "w", "out", "parts"},
       .out = kPastTheWeights,
       .status = kError},
      {.name = "WeightsPastTheLimitRandomSwap",
       .files = {{"w.ts", Weighty(3, 2147483647)}},
       .args = {"-K4", "w", "out"},
       .out = kPastTheWeights,
       .status = kError},
      {.name = "WeightsOnePastTheLimit",
       .files = {{"w.ts", Weighty(1, 2147483549)}},
       .args = {"-K4", "-Q0", "w", "out"},
       .out = kPastTheWeights,
       .status = kError},
      {.name = "TooManyThreads",
       .files = {{"t.ts", Points()}},
       .args = {"-T4097", "t", "out"},
       .out = "ERROR: Parameter T(1) = 4097 is out of range [0,4096].\n",
       .status = kError},
  };
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, Train, ::testing::ValuesIn(Cases()), CaseName);

// A training set of 400 vectors of dimension 3 in eight clusters, some
// repeated, a few of weight 0, weights up to 4.
std::string ClusteredSet(std::uint64_t seed) {
  testing::Random random(seed);
  std::vector<testing::SetEntry> entries;
  for (int i = 0; i < 400; ++i) {
    const int cluster = static_cast<int>(random.Between(0, 7));
    std::vector<int> vector;
    for (int k = 0; k < 3; ++k)
      vector.push_back(static_cast<int>(30 * cluster + 20 * k % 60 + random.Between(0, 24)));
    const int freq = random.Chance(5) ? 0 : static_cast<int>(random.Between(1, 4));
    entries.push_back({vector, freq, ""});
    if (random.Chance(10)) entries.push_back({vector, 1, ""});
  }
  return TrainingSetFile({.blockSizeX = 3}, entries);
}

struct Run {
  int status;
  std::string out;
};

// The conversion program's run in the directory.
Run Convert(const std::string& directory, const std::vector<std::string>& arguments) {
  const testing::ChildResult result = testing::RunInChild([&] {
    if (chdir(directory.c_str()) != 0) _exit(99);
    std::vector<std::string> storage = {"talivo"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(TALIVO_CONVERTER_PATH, argv.data());
    _exit(98);
  });
  return {result.status, result.out};
}

// Twelve code vectors of dimension 3 spread over the clusters, two equal.
std::string StartCodebook() {
  std::vector<testing::SetEntry> entries;
  for (int i = 0; i < 12; ++i) entries.push_back({{20 * i, 20 * (i % 4), 7 * (i % 3)}, 0, ""});
  entries[11] = entries[10];
  return CodebookFile({.blockSizeX = 3}, entries);
}

struct FixedPointCase {
  std::string name;
  std::uint64_t seed;
  std::vector<std::string> options;
};
void PrintTo(const FixedPointCase& c, std::ostream* os) { *os << c.name; }

class FixedPoint : public ::testing::TestWithParam<FixedPointCase> {};

// The partitioning written is what the conversion program makes of the
// training set and the codebook written, and the codebook written is what
// it makes of the training set and that partitioning (the rounded centroids
// with the partitions' weights); no code vector is without weight.  Every
// number of threads writes the same bytes.
TEST_P(FixedPoint, OutputsAgreeWithConversionsForAnyThreadCount) {
  const FixedPointCase& c = GetParam();
  TempDir dir;
  CreateFiles(dir.path(), {{"s.ts", ClusteredSet(c.seed)}, {"start.cb", StartCodebook()}});
  std::string codebook;
  std::string partitioning;
  // The test builds take this as the smallest work worth a thread, so that
  // the searches of this small set run on the threads asked for.
  ::setenv("TALIVO_TEST_PARALLEL_WORK", "0", 1);
  for (const char* threads : {"-T1", "-T2", "-T3", "-T7"}) {
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-Q0", "-O", threads, "s", "b", "p"});
    const testing::ChildResult result = RunProgram(dir.path(), "talivo-train", arguments);
    ASSERT_EQ(result.status, 0) << result.out;
    if (codebook.empty()) {
      codebook = ReadBytes(dir / "b.cb");
      partitioning = ReadBytes(dir / "p.pa");
    } else {
      EXPECT_EQ(ReadBytes(dir / "b.cb"), codebook) << threads;
      EXPECT_EQ(ReadBytes(dir / "p.pa"), partitioning) << threads;
    }
  }
  ::unsetenv("TALIVO_TEST_PARALLEL_WORK");
  ASSERT_EQ(Convert(dir.path(), {"s", "b.cb", "again.pa"}).status, 0);
  EXPECT_EQ(ReadBytes(dir / "again.pa"), partitioning);
  ASSERT_EQ(Convert(dir.path(), {"s", "p.pa", "again.cb"}).status, 0);
  EXPECT_EQ(ReadBytes(dir / "again.cb"), codebook);

  CODEBOOK trained;
  ReadCodebook(dir / "b.cb", trained);
  for (int i = 0; i < trained.CodebookSize; ++i) EXPECT_GE(trained.Book[i].Freq, 1) << i;
  FreeCodebook(trained);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixedPoint,
    ::testing::Values(FixedPointCase{"KMeans", 3, {"-M0", "-K12"}},
                      FixedPointCase{"RandomSwap", 4, {"-K12", "-I40", "-S7"}},
                      FixedPointCase{"AsManyCodeVectorsAsClustersTwice", 5, {"-K16", "-I20"}},
                      FixedPointCase{"ManyCodeVectors", 6, {"-K150", "-I10", "-S3"}},
                      FixedPointCase{"KMeansFromStart", 7, {"-M0", "-Cstart"}},
                      FixedPointCase{"RandomSwapFromStart", 8, {"-I30", "-Cstart"}}),
    [](const ::testing::TestParamInfo<FixedPointCase>& param) { return param.param.name; });

// A total weight of exactly 2^31 - 1 trains with both methods: the code
// vectors carry every weight, none is left without, and the printed error is
// a number, not a wrapped one.
TEST(TrainWeights, TotalAtTheLimitTrains) {
  for (const char* method : {"-M0", "-M1"}) {
    TempDir dir;
    CreateFiles(dir.path(), {{"w.ts", Weighty(1, 2147483548)}});
    const testing::ChildResult result =
        RunProgram(dir.path(), "talivo-train", {"-K4", "-Q1", method, "w", "b"});
    ASSERT_EQ(result.status, 0) << method << result.out;
    EXPECT_EQ(Masked(result.out, false), "Trained on 100 vectors: MSE <t> per element, <t> s\n");
    CODEBOOK trained;
    ReadCodebook(dir / "b.cb", trained);
    ASSERT_EQ(trained.CodebookSize, 4);
    std::int64_t total = 0;
    for (int i = 0; i < trained.CodebookSize; ++i) {
      EXPECT_GE(trained.Book[i].Freq, 1) << method << " " << i;
      total += trained.Book[i].Freq;
    }
    EXPECT_EQ(total, 2147483647) << method;
    EXPECT_EQ(trained.TotalFreq, 2147483647) << method;
    FreeCodebook(trained);
  }
}

// The report lines: a line per phase and iteration at the default level,
// with errors and times, and a summary; the first iteration on the rounded
// code vectors after the swap trials says so.
TEST(TrainReport, DefaultLevelReportsEveryPhase) {
  TempDir dir;
  CreateFiles(dir.path(), {{"s.ts", ClusteredSet(8)}});
  const testing::ChildResult result =
      RunProgram(dir.path(), "talivo-train", {"-K5", "-I3", "s", "b"});
  ASSERT_EQ(result.status, 0);
  std::istringstream lines(Masked(result.out, true));
  std::vector<std::string> shown;
  for (std::string line; std::getline(lines, line);) shown.push_back(line);
  const std::string iteration = "K-means iteration <n>: MSE <t>, <n> moved, <t> s";
  const std::string swap = "Random swap: <n> trials, <n> kept, MSE <t>, <t> s";
  const std::string rounded =
      "Rounded to integers, k-means iteration <n>: MSE <t>, <n> moved, <t> s";
  ASSERT_GE(shown.size(), 5u) << result.out;
  EXPECT_EQ(shown.front(), "Seeding: MSE <t>, <t> s");
  EXPECT_EQ(shown.back(), "Trained on <n> vectors: MSE <t> per element, <t> s");
  int swaps = 0;
  int roundings = 0;
  for (std::size_t i = 1; i + 1 < shown.size(); ++i) {
    if (shown[i] == swap) {
      ++swaps;
      EXPECT_TRUE(i > 1 && i + 2 < shown.size()) << "k-means before and after the swaps";
    } else if (shown[i] == rounded) {
      ++roundings;
      EXPECT_EQ(swaps, 1) << "rounded after the swaps and the k-means that follows them";
      EXPECT_EQ(shown[i - 1], iteration);
    } else {
      EXPECT_EQ(shown[i], iteration);
    }
  }
  EXPECT_EQ(swaps, 1) << result.out;
  EXPECT_EQ(roundings, 1) << result.out;
  EXPECT_NE(result.out.find("Random swap: 3 trials, "), std::string::npos) << result.out;
}

}  // namespace
}  // namespace talivo

namespace talivo {
namespace {

TEST(TrainSameFile, OutputUnderAnotherSpellingIsRefused) {
  testing::ExpectSameFileRefused(
      "talivo-train", {{"t.ts", Points()}, {"p.pa", "old\n"}},
      {{{"-O", "t.ts", "./t.ts"}},
       {{"-O", "-K1", "t.ts", "link.ts"}, {{"link.ts", "t.ts"}}},
       {{"-O", "-K1", "t", "c.cb", "sub/../t.ts"}},
       {{"-O", "-K1", "t", "c.cb", "hard.pa"}, {}, {{"hard.pa", "t.ts"}}},
       {{"-O", "-K1", "t", "c.cb", "link.pa"}, {{"c.cb", "p.pa"}, {"link.pa", "p.pa"}}}});
  // The codebook to start from is an input too, under its own name as well.
  testing::ExpectSameFileRefused("talivo-train", {{"l.ts", Line()}, {"s.cb", kLineStart}},
                                 {{{"-O", "-Cs", "l", "s"}},
                                  {{"-O", "-Cs", "l", "./s.cb"}},
                                  {{"-O", "-C", "S.CB", "l", "b", "s.cb"}},
                                  {{"-O", "-Cs", "l", "b", "link.pa"}, {{"link.pa", "s.cb"}}}});
}

}  // namespace
}  // namespace talivo
