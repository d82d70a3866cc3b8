// The vector set record: creation, release, growth, entry copies and names,
// with the exact allocations each operation makes and gives back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fixtures.h"

namespace talivo {
namespace {

using testing::CallCounter;
using testing::ChildResult;
using ::testing::Each;
using testing::Elements;
using ::testing::ElementsAre;
using testing::MakeCodebook;
using testing::MakeTrainingSet;
using testing::Outstanding;
using testing::RunInChild;
using testing::SetText;

// Holding addresses as integers lets a test compare them after the blocks are released, when an
// old pointer value may no longer be used.
std::uintptr_t Address(const void* block) { return reinterpret_cast<std::uintptr_t>(block); }

// The message of a copy that meets a missing vector, formed from the same pointers.
std::string CopyVectorMessage(const void* source, const void* destination) {
  char text[128];
  // The spelling of %p depends on the C library, a null pointer included, so the expected text is
  // formatted at run time and not written out as a literal.
  std::snprintf(text, sizeof text, "ERROR: CopyVector source=%p dest=%p\n", source, destination);
  return text;
}

// Every slot from `first` on is fresh: zeroed elements, Freq 0, no name.
void ExpectFreshSlots(const CODEBOOK& set, int first) {
  // The element count comes from the record's own block sizes, so they must be filled in before
  // this is called. A dimension of 0 leaves no elements to check, and Each(0) accepts an empty
  // list.
  const int dimension = VectorDimension(set);
  // The loop ends at AllocatedSize and not at CodebookSize, so spare slots are covered too. When
  // `first` equals AllocatedSize nothing is checked.
  for (int i = first; i < set.AllocatedSize; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    EXPECT_THAT(Elements(set.Book[i], dimension), Each(0));
    EXPECT_EQ(set.Book[i].Freq, 0);
    EXPECT_EQ(set.Book[i].Name, nullptr);
  }
}

TEST(VectorDimension, IsProductOfBlockSizes) {
  struct Case {
    int x, y, dimension;
  };
  // 3 x 4 gives 12, and a zero in either place makes the whole product 0, whatever the other size
  // is.
  for (const Case c : {Case{3, 4, 12}, Case{1, 1, 1}, Case{0, 5, 0}, Case{7, 0, 0}}) {
    // The rest of the record stays zero, so the result can only come from the two block sizes.
    // Nothing is allocated here and nothing needs to be freed.
    CODEBOOK set{};
    set.BlockSizeX = c.x;
    set.BlockSizeY = c.y;
    EXPECT_EQ(VectorDimension(set), c.dimension) << c.x << " x " << c.y;
  }
}

// ---------------------------------------------------------------------------
// Creation and release
// ---------------------------------------------------------------------------

struct CreateCase {
  // The label becomes the last part of the test's name, so it must be unique within the suite and
  // made of characters GoogleTest accepts there.
  const char* label;
  int blockSizeX;
  int blockSizeY;
  // Slots asked for. After creation both CodebookSize and AllocatedSize must equal it, and 0 is a
  // valid request.
  int n;
};

class NewCodebook : public ::testing::TestWithParam<CreateCase> {};

// The training set here is a bare header without a Book, so the new codebook has to be built from
// the header fields and `n` alone.
TEST_P(NewCodebook, ShapedLikeTrainingSetWithFreshSlots) {
  const CreateCase c = GetParam();
  CODEBOOK trainingSet{};
  SetText(trainingSet.Versionstr, "VQ TRAINING SET 2.0");
  SetText(trainingSet.Description, "vectors of a test image");
  trainingSet.BlockSizeX = c.blockSizeX;
  trainingSet.BlockSizeY = c.blockSizeY;
  // 11 differs from each `n` of the suite, so a codebook that took over the training set's size
  // would fail the size checks below.
  trainingSet.CodebookSize = 11;
  trainingSet.TotalFreq = 500;
  trainingSet.BytesPerElement = 2;
  trainingSet.Attribute1 = 7;
  // The three attributes differ from each other, one in sign as well, so that a swapped or dropped
  // one shows up.
  trainingSet.Attribute2 = -8;
  trainingSet.Attribute3 = 9;

  CODEBOOK codebook;
  // The fill also leaves a meaningless non-null value in Book, so creation must overwrite the
  // record without following or releasing what it held.
  std::memset(&codebook, 0x5A, sizeof codebook);  // stale contents in every field
  // One counter spans both creation and release. The 1 + n releases expected at the end therefore
  // also show that creation itself gave nothing back.
  const CallCounter calls;
  CreateNewCodebook(codebook, c.n, trainingSet);
  // With n = 4 this is 5 allocations. With n = 0 it is still 1, because Book is allocated even for
  // no slots, and a dimension of 0 still costs one vector per slot: 3 for two slots.
  EXPECT_EQ(calls.Allocations(), static_cast<std::uint32_t>(1 + c.n))
      << "Book and one vector per slot";

  EXPECT_STREQ(codebook.Versionstr, "VQ CODEBOOK 2.0");
  EXPECT_STREQ(codebook.Description, "") << "not taken from the training set";
  EXPECT_EQ(codebook.TotalFreq, 500) << "taken over, not cleared";
  EXPECT_EQ(codebook.BlockSizeX, c.blockSizeX);
  EXPECT_EQ(codebook.BlockSizeY, c.blockSizeY);
  EXPECT_EQ(codebook.BytesPerElement, 2);
  EXPECT_EQ(codebook.Attribute1, 7);
  EXPECT_EQ(codebook.Attribute2, -8);
  EXPECT_EQ(codebook.Attribute3, 9);
  EXPECT_EQ(codebook.CodebookSize, c.n);
  EXPECT_EQ(codebook.AllocatedSize, c.n);
  // The checks that follow read through Book, so a null one has to stop the test here.
  ASSERT_NE(codebook.Book, nullptr);
  ExpectFreshSlots(codebook, 0);
  // A set keeps equal pointers only once, so its size falls below n as soon as two slots share a
  // vector. This holds for dimension 0 too, where the two vectors have no elements but must still
  // be separate blocks.
  std::set<const int*> vectors;
  for (int i = 0; i < c.n; ++i) vectors.insert(codebook.Book[i].Vector);
  EXPECT_EQ(vectors.size(), static_cast<std::size_t>(c.n)) << "every slot owns its own vector";

  FreeCodebook(codebook);
  EXPECT_EQ(calls.Releases(), static_cast<std::uint32_t>(1 + c.n));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NewCodebook,
    ::testing::Values(CreateCase{"NoEntries", 2, 3, 0}, CreateCase{"OneEntry", 2, 3, 1},
                      CreateCase{"FourEntries", 2, 3, 4}, CreateCase{"DimensionZero", 0, 3, 2}),
    [](const ::testing::TestParamInfo<CreateCase>& c) { return std::string(c.param.label); });

TEST(NewTrainingSet, HoldsGivenHeaderWithTotalZero) {
  CODEBOOK set;
  std::memset(&set, 0x5A, sizeof set);
  const CallCounter calls;
  // The arguments are, in order, the slot count, block width, block height, bytes per element, the
  // three attributes and the description, as the checks below pair them up.
  CreateNewTrainingSet(set, 3, 4, 2, 1, -1, 1, 2, "tiles of a test image");
  // Book and three vectors. The description adds no allocation, since it is stored in the record
  // itself.
  EXPECT_EQ(calls.Allocations(), 4u);
  EXPECT_STREQ(set.Versionstr, "VQ TRAINING SET 2.0");
  EXPECT_EQ(set.BlockSizeX, 4);
  EXPECT_EQ(set.BlockSizeY, 2);
  EXPECT_EQ(set.BytesPerElement, 1);
  EXPECT_EQ(set.Attribute1, -1);
  EXPECT_EQ(set.Attribute2, 1);
  EXPECT_EQ(set.Attribute3, 2);
  // The total must be set to 0 explicitly, as the record was filled with stale bytes.
  // CreateNewCodebook differs here: it takes the total over from its training set.
  EXPECT_EQ(set.TotalFreq, 0);
  EXPECT_STREQ(set.Description, "tiles of a test image");
  EXPECT_EQ(set.CodebookSize, 3);
  EXPECT_EQ(set.AllocatedSize, 3);
  ExpectFreshSlots(set, 0);
  FreeCodebook(set);
  EXPECT_EQ(calls.Releases(), 4u);
}

TEST(NewTrainingSet, DescriptionKeepsAtMost79Characters) {
  // 79 characters just fit, 80 is the first length that loses one, and 200 is far beyond the
  // limit.
  for (const std::size_t length : {std::size_t{79}, std::size_t{80}, std::size_t{200}}) {
    SCOPED_TRACE(length);
    std::string text;
    // Neighbouring characters differ, so a copy that starts at the wrong place or skips a
    // character cannot pass.
    for (std::size_t k = 0; k < length; ++k) text += static_cast<char>('a' + k % 26);
    // The balance is taken anew for each length, so a block that is not given back is reported
    // with the length that caused it.
    const std::int64_t before = Outstanding();
    CODEBOOK set;
    CreateNewTrainingSet(set, 1, 1, 1, 1, 0, 0, 0, text.c_str());
    // Building a string from the field reads up to its terminator, so this checks both the cut at
    // 79 and that the cut text is still terminated.
    EXPECT_EQ(std::string(set.Description), text.substr(0, 79));
    // A copy running past the description could damage other fields of the record, and
    // FreeCodebook depends on this one.
    EXPECT_EQ(set.AllocatedSize, 1);
    FreeCodebook(set);
    EXPECT_EQ(Outstanding(), before);
  }
}

TEST(FreeCodebook, ReleasesSpareSlotsAndEveryName) {
  const std::int64_t before = Outstanding();
  CODEBOOK set =
      MakeTrainingSet(1, 2, {{{1, 2}, 1, "kept"}, {{3, 4}, 1, nullptr}, {{5, 6}, 1, "spare"}});
  set.CodebookSize = 2;  // the third slot is now a spare slot that still holds a name
  const CallCounter calls;
  // The release has to go by AllocatedSize. Going by CodebookSize, now 2, it would make only 4
  // releases: Book, two vectors and the name "kept".
  FreeCodebook(set);
  // Book, three vectors and two names; the null name is no release.
  EXPECT_EQ(calls.Releases(), 6u);
  EXPECT_EQ(calls.Allocations(), 0u);
  EXPECT_EQ(Outstanding(), before);
}

// ---------------------------------------------------------------------------
// Growth
// ---------------------------------------------------------------------------

TEST(IncreaseCodebookSize, CountNotAboveAllocatedSizeChangesNothing) {
  CODEBOOK set = MakeTrainingSet(1, 1, {{{1}, 1, "a"}, {{2}, 1, nullptr}, {{3}, 1, nullptr}});
  set.CodebookSize = 2;
  // The addresses are remembered because equal contents would not reveal a book that was rebuilt
  // and moved.
  const BOOKNODE* book = set.Book;
  const char* name = set.Book[0].Name;
  // 3 equals the slots, 2 the entries in use, and 0 and -1 lie below both. Asking for 3 with 2
  // entries in use allocates nothing, so the request is compared with AllocatedSize.
  for (const int n : {3, 2, 0, -1}) {
    SCOPED_TRACE(n);
    const CallCounter calls;
    IncreaseCodebookSize(set, n);
    EXPECT_EQ(calls.Allocations(), 0u);
    EXPECT_EQ(calls.Releases(), 0u);
    EXPECT_EQ(set.Book, book);
    EXPECT_EQ(set.Book[0].Name, name);
    EXPECT_EQ(set.AllocatedSize, 3);
    // A smaller count does not shrink the record either: asking for 0 leaves both entries in use.
    EXPECT_EQ(set.CodebookSize, 2);
  }
  FreeCodebook(set);
}

TEST(IncreaseCodebookSize, KeepsEntriesInUseInNewStorageAndFreshSlotsAfter) {
  const std::int64_t before = Outstanding();
  CODEBOOK set = MakeTrainingSet(
      1, 3, {{{1, -2, 3}, 4, "first"}, {{7, 8, 9}, 6, nullptr}, {{5, 5, 5}, 2, "dropped"}});
  // The third slot becomes spare while it still holds 5 5 5, Freq 2 and a name. Growth must drop
  // all of that, as the slot is expected to be fresh afterwards.
  set.CodebookSize = 2;
  set.TotalFreq = 17;  // not the sum of the entries: growth must not recompute it
  set.BytesPerElement = 2;
  set.Attribute1 = 3;
  set.Attribute2 = 1;
  set.Attribute3 = -4;
  SetText(set.Description, "grown set");
  // The old addresses must be collected before the growth, because afterwards the old Book can no
  // longer be read to find them. The name pointer of the second entry is null and is left out.
  std::set<std::uintptr_t> oldBlocks = {Address(set.Book), Address(set.Book[0].Name)};
  for (int i = 0; i < 3; ++i) oldBlocks.insert(Address(set.Book[i].Vector));

  const CallCounter calls;
  IncreaseCodebookSize(set, 5);
  // New Book, five vectors and a copy of the one name in use; the old Book, its
  // three vectors and both old names (that of the spare slot included) go.
  EXPECT_EQ(calls.Allocations(), 7u);
  EXPECT_EQ(calls.Releases(), 6u);

  EXPECT_STREQ(set.Versionstr, "VQ TRAINING SET 2.0");
  EXPECT_STREQ(set.Description, "grown set");
  EXPECT_EQ(set.TotalFreq, 17);
  EXPECT_EQ(set.BlockSizeX, 1);
  EXPECT_EQ(set.BlockSizeY, 3);
  EXPECT_EQ(set.BytesPerElement, 2);
  EXPECT_EQ(set.Attribute1, 3);
  EXPECT_EQ(set.Attribute2, 1);
  EXPECT_EQ(set.Attribute3, -4);
  // Growth adds slots but no entries: the count in use stays 2 while AllocatedSize goes from 3 to
  // 5.
  EXPECT_EQ(set.CodebookSize, 2);
  EXPECT_EQ(set.AllocatedSize, 5);

  EXPECT_THAT(Elements(set.Book[0], 3), ElementsAre(1, -2, 3));
  EXPECT_EQ(set.Book[0].Freq, 4);
  ASSERT_NE(set.Book[0].Name, nullptr);
  EXPECT_STREQ(set.Book[0].Name, "first");
  EXPECT_THAT(Elements(set.Book[1], 3), ElementsAre(7, 8, 9));
  EXPECT_EQ(set.Book[1].Freq, 6);
  EXPECT_EQ(set.Book[1].Name, nullptr);
  // Slot 2 is the former spare slot, so this shows that its old contents are gone; slots 3 and 4
  // are new.
  ExpectFreshSlots(set, 2);

  // New addresses are guaranteed to differ from the old ones only if the new blocks are allocated
  // while the old ones are still held. If the old blocks were released first, the allocator could
  // hand out the same addresses again and these checks could fail.
  EXPECT_EQ(oldBlocks.count(Address(set.Book)), 0u);
  EXPECT_EQ(oldBlocks.count(Address(set.Book[0].Name)), 0u);
  std::set<std::uintptr_t> vectors;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(oldBlocks.count(Address(set.Book[i].Vector)), 0u) << "slot " << i;
    vectors.insert(Address(set.Book[i].Vector));
  }
  EXPECT_EQ(vectors.size(), 5u);

