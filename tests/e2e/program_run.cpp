#include "e2e/program_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/temp_dir.h"

#ifndef TALIVO_PROGRAM_PATH
#error "TALIVO_PROGRAM_PATH must name the program under test"
#endif

namespace talivo::testing {

ChildResult RunProgram(const std::string& directory, const std::string& programName,
                       const std::vector<std::string>& arguments) {
  // Everything the child needs is prepared before the fork.
  std::vector<std::string> storage;
  storage.push_back(programName);
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const char* program = TALIVO_PROGRAM_PATH;

  return RunInChild([&] {
    if (chdir(directory.c_str()) != 0) {
      std::fprintf(stderr, "chdir %s: %s\n", directory.c_str(), std::strerror(errno));
      return;
    }
    execv(program, argv.data());
    std::fprintf(stderr, "execv %s: %s\n", program, std::strerror(errno));
  });
}

void CreateFiles(const std::string& directory, const Files& files) {
  for (const auto& [name, bytes] : files) {
    const std::filesystem::path path = std::filesystem::path(directory) / name;
    std::filesystem::create_directories(path.parent_path());
    WriteBytes(path.string(), bytes);
  }
}

std::vector<std::string> FilesUnder(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (!entry.is_directory())
      names.push_back(std::filesystem::relative(entry.path(), directory).string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace talivo::testing
