// Counted allocation: counts, the out-of-memory report and the leak report.
#include <gtest/gtest.h>
#include <talivo/memctrl.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace talivo {
namespace {

using testing::ChildResult;
using testing::RunInChild;

// Checks the two global counters behind allocate and deallocate, the blocks handed out, and the
// reports that end a process. Tests in this process compare the counters with values saved at
// their start. Tests that overwrite the counters or expect an exit do so in a child, which leaves
// the parent's counts alone and lets status and both output streams be examined. A status of 255
// is an exit with -1, of which the system keeps the low 8 bits.
TEST(CountedAllocation, CountsAllocationsAndNonNullReleases) {
  const std::uint32_t allocated = _nallocated;
  const std::uint32_t released = _ndeallocated;
  void* a = allocate(16);
  void* b = allocate(0);  // a request for nothing still gives a block
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // The difference is what counts, because code run earlier may have moved the counters; unsigned
  // subtraction stays right even across a wrap.
  EXPECT_EQ(_nallocated - allocated, 2u);
  deallocate(nullptr);
  EXPECT_EQ(_ndeallocated, released) << "releasing null is not counted";
  deallocate(a);
  deallocate(b);
  EXPECT_EQ(_ndeallocated - released, 2u);
}

// Blocks of every size class of the heap and beyond it, many of each, kept
// at once and filled to their last byte: each is aligned for any object and
// holds its bytes; released blocks are served again, and hold new bytes.
TEST(CountedAllocation, BlocksOfEverySizeKeepTheirBytes) {
  // The sizes sit on and beside powers of two, where a heap that rounds requests up would change
  // class. The largest is 1 MiB, so a round holds a little over 300 MiB at once.
  const long sizes[] = {0, 1, 15, 16, 17, 63, 64, 65, 100, 255, 256, 257, 1000, 4096, 1 << 20};
  constexpr int kEach = 300;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::pair<unsigned char*, long>> blocks;
    for (long size : sizes)
      for (int i = 0; i < kEach; ++i) {
        auto* block = static_cast<unsigned char*>(allocate(size));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
        blocks.emplace_back(block, size);
      }
    // All blocks are filled before one is checked, so overlapping blocks overwrite each other and
    // show up. Neighbours get different values, and adding the round changes each block's value,
    // so bytes left from the first round do not pass in the second.
    for (std::size_t b = 0; b < blocks.size(); ++b)
      std::memset(blocks[b].first, static_cast<int>((b + round) % 251), blocks[b].second);
    for (std::size_t b = 0; b < blocks.size(); ++b)
      for (long k = 0; k < blocks[b].second; ++k)
        ASSERT_EQ(blocks[b].first[k], (b + round) % 251) << "block " << b << " byte " << k;
    // Every other block first, so that the released lists are out of order.
    for (std::size_t b = 0; b < blocks.size(); b += 2) deallocate(blocks[b].first);
    for (std::size_t b = 1; b < blocks.size(); b += 2) deallocate(blocks[b].first);
  }
}

TEST(CountedAllocation, BalancedRunPassesCheckSilently) {
  const ChildResult result = RunInChild([] {
    // Zeroing gives the child a known balance, whatever counts it inherited.
    _nallocated = 0;
    _ndeallocated = 0;
    deallocate(allocate(8));
    checkmemory();
  });
  EXPECT_EQ(result.status, testing::kReturnedNormally);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(CountedAllocation, ReportHasPaddedLabels) {
  const ChildResult result = RunInChild([] {
    _nallocated = 12;
    _ndeallocated = 5;
    memoryreport();
  });
  EXPECT_EQ(result.status, testing::kReturnedNormally);
  EXPECT_EQ(result.out, "");
  // Each label is padded to 20 characters, so the numbers line up; the longest fills them and
  // leaves no blank before the 7.
  EXPECT_EQ(result.err, "Allocation calls:   12\nDeallocation calls: 5\nDifference in calls:7\n");
}

struct LeakCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* label;
  std::uint32_t allocated;
  std::uint32_t released;
  const char* report;
};

class LeakReport : public ::testing::TestWithParam<LeakCase> {};

TEST_P(LeakReport, EndsWithReportOnStandardError) {
  const LeakCase c = GetParam();
  const ChildResult result = RunInChild([&c] {
    _nallocated = c.allocated;
    _ndeallocated = c.released;
    checkmemory();
  });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string("Memory handling stinks:\n") + c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, LeakReport,
    ::testing::Values(
        LeakCase{"TwoOutstanding", 3, 1,
                 "Allocation calls:   3\nDeallocation calls: 1\nDifference in calls:2\n"},
        // One release more than allocations: the difference wraps modulo 2^32.
        LeakCase{"OneReleaseTooMany", 4, 5,
                 "Allocation calls:   4\nDeallocation calls: 5\nDifference in calls:4294967295\n"}),
    [](const ::testing::TestParamInfo<LeakCase>& c) { return std::string(c.param.label); });

TEST(CountedAllocation, OutOfMemoryWithNothingOutstandingExitsWithOne) {
  const ChildResult result = RunInChild([] {
    _nallocated = 0;
    _ndeallocated = 0;
    // Calls the function beneath allocate directly, so that file and line in the message are fixed
    // text. No heap can serve LONG_MAX bytes.
    allocatememory(LONG_MAX, "somefile.cpp", 42);
  });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing::WithoutSanitizerNotes(result.err),
            "\nallocate: Out of memory in file `somefile.cpp' in line 42. Requiring " +
                std::to_string(LONG_MAX) + "\n");
}

TEST(CountedAllocation, OutOfMemoryWithBlocksOutstandingReportsCounts) {
  const ChildResult result = RunInChild([] {
    // With 10 - 4 = 6 blocks outstanding, the leak report follows the out-of-memory message and
    // the status turns from 1 to 255.
    _nallocated = 10;
    _ndeallocated = 4;
    allocatememory(LONG_MAX, "x.cpp", 7);
  });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testing::WithoutSanitizerNotes(result.err),
            "\nallocate: Out of memory in file `x.cpp' in line 7. Requiring " +
                std::to_string(LONG_MAX) +
                "\nMemory handling stinks:\nAllocation calls:   10\n"
                "Deallocation calls: 4\nDifference in calls:6\n");
}

TEST(CountedAllocation, AllocateNamesTheCallersFileAndLine) {
  // The offset is the distance to the allocate call below; adding or removing a line between them
  // breaks the expected message.
  const int line = __LINE__ + 4;
  const ChildResult result = RunInChild([] {
    _nallocated = 0;
    _ndeallocated = 0;
    allocate(-1);  // a size no heap can serve
  });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(testing::WithoutSanitizerNotes(result.err),
            std::string("\nallocate: Out of memory in file `") + __FILE__ + "' in line " +
                std::to_string(line) + ". Requiring -1\n");
}

TEST(CountedAllocation, ErrorExitPrintsOnStandardOutputWithStatusMinusOne) {
  // Unlike the memory reports, this message goes to standard output, and its arguments are
  // formatted as by printf.
  const ChildResult result = RunInChild([] { ErrorExit("ERROR: %s %d\n", "value", 5); });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "ERROR: value 5\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace talivo
