// Errors handed to a caller's handler: every error path of the public
// operations with a handler that throws, the kind and message each carries,
// the counted blocks and files each leaves (none), the records it leaves
// (unchanged or owning nothing), and the next call, which works.
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/foreign.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using testing::Entry;
using testing::MakeCodebook;
using testing::MakeTrainingSet;
using testing::Outstanding;
using testing::SetEntry;
using testing::SetHeader;
using testing::TempDir;

// The vectors of the fixtures: two clusters on a line, two named.
std::vector<Entry> Points() {
  // Several expected messages depend on there being exactly five vectors, all distinct and of
  // dimension 2: "(2 != 5)", "between 0 and 4", "5 distinct vectors". Adding or removing a point
  // means changing those texts too.
  return {{{0, 0}, 1, "a"}, {{1, 0}, 2, "b"}, {{10, 10}, 1}, {{11, 10}, 3}, {{12, 12}, 1}};
}

// Installs ThrowError for the length of one test. TearDown runs even after a fatal assertion, so
// neither handler is carried over into the next test; the warning handler is reset here although
// just one test sets it.
struct ThrowingHandler : ::testing::Test {
  void SetUp() override { SetErrorHandler(ThrowError); }
  void TearDown() override {
    SetErrorHandler(nullptr);
    SetWarningHandler(nullptr);
  }
};

// The state a case leaves behind, for the checks after it.
struct Scene {
  // Declared first, so the directory exists before the constructor body writes into it, and it is
  // removed last, after the records have been freed.
  TempDir dir;
  CODEBOOK trainingSet = MakeTrainingSet(2, 1, Points());
  CODEBOOK codebook = MakeCodebook(2, 1, {{{0, 0}, 1}, {{11, 11}, 1}});
  // The braces start both records with null pointers and zero sizes, which the test expects to
  // find again after the error. The destructor does not free them: a failing operation that left
  // something in them would show in the test's checks.
  CODEBOOK created{};     // a record a failing operation was to create
  PARTITIONING filled{};  // a partitioning a failing operation was to create
  PARTITIONING partitioning{};
  std::vector<std::string> filesBefore;

  Scene() {
    // Two partitions are asked for, and the second starts empty; the case
    // PartitionCentroidOfEmptyPartition relies on that.
    CreateNewPartitioning(partitioning, trainingSet, 2);
    // A valid file that no case touches. The test reads it after the error to show that reading
    // still works.
    testing::WriteBytes(dir / "set.ts", testing::TrainingSetFile({.blockSizeX = 2},
                                                                 {{.vector = {1, 2}, .freq = 1},
                                                                  {.vector = {3, 4}, .freq = 2}}));
    // Deliberately not a codebook: the cases that aim at old.cb must fail without changing these
    // bytes.
    testing::WriteBytes(dir / "old.cb", "old bytes");
    // Taken after both files are written, so the list is old.cb and set.ts.
    filesBefore = dir.Names();
  }
  ~Scene() {
    FreeCodebook(trainingSet);
    FreeCodebook(codebook);
    FreePartitioning(partitioning);
  }
  std::string Path(const std::string& name) const { return dir / name; }
  void Write(const std::string& name, const std::string& bytes) const {
    testing::WriteBytes(dir / name, bytes);
  }
};

// One failing call and what it must report. The message is a function of the scene because many
// texts contain a path, and the temporary directory has a different name in each run.
struct ErrorCase {
  const char* name;
  std::function<void(Scene&)> call;
  std::function<std::string(const Scene&)> message;  // without the final line feed
  ErrorKind kind;
  // Must match the name the call passes to Write: the test adds it to the files expected
  // afterwards. With null, the directory must hold just the files it started with.
  const char* input = nullptr;  // the input file the case itself writes, if any
};

std::string Text(const char* text) { return text; }

// TrainCodebook on the scene's training set with other frequencies, which
// it gets back however the call ends, so that the scene's partitioning
// still fits it.
void TrainWithFreqs(Scene& s, const TRAININGOPTIONS& options, const std::vector<int>& freqs) {
  struct Restore {
    CODEBOOK& set;
    std::vector<int> freqs;
    ~Restore() {
      for (int v = 0; v < set.CodebookSize; ++v) set.Book[v].Freq = freqs[v];
    }
  } restore{s.trainingSet, {}};
  for (int v = 0; v < s.trainingSet.CodebookSize; ++v) {
    restore.freqs.push_back(s.trainingSet.Book[v].Freq);
    s.trainingSet.Book[v].Freq = freqs[v];
  }
  TrainCodebook(s.trainingSet, s.created, s.filled, options);
}

