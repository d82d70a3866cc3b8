// Every counted allocation and every output operation of the library's main
// operations failed in turn with a throwing error handler (unwind_child.cpp):
// each failure is caught with its kind and message, the pass that met it
// releases every counted block and leaves no temporary file, and the pass
// after it, in the same process, writes the same files as a run without
// failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/program_run.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using testing::ChildResult;
using testing::TempDir;

// More operations than a run performs.
constexpr int kMostPoints = 20000;

struct Run {
  ChildResult result;
  std::map<std::string, std::string> files;
};

Run RunChild(const char* variable, int point) {
  TempDir dir;
  testing::WriteBytes(dir / "in.ts",
                      testing::TrainingSetFile({.blockSizeX = 2, .description = "set"},
                                               {{.vector = {0, 0}, .name = "a"},
                                                {.vector = {1, 2}, .freq = 2},
                                                {.vector = {9, 9}},
                                                {.vector = {10, 12}, .freq = 3, .name = "d"},
                                                {.vector = {20, 1}},
                                                {.vector = {21, 3}}}));
  testing::WriteBytes(dir / "in.cb",
                      testing::CodebookFile({.blockSizeX = 2}, {{.vector = {0, 0}, .freq = 1},
                                                                {.vector = {10, 10}, .freq = 1}}));
  ::unsetenv("TALIVO_FAIL_ALLOCATION");
  ::unsetenv("TALIVO_FAIL_WRITE");
  if (point != 0) ::setenv(variable, std::to_string(point).c_str(), 1);
  Run run{testing::RunProgram(dir.path(), "unwind_child", {dir.path()}), {}};
  ::unsetenv(variable);
  run.files = testing::FileContents(dir.path());
  return run;
}

// The outputs of one pass, by their names without the pass number.
std::map<std::string, std::string> OutputsOfPass(const std::map<std::string, std::string>& files,
                                                 char pass) {
  std::map<std::string, std::string> outputs;
  for (const auto& [name, bytes] : files) {
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos && dot > 0 && name[dot - 1] == pass)
      outputs[name.substr(0, dot - 1) + name.substr(dot)] = bytes;
  }
  return outputs;
}

void CheckEveryPoint(const char* variable, const std::string& expectedCatch) {
  const Run clean = RunChild(variable, 0);
  ASSERT_EQ(clean.result.status, 0) << clean.result.out << clean.result.err;
  ASSERT_EQ(clean.result.out, "complete\noutstanding 0\ncomplete\noutstanding 0\n");
  const auto reference = OutputsOfPass(clean.files, '1');
  ASSERT_EQ(reference.size(), 3u);
  int point = 1;
  for (; point < kMostPoints; ++point) {
    const Run run = RunChild(variable, point);
    SCOPED_TRACE(std::string(variable) + "=" + std::to_string(point));
    ASSERT_TRUE(run.result.exited);
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    if (run.result.out == clean.result.out) break;  // past the last operation
    const std::size_t caught = run.result.out.find("caught ");
    ASSERT_NE(caught, std::string::npos) << run.result.out;
    EXPECT_EQ(run.result.out.compare(caught, expectedCatch.size(), expectedCatch), 0)
        << run.result.out;
    // Each pass releases everything, whether it failed or not.
    std::size_t lines = 0;
    for (std::size_t at = run.result.out.find("outstanding "); at != std::string::npos;
         at = run.result.out.find("outstanding ", at + 1), ++lines)
      EXPECT_EQ(run.result.out.compare(at, 14, "outstanding 0\n"), 0) << run.result.out;
    EXPECT_EQ(lines, 2u);
    // No temporary file; the pass that completed wrote the reference bytes.
    for (const auto& [name, bytes] : run.files)
      EXPECT_EQ(name.find(".talivo-"), std::string::npos) << name;
    const char complete = run.result.out.starts_with("complete") ? '1' : '2';
    EXPECT_EQ(OutputsOfPass(run.files, complete), reference);
  }
  EXPECT_GT(point, 3) << "the failures were not reached";
  EXPECT_LT(point, kMostPoints);
}

TEST(UnwindEveryFailure, EachAllocation) {
  CheckEveryPoint("TALIVO_FAIL_ALLOCATION", "caught Memory: allocate: Out of memory in file `");
}

TEST(UnwindEveryFailure, EachOutputOperation) {
  CheckEveryPoint("TALIVO_FAIL_WRITE", "caught File: ERROR: Couldn't write the file: ");
}

}  // namespace
}  // namespace talivo
