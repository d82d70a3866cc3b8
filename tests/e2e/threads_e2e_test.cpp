// The program under TALIVO_THREADS: a value that is no thread count is
// refused before any work, and a search large enough for many threads writes
// the same bytes for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/program_run.h"
#include "support/file_bytes.h"
#include "support/random.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using testing::ChildResult;
using testing::CreateFiles;
using testing::FilesUnder;
using testing::kError;
using testing::ReadBytes;
using testing::RunProgram;
using testing::SetEntry;
using testing::TempDir;

// The variable is set by the hook in the child, so the environment of the test process stays as it
// was and one run cannot affect the next. An inherited value is replaced.
ChildResult RunWithThreads(const TempDir& dir, const std::string& threads,
                           const std::vector<std::string>& arguments) {
  return RunProgram(dir.path(), "talivo", arguments,
                    [&threads] { return setenv("TALIVO_THREADS", threads.c_str(), 1) == 0; });
}

// 1024 code vectors of 16 bytes and 65,536 training vectors, each near one of
// them: search enough for every thread, and quick, since most code vectors
// are skipped.
std::vector<SetEntry> CodeVectors() {
  testing::Random random(2);
  std::vector<SetEntry> entries(1024);
  for (SetEntry& e : entries)
    for (int k = 0; k < 16; ++k) e.vector.push_back(static_cast<int>(random.Between(0, 255)));
  return entries;
}

// Takes a code vector at random for each entry and shifts every element by -6 to 6, kept within 0
// to 255: 253 shifted by 5 becomes 255, not 258.
std::vector<SetEntry> Blocks(const std::vector<SetEntry>& code) {
  testing::Random random(1);
  std::vector<SetEntry> entries(65536);
  for (SetEntry& e : entries) {
    // The index range is tied to the 1024 entries of CodeVectors; a shorter list would be read
    // past its end.
    const SetEntry& near = code[static_cast<std::size_t>(random.Between(0, 1023))];
    for (int v : near.vector)
      e.vector.push_back(std::clamp(v + static_cast<int>(random.Between(-6, 6)), 0, 255));
  }
  return entries;
}

TEST(TalivoThreads, RefusesAValueThatIsNoThreadCount) {
  // A word, a negative number, a number with trailing text, and one too large for 32 bits.
  for (const std::string value : {"many", "-2", "3x", "99999999999"}) {
    TempDir dir;
    CreateFiles(dir.path(), {{"t.ts", testing::TrainingSetFile({}, {{{1}, 1}})},
                             {"c.cb", testing::CodebookFile({}, {{{1}, 1}})}});
    const ChildResult result = RunWithThreads(dir, value, {"t", "c"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.out,
              "ERROR: The environment variable TALIVO_THREADS must be 0 (all CPUs) or a number "
              "of threads, not \"" +
                  value + "\".\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, kError);
    // The two inputs alone remain, so the refused run left no output behind.
    EXPECT_EQ(FilesUnder(dir.path()), (std::vector<std::string>{"c.cb", "t.ts"})) << value;
  }
}

TEST(TalivoThreads, WritesTheSameFilesForAnyThreadCount) {
  TempDir dir;
  const std::vector<SetEntry> code = CodeVectors();
  // Blocks of 4 by 4 match the 16 elements that CodeVectors gives each vector.
  CreateFiles(dir.path(),
              {{"t.ts", testing::TrainingSetFile({.blockSizeX = 4, .blockSizeY = 4}, Blocks(code))},
               {"c.cb", testing::CodebookFile({.blockSizeX = 4, .blockSizeY = 4}, code)}});
  std::string partitioning;
  std::string codebook;
  // The run with one thread must come first, as it sets the bytes that the others are compared
  // with. 0 stands for all CPUs.
  for (const std::string threads : {"1", "2", "3", "7", "0"}) {
    // Removes the outputs of the round before, so that the bytes compared below can only come from
    // this round. In the first round there is nothing to remove, and the result is ignored.
    for (const char* name : {"p.pa", "n.cb"}) std::remove((dir / name).c_str());
    const ChildResult toPartitioning = RunWithThreads(dir, threads, {"t", "c.cb", "p"});
    ASSERT_EQ(toPartitioning.status, 0) << threads << toPartitioning.out;
    // Reads the partitioning just written, so this step depends on the one before it, with the
    // same thread count.
    const ChildResult toCodebook = RunWithThreads(dir, threads, {"t", "p.pa", "n"});
    ASSERT_EQ(toCodebook.status, 0) << threads << toCodebook.out;
    if (threads == "1") {
      partitioning = ReadBytes(dir / "p.pa");
      codebook = ReadBytes(dir / "n.cb");
      continue;
    }
    EXPECT_EQ(ReadBytes(dir / "p.pa"), partitioning) << threads << " threads";
    EXPECT_EQ(ReadBytes(dir / "n.cb"), codebook) << threads << " threads";
  }
}

}  // namespace
}  // namespace talivo
