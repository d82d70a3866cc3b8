/*
 * Gives the fuzz targets a scratch directory, file helpers, a failure report that aborts, a check
 * on the library's block counters and a small training set. The first call of WorkDir chooses the
 * directory and keeps its name in a function-local static, which InWorkDir and ClearWorkDir reach
 * through it. MarkBalance stores the counters that CheckBalance subtracts, so the mark comes
 * first. SmallTrainingSet empties the directory when it first loads, so that load has to precede
 * the writing of an input.
 */
#include "fuzz_support.h"

#include <sys/stat.h>
#include <talivo/memctrl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "support/file_bytes.h"

namespace talivo::fuzz {

namespace {

std::string& WorkDirStorage() {
  static std::string dir;
  return dir;
}

pid_t& CreatorPid() {
  static pid_t pid = 0;
  return pid;
}

// Only the process that made the temporary directory removes it; a child of
// the fork server just empties it.
void RemoveWorkDir() {
  if (CreatorPid() == 0) return;
  ClearWorkDir();
  if (getpid() == CreatorPid()) {
    std::error_code ignored;
    // This deletes a directory only when it is empty, which is why ClearWorkDir runs first.
    std::filesystem::remove(WorkDirStorage(), ignored);
  }
}

std::uint32_t& BaseAllocated() {
  static std::uint32_t count = 0;
  return count;
}
std::uint32_t& BaseReleased() {
  static std::uint32_t count = 0;
  return count;
}

}  // namespace

const std::string& WorkDir() {
  std::string& dir = WorkDirStorage();
  if (!dir.empty()) return dir;
  if (const char* given = std::getenv("TALIVO_FUZZ_WORKDIR"); given != nullptr && *given != '\0') {
    std::error_code error;
    std::filesystem::create_directories(given, error);
    if (error) Fail("cannot create the work directory %s\n", given);
    // CreatorPid stays 0 and no exit handler is registered, so a directory named by the
    // environment outlives the process.
    dir = given;
    return dir;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/talivo-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create a temporary directory\n");
  dir = pattern;
  CreatorPid() = getpid();
  // The static string was constructed before this registration and exit handlers run in reverse
  // order, so the name still exists when RemoveWorkDir uses it.
  std::atexit(RemoveWorkDir);
  std::at_quick_exit(RemoveWorkDir);
  return dir;
}

std::string InWorkDir(std::string_view name) { return WorkDir() + "/" + std::string(name); }

void ClearWorkDir() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(WorkDir(), error)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot write %s\n", path.c_str());
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    Fail("cannot write %s\n", path.c_str());
  std::fclose(file);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// A file that cannot be opened gives an empty string, not a failure.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void Fail(const char* format, ...) {
  std::fflush(stdout);
  std::fputs("FUZZ CHECK FAILED: ", stderr);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  // Exit handlers do not run after abort, so a temporary directory stays behind with its files.
  std::abort();
}

void MarkBalance() {
  BaseAllocated() = _nallocated;
  BaseReleased() = _ndeallocated;
}

void CheckBalance(const char* where) {
  // Unsigned subtraction stays right when a counter wraps: going from 4294967295 to 2 gives 3.
  const std::uint32_t allocated = _nallocated - BaseAllocated();
  const std::uint32_t released = _ndeallocated - BaseReleased();
  if (allocated != released)
    Fail("%s: %u blocks allocated but %u released\n", where, static_cast<unsigned>(allocated),
         static_cast<unsigned>(released));
}

std::string SmallTrainingSetBytes() {
  return testing::TrainingSetFile({.blockSizeX = 2},
                                  {{{1, 2}, 2, "a1"}, {{3, 4}, 1, ""}, {{5, 6}, 3, "a3"}});
}

const CODEBOOK& SmallTrainingSet() {
  static CODEBOOK set = [] {
    CODEBOOK read{};
    ClearWorkDir();
    const std::string name = InWorkDir("t.ts");
    WriteFileBytes(name, SmallTrainingSetBytes());
    ReadCodebook(name, read);
    return read;
  }();
  return set;
}

}  // namespace talivo::fuzz
