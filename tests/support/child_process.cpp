/*
 * Forks a child that runs the given body with its standard output and error pointed at two
 * temporary files, then turns the wait status and the files' contents into a ChildResult. The
 * files are opened before the fork so that parent and child share them, and they are read only
 * after the wait, when the child can write no more. A separate filter drops sanitizer lines from
 * captured text.
 */
#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace talivo::testing {

namespace {

std::string ReadAll(std::FILE* file) {
  std::string content;
  // The child's writes moved the file offset shared with the parent, so reading must first go back
  // to the start.
  std::rewind(file);
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  std::fclose(file);
  return content;
}

}  // namespace

ChildResult RunInChild(const std::function<void()>& body) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
  // Empties the stdio buffers before the fork; text still pending there would be copied into the
  // child and written again, into the captured output.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    body();
    std::fflush(nullptr);
    _exit(kReturnedNormally);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  ChildResult result;
  result.exited = WIFEXITED(raw);
  if (result.exited) result.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
  result.out = ReadAll(out);
  result.err = ReadAll(err);
  return result;
}

std::string WithoutSanitizerNotes(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Includes the line feed in the line; a last line without one runs to the end of the text.
    // "a\n==1\nb" gives "a\nb".
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 2, "==") != 0) kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

}  // namespace talivo::testing
