// Every allocation and every output operation of a run, failed one at a time.
//
// The test builds of the library carry fault hooks (TALIVO_FAIL_ALLOCATION=n
// fails the n-th counted allocation, TALIVO_FAIL_WRITE=n the n-th output
// operation: a write of a stream buffer, the sync of a finished output, its
// link or rename, the sync of its directory).  Each case runs one conversion
// of one program with n = 1, 2, 3, ... until a run gets through, that is up
// to the run's total, and checks every failed run: the documented report and
// status, no signal, no temporary file, no new output, an old output
// unchanged.  TALIVO_TEST_KILL_AT=n kills the run by SIGKILL, which no handler
// sees, at the n-th point of its writing (each write of a stream buffer, the
// sync of each output, before and after the outputs are put in place): the
// directory holds the old files or, after the last point, the whole new ones.
//
// Each program has its conversions in the table; a new program adds its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/program_run.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/random.h"
#include "support/temp_dir.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace talivo {
namespace {

using testing::ChildResult;
using testing::CreateFiles;
using testing::Files;
using testing::kError;
using testing::ReadBytes;
using testing::TempDir;

constexpr int kOutOfMemory = 1;

// More operations than any case performs: a run that still fails there has
// a fault that never lets it succeed.
constexpr int kMostPoints = 5000;

struct FailureCase {
  std::string name;
  std::string program;  // path of the program
  std::vector<std::string> args;
  std::function<Files()> files;          // the inputs and any old output
  std::string output;                    // the name of the output, as messages give it
  std::vector<std::string> others = {};  // outputs written with it, put in place together
  std::vector<std::pair<std::string, std::string>> environment = {};  // set for the run
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Runs the program in `directory` with the variable set to `point` (0: not
// set), with the signals at their default actions.
ChildResult RunWithFault(const FailureCase& c, const std::string& directory, const char* variable,
                         int point) {
  std::vector<std::string> storage = {c.program};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string value = std::to_string(point);
  return testing::RunInChild([&] {
    if (::chdir(directory.c_str()) != 0) return;
    ::unsetenv("TALIVO_FAIL_ALLOCATION");
    ::unsetenv("TALIVO_FAIL_WRITE");
    ::unsetenv("TALIVO_TEST_KILL_AT");
    if (point != 0) ::setenv(variable, value.c_str(), 1);
    for (const auto& [name, setting] : c.environment) ::setenv(name.c_str(), setting.c_str(), 1);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
    ::execv(argv[0], argv.data());
    std::fprintf(stderr, "exec %s: %s\n", argv[0], std::strerror(errno));
  });
}

// The outcome of a failed allocation: the out-of-memory line alone and status
// 1 when no counted block is outstanding, otherwise followed by the count
// report, status -1.  `point` - 1 allocations succeeded before.
void ExpectOutOfMemoryReport(const ChildResult& result, int point) {
  EXPECT_EQ(result.out, "");
  const std::string err = testing::WithoutSanitizerNotes(result.err);
  // The first line, read by its parts and written again: it must come back
  // byte for byte.
  const std::string head = "\nallocate: Out of memory in file `";
  const std::size_t quote = err.find("' in line ");
  ASSERT_TRUE(err.rfind(head, 0) == 0 && quote != std::string::npos && quote > head.size()) << err;
  int line = 0;
  long size = 0;
  ASSERT_EQ(std::sscanf(err.c_str() + quote, "' in line %d. Requiring %ld", &line, &size), 2)
      << err;
  const std::string first = err.substr(0, quote) + "' in line " + std::to_string(line) +
                            ". Requiring " + std::to_string(size) + "\n";
  ASSERT_EQ(err.substr(0, first.size()), first);
  EXPECT_GT(line, 0);
  const std::string rest = err.substr(first.size());
  if (rest.empty()) {
    EXPECT_EQ(result.status, kOutOfMemory);
    return;
  }
  unsigned long allocated = 0, released = 0, difference = 0;
  ASSERT_EQ(std::sscanf(rest.c_str(),
                        "Memory handling stinks:\nAllocation calls: %lu\nDeallocation calls: "
                        "%lu\nDifference in calls:%lu",
                        &allocated, &released, &difference),
            3)
      << err;
  EXPECT_EQ(rest, "Memory handling stinks:\nAllocation calls:   " + std::to_string(allocated) +
                      "\nDeallocation calls: " + std::to_string(released) +
                      "\nDifference in calls:" + std::to_string(difference) + "\n");
  EXPECT_EQ(result.status, kError);
  EXPECT_EQ(allocated, static_cast<unsigned long>(point - 1));
  EXPECT_GT(allocated, released);
  EXPECT_EQ(difference, allocated - released);
}

std::vector<std::string> Outputs(const FailureCase& c) {
  std::vector<std::string> outputs = c.others;
  outputs.push_back(c.output);
  return outputs;
}

class EveryFailure : public ::testing::TestWithParam<FailureCase> {
 protected:
  // Fails every operation of the kind in turn; returns how many there were.
  int TryEvery(const char* variable,
               const std::function<void(const ChildResult&, int point)>& expectFailure,
               bool killing = false) {
    const FailureCase& c = GetParam();
    const Files files = c.files();
    TempDir dir;
    CreateFiles(dir.path(), files);
    const std::map<std::string, std::string> before = testing::FileContents(dir.path());

    // The run without a failure gives the output every run that gets through
    // must give.
    const ChildResult clean = RunWithFault(c, dir.path(), variable, 0);
    EXPECT_TRUE(clean.exited && clean.status == 0) << clean.out << clean.err;
    std::map<std::string, std::string> after = testing::FileContents(dir.path());
    std::size_t added = 0;
    for (const std::string& name : Outputs(c)) added += before.count(name) ? 0 : 1;
    EXPECT_EQ(after.size(), before.size() + added);
    const std::string output = after[c.output];
    EXPECT_NE(output, "");
    CreateFiles(dir.path(), files);
    for (const std::string& name : Outputs(c))
      if (before.count(name) == 0) std::remove((dir / name).c_str());

    for (int point = 1; point <= kMostPoints; ++point) {
      SCOPED_TRACE(std::string(variable) + "=" + std::to_string(point));
      const ChildResult result = RunWithFault(c, dir.path(), variable, point);
      if (!killing) {
        EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
      }
      if (result.exited && result.status == 0) {
        // The failure point lies beyond the run.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(ReadBytes(dir / c.output), output);
        EXPECT_GT(point, 1) << "the hook never fired";
        return point - 1;
      }
      expectFailure(result, point);
      const std::map<std::string, std::string> left = testing::FileContents(dir.path());
      if (killing && left == after) {
        // Killed after the last output was in place: the old files come back
        // for the next point.
        CreateFiles(dir.path(), files);
        for (const std::string& name : Outputs(c))
          if (before.count(name) == 0) std::remove((dir / name).c_str());
        continue;
      }
      EXPECT_EQ(left, before) << "files left or changed";
      if (HasFailure()) return point;
    }
    ADD_FAILURE() << "no run got through";
    return kMostPoints;
  }
};

TEST_P(EveryFailure, EveryAllocation) {
  const int points = TryEvery("TALIVO_FAIL_ALLOCATION", ExpectOutOfMemoryReport);
  std::cout << GetParam().name << ": " << points << " allocation failure points tried\n";
}

TEST_P(EveryFailure, EveryWrite) {
  std::vector<std::string> messages;
  for (const std::string& name : Outputs(GetParam()))
    messages.push_back("ERROR: Couldn't write the file: " + name + "\n");
  const int points = TryEvery("TALIVO_FAIL_WRITE", [&](const ChildResult& result, int) {
    EXPECT_NE(std::find(messages.begin(), messages.end(), result.out), messages.end())
        << result.out;
    EXPECT_EQ(testing::WithoutSanitizerNotes(result.err), "");
    EXPECT_EQ(result.status, kError);
  });
  std::cout << GetParam().name << ": " << points << " write failure points tried\n";
}

TEST_P(EveryFailure, EveryKill) {
  for (const auto& [name, setting] : GetParam().environment)
    if (name == "TALIVO_TEST_NAMED_OUTPUTS")
      GTEST_SKIP() << "without unnamed files a kill leaves the temporary name";
  const int points = TryEvery(
      "TALIVO_TEST_KILL_AT",
      [](const ChildResult& result, int) {
        EXPECT_FALSE(result.exited) << "status " << result.status << ": " << result.out;
        EXPECT_EQ(result.signal, SIGKILL);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(testing::WithoutSanitizerNotes(result.err), "");
      },
      /*killing=*/true);
  std::cout << GetParam().name << ": " << points << " kill points tried\n";
}

std::string CaseName(const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; }

// ---------------------------------------------------------------------------
// talivo
// ---------------------------------------------------------------------------

// 55 named vectors of dimension 16 x 16 in 4 bytes per element and 4 code
// vectors: both outputs are larger than a stream buffer, so that each is
// written in more than one write, and every kind of allocation of a run
// (header, entries, names, partitions, search index) happens.
constexpr int kVectors = 55;
constexpr int kCodeVectors = 4;
const testing::SetHeader kHeader = {
    .blockSizeX = 16, .blockSizeY = 16, .bytesPerElement = 4, .description = "every failure"};

std::vector<int> RandomVector(testing::Random& random) {
  std::vector<int> vector(16 * 16);
  for (int& element : vector) element = static_cast<int>(random.Between(0, 1000));
  return vector;
}

Files TalivoInputs() {
  testing::Random random(13);
  std::vector<testing::SetEntry> vectors;
  std::vector<std::string> lines;
  for (int i = 0; i < kVectors; ++i) {
    std::string name = i % 11 == 5 ? "" : std::to_string(i) + std::string(77, 'n');
    name.resize(std::min<std::size_t>(name.size(), 79));
    vectors.push_back({RandomVector(random), 1 + i % 3, name});
    const std::string partition = std::to_string(1 + i % kCodeVectors);
    lines.push_back(name.empty() ? partition : partition + " " + name);
  }
  std::vector<testing::SetEntry> codeVectors;
  for (int i = 0; i < kCodeVectors; ++i) codeVectors.push_back({RandomVector(random), 1});
  return {{"t.ts", testing::TrainingSetFile(kHeader, vectors)},
          {"c.cb", testing::CodebookFile(kHeader, codeVectors)},
          {"p.pa", testing::PartitioningFile(kCodeVectors, lines)}};
}

Files With(Files files, const std::string& name, const std::string& bytes) {
  files.emplace_back(name, bytes);
  return files;
}

// ---------------------------------------------------------------------------
// talivo-image
// ---------------------------------------------------------------------------

// A 22 x 11 gray image (6 x 3 blocks of 4 x 4, padded on the right and at
// the bottom), a training set of 18 blocks with that geometry, 6 code vectors
// and a partitioning of the blocks.
constexpr int kImageWidth = 22;
constexpr int kImageHeight = 11;
constexpr int kImageBlocks = 6 * 3;
const testing::SetHeader kBlockHeader = {
    .blockSizeX = 4,
    .blockSizeY = 4,
    .bytesPerElement = 1,
    .description = "image 22x11 blocks 4x4 channels 1 maxval 255"};

std::string GrayImage() {
  std::string pixels;
  for (int y = 0; y < kImageHeight; ++y)
    for (int x = 0; x < kImageWidth; ++x) pixels += static_cast<char>((x * 11 + y * 23) % 256);
  return "P5\n" + std::to_string(kImageWidth) + " " + std::to_string(kImageHeight) + "\n255\n" +
         pixels;
}

Files ImageInputs() {
  testing::Random random(16);
  std::vector<testing::SetEntry> blocks;
  std::vector<std::string> lines;
  for (int i = 0; i < kImageBlocks; ++i) {
    std::vector<int> block(16);
    for (int& element : block) element = static_cast<int>(random.Between(0, 255));
    blocks.push_back({block, 1});
    lines.push_back(std::to_string(1 + i % 6));
  }
  std::vector<testing::SetEntry> codeVectors;
  for (int i = 0; i < 6; ++i)
    codeVectors.push_back({blocks[static_cast<std::size_t>(i)].vector, 1});
  return {{"i.pgm", GrayImage()},
          {"b.ts", testing::TrainingSetFile(kBlockHeader, blocks)},
          {"k.cb", testing::CodebookFile(kBlockHeader, codeVectors)},
          {"q.pa", testing::PartitioningFile(6, lines)}};
}

const FailureCase& ImagePack() {
  static const FailureCase pack = {.name = "ImagePack",
                                   .program = TALIVO_IMAGE_PROGRAM_PATH,
                                   .args = {"-Q0", "pack", "b", "k.cb", "q.pa", "out.vqi"},
                                   .files = ImageInputs,
                                   .output = "out.vqi"};
  return pack;
}

// The image inputs and the packed file that the program makes of them.
Files ImageInputsPacked() {
  Files files = ImageInputs();
  TempDir dir;
  CreateFiles(dir.path(), files);
  const ChildResult result = RunWithFault(ImagePack(), dir.path(), "TALIVO_FAIL_WRITE", 0);
  EXPECT_TRUE(result.exited && result.status == 0) << result.out << result.err;
  files.emplace_back("p.vqi", ReadBytes(dir / "out.vqi"));
  return files;
}

std::vector<FailureCase> ImageCases() {
  const std::string image = TALIVO_IMAGE_PROGRAM_PATH;
  return {
      {.name = "ImageCut",
       .program = image,
       .args = {"-Q0", "cut", "i.pgm", "out.ts"},
       .files = ImageInputs,
       .output = "out.ts"},
      {.name = "ImageRebuildSearchingReplacing",
       .program = image,
       .args = {"-O", "-Q0", "rebuild", "b", "k.cb", "out.png"},
       .files = [] { return With(ImageInputs(), "out.png", "old picture\n"); },
       .output = "out.png"},
      {.name = "ImageRebuildFromPartitioning",
       .program = image,
       .args = {"-Q0", "rebuild", "b", "k.cb", "q.pa", "out.pgm"},
       .files = ImageInputs,
       .output = "out.pgm"},
      {.name = "ImageTiles",
       .program = image,
       .args = {"-Q0", "tiles", "b", "k.cb", "out.png"},
       .files = ImageInputs,
       .output = "out.png"},
      ImagePack(),
      {.name = "ImageUnpack",
       .program = image,
       .args = {"-Q0", "unpack", "p.vqi", "out.pgm"},
       .files = ImageInputsPacked,
       .output = "out.pgm"},
  };
}

// The inputs of the conversion program: the conversion program's, a text
// file of vectors and labels of the training set.
Files ConvertInputs() {
  Files files = TalivoInputs();
  files.emplace_back("v.csv", "# vectors\nx,y\n1,2\n300,4\n-5,6\n");
  std::string labels;
  for (int i = 0; i < kVectors; ++i) labels += std::to_string(1 + i % kCodeVectors) + "\n";
  files.emplace_back("l.txt", labels);
  return files;
}

std::vector<FailureCase> ConvertCases() {
  const std::string convert = TALIVO_CONVERT_PROGRAM_PATH;
  return {
      {.name = "ConvertTextToTrainingSet",
       .program = convert,
       .args = {"v.csv", "out.ts"},
       .files = ConvertInputs,
       .output = "out.ts"},
      {.name = "ConvertTrainingSetToNpyReplacing",
       .program = convert,
       .args = {"-O", "t", "out.npy"},
       .files = [] { return With(ConvertInputs(), "out.npy", "old array\n"); },
       .output = "out.npy"},
      {.name = "ConvertTrainingSetToCsv",
       .program = convert,
       .args = {"-N", "-F", "-H", "t.ts", "out.csv"},
       .files = ConvertInputs,
       .output = "out.csv"},
      {.name = "ConvertTrainingSetToIvecs",
       .program = convert,
       .args = {"t.ts", "out.ivecs"},
       .files = ConvertInputs,
       .output = "out.ivecs"},
      {.name = "ConvertPartitioningToLabels",
       .program = convert,
       .args = {"-B1", "p.pa", "out.txt", "t"},
       .files = ConvertInputs,
       .output = "out.txt"},
      {.name = "ConvertLabelsToPartitioning",
       .program = convert,
       .args = {"-B1", "l.txt", "out.pa", "t"},
       .files = ConvertInputs,
       .output = "out.pa"},
      {.name = "ConvertPartitioningToNpyLabels",
       .program = convert,
       .args = {"p.pa", "out.npy", "t"},
       .files = ConvertInputs,
       .output = "out.npy"},
      {.name = "ConvertPartitioningToLabelsAlone",
       .program = convert,
       .args = {"p.pa", "out.txt"},
       .files = ConvertInputs,
       .output = "out.txt"},
      {.name = "ConvertQuantizedText",
       .program = convert,
       .args = {"-P1", "q.csv", "out.ts"},
       .files = [] { return With(ConvertInputs(), "q.csv", "# q\n0.25,1\n-3.5,2e1\n"); },
       .output = "out.ts"},
  };
}

std::vector<FailureCase> Cases() {
  const std::string talivo = testing::ProgramPath();
  std::vector<FailureCase> cases = {
      {.name = "TalivoPartitioning",
       .program = talivo,
       .args = {"t", "c.cb", "out.pa"},
       .files = TalivoInputs,
       .output = "out.pa"},
      {.name = "TalivoPartitioningReplacing",
       .program = talivo,
       .args = {"-O", "t", "c.cb", "out.pa"},
       .files = [] { return With(TalivoInputs(), "out.pa", "old partitioning\n"); },
       .output = "out.pa"},
      {.name = "TalivoCodebook",
       .program = talivo,
       .args = {"t", "p.pa", "out.cb"},
       .files = TalivoInputs,
       .output = "out.cb"},
      {.name = "TalivoCodebookReplacing",
       .program = talivo,
       .args = {"-O", "t", "p.pa", "out.cb"},
       .files = [] { return With(TalivoInputs(), "out.cb", "old codebook\n"); },
       .output = "out.cb"},
  };
  const std::string train = TALIVO_TRAIN_PROGRAM_PATH;
  const std::vector<FailureCase> training = {
      {.name = "TrainKMeans",
       .program = train,
       .args = {"-Q0", "-K4", "-M0", "t", "out.cb"},
       .files = TalivoInputs,
       .output = "out.cb"},
      {.name = "TrainSwapWithPartitioningReplacing",
       .program = train,
       .args = {"-O", "-Q0", "-K4", "-I5", "t", "c.cb", "out.pa"},
       .files = [] { return With(TalivoInputs(), "out.pa", "old partitioning\n"); },
       .output = "out.pa",
       .others = {"c.cb"}},
  };
  cases.insert(cases.end(), training.begin(), training.end());

  // Memory and writes that fail around searches on four threads: the report
  // comes once, from the calling thread, and no run hangs.
  const std::vector<std::pair<std::string, std::string>> fourThreads = {
      {"TALIVO_THREADS", "4"}, {"TALIVO_TEST_PARALLEL_WORK", "0"}};
  cases.push_back({.name = "TalivoPartitioningOnThreads",
                   .program = talivo,
                   .args = {"t", "c.cb", "out.pa"},
                   .files = TalivoInputs,
                   .output = "out.pa",
                   .environment = fourThreads});
  cases.push_back({.name = "TrainKMeansOnThreads",
                   .program = train,
                   .args = {"-Q0", "-K4", "-M0", "t", "out.cb"},
                   .files = TalivoInputs,
                   .output = "out.cb",
                   .environment = fourThreads});
  // Outputs under temporary names, as where files cannot be unnamed: one
  // replaced alone, and a new and a replaced one put in place together.
  const std::vector<std::pair<std::string, std::string>> named = {
      {"TALIVO_TEST_NAMED_OUTPUTS", "1"}};
  cases.push_back({.name = "TalivoPartitioningReplacingNamed",
                   .program = talivo,
                   .args = {"-O", "t", "c.cb", "out.pa"},
                   .files = [] { return With(TalivoInputs(), "out.pa", "old partitioning\n"); },
                   .output = "out.pa",
                   .environment = named});
  cases.push_back({.name = "TrainSwapWithPartitioningReplacingNamed",
                   .program = train,
                   .args = {"-O", "-Q0", "-K4", "-I5", "t", "c.cb", "out.pa"},
                   .files = [] { return With(TalivoInputs(), "out.pa", "old partitioning\n"); },
                   .output = "out.pa",
                   .others = {"c.cb"},
                   .environment = named});
  for (FailureCase& c : ImageCases()) cases.push_back(std::move(c));
  for (FailureCase& c : ConvertCases()) cases.push_back(std::move(c));
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Programs, EveryFailure, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace talivo
