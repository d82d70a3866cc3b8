// The entry of every fuzz target and replay program.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "fuzz_support.h"

// One input per process: the file named by the first argument, or standard
// input when there is none.
int main(int argc, char** argv) {
  // The set-up may change the working directory.
  const std::string path = argc > 1 ? std::filesystem::absolute(argv[1]).string() : "";
  FuzzSetUp();
#ifdef __AFL_HAVE_MANUAL_CONTROL
  __AFL_INIT();
#endif
  std::string bytes;
  if (argc > 1) {
    std::ifstream file(path, std::ios::binary);
    if (!file) talivo::fuzz::Fail("cannot read the input %s\n", path.c_str());
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } else {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  return FuzzOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
