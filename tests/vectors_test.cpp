// Single vectors and bounded texts: creation and release, copies, printing,
// ordering, duplicate counting, emptying and appending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fixtures.h"

namespace talivo {
namespace {

using testing::ChildResult;
using ::testing::ElementsAre;
using testing::Entry;
using testing::MakeTrainingSet;
using testing::RunInChild;

// ---------------------------------------------------------------------------
// Creation and release
// ---------------------------------------------------------------------------

TEST(EmptyVector, IsOneZeroedAllocationForEveryDimension) {
  // Zero and negative dimensions must still give a non-null block that is counted once. For them
  // the element loop below makes no pass, so the pointer and the two counters are all that is
  // checked.
  for (const int dimension : {5, 1, 0, -3}) {
    SCOPED_TRACE(dimension);
    // Both counters are running totals shared by the whole process, so a test compares differences
    // from a snapshot. They are unsigned, which keeps the difference right even if a counter wraps
    // in between.
    const std::uint32_t allocated = _nallocated;
    const std::uint32_t released = _ndeallocated;
    int* vector = CreateEmptyVector(dimension);
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(_nallocated - allocated, 1u);
    for (int k = 0; k < dimension; ++k) EXPECT_EQ(vector[k], 0) << "element " << k;
    FreeVector(vector);
    EXPECT_EQ(_ndeallocated - released, 1u);
  }
}

TEST(EmptyVector, FreeingNullIsNoRelease) {
  const std::uint32_t released = _ndeallocated;
  // If a null release were counted, releases would run ahead of allocations and any balance taken
  // from the two counters would be off by one.
  FreeVector(nullptr);
  EXPECT_EQ(_ndeallocated, released);
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

TEST(CopyVector, CopiesTheLeadingElementsOnly) {
  struct Case {
    int dimension;
    std::vector<int> expected;
  };
  // The 9 that fills the destination does not occur in the source, so an element that was left
  // alone can be told from a copied one. With dimension 3 the fourth place keeps its 9; with 0 and
  // -1 all four do.
  const std::vector<int> source = {1, -2, 3, 4};
  for (const Case& c : {Case{3, {1, -2, 3, 9}}, Case{4, {1, -2, 3, 4}}, Case{0, {9, 9, 9, 9}},
                        Case{-1, {9, 9, 9, 9}}}) {
    std::vector<int> destination(4, 9);
    CopyVector(source.data(), destination.data(), c.dimension);
    EXPECT_EQ(destination, c.expected) << "dimension " << c.dimension;
  }
}

TEST(CopyVector, CopiesInIndexOrderWithinOneArray) {
  // Element k is read after element k-1 has been written, so a copy one
  // place forward repeats the first element.
  std::vector<int> vector = {1, 2, 3, 4};
  // Traced: place 1 takes the 1 from place 0, place 2 then takes the new 1 from place 1, and place
  // 3 likewise. A copy that allowed for overlap, as memmove does, would give 1, 1, 2, 3 instead.
  CopyVector(vector.data(), vector.data() + 1, 3);
  EXPECT_THAT(vector, ElementsAre(1, 1, 1, 1));
}

TEST(CopyVector, MissingVectorEndsRun) {
  int a[2] = {1, 2};
  int b[2] = {3, 4};
  struct Case {
    const int* source;
    int* destination;
  };
  for (const Case c : {Case{nullptr, b}, Case{a, nullptr}, Case{nullptr, nullptr}}) {
    // The refusal ends the process, so the call has to run in a child. The expected text is
    // formatted here from the same pointers, which matches because the child sees both arrays at
    // the parent's addresses.
    const ChildResult result = RunInChild([&] { CopyVector(c.source, c.destination, 2); });
    char expected[128];
    std::snprintf(expected, sizeof expected, "ERROR: CopyVector source=%p dest=%p\n",
                  static_cast<const void*>(c.source), static_cast<void*>(c.destination));
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
}

// ---------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------

struct PrintCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and made of
  // letters, digits and underscores.
  const char* label;
  std::vector<int> vector;  // empty: no vector at all, nothing may be read
  int rows;
  int columns;
  const char* line;
};

class PrintVectorLine : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintVectorLine, PrintsEveryElementInItsField) {
  const PrintCase c = GetParam();
  // The data() of an empty std::vector need not be null, so null is passed explicitly. A
  // PrintVector that read even one element in these cases would then crash the child instead of
  // printing a stray number.
  const int* vector = c.vector.empty() ? nullptr : c.vector.data();
  const ChildResult result = RunInChild([&] { PrintVector(vector, c.rows, c.columns); });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, testing::kReturnedNormally);
  EXPECT_EQ(result.out, c.line);
  EXPECT_EQ(result.err, "");
}

// An element takes at least three characters and is followed by one blank; a single line feed ends
// the whole output. 1234 needs four characters and so pushes the rest one place to the right.
// Three rows of one column print the same line as one row of three. In BothCountsNegative the
// product of -2 and -2 would be 4, yet nothing may be read.
INSTANTIATE_TEST_SUITE_P(
    Lines, PrintVectorLine,
    ::testing::Values(PrintCase{"TwoByTwo", {7, 123, -5, 0}, 2, 2, "  7 123  -5   0 \n"},
                      PrintCase{
                          "WideValueShiftsTheRest", {7, 1234, -5, 0}, 2, 2, "  7 1234  -5   0 \n"},
                      PrintCase{"WideNegativeValue", {-100, 5}, 1, 2, "-100   5 \n"},
                      PrintCase{"OneRowFromALongerVector", {1, 2, 3, 4}, 1, 3, "  1   2   3 \n"},
                      PrintCase{"RowsAreNotSeparated", {1, 2, 3, 4}, 3, 1, "  1   2   3 \n"},
                      PrintCase{"NoRows", {}, 0, 3, "\n"}, PrintCase{"NoColumns", {}, 3, 0, "\n"},
                      PrintCase{"NeitherRowsNorColumns", {}, 0, 0, "\n"},
                      PrintCase{"BothCountsNegative", {}, -2, -2, "\n"}),
    [](const ::testing::TestParamInfo<PrintCase>& c) { return std::string(c.param.label); });

// ---------------------------------------------------------------------------
// Order and duplicates
// ---------------------------------------------------------------------------

TEST(CompareVectors, OrdersByFirstDifferingElement) {
  struct Case {
    std::vector<int> a;
    std::vector<int> b;
    int dimension;
    int order;
  };
  // The result is compared with exactly -1, 0 or 1, not just by sign. In the first case the
  // leading 1s are equal and 5 against 3 decides, although the last elements, 0 and 9, point the
  // other way.
  for (const Case& c : {
           Case{{1, 5, 0}, {1, 3, 9}, 3, 1},
           Case{{1, 3, 9}, {1, 5, 0}, 3, -1},
           Case{{1, 3, 9}, {1, 3, 9}, 3, 0},
           Case{{-1}, {0}, 1, -1},             // signed comparison
           Case{{INT_MIN}, {INT_MAX}, 1, -1},  // no difference formed that could overflow
           Case{{INT_MAX}, {INT_MIN}, 1, 1},
           Case{{1, 2, 7}, {1, 2, 8}, 2, 0},  // elements past the dimension play no part
           Case{{4}, {5}, 0, 0},
           Case{{4}, {5}, -1, 0},
       }) {
    EXPECT_EQ(CompareVectors(c.a.data(), c.b.data(), c.dimension), c.order)
        << ::testing::PrintToString(c.a) << " vs " << ::testing::PrintToString(c.b) << " over "
        << c.dimension;
  }
}

struct DuplicateCase {
  const char* label;
  int blockSizeX;
  int blockSizeY;
  std::vector<Entry> entries;
  int inUse;  // CodebookSize; -1 for all entries
  int duplicates;
};

class Duplicates : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(Duplicates, CountsEntriesWithAnEqualVectorLater) {
  const DuplicateCase& c = GetParam();
  CODEBOOK set = MakeTrainingSet(c.blockSizeX, c.blockSizeY, c.entries);
  // The set is first built with all its entries and the count is lowered afterwards, so the
  // remaining vectors stay in slots past the count. In SpareSlotsIgnored the third vector equals
  // the first, but with 2 entries in use it must not be found.
  if (c.inUse >= 0) set.CodebookSize = c.inUse;
  EXPECT_EQ(DuplicatesInCodebook(set), c.duplicates);
  FreeCodebook(set);
}

// An entry counts when an equal vector follows it, so the result is the number of entries less the
// number of distinct vectors. In the first case entries 0, 1 and 2 have an equal one later: 5 - 2
// = 3. FirstAndLast shows that equal vectors need not be neighbours. With dimension 0 there is no
// element to differ in, so four entries give 4 - 1 = 3.
INSTANTIATE_TEST_SUITE_P(
    Sets, Duplicates,
    ::testing::Values(
        DuplicateCase{"ThreeOfOneTwoOfOther",
                      1,
                      2,
                      {{{1, 2}}, {{3, 4}}, {{1, 2}}, {{1, 2}}, {{3, 4}}},
                      -1,
                      3},
        DuplicateCase{"Empty", 1, 2, {}, -1, 0}, DuplicateCase{"OneEntry", 1, 2, {{{1, 2}}}, -1, 0},
        DuplicateCase{
            "DifferInOneElementOnly", 2, 1, {{{1, 2}}, {{1, 3}}, {{2, 2}}, {{-1, 2}}}, -1, 0},
        DuplicateCase{"FirstAndLast", 1, 2, {{{1, 2}}, {{3, 4}}, {{5, 6}}, {{1, 2}}}, -1, 1},
        DuplicateCase{"FreqAndNameIgnored", 1, 2, {{{1, 2}, 1, "a"}, {{1, 2}, 5, "b"}}, -1, 1},
        DuplicateCase{"DimensionZero", 0, 2, {{{}}, {{}}, {{}}, {{}}}, -1, 3},
        DuplicateCase{"SpareSlotsIgnored", 1, 2, {{{1, 2}}, {{3, 4}}, {{1, 2}}}, 2, 0}),
    [](const ::testing::TestParamInfo<DuplicateCase>& c) { return std::string(c.param.label); });

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

TEST(ClearString, WritesOnlyTheTerminator) {
  std::vector<char> text = {'a', 'b', 'c', '\0'};
  ClearString(text.data());
  EXPECT_THAT(text, ElementsAre('\0', 'b', 'c', '\0'));
  std::vector<char> single(1, 'x');  // a one-byte text area: nothing past it is written
  ClearString(single.data());
  EXPECT_EQ(single[0], '\0');
}

struct AppendCase {
  const char* label;
  const char* destination;
  const char* text;
  int max;
  const char* result;
};

class AddStringResult : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AddStringResult, KeepsAtMostMaxCharacters) {
  const AppendCase c = GetParam();
  // Exactly the room the caller must provide (max + 1 bytes, or the
  // destination's own text when that is longer), so that a write past it is found.
  const std::size_t size =
      std::max(static_cast<std::size_t>(c.max) + 1, std::strlen(c.destination) + 1);
  // The filler is not a terminator, so the string comparison succeeds only if AddString ends the
  // text itself. For abc, defg and max 5 the area has 6 bytes: abc, NUL and two fillers before the
  // call, abcde and NUL after it.
  std::vector<char> destination(size, '#');
  std::memcpy(destination.data(), c.destination, std::strlen(c.destination) + 1);
  AddString(destination.data(), c.text, c.max);
  EXPECT_STREQ(destination.data(), c.result);
}

