// Runs a piece of code in a child process and collects how that process
// ended: its exit status and the exact bytes it wrote to standard output and
// standard error.  Used for every path that ends the process.
#ifndef TALIVO_TESTS_SUPPORT_CHILD_PROCESS_H
#define TALIVO_TESTS_SUPPORT_CHILD_PROCESS_H

#include <functional>
#include <string>

namespace talivo::testing {

// The status a child exits with when the code returned instead of ending
// the process.
inline constexpr int kReturnedNormally = 77;

// The status of a run that ended with a reported error (-1).
inline constexpr int kError = 255;

struct ChildResult {
  bool exited = false;  // ended by exit (not by a signal)
  int status = -1;      // exit status as the parent sees it (0..255)
  int signal = 0;       // terminating signal, when not exited
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

ChildResult RunInChild(const std::function<void()>& body);

// The text without the notes a sanitizer runtime adds to standard error
// (lines beginning with "=="), such as its warning on a failed allocation.
std::string WithoutSanitizerNotes(const std::string& text);

}  // namespace talivo::testing

#endif  // TALIVO_TESTS_SUPPORT_CHILD_PROCESS_H
