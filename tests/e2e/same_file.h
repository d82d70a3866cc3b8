// The check that a program refuses an output that is one of its inputs
// under another spelling: a path through "." or "..", a symbolic link, a
// hard link.
#ifndef TALIVO_TESTS_E2E_SAME_FILE_H
#define TALIVO_TESTS_E2E_SAME_FILE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/program_run.h"
#include "support/temp_dir.h"

namespace talivo::testing {

struct SameFileCase {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> symbolicLinks = {};  // link, target
  std::vector<std::pair<std::string, std::string>> hardLinks = {};      // link, target
};

// Each case ends with the message for equal names, status 255 and every
// file as it was, with -O given or not.
inline void ExpectSameFileRefused(const std::string& programName, const Files& files,
                                  const std::vector<SameFileCase>& cases) {
  for (const SameFileCase& c : cases) {
    TempDir dir;
    CreateFiles(dir.path(), files);
    ::mkdir((dir / "sub").c_str(), 0755);
    for (const auto& [link, target] : c.symbolicLinks)
      ASSERT_EQ(::symlink(target.c_str(), (dir / link).c_str()), 0);
    for (const auto& [link, target] : c.hardLinks)
      ASSERT_EQ(::link((dir / target).c_str(), (dir / link).c_str()), 0);
    const auto before = FileContents(dir.path());
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    const ChildResult result = RunProgram(dir.path(), programName, c.args);
    EXPECT_TRUE(result.exited) << shown;
    EXPECT_EQ(result.out, "ERROR: Input and output filenames should be different.\n") << shown;
    EXPECT_EQ(result.status, kError) << shown;
    EXPECT_EQ(FileContents(dir.path()), before) << shown;
  }
}

}  // namespace talivo::testing

#endif  // TALIVO_TESTS_E2E_SAME_FILE_H