const std::vector<ErrorCase>& Cases() {
  static const std::vector<ErrorCase> cases = {
      {"ReadCodebookMissingFile", [](Scene& s) { ReadCodebook(s.Path("none.cb"), s.created); },
       [](const Scene& s) { return "ERROR: Cannot find the file: " + s.Path("none.cb"); },
       ErrorKind::File},
      {"ReadCodebookCutInAnEntry",
       [](Scene& s) {
         const std::string whole = testing::CodebookFile(
             {.blockSizeX = 2}, {{.vector = {1, 2}, .name = "n"}, {.vector = {3, 4}}});
         s.Write("cut.cb", whole.substr(0, whole.size() - 3));
         ReadCodebook(s.Path("cut.cb"), s.created);
       },
       [](const Scene&) { return Text("ERROR: premature end of file"); }, ErrorKind::BadInput,
       "cut.cb"},
      {"ReadCodebookBadHeader",
       [](Scene& s) {
         s.Write("bad.cb", "VQ CODEBOOK 2.0\nx\n");
         ReadCodebook(s.Path("bad.cb"), s.created);
       },
       [](const Scene&) { return Text("ERROR: Header field BlockSizeX is not a valid integer."); },
       ErrorKind::BadInput, "bad.cb"},
      {"ReadCodebookLongName",
       [](Scene& s) {
         s.Write("long.cb",
                 testing::CodebookFile(
                     {}, {{.vector = {1}}, {.vector = {2}, .name = std::string(90, 'n')}}));
         ReadCodebook(s.Path("long.cb"), s.created);
       },
       [](const Scene&) {
         return "ERROR: Too long vector name:\n" + std::string(80, 'n') +
                "\nMaximum is 80 characters.";
       },
       ErrorKind::BadInput, "long.cb"},
      {"WriteCodebookOverExisting",
       [](Scene& s) { WriteCodebook(s.Path("old.cb"), s.codebook, 0); },
       [](const Scene& s) { return "ERROR: File already exists: " + s.Path("old.cb"); },
       ErrorKind::File},
      {"WriteCodebookInMissingDirectory",
       [](Scene& s) { WriteCodebook(s.Path("no/new.cb"), s.codebook, 0); },
       [](const Scene& s) { return "ERROR: Couldn't open the file: " + s.Path("no/new.cb"); },
       ErrorKind::File},
      {"WriteCodebookElementTooWide",
       [](Scene& s) {
         // The second entry fails after the first is written.
         CODEBOOK wide = MakeCodebook(2, 1, {{{1, 2}, 1}, {{300, 0}, 1}});
         try {
           WriteCodebook(s.Path("old.cb"), wide, 1);
         } catch (...) {
           FreeCodebook(wide);
           throw;
         }
       },
       [](const Scene&) {
         return Text("ERROR: Vector element value is too big (300). Increase bytes/elem ratio.");
       },
       ErrorKind::BadInput},
      {"ReadPartitioningOfOtherSet",
       [](Scene& s) {
         s.Write("other.pa", testing::PartitioningFile(2, {"1", "2"}));
         ReadPartitioning(s.Path("other.pa"), s.filled, s.trainingSet);
       },
       [](const Scene&) {
         return Text("ERROR: Partitioning is not for this training set (2 != 5).");
       },
       ErrorKind::BadInput, "other.pa"},
      {"ReadPartitioningBadIndexLate",
       [](Scene& s) {
         s.Write("late.pa", testing::PartitioningFile(2, {"1", "2", "2", "1", "3"}));
         ReadPartitioning(s.Path("late.pa"), s.filled, s.trainingSet);
       },
       [](const Scene&) { return Text("ERROR: Invalid partition index (3) found."); },
       ErrorKind::BadInput, "late.pa"},
      {"WritePartitioningOfOtherSet",
       [](Scene& s) {
         CODEBOOK other = MakeTrainingSet(2, 1, {{{1, 1}, 1}});
         try {
           WritePartitioning(s.Path("new.pa"), s.partitioning, other, 0);
         } catch (...) {
           FreeCodebook(other);
           throw;
         }
       },
       [](const Scene&) {
         return Text("ERROR: Partitioning is not for this training set (5 != 1).");
       },
       ErrorKind::BadInput},
      {"GenerateOptimalPartitioningOtherDimension",
       [](Scene& s) {
         CODEBOOK wide = MakeCodebook(3, 1, {{{0, 0, 0}, 1}});
         try {
           GenerateOptimalPartitioning(s.trainingSet, wide, s.partitioning);
         } catch (...) {
           FreeCodebook(wide);
           throw;
         }
       },
       [](const Scene&) {
         return Text(
             "ERROR: GenerateOptimalPartitioning: the codebook has dimension 3, the training set "
             "2.");
       },
       ErrorKind::BadInput},
      {"FindNearestVectorsShortSpan",
       [](Scene& s) {
         std::vector<int> start(5), nearest(4);
         std::vector<std::int64_t> distance(5);
         FindNearestVectors(s.trainingSet, s.codebook, start, nearest, distance);
       },
       [](const Scene&) {
         return Text("ERROR: FindNearestVectors: nearest holds 4 entries for 5 training vectors.");
       },
       ErrorKind::BadInput},
      {"FindNearestVectorUnknownMetric",
       [](Scene& s) {
         std::int64_t distance;
         FindNearestVector(s.trainingSet.Book[0], s.codebook, distance, 0, 1);
       },
       [](const Scene&) { return Text("ERROR: Unknown distance type."); }, ErrorKind::BadInput},
      {"ChangePartitionBadVector",
       [](Scene& s) { ChangePartition(s.trainingSet, s.partitioning, 1, 5); },
       [](const Scene&) {
         return Text("ERROR: ChangePartition: vector 5 is not between 0 and 4.");
       },
       ErrorKind::BadInput},
      {"CopyCodebookSmallDestination", [](Scene& s) { CopyCodebook(s.trainingSet, s.codebook); },
       [](const Scene&) { return Text("ERROR: Destination codebook is too small (5 -> 2)."); },
       ErrorKind::BadInput},
      {"PartitionCentroidOfEmptyPartition",
       [](Scene& s) { PartitionCentroid(s.partitioning, 1, s.codebook.Book[0]); },
       [](const Scene&) { return Text("ERROR: PartitionCentroid Pindex=1 CCFreq=0"); },
       ErrorKind::BadInput},
      {"AverageErrorUnknownFunction",
       [](Scene& s) { AverageErrorForPartitioning(s.trainingSet, s.partitioning, 2); },
       [](const Scene&) { return Text("ERROR: Unknown error function."); }, ErrorKind::BadInput},
      {"TrainCodebookTooManyCodeVectors",
       [](Scene& s) {
         TRAININGOPTIONS options = DefaultTrainingOptions();
         options.CodebookSize = 6;
         TrainCodebook(s.trainingSet, s.created, s.filled, options);
       },
       [](const Scene&) {
         return Text(
             "ERROR: The training set has 5 distinct vectors with a frequency of 1 or more, fewer "
             "than the 6 code vectors asked for.");
       },
       ErrorKind::BadInput},
      {"TrainCodebookUnknownMethod",
       [](Scene& s) {
         TRAININGOPTIONS options = DefaultTrainingOptions();
         options.CodebookSize = 2;
         options.Method = 7;
         TrainCodebook(s.trainingSet, s.created, s.filled, options);
       },
       [](const Scene&) { return Text("ERROR: Unknown training method 7."); }, ErrorKind::BadInput},
      // Each weight below 2^31, their sum past what a code vector can carry.
      {"TrainCodebookKMeansWeightsPastTheLimit",
       [](Scene& s) {
         TRAININGOPTIONS options = DefaultTrainingOptions();
         options.CodebookSize = 2;
         options.Method = kTrainKMeans;
         TrainWithFreqs(s, options, {2147483647, 2147483647, 2147483647, 1, 1});
       },
       [](const Scene&) {
         return Text("ERROR: The frequencies of the training set sum to more than 2147483647.");
       },
       ErrorKind::BadInput},
      {"TrainCodebookRandomSwapWeightsPastTheLimit",
       [](Scene& s) {
         TRAININGOPTIONS options = DefaultTrainingOptions();
         options.CodebookSize = 2;
         TrainWithFreqs(s, options, {1, 2, 1, 3, 2147483647 - 6});  // 2^31 in all
       },
       [](const Scene&) {
         return Text("ERROR: The frequencies of the training set sum to more than 2147483647.");
       },
       ErrorKind::BadInput},
      {"FileTypeBadOrder",
       [](Scene& s) {
         std::string name = s.Path("nothing");
         DetermineCBFileTypeConsideringOrder(name, 24);
       },
       [](const Scene&) {
         return Text("ERROR: invalid priority order in DetermineCBFileTypeConsideringOrder: 24");
       },
       ErrorKind::BadInput},
      {"SetVerStringUnknownType", [](Scene& s) { SetVerString(s.created.Versionstr, 7); },
       [](const Scene&) { return Text("ERROR: Unknown file type (SetVersionString)"); },
       ErrorKind::BadInput},
      {"AddStringTooLong", [](Scene& s) { AddString(s.created.Description, "abcdef", 3); },
       [](const Scene&) { return Text("ERROR: string too long:\nabcdef"); }, ErrorKind::BadInput},
      {"ReadCodebookNegativeHeaderField",
       [](Scene& s) {
         s.Write("neg.cb",
                 "VQ CODEBOOK 2.0\n-2\n1\n1\n1\n1\n0\n0\n0\n" + std::string(37, '-') + "\n");
         ReadCodebook(s.Path("neg.cb"), s.created);
       },
       [](const Scene&) { return Text("ERROR: Header field BlockSizeX is negative (-2)."); },
       ErrorKind::BadInput, "neg.cb"},
      {"ReadCodebookUnknownVersion",
       [](Scene& s) {
         s.Write("v3.cb", "VQ CODEBOOK 3.0\n");
         ReadCodebook(s.Path("v3.cb"), s.created);
       },
       [](const Scene&) { return Text("ERROR: Unknown file version number (3)."); },
       ErrorKind::BadInput, "v3.cb"},
      {"ReadCodebookEmptyFile",
       [](Scene& s) {
         s.Write("empty.cb", "");
         ReadCodebook(s.Path("empty.cb"), s.created);
       },
       [](const Scene&) { return Text("ERROR: empty header (NULL)"); }, ErrorKind::BadInput,
       "empty.cb"},
      {"ReadPartitioningNoPartitions",
       [](Scene& s) {
         s.Write("none.pa", testing::PartitioningFile(0, {"1", "1", "1", "1", "1"}));
         ReadPartitioning(s.Path("none.pa"), s.filled, s.trainingSet);
       },
       [](const Scene&) { return Text("ERROR: Invalid number of partitions (0)."); },
       ErrorKind::BadInput, "none.pa"},
      {"ReadPartitioningNotANumber",
       [](Scene& s) {
         s.Write("word.pa", testing::PartitioningFile(2, {"1", "2", "x", "1", "1"}));
         ReadPartitioning(s.Path("word.pa"), s.filled, s.trainingSet);
       },
       [](const Scene&) { return Text("ERROR reading partitioning."); }, ErrorKind::BadInput,
       "word.pa"},
      {"CopyPartitioningOtherSet",
       [](Scene& s) {
         CODEBOOK other = MakeTrainingSet(2, 1, {{{1, 1}, 1}});
         PARTITIONING small;
         CreateNewPartitioning(small, other, 2);
         try {
           CopyPartitioning(small, s.partitioning);
         } catch (...) {
           FreePartitioning(small);
           FreeCodebook(other);
           throw;
         }
       },
       [](const Scene&) { return Text("ERROR: Partitionings are not for same training set."); },
       ErrorKind::BadInput},
      {"JoinPartitionsBadIndex",
       [](Scene& s) { JoinPartitions(s.trainingSet, s.partitioning, 0, 7); },
       [](const Scene&) {
         return Text("ERROR: JoinPartitions: partition 7 is not between 0 and 1.");
       },
       ErrorKind::BadInput},
      {"RepartitionDueToNewVectorBadIndex",
       [](Scene& s) { RepartitionDueToNewVector(s.trainingSet, s.codebook, s.partitioning, 9); },
       [](const Scene&) {
         return Text("ERROR: RepartitionDueToNewVector: code vector 9 is not between 0 and 1.");
       },
       ErrorKind::BadInput},
      {"VectorDistanceUnknownMetric",
       [](Scene& s) {
         VectorDistance(s.trainingSet.Book[0].Vector, s.codebook.Book[0].Vector, 2, MAXDIST, 2);
       },
       [](const Scene&) { return Text("ERROR: unsupported vector distance metric"); },
       ErrorKind::BadInput},
      {"TrainCodebookNoCodeVectors",
       [](Scene& s) {
         TRAININGOPTIONS options = DefaultTrainingOptions();
         options.CodebookSize = 0;
         TrainCodebook(s.trainingSet, s.created, s.filled, options);
       },
       [](const Scene&) {
         return Text("ERROR: The number of code vectors must be 1 or more, not 0.");
       },
       ErrorKind::BadInput},
      {"ThreadEnvironmentNotANumber",
       [](Scene&) {
         ::setenv("TALIVO_THREADS", "many", 1);
         try {
           ApplyThreadEnvironment();
         } catch (...) {
           ::unsetenv("TALIVO_THREADS");
           throw;
         }
       },
       [](const Scene&) {
         return Text(
             "ERROR: The environment variable TALIVO_THREADS must be 0 (all CPUs) or a number of "
             "threads, not \"many\".");
       },
       ErrorKind::BadInput},
      // The readers and writers of the foreign formats.
      {"ReadTextNotAnInteger",
       [](Scene& s) {
         s.Write("bad.txt", "1 2\n4 abc\n");
         ReadTextVectors(s.Path("bad.txt"), s.created, TextFormatOfName("bad.txt"));
       },
       [](const Scene& s) {
         return "ERROR: " + s.Path("bad.txt") + " line 2 field 2: \"abc\" is not an integer.";
       },
       ErrorKind::BadInput, "bad.txt"},
      {"ReadTextQuantizedNotFinite",
       [](Scene& s) {
         s.Write("inf.txt", "0.5\n-inf\n");
         TEXTFORMAT format = TextFormatOfName("inf.txt");
         format.DecimalPlaces = 2;
         ReadTextVectors(s.Path("inf.txt"), s.created, format);
       },
       [](const Scene& s) {
         return "ERROR: " + s.Path("inf.txt") + " line 2 field 1: \"-inf\" is not a finite number.";
       },
       ErrorKind::BadInput, "inf.txt"},
      {"ReadNpyTooManyDecimalPlaces",
       [](Scene& s) {
         s.Write("p.npy", std::string(60, '\0'));
         ReadNpyVectors(s.Path("p.npy"), s.created, 10);
       },
       [](const Scene&) { return Text("ERROR: 10 decimal places; 0 to 9 can be kept."); },
       ErrorKind::BadInput, "p.npy"},
      {"ReadPartitioningVectorCountNegative",
       [](Scene& s) {
         s.Write("neg.pa", "VQ PARTITIONING 2.0\n2\n-3\n-------------------------------------\n");
         ReadPartitioningVectorCount(s.Path("neg.pa"));
       },
       [](const Scene&) { return Text("ERROR: Invalid number of training vectors (-3)."); },
       ErrorKind::BadInput, "neg.pa"},
      {"ReadNpyNotNpy",
       [](Scene& s) {
         s.Write("z.npy", std::string(60, '\0'));
         ReadNpyVectors(s.Path("z.npy"), s.created);
       },
       [](const Scene& s) { return "ERROR: " + s.Path("z.npy") + " is not a .npy file."; },
       ErrorKind::BadInput, "z.npy"},
      {"ReadVecsOtherDimension",
       [](Scene& s) {
         s.Write("v.bvecs", std::string("\2\0\0\0\1\2\3\0\0\0\1\2\3", 13));
         ReadVecsVectors(s.Path("v.bvecs"), s.created, 1);
       },
       [](const Scene& s) {
         return "ERROR: " + s.Path("v.bvecs") +
                " vector 2: dimension 3, but the first vector has 2.";
       },
       ErrorKind::BadInput, "v.bvecs"},
      {"ReadLabelsOtherLength",
       [](Scene& s) {
         s.Write("l.txt", "0\n1\n");
         ReadLabels(s.Path("l.txt"), s.filled, s.trainingSet, 0);
       },
       [](const Scene& s) {
         return "ERROR: " + s.Path("l.txt") +
                " holds 2 labels, but the training set has 5 vectors.";
       },
       ErrorKind::BadInput, "l.txt"},
      {"WriteTextOverExisting",
       [](Scene& s) { WriteTextVectors(s.Path("old.cb"), s.codebook, TEXTFORMAT{}, 0); },
       [](const Scene& s) { return "ERROR: File already exists: " + s.Path("old.cb"); },
       ErrorKind::File},
      {"AllocateImpossibleSize", [](Scene&) { allocate(-5); },
       [](const Scene&) {
         return "allocate: Out of memory in file `" + std::string(__FILE__) + "' in line " +
                std::to_string(__LINE__ - 3) + ". Requiring -5";
       },
       ErrorKind::Memory},
  };
  return cases;
}