  FreeCodebook(set);
  EXPECT_EQ(Outstanding(), before);
}

TEST(IncreaseCodebookSize, EmptyRecordGetsFreshSlots) {
  const std::int64_t before = Outstanding();
  CODEBOOK set;
  // A record of zero slots still owns its Book, which is the single release expected from the
  // growth below.
  CreateNewTrainingSet(set, 0, 2, 2, 1, 0, 0, 0, "");
  const CallCounter calls;
  IncreaseCodebookSize(set, 2);
  // A new Book and two vectors; with no entry in use there is no name to copy.
  EXPECT_EQ(calls.Allocations(), 3u);
  EXPECT_EQ(calls.Releases(), 1u);
  EXPECT_EQ(set.CodebookSize, 0);
  EXPECT_EQ(set.AllocatedSize, 2);
  ExpectFreshSlots(set, 0);
  FreeCodebook(set);
  EXPECT_EQ(Outstanding(), before);
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

TEST(Node, EmptyNodeOwnsOneFreshVector) {
  // Dimensions of 0 and below still give one non-null vector, so a node can be released in the
  // same way whatever its dimension.
  for (const int dimension : {4, 1, 0, -2}) {
    SCOPED_TRACE(dimension);
    const CallCounter calls;
    const BOOKNODE node = CreateEmptyNode(dimension);
    EXPECT_EQ(calls.Allocations(), 1u);
    ASSERT_NE(node.Vector, nullptr);
    // For 0 and -2 there are no elements to read, so only the allocation and the other fields are
    // checked.
    if (dimension > 0) {
      EXPECT_THAT(Elements(node, dimension), Each(0));
    }
    EXPECT_EQ(node.Freq, 0);
    EXPECT_EQ(node.Name, nullptr);
    FreeNode(node);
    EXPECT_EQ(calls.Releases(), 1u);
  }
}

TEST(Node, FreeNodeReleasesVectorAndName) {
  BOOKNODE node = CreateEmptyNode(2);
  // The name is stored as an allocated copy, which is why FreeNode can release it although the
  // text passed here is a literal.
  ChangeVectorName(node, "named");
  const CallCounter calls;
  FreeNode(node);
  EXPECT_EQ(calls.Releases(), 2u);
}

// Both suites below use this: CopyNodeNames reads `source` as the name of the node copied from,
// ChangeName as the new text. In either use a non-null `source` costs one allocation and a
// non-null `destination` one release.
struct NameCase {
  const char* label;
  const char* source;       // name of the source (or of the new text), or null
  const char* destination;  // the destination's current name, or null
  // Counts of the one call under test; the naming done to set up the nodes happens before the
  // counter starts.
  std::uint32_t allocations;
  std::uint32_t releases;
};

class CopyNodeNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(CopyNodeNames, CopiesElementsFreqAndNameAsNewCopy) {
  const NameCase c = GetParam();
  BOOKNODE source = CreateEmptyNode(3);
  source.Vector[0] = 4;
  source.Vector[1] = -5;
  source.Vector[2] = 6;
  source.Freq = 9;
  if (c.source != nullptr) ChangeVectorName(source, c.source);
  // The destination has room for one element more than is copied. Its fourth element keeps the 1
  // filled in below unless the copy goes too far.
  BOOKNODE destination = CreateEmptyNode(4);
  std::fill_n(destination.Vector, 4, 1);
  destination.Freq = 2;
  if (c.destination != nullptr) ChangeVectorName(destination, c.destination);

  const CallCounter calls;
  CopyNode(source, destination, 3);
  EXPECT_EQ(calls.Allocations(), c.allocations);
  EXPECT_EQ(calls.Releases(), c.releases);
  EXPECT_THAT(Elements(destination, 4), ElementsAre(4, -5, 6, 1)) << "only 3 elements copied";
  EXPECT_EQ(destination.Freq, 9);
  if (c.source == nullptr) {
    // A source without a name takes the destination's name away; the old one must not survive
    // beside the new elements.
    EXPECT_EQ(destination.Name, nullptr);
  } else {
    ASSERT_NE(destination.Name, nullptr);
    EXPECT_STREQ(destination.Name, c.source);
    EXPECT_NE(destination.Name, source.Name) << "a private copy";
  }
  EXPECT_THAT(Elements(source, 3), ElementsAre(4, -5, 6));
  // Each node releases its own name, so a pointer shared between the two would be released twice
  // here.
  FreeNode(source);
  FreeNode(destination);
}

// The empty name counts as a name: it is allocated and copied, unlike null, which allocates
// nothing.
INSTANTIATE_TEST_SUITE_P(Names, CopyNodeNames,
                         ::testing::Values(NameCase{"NamedOntoNamed", "source", "old", 1, 1},
                                           NameCase{"UnnamedOntoNamed", nullptr, "old", 0, 1},
                                           NameCase{"NamedOntoUnnamed", "source", nullptr, 1, 0},
                                           NameCase{"EmptyNameOntoUnnamed", "", nullptr, 1, 0},
                                           NameCase{"UnnamedOntoUnnamed", nullptr, nullptr, 0, 0}),
                         [](const ::testing::TestParamInfo<NameCase>& c) {
                           return std::string(c.param.label);
                         });

class ChangeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ChangeName, ReplacesNameByPrivateCopyOrNull) {
  const NameCase c = GetParam();
  BOOKNODE node = CreateEmptyNode(1);
  if (c.destination != nullptr) ChangeVectorName(node, c.destination);
  // A buffer of the test's own is used because its text is changed after the call, which a literal
  // does not allow. It is zero-filled, so it stays terminated even when the only character of an
  // empty text is overwritten.
  char text[16] = {};
  if (c.source != nullptr) std::snprintf(text, sizeof text, "%s", c.source);

