// One run of the real program in a directory of its own, and the files that
// directory holds before and after.
#ifndef TALIVO_TESTS_E2E_PROGRAM_RUN_H
#define TALIVO_TESTS_E2E_PROGRAM_RUN_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace talivo::testing {

// Name and bytes of files; names are relative to a directory and may hold
// subdirectories ("sub/x.cb").
using Files = std::vector<std::pair<std::string, std::string>>;

// Runs the program with the working directory `directory`, argv[0] =
// `programName` and the arguments, and returns its exit status and the exact
// bytes it wrote to standard output and standard error.  The environment is
// passed on unchanged.  `prepare`, when given, runs in the child just before
// the program starts (to set limits or change the user); the run ends there
// when it returns false.
//
// When the environment variable TALIVO_TEST_WRAPPER holds a command (words
// separated by blanks, such as a memory checker with its options), the
// program is started through it: the command's words, then the program's
// path and the arguments.  argv[0] is then the program's path.
ChildResult RunProgram(const std::string& directory, const std::string& programName,
                       const std::vector<std::string>& arguments,
                       const std::function<bool()>& prepare = {});

// The path of the program under test.
std::string ProgramPath();

// Creates the files in the directory, with their subdirectories.
void CreateFiles(const std::string& directory, const Files& files);

// Every entry under the directory that is not itself a directory (hidden
// files and symbolic links included, links not followed), by its path
// relative to the directory, sorted.
std::vector<std::string> FilesUnder(const std::string& directory);

// The bytes of every file that FilesUnder lists, by its relative path.
std::map<std::string, std::string> FileContents(const std::string& directory);

}  // namespace talivo::testing

#endif  // TALIVO_TESTS_E2E_PROGRAM_RUN_H