class EveryError : public ThrowingHandler, public ::testing::WithParamInterface<ErrorCase> {};

// Runs one case on a fresh scene. The outstanding count is taken before the scene is built and
// compared after the inner block has destroyed it, so blocks of the scene itself cancel out and a
// leak by the failing call remains visible.
TEST_P(EveryError, ThrowsItsMessageAndKindAndLeavesNothingBehind) {
  const ErrorCase& c = GetParam();
  const std::int64_t outstanding = Outstanding();
  {
    Scene scene;
    // Both snapshots are taken before the call, for comparison with the same records after the
    // error.
    const std::vector<int> mapBefore = testing::MapOf(scene.partitioning);
    const std::vector<int> firstBefore = testing::Elements(scene.codebook.Book[0], 2);
    ::testing::internal::CaptureStdout();
    try {
      c.call(scene);
      // Reached if the call returns. The failure is non-fatal, so the captured output is still
      // collected and the remaining checks still run.
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      // The message is built after the call from the same scene, so its paths agree with those the
      // operation was given.
      EXPECT_EQ(error.what(), c.message(scene));
      EXPECT_EQ(error.Kind(), c.kind);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the handler prints nothing";
    // Records the operation was to create own nothing; the others are as they were.
    EXPECT_EQ(scene.created.Book, nullptr);
    EXPECT_EQ(scene.created.AllocatedSize, 0);
    EXPECT_EQ(scene.filled.Map, nullptr);
    EXPECT_EQ(scene.filled.CC, nullptr);
    EXPECT_EQ(testing::MapOf(scene.partitioning), mapBefore);
    // An unchanged map is not enough: the sums kept for each partition must still agree with the
    // training set.
    EXPECT_EQ(testing::CheckInvariants(scene.trainingSet, scene.partitioning), "");
    EXPECT_EQ(testing::Elements(scene.codebook.Book[0], 2), firstBefore);
    // No temporary file, no new output, the old output unchanged.
    std::vector<std::string> expected = scene.filesBefore;
    // The case wrote this file itself, so it is no leftover. Names() returns a sorted list, so the
    // expected one is sorted after the addition: with cut.cb it becomes cut.cb, old.cb, set.ts.
    if (c.input != nullptr) expected.push_back(c.input);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scene.dir.Names(), expected);
    EXPECT_EQ(testing::ReadBytes(scene.Path("old.cb")), "old bytes");

    // The next call works.
    CODEBOOK read;
    // The same thread of execution goes straight on with a read after the error, so anything left
    // half done by the failed operation would get in its way.
    ReadCodebook(scene.Path("set.ts"), read);
    EXPECT_EQ(read.CodebookSize, 2);
    EXPECT_EQ(testing::Elements(read.Book[1], 2), (std::vector<int>{3, 4}));
    FreeCodebook(read);
    GenerateOptimalPartitioning(scene.trainingSet, scene.codebook, scene.partitioning);
    // The points (0,0) and (1,0) are nearest to code vector (0,0), the other three to (11,11): for
    // (10,10) the squared distances are 200 and 2. The result also depends on the second code
    // vector being intact.
    EXPECT_EQ(testing::MapOf(scene.partitioning), (std::vector<int>{0, 0, 1, 1, 1}));
  }
  EXPECT_EQ(Outstanding(), outstanding) << "every counted block of the case is released";
}

