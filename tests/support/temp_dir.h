// A fresh directory per test, and whole-file reads and writes in it.
#ifndef TALIVO_TESTS_SUPPORT_TEMP_DIR_H
#define TALIVO_TESTS_SUPPORT_TEMP_DIR_H

#include <string>
#include <vector>

namespace talivo::testing {

// Creates an empty directory under the system's temporary directory and
// removes it with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of a file in the directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted (temporary files included).
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// Writes the bytes as the whole content of the file (created or replaced).
void WriteBytes(const std::string& path, const std::string& bytes);

// The whole content of the file; fails the test when it cannot be read.
std::string ReadBytes(const std::string& path);

bool FileExists(const std::string& path);

}  // namespace talivo::testing

#endif  // TALIVO_TESTS_SUPPORT_TEMP_DIR_H