// The limit applies to the combined text, and what does not fit is dropped from the end without an
// error. This holds for text that was already there too: abcdef with max 3 comes back as abc, and
// nothing of the x is added.
INSTANTIATE_TEST_SUITE_P(
    Texts, AddStringResult,
    ::testing::Values(AppendCase{"CombinedTextCut", "abc", "defg", 5, "abcde"},
                      AppendCase{"FitsWhole", "abc", "defg", 10, "abcdefg"},
                      AppendCase{"FillsExactly", "abc", "de", 5, "abcde"},
                      AppendCase{"TextOfExactlyMax", "", "abcde", 5, "abcde"},
                      AppendCase{"EmptyText", "abc", "", 5, "abc"},
                      AppendCase{"DestinationAlreadyFull", "abcde", "xyz", 5, "abcde"},
                      AppendCase{"DestinationLongerThanMax", "abcdef", "x", 3, "abc"},
                      AppendCase{"MaxZero", "", "", 0, ""}),
    [](const ::testing::TestParamInfo<AppendCase>& c) { return std::string(c.param.label); });

TEST(AddString, TextLongerThanMaxEndsRun) {
  struct Case {
    const char* destination;
    const char* text;
    int max;
  };
  // Only the text to append is measured, whatever the destination holds.
  for (const Case c : {Case{"abc", "toolong", 5}, Case{"", "abcdef", 5}, Case{"", "a", 0}}) {
    // A text of five characters with max 5 is accepted in the suite above; six characters, or one
    // with max 0, end the run. The message carries the refused text whole, on a line of its own.
    char destination[16];
    std::snprintf(destination, sizeof destination, "%s", c.destination);
    const ChildResult result = RunInChild([&] { AddString(destination, c.text, c.max); });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, std::string("ERROR: string too long:\n") + c.text + "\n");
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace talivo