INSTANTIATE_TEST_SUITE_P(PublicOperations, EveryError, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

// Checks that a warning reaches the handler once, with its line feed, prints nothing and does not
// stop the read. The handler is given a pointer to a local vector, which TearDown makes
// unreachable by resetting the handler.
TEST_F(ThrowingHandler, WarningsGoToTheWarningHandler) {
  std::vector<std::string> warnings;
  SetWarningHandler(
      [](const char* message, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(message);
      },
      &warnings);
  TempDir dir;
  // The header claims a total frequency of 9, but the only vector counts once.
  testing::WriteBytes(dir / "w.ts", testing::TrainingSetFile({.totalFreq = 9}, {{.vector = {4}}}));
  ::testing::internal::CaptureStdout();
  CODEBOOK read;
  ReadCodebook(dir / "w.ts", read);
  FreeCodebook(read);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "WARNING: TotalFreq header field = 9 but calculated totalfreq = 1.\n"}));
}

// Outputs held to go in place together are given up after an error.
TEST_F(ThrowingHandler, HeldOutputsAreDiscardedAfterAnError) {
  TempDir dir;
  CODEBOOK good = MakeCodebook(1, 1, {{{1}, 1}});
  CODEBOOK wide = MakeCodebook(1, 1, {{{300}, 1}});
  // From here until the discard, finished outputs are held back instead of appearing under their
  // names.
  HoldOutputs();
  WriteCodebook(dir / "a.cb", good, 0);
  // The element 300 makes this write fail while a.cb is complete but still held.
  EXPECT_THROW(WriteCodebook(dir / "b.cb", wide, 0), Error);
  DiscardHeldOutputs();
  // Neither file may show up, nor a temporary one, since Names() lists everything in the
  // directory.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
  // Discarding also ends the holding, so this file is in place as soon as the call returns.
  WriteCodebook(dir / "c.cb", good, 0);  // not held any more
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.cb"});
  FreeCodebook(good);
  FreeCodebook(wide);
}

