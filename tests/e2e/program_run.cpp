/*
 * Starts the program under test in a child process, and creates, lists and reads the files of a
 * directory. RunProgram builds the full argument list in the parent; the child changes directory,
 * runs the caller's hook and then replaces itself with the program. The file functions share names
 * relative to the directory, so FileContents has exactly the keys that FilesUnder lists.
 */
#include "e2e/program_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/temp_dir.h"

#ifndef TALIVO_PROGRAM_PATH
#error "TALIVO_PROGRAM_PATH must name the program under test"
#endif

namespace talivo::testing {

namespace {

// The words of the wrapper command, or none.
std::vector<std::string> WrapperWords() {
  std::vector<std::string> words;
  const char* wrapper = std::getenv("TALIVO_TEST_WRAPPER");
  if (wrapper == nullptr) return words;
  std::string word;
  // The closing null ends a word just as a blank does, so it is tested inside the loop. Repeated
  // blanks add no empty word.
  for (const char* c = wrapper;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word.push_back(*c);
    }
  }
  return words;
}

}  // namespace

std::string ProgramPath() { return TALIVO_PROGRAM_PATH; }

ChildResult RunProgram(const std::string& directory, const std::string& programName,
                       const std::vector<std::string>& arguments,
                       const std::function<bool()>& prepare) {
  // Everything the child needs is prepared before the fork.
  std::vector<std::string> storage = WrapperWords();
  // A wrapper of blanks only gives no words and counts as none.
  const bool wrapped = !storage.empty();
  storage.push_back(wrapped ? TALIVO_PROGRAM_PATH : programName);
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of storage, which must not grow or change from here on.
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // A wrapper is searched for in PATH by execvp, while the program's own path is used as it is.
  const char* program = wrapped ? argv[0] : TALIVO_PROGRAM_PATH;

  return RunInChild([&] {
    if (chdir(directory.c_str()) != 0) {
      std::fprintf(stderr, "chdir %s: %s\n", directory.c_str(), std::strerror(errno));
      return;
    }
    if (prepare && !prepare()) return;
    if (wrapped)
      execvp(program, argv.data());
    else
      execv(program, argv.data());
    // Reached only when the exec failed, since a successful one does not return.
    std::fprintf(stderr, "exec %s: %s\n", program, std::strerror(errno));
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
  // is_directory follows links, so the link test comes first to keep a link to a directory in the
  // list.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (entry.is_symlink() || !entry.is_directory())
      names.push_back(entry.path().lexically_relative(directory).string());
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> FileContents(const std::string& directory) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : FilesUnder(directory))
    contents[name] = ReadBytes(directory + "/" + name);
  return contents;
}

}  // namespace talivo::testing
