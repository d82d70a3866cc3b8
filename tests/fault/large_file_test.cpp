// Sizes and offsets of files beyond 2^31 and 2^32 bytes, on sparse files that
// take no room on the disk.  A whole conversion of a training set above
// 4 GiB is a benchmark (bench/large_file.py), not a test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <talivo/file.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/program_run.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using testing::TempDir;

constexpr std::int64_t k2G = std::int64_t{1} << 31;
constexpr std::int64_t k4G = std::int64_t{1} << 32;

// A file of `size` bytes that holds `head` at its start and
// zeros after it (a hole).
void SparseFile(const std::string& path, const std::string& head, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::close(fd), 0);
}

TEST(LargeFile, BytesLeftPastTwoAndFourGibibytes) {
  TempDir dir;
  for (const std::int64_t size : {k2G - 1, k2G, k2G + 1, k4G - 1, k4G, k4G + 1, 3 * k4G + 7}) {
    SCOPED_TRACE("size " + std::to_string(size));
    SparseFile(dir / "big", "abc", size);
    std::FILE* file = OpenFile(dir / "big", kModeRead, 0);
    EXPECT_EQ(BytesLeftInFile(file), size);
    EXPECT_EQ(ReadIntegerFromFile(file, 2), 0x6162);
    EXPECT_EQ(BytesLeftInFile(file), size - 2);
    ASSERT_EQ(::fseeko64(file, size - 1, SEEK_SET), 0);
    EXPECT_EQ(BytesLeftInFile(file), 1);
    EXPECT_EQ(ReadIntegerFromFile(file, 1), 0);
    EXPECT_EQ(BytesLeftInFile(file), 0);
    CloseFile(file);
  }
}

// A training set whose entries of 4 MiB (1048576 elements of 4 bytes) fill a
// file past 2^31 or 2^32 bytes: a header that claims one entry more than the
// file holds is refused at once, and one that claims just what it holds
// passes that check and is refused by the memory check that follows, under
// an address-space limit far below the records.  A size taken modulo 2^32
// anywhere would turn the second into the first.
struct SizeCase {
  std::string name;
  std::int64_t entries;  // in the file
  std::int64_t claimed;  // in the header
  std::string out;
  int status;
  bool outOfMemory;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class LargeTrainingSet : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LargeTrainingSet, CountAgainstSizeIsExact) {
  const SizeCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (c.outOfMemory)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  constexpr std::int64_t kDimension = 1 << 20;
  constexpr std::int64_t kEntry = 1 + kDimension * 4 + 4;
  const std::string header = "VQ TRAINING SET 2.0\n1024\n1024\n" + std::to_string(c.claimed) +
                             "\n0\n4\n0\n0\n0\n-------------------------------------\n";
  TempDir dir;
  SparseFile(dir / "big.ts", header, static_cast<std::int64_t>(header.size()) + c.entries * kEntry);
  testing::CreateFiles(dir.path(), {{"c.cb", "VQ CODEBOOK 2.0\n"}});
  // The limit only matters where the count check lets the run go on.
  const testing::ChildResult result = testing::RunProgram(dir.path(), "talivo", {"big", "c"}, [&c] {
    constexpr rlim_t kLimit = rlim_t{64} << 20;
    const rlimit limit{kLimit, kLimit};
    return !c.outOfMemory || ::setrlimit(RLIMIT_AS, &limit) == 0;
  });
  ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.status, c.status);
  if (c.outOfMemory)
    EXPECT_EQ(result.err.rfind("\nallocate: Out of memory in file `", 0), 0u) << result.err;
  else
    EXPECT_EQ(result.err, "");
}

std::string SizeName(const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Sizes, LargeTrainingSet,
                         ::testing::Values(
                             // 513 entries: 2^31 + 2565 bytes and a header.
                             SizeCase{"PastTwoGibibytesOneTooMany", 513, 514,
                                      "ERROR: premature end of file\n", 255, false},
                             SizeCase{"PastTwoGibibytesAllThere", 513, 513, "", 1, true},
                             // 1025 entries: 2^32 + 5125 bytes and a header.
                             SizeCase{"PastFourGibibytesOneTooMany", 1025, 1026,
                                      "ERROR: premature end of file\n", 255, false},
                             SizeCase{"PastFourGibibytesAllThere", 1025, 1025, "", 1, true}),
                         SizeName);

}  // namespace
}  // namespace talivo