  const CallCounter calls;
  ChangeVectorName(node, c.source != nullptr ? text : nullptr);
  EXPECT_EQ(calls.Allocations(), c.allocations);
  EXPECT_EQ(calls.Releases(), c.releases);
  if (c.source == nullptr) {
    EXPECT_EQ(node.Name, nullptr);
  } else {
    ASSERT_NE(node.Name, nullptr) << "an empty text gives an empty name, not null";
    EXPECT_NE(node.Name, text);
    text[0] = '#';  // the entry's copy does not follow the caller's text
    EXPECT_STREQ(node.Name, c.source);
  }
  FreeNode(node);
}

INSTANTIATE_TEST_SUITE_P(Names, ChangeName,
                         ::testing::Values(NameCase{"NameForUnnamed", "abc", nullptr, 1, 0},
                                           NameCase{"ReplaceName", "abc", "old", 1, 1},
                                           NameCase{"EmptyText", "", nullptr, 1, 0},
                                           NameCase{"EmptyTextReplacesName", "", "old", 1, 1},
                                           NameCase{"NullReleasesName", nullptr, "old", 0, 1},
                                           NameCase{"NullForUnnamed", nullptr, nullptr, 0, 0}),
                         [](const ::testing::TestParamInfo<NameCase>& c) {
                           return std::string(c.param.label);
                         });

// ---------------------------------------------------------------------------
// Record copies
// ---------------------------------------------------------------------------

TEST(CopyCodebookHeader, CopiesHeaderFieldsButNotTheSlots) {
  CODEBOOK source = MakeCodebook(2, 3, {{{1, 2, 3, 4, 5, 6}, 5, "a"}, {{0, 0, 0, 0, 0, 0}, 1}});
  source.TotalFreq = 42;
  source.BytesPerElement = 2;
  source.Attribute1 = 1;
  source.Attribute2 = 2;
  source.Attribute3 = 3;
  // Shorter than the destination's description, so the comparison below fails if the terminator is
  // not copied and the old tail stays visible.
  SetText(source.Description, "short");
  CODEBOOK destination;
  // Each header value compared below starts out different from the source's, so none of the checks
  // can pass without a copy.
  CreateNewTrainingSet(destination, 4, 1, 1, 4, 9, 9, 9,
                       "a destination description longer than the source one");
  destination.TotalFreq = 77;
  const BOOKNODE* book = destination.Book;

  const CallCounter calls;
  CopyCodebookHeader(source, destination);
  EXPECT_EQ(calls.Allocations(), 0u);
  EXPECT_EQ(calls.Releases(), 0u);
  EXPECT_STREQ(destination.Versionstr, "VQ CODEBOOK 2.0");
  EXPECT_EQ(destination.BlockSizeX, 2);
  EXPECT_EQ(destination.BlockSizeY, 3);
  // The count in use belongs to the header and is copied, whereas AllocatedSize describes the
  // destination's own storage and stays 4, along with Book.
  EXPECT_EQ(destination.CodebookSize, 2);
  EXPECT_EQ(destination.TotalFreq, 42);
  EXPECT_EQ(destination.BytesPerElement, 2);
  EXPECT_EQ(destination.Attribute1, 1);
  EXPECT_EQ(destination.Attribute2, 2);
  EXPECT_EQ(destination.Attribute3, 3);
  EXPECT_STREQ(destination.Description, "short");
  EXPECT_EQ(destination.Book, book);
  EXPECT_EQ(destination.AllocatedSize, 4);
  FreeCodebook(source);
  FreeCodebook(destination);
}

TEST(CopyCodebook, CopiesEntriesInUseAndLeavesSpareSlots) {
  const std::int64_t before = Outstanding();
  CODEBOOK source = MakeCodebook(
      1, 2, {{{1, 2}, 3, "one"}, {{-4, 5}, 6}, {{7, 8}, 9, "three"}, {{0, 0}, 1, "unused"}});
  // The fourth slot turns spare, so its name "unused" must not be copied. That leaves two names to
  // allocate, as the second entry has none.
  source.CodebookSize = 3;
  source.TotalFreq = 18;
  SetText(source.Description, "codebook");
  CODEBOOK destination = MakeTrainingSet(1, 2,
                                         {{{10, 10}, 1, "old"},
                                          {{11, 11}, 1, "old too"},
                                          {{12, 12}, 1},
                                          {{13, 13}, 2, "spare"},
                                          {{14, 14}, 3}});
  // Only one entry is in use, yet three are copied in: what counts is the five slots, not the
  // entries in use. The name "old too" sits in a spare slot and is still released when that slot
  // is overwritten.
  destination.CodebookSize = 1;
  const BOOKNODE* book = destination.Book;
  const char* spareName = destination.Book[3].Name;

  const CallCounter calls;
  CopyCodebook(source, destination);
  // Copies of "one" and "three"; "old" and "old too" are released.
  EXPECT_EQ(calls.Allocations(), 2u);
  EXPECT_EQ(calls.Releases(), 2u);
  EXPECT_STREQ(destination.Versionstr, "VQ CODEBOOK 2.0");
  EXPECT_STREQ(destination.Description, "codebook");
  EXPECT_EQ(destination.CodebookSize, 3);
  EXPECT_EQ(destination.TotalFreq, 18);
  EXPECT_EQ(destination.Book, book);
  EXPECT_EQ(destination.AllocatedSize, 5);

  EXPECT_THAT(Elements(destination.Book[0], 2), ElementsAre(1, 2));
  EXPECT_EQ(destination.Book[0].Freq, 3);
  ASSERT_NE(destination.Book[0].Name, nullptr);
  EXPECT_STREQ(destination.Book[0].Name, "one");
  EXPECT_NE(destination.Book[0].Name, source.Book[0].Name);
  EXPECT_THAT(Elements(destination.Book[1], 2), ElementsAre(-4, 5));
  EXPECT_EQ(destination.Book[1].Freq, 6);
  EXPECT_EQ(destination.Book[1].Name, nullptr);
  EXPECT_THAT(Elements(destination.Book[2], 2), ElementsAre(7, 8));
  EXPECT_EQ(destination.Book[2].Freq, 9);
  ASSERT_NE(destination.Book[2].Name, nullptr);
  EXPECT_STREQ(destination.Book[2].Name, "three");

  // The slots from the source's CodebookSize on are not touched.
  EXPECT_THAT(Elements(destination.Book[3], 2), ElementsAre(13, 13));
  EXPECT_EQ(destination.Book[3].Freq, 2);
  // Comparing the pointer and not the text shows that the name was neither released nor replaced
  // by an equal copy.
  EXPECT_EQ(destination.Book[3].Name, spareName);
  EXPECT_THAT(Elements(destination.Book[4], 2), ElementsAre(14, 14));
  EXPECT_EQ(destination.Book[4].Freq, 3);
  EXPECT_EQ(destination.Book[4].Name, nullptr);

  FreeCodebook(source);
  FreeCodebook(destination);
  EXPECT_EQ(Outstanding(), before);
}

TEST(CopyCodebook, SlotsForEntriesInUseSufficeAndSourceDimensionIsCopied) {
  // The source has four slots but three entries in use; the destination has
  // exactly three slots, of a larger dimension.
  CODEBOOK source = MakeCodebook(1, 2, {{{1, 2}}, {{3, 4}}, {{5, 6}}, {{7, 8}}});
  source.CodebookSize = 3;
  CODEBOOK destination = MakeTrainingSet(1, 3, {{{9, 9, 9}}, {{9, 9, 9}}, {{9, 9, 9}}});
  // Three entries go into three slots, which is just enough; the source's fourth slot must not be
  // counted.
  CopyCodebook(source, destination);
  EXPECT_EQ(destination.BlockSizeY, 2);
  // The header now says dimension 2 while the vectors still have room for 3 elements. Two are
  // copied and the third keeps its 9.
  EXPECT_THAT(Elements(destination.Book[0], 3), ElementsAre(1, 2, 9));
  EXPECT_THAT(Elements(destination.Book[2], 3), ElementsAre(5, 6, 9));
  FreeCodebook(source);
  FreeCodebook(destination);
}

TEST(CopyCodebook, DestinationWithTooFewSlotsEndsRun) {
  CODEBOOK source = MakeCodebook(1, 1, {{{1}}, {{2}}, {{3}}, {{4}}, {{5}}});
  CODEBOOK destination = MakeTrainingSet(1, 1, {{{0}}, {{0}}, {{0}}});
  destination.CodebookSize = 1;  // the message names the slots, not the entries in use
  // The failing copy ends the process it runs in, so it runs in a child. The records of this
  // process stay as they were and are freed below.
  const ChildResult result = RunInChild([&] { CopyCodebook(source, destination); });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  // 5 is the source's entries in use and 3 the destination's slots. The message goes to standard
  // output, so the error stream stays empty.
  EXPECT_EQ(result.out, "ERROR: Destination codebook is too small (5 -> 3).\n");
  EXPECT_EQ(result.err, "");
  FreeCodebook(source);
  FreeCodebook(destination);
}

// A copy that meets a missing vector reports both vectors and ends the run.
TEST(CopyWithMissingVector, CopyNodeEndsRun) {
  BOOKNODE source = CreateEmptyNode(2);
  BOOKNODE destination = CreateEmptyNode(2);
  // The real vectors are kept aside because the cases below put null in the nodes, and FreeNode
  // needs the originals back to release them.
  int* const sourceVector = source.Vector;
  int* const destinationVector = destination.Vector;
  struct Case {
    int* source;
    int* destination;
  };
  for (const Case c :
       {Case{nullptr, destinationVector}, Case{sourceVector, nullptr}, Case{nullptr, nullptr}}) {
    source.Vector = c.source;
    destination.Vector = c.destination;
    const ChildResult result = RunInChild([&] { CopyNode(source, destination, 2); });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 255);
    // Formed from the pointers of this case, so a message with source and destination swapped
    // fails wherever just one of them is null.
    EXPECT_EQ(result.out, CopyVectorMessage(c.source, c.destination));
    EXPECT_EQ(result.err, "");
  }
  source.Vector = sourceVector;
  destination.Vector = destinationVector;
  FreeNode(source);
  FreeNode(destination);
}

TEST(CopyWithMissingVector, CopyCodebookEndsRunAtThatEntry) {
  CODEBOOK source = MakeCodebook(1, 2, {{{1, 2}}, {{3, 4}}});
  CODEBOOK destination = MakeTrainingSet(1, 2, {{{0, 0}}, {{0, 0}}});
  int* const vector = source.Book[1].Vector;
  // Only the second entry loses its vector, so the copy has to get past the first before it fails.
  source.Book[1].Vector = nullptr;
  const ChildResult result = RunInChild([&] { CopyCodebook(source, destination); });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  // The destination address is that of entry 1, which shows where the copy stopped.
  EXPECT_EQ(result.out, CopyVectorMessage(nullptr, destination.Book[1].Vector));
  EXPECT_EQ(result.err, "");
  // Put back so that FreeCodebook releases this vector too.
  source.Book[1].Vector = vector;
  FreeCodebook(source);
  FreeCodebook(destination);
}

}  // namespace
}  // namespace talivo