// Errors from the caller's own code (here the training's report function)
// unwind the operation the same way.
TEST_F(ThrowingHandler, AnExceptionFromTheReportFunctionLeavesTheTrainingCleanly) {
  const std::int64_t outstanding = Outstanding();
  CODEBOOK trainingSet = MakeTrainingSet(2, 1, Points());
  CODEBOOK codebook;
  PARTITIONING partitioning;
  TRAININGOPTIONS options = DefaultTrainingOptions();
  options.CodebookSize = 2;
  // The exception is a plain int, not the library's Error, so the clean-up cannot depend on the
  // type thrown. It is thrown in the k-means phase, when the training is already under way.
  options.Report = [](const TRAININGPROGRESS& progress, void*) {
    if (progress.Phase == kPhaseKMeans) throw 42;
  };
  // The int must come out as it was thrown, not turned into an Error.
  EXPECT_THROW(TrainCodebook(trainingSet, codebook, partitioning, options), int);
  EXPECT_EQ(codebook.Book, nullptr);
  EXPECT_EQ(partitioning.Map, nullptr);
  // Without the report function the same call on the same records succeeds, which shows that the
  // interrupted training left them usable.
  options.Report = nullptr;
  TrainCodebook(trainingSet, codebook, partitioning, options);
  EXPECT_EQ(codebook.CodebookSize, 2);
  FreeCodebook(codebook);
  FreePartitioning(partitioning);
  FreeCodebook(trainingSet);
  EXPECT_EQ(Outstanding(), outstanding);
}

// A handler that returns replaces the report, and the process still ends
// with the status of the default.
TEST(ReturningHandler, EndsTheProcessWithTheDefaultStatusAndPrintsNothing) {
  // Runs in a child because the error ends the process even though the handler returns.
  const testing::ChildResult result = testing::RunInChild([] {
    SetErrorHandler([](ErrorKind kind, const char* message, void*) {
      // The format adds no line feed, yet the expected text ends with one: the handler receives
      // the message with it, while what() of a thrown Error lacks it.
      std::fprintf(stderr, "%d %s", static_cast<int>(kind), message);
    });
    std::int64_t distance;
    CODEBOOK codebook = MakeCodebook(1, 1, {{{1}, 1}});
    // Distance type 3 is unknown. Control must not come back from this call, or the child would
    // not end with kError.
    FindNearestVector(codebook.Book[0], codebook, distance, 0, 3);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, testing::kError);
  EXPECT_EQ(result.out, "");
  // The leading 0 is the numeric value of ErrorKind::BadInput, the kind the same error has in the
  // table of cases, so reordering that enumeration would break this text.
  EXPECT_EQ(result.err, "0 ERROR: Unknown distance type.\n");
}

}  // namespace
}  // namespace talivo
