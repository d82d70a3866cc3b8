// The readers of the foreign formats in process: input from a pipe, whose
// size is not known in advance (the slots grow as vectors arrive), against
// the same bytes from a regular file; and the shared rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <talivo/cb.h>
#include <talivo/foreign.h>
#include <talivo/memctrl.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using testing::TempDir;

// The bytes written into a FIFO by a thread while `read` reads it.
template <typename Read>
void ReadThroughPipe(const std::string& path, const std::string& bytes, Read read) {
  // A fatal assertion returns from this helper only, so a failed mkfifo leaves before the thread
  // starts and no joinable std::thread is destroyed.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The writer needs its own thread: opening a FIFO for writing blocks until a reader opens it,
  // and fwrite blocks whenever the pipe buffer is full. Its fclose is what gives the reader end of
  // file.
  std::thread writer([&] {
    std::FILE* pipe = std::fopen(path.c_str(), "wb");
    if (pipe == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), pipe);
    std::fclose(pipe);
  });
  read();
  writer.join();
}

// Copies the elements out of the slots, so that == on two results compares vector count, dimension
// and values rather than pointers.
std::vector<std::vector<int>> Vectors(const CODEBOOK& set) {
  std::vector<std::vector<int>> vectors;
  for (int i = 0; i < set.CodebookSize; ++i)
    vectors.emplace_back(set.Book[i].Vector, set.Book[i].Vector + VectorDimension(set));
  return vectors;
}

// Many more vectors than the first slots: the set grows on the way.
std::string ManyLines(int count) {
  std::string text;
  // Line i holds i and its negative, for example "3 -3", so each vector has two elements.
  for (int i = 0; i < count; ++i) text += std::to_string(i) + " " + std::to_string(-i) + "\n";
  return text;
}

// Each vector takes 16 bytes: the element count 3, then three 4-byte elements that run on from
// vector to vector, so vector 2 holds 6, 7, 8.
std::string Ivecs(int count) {
  std::string bytes;
  auto put = [&bytes](std::uint32_t value) {
    // Shifting puts the low byte first whatever the host's byte order: 258 becomes 02 01 00 00.
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((value >> (8 * b)) & 0xFF);
  };
  for (int i = 0; i < count; ++i) {
    put(3);
    for (int k = 0; k < 3; ++k) put(static_cast<std::uint32_t>(i * 3 + k));
  }
  return bytes;
}

TEST(ForeignReaders, PipeGivesWhatAFileGives) {
  struct Case {
    std::string name;
    std::string bytes;
    void (*read)(const std::string&, CODEBOOK&);
  };
  const Case cases[] = {
      {"v.txt", ManyLines(5000),
       [](const std::string& name, CODEBOOK& set) {
         ReadTextVectors(name, set, TextFormatOfName(name));
       }},
      {"v.ivecs", Ivecs(3000),
       [](const std::string& name, CODEBOOK& set) { ReadVecsVectors(name, set, 4); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The prefix keeps the plain name free for the FIFO, since mkfifo fails on an existing path,
    // while both names keep the same extension.
    testing::WriteBytes(dir / ("file-" + c.name), c.bytes);
    CODEBOOK fromFile;
    c.read(dir / ("file-" + c.name), fromFile);
    CODEBOOK fromPipe;
    ReadThroughPipe(dir / c.name, c.bytes, [&] { c.read(dir / c.name, fromPipe); });
    EXPECT_EQ(fromPipe.CodebookSize, fromFile.CodebookSize) << c.name;
    EXPECT_EQ(fromPipe.TotalFreq, fromFile.TotalFreq) << c.name;
    EXPECT_EQ(fromPipe.BytesPerElement, fromFile.BytesPerElement) << c.name;
    EXPECT_EQ(Vectors(fromPipe), Vectors(fromFile)) << c.name;
    // From a regular file the slots are allocated once, at most one spare.
    EXPECT_LE(fromFile.AllocatedSize, fromFile.CodebookSize + 1) << c.name;
    FreeCodebook(fromFile);
    FreeCodebook(fromPipe);
  }
}

TEST(ForeignReaders, TruncatedVecsOnAPipeNamesTheVector) {
  TempDir dir;
  // 54 bytes: three whole vectors of 16, then the fourth's count and only two bytes of its first
  // element. The message counts vectors from 1.
  const std::string bytes = Ivecs(4).substr(0, 3 * 16 + 6);
  const testing::ChildResult result = testing::RunInChild([&] {
    CODEBOOK set;
    ReadThroughPipe(dir / "v.ivecs", bytes, [&] { ReadVecsVectors(dir / "v.ivecs", set, 4); });
  });
  EXPECT_EQ(result.status, testing::kError);
  EXPECT_EQ(result.out, "ERROR: " + (dir / "v.ivecs") + " is truncated in vector 4.\n");
}

TEST(ForeignRules, SmallestElementWidth) {
  struct Case {
    std::vector<int> elements;
    int width;
  };
  // Values on both sides of each width limit: 65535 still fits two bytes, 65536 takes three. A
  // negative element takes the full four, however small its magnitude.
  for (const Case& c : std::vector<Case>{{{0, 255}, 1},
                                         {{256}, 2},
                                         {{65535}, 2},
                                         {{65536}, 3},
                                         {{16777215}, 3},
                                         {{16777216}, 4},
                                         {{-1, 0}, 4}}) {
    CODEBOOK set;
    CreateNewTrainingSet(set, static_cast<int>(c.elements.size()), 1, 1, 4, 0, 0, 0, "");
    for (std::size_t i = 0; i < c.elements.size(); ++i) set.Book[i].Vector[0] = c.elements[i];
    EXPECT_EQ(SmallestElementWidth(set), c.width) << c.elements[0];
    FreeCodebook(set);
  }
}

// Case is ignored, and only the end of the last path component counts: a dot in a directory name,
// an inner extension or a bare "npy" does not match.
TEST(ForeignRules, HasExtension) {
  EXPECT_EQ(HasExtension("a.NPY", "npy"), 1);
  EXPECT_EQ(HasExtension("dir.npy/a", "npy"), 0);
  EXPECT_EQ(HasExtension("dir\\a.csv", "csv"), 1);
  EXPECT_EQ(HasExtension("a.npy.txt", "npy"), 0);
  EXPECT_EQ(HasExtension("npy", "npy"), 0);
}

}  // namespace
}  // namespace talivo
