// The vector set file: byte-exact writing, reading of every version from
// files built byte by byte, the refusal of malformed input, and the version
// line helpers.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using namespace std::string_literals;
using testing::CallCounter;
using testing::ChildResult;
using testing::Elements;
using ::testing::ElementsAre;
using testing::Entry;
using testing::FileExists;
using ::testing::IsEmpty;
using testing::MakeCodebook;
using testing::MakeTrainingSet;
using ::testing::MatchesRegex;
using testing::Outstanding;
using testing::ReadBytes;
using testing::RunInChild;
using testing::SetText;
using testing::TempDir;
using testing::WriteBytes;

const std::string kDashes = "-------------------------------------";  // 37

// Everything the body writes to standard output (the reader's warning goes
// there), captured in this process.
std::string CapturedStdout(const std::function<void()>& body) {
  // Text still buffered from before must go to the real standard output first; otherwise the flush
  // after the body would push it into the capture.
  std::fflush(stdout);
  std::FILE* capture = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  body();
  // The body's buffered output has to be flushed while descriptor 1 still leads to the capture
  // file. After the next dup2 it would land on the real output and be lost to the caller. A body
  // that ends the process never gets here, so such calls go through RunInChild instead.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  std::rewind(capture);
  // The character is held in an int so that a byte 0xFF stays distinct from EOF.
  for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(capture);
  return text;
}

// Reads the file in this process; the reader must print nothing.
CODEBOOK ReadQuietly(const std::string& path) {
  CODEBOOK set;
  // A field the reader forgets to set shows up as this pattern in a later comparison. The pointers
  // are garbage as well, so the reader must not release or reuse what the record seems to hold.
  std::memset(&set, 0x5A, sizeof set);  // stale contents in every field
  EXPECT_EQ(CapturedStdout([&] { ReadCodebook(path, set); }), "");
  // The record is returned by value with the blocks the reader allocated for it; the caller must
  // pass it to FreeCodebook.
  return set;
}

void ExpectEntry(const CODEBOOK& set, int i, const std::vector<int>& vector, int freq,
                 const char* name) {
  SCOPED_TRACE("entry " + std::to_string(i));
  // Checked before Book is indexed, so that a record with too few entries is not read past its
  // end. A fatal failure leaves this function but not the calling test, which goes on with its
  // next line.
  ASSERT_LT(i, set.CodebookSize);
  EXPECT_EQ(Elements(set.Book[i], VectorDimension(set)), vector);
  EXPECT_EQ(set.Book[i].Freq, freq);
  // A null expectation means that the entry must have no name block at all; an allocated empty
  // string would fail.
  if (name == nullptr) {
    EXPECT_EQ(set.Book[i].Name, nullptr);
  } else {
    ASSERT_NE(set.Book[i].Name, nullptr);
    EXPECT_EQ(std::string(set.Book[i].Name), name);
  }
}

// A version 2 codebook file with the eight header numbers given as text and
// no description.
std::string V2File(const std::string& numbers, const std::string& entries = "") {
  // Blanks separate numbers as well as line feeds do, so the eight can stand on one line. For
  // example 1 1 3 6 1 0 0 0 means BlockSizeX 1, BlockSizeY 1, CodebookSize 3, TotalFreq 6,
  // BytesPerElement 1 and three attributes of 0.
  return "VQ CODEBOOK 2.0\n" + numbers + "\n-----\n" + entries;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

struct WriteCase {
  const char* label;
  // Chooses the helper that builds the set, and with it the expected version line: VQ CODEBOOK
  // when true, VQ TRAINING SET when false.
  bool codebook;
  int blockSizeX;
  int blockSizeY;
  int bytesPerElement;
  const char* description;
  std::vector<Entry> entries;
  int totalFreq;  // the sum the writer must put into the header and the record
  // A std::string, not a C string, because the entries contain NUL bytes. An entry is its name and
  // a NUL, the elements, then Freq in four bytes, high byte first. In the first case ab, {1, 255}
  // and 3 give ab 00, 01 FF, 00 00 00 03; a missing name leaves just the NUL, and Freq 258 becomes
  // 00 00 01 02.
  std::string bytes;
};
// GoogleTest finds this function by argument-dependent lookup when it has to show a parameter.
// Without it the case would be shown as a dump of its raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

class WriteBytesExactly : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteBytesExactly, HeaderAndEntries) {
  const WriteCase& c = GetParam();
  TempDir dir;
  CODEBOOK set = c.codebook ? MakeCodebook(c.blockSizeX, c.blockSizeY, c.entries)
                            : MakeTrainingSet(c.blockSizeX, c.blockSizeY, c.entries);
  set.BytesPerElement = c.bytesPerElement;
  set.Attribute1 = 5;
  set.Attribute2 = -6;
  set.Attribute3 = 70000;
  SetText(set.Description, c.description);
  set.TotalFreq = 12345;  // stale: the writer recomputes it
  // Created after the set is complete, so that the blocks allocated for building it are not
  // charged to the writer.
  const CallCounter calls;
  WriteCodebook(dir / "out", set, 0);
  EXPECT_EQ(calls.Allocations(), 0u);
  EXPECT_EQ(ReadBytes(dir / "out"), c.bytes);
  EXPECT_EQ(set.TotalFreq, c.totalFreq) << "the recomputed sum stays in the record";
  EXPECT_THAT(dir.Names(), ElementsAre("out"));
  FreeCodebook(set);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Widths, WriteBytesExactly,
    ::testing::Values(
        WriteCase{"OneByteWithDescription", false, 2, 1, 1, "two vectors",
                  {{{1, 255}, 3, "ab"}, {{0, 7}, 258, nullptr}}, 261,
                  "VQ TRAINING SET 2.0\n2\n1\n2\n261\n1\n5\n-6\n70000\ntwo vectors\n"
                  "-------------------------------------\n"
                  "ab\0" "\x01\xFF" "\x00\x00\x00\x03"
                  "\0" "\x00\x07" "\x00\x00\x01\x02"s},
        WriteCase{"TwoBytesEmptyName", true, 1, 3, 2, "",
                  {{{258, 65535, 0}, 65536, ""}}, 65536,
                  "VQ CODEBOOK 2.0\n1\n3\n1\n65536\n2\n5\n-6\n70000\n"
                  "-------------------------------------\n"
                  "\0" "\x01\x02" "\xFF\xFF" "\x00\x00" "\x00\x01\x00\x00"s},
        WriteCase{"FourBytesNegative", true, 2, 2, 4, "",
                  {{{-1, INT_MIN, INT_MAX, 300}, -5, "n"}, {{-2, 0, 1, 0}, 2, nullptr}}, -3,
                  "VQ CODEBOOK 2.0\n2\n2\n2\n-3\n4\n5\n-6\n70000\n"
                  "-------------------------------------\n"
                  "n\0" "\xFF\xFF\xFF\xFF" "\x80\x00\x00\x00" "\x7F\xFF\xFF\xFF" "\x00\x00\x01\x2C"
                         "\xFF\xFF\xFF\xFB"
                  "\0"  "\xFF\xFF\xFF\xFE" "\x00\x00\x00\x00" "\x00\x00\x00\x01" "\x00\x00\x00\x00"
                         "\x00\x00\x00\x02"s},
        WriteCase{"NoEntries", true, 3, 2, 1, "empty", {}, 0,
                  "VQ CODEBOOK 2.0\n3\n2\n0\n0\n1\n5\n-6\n70000\nempty\n"
                  "-------------------------------------\n"s}),
    [](const ::testing::TestParamInfo<WriteCase>& c) { return std::string(c.param.label); });
// clang-format on

TEST(WriteCodebookFile, TotalFreqSumWraps) {
  TempDir dir;
  CODEBOOK set = MakeCodebook(1, 1, {{{1}, 0}, {{2}, 2}});
  set.Book[0].Freq = INT_MAX;
  WriteCodebook(dir / "out", set, 0);
  // 2147483647 + 2 is 2147483649, and less 2^32 that is -2147483647. The record and the header
  // must show the same wrapped number.
  EXPECT_EQ(set.TotalFreq, INT_MIN + 1);
  EXPECT_THAT(ReadBytes(dir / "out"),
              ::testing::StartsWith("VQ CODEBOOK 2.0\n1\n1\n2\n-2147483647\n"));
  FreeCodebook(set);
}

TEST(WriteCodebookFile, ElementTooBigLeavesNoFile) {
  TempDir dir;
  // 255 still fits in one byte and 256 does not. The bad value is the last element of the second
  // entry, so a whole entry goes through the writer before it is refused.
  CODEBOOK set = MakeTrainingSet(2, 1, {{{255, 0}, 1}, {{1, 256}, 1}});
  const ChildResult result = RunInChild([&] { WriteCodebook(dir / "out.ts", set, 0); });
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out,
            "ERROR: Vector element value is too big (256). Increase bytes/elem ratio.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(dir.Names(), IsEmpty()) << "neither the output nor its temporary file is left";
  FreeCodebook(set);
}

TEST(WriteCodebookFile, FailedReplacementKeepsOldContent) {
  TempDir dir;
  const std::string path = dir / "out.ts";
  WriteBytes(path, "old content");
  CODEBOOK set = MakeTrainingSet(1, 1, {{{256}, 1}});
  // Overwriting is allowed here, so the existing file alone does not stop the call; the value 256
  // does. The target may therefore not be touched until the new content is complete, or the old
  // bytes would be gone by then.
  const ChildResult result = RunInChild([&] { WriteCodebook(path, set, 1); });
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out,
            "ERROR: Vector element value is too big (256). Increase bytes/elem ratio.\n");
  EXPECT_EQ(ReadBytes(path), "old content");
  EXPECT_THAT(dir.Names(), ElementsAre("out.ts"));
  FreeCodebook(set);
}

TEST(WriteCodebookFile, ExistingFileNeedsOverwrite) {
  TempDir dir;
  const std::string path = dir / "out.cb";
  WriteBytes(path, "old content");
  CODEBOOK set = MakeCodebook(1, 1, {{{9}, 1}});
  const ChildResult refused = RunInChild([&] { WriteCodebook(path, set, 0); });
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "ERROR: File already exists: " + path + "\n");
  EXPECT_EQ(refused.err, "");
  EXPECT_EQ(ReadBytes(path), "old content");

  // This call is expected to return, so it runs in the test's own process. The same path and set
  // that were refused with 0 are accepted with 1, and the new bytes replace the old ones entirely.
  WriteCodebook(path, set, 1);
  EXPECT_EQ(ReadBytes(path),
            "VQ CODEBOOK 2.0\n1\n1\n1\n1\n1\n0\n0\n0\n" + kDashes + "\n" + "\0\x09\0\0\0\x01"s);
  EXPECT_THAT(dir.Names(), ElementsAre("out.cb"));
  FreeCodebook(set);
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, ReadGivesWrittenRecord) {
  const int width = GetParam();
  // Widths below 4 hold unsigned values: width 1 reaches 255 and width 3 reaches 16777215. Width 4
  // holds any int and needs its own branch, because shifting an int by 32 places is undefined.
  const int top = width == 4 ? INT_MAX : (1 << (8 * width)) - 1;
  const int bottom = width == 4 ? INT_MIN : 0;
  // 79 bytes is the longest name the reader takes; with its NUL it fills 80.
  const std::string longName(79, 'n');
  TempDir dir;
  const std::int64_t outstanding = Outstanding();
  CODEBOOK written = MakeCodebook(3, 1,
                                  {{{bottom, top, 1}, 4, longName.c_str()},
                                   {{top, 0, top / 2}, -9, nullptr},
                                   {{2, bottom, top - 1}, 0, "v 3\xE9"}});
  written.BytesPerElement = width;
  written.Attribute1 = -1;
  written.Attribute2 = 1;
  written.Attribute3 = 77;
  SetText(written.Description, "round trip");
  WriteCodebook(dir / "set.cb", written, 0);

  // Counting starts after the write, so the expected six allocations are the reader's own. The
  // entry without a name adds none.
  const CallCounter calls;
  CODEBOOK read = ReadQuietly(dir / "set.cb");
  EXPECT_EQ(calls.Allocations(), 1u + 3u + 2u) << "Book, three vectors, two names";
  EXPECT_STREQ(read.Versionstr, "VQ CODEBOOK 2.0");
  EXPECT_EQ(read.BlockSizeX, 3);
  EXPECT_EQ(read.BlockSizeY, 1);
  EXPECT_EQ(read.CodebookSize, 3);
  EXPECT_EQ(read.AllocatedSize, 3);
  // The sum 4 - 9 + 0. The writer puts the same -5 into the header, so the reader has nothing to
  // warn about and ReadQuietly passes.
  EXPECT_EQ(read.TotalFreq, -5);
  EXPECT_EQ(read.BytesPerElement, width);
  EXPECT_EQ(read.Attribute1, -1);
  EXPECT_EQ(read.Attribute2, 1);
  EXPECT_EQ(read.Attribute3, 77);
  EXPECT_STREQ(read.Description, "round trip");
  ExpectEntry(read, 0, {bottom, top, 1}, 4, longName.c_str());
  ExpectEntry(read, 1, {top, 0, top / 2}, -9, nullptr);
  ExpectEntry(read, 2, {2, bottom, top - 1}, 0, "v 3\xE9");
  FreeCodebook(read);
  FreeCodebook(written);
  EXPECT_EQ(Outstanding(), outstanding);
}

// Width 3 matches no integer type of the usual platforms, so it shows whether elements are really
// put together byte by byte.
INSTANTIATE_TEST_SUITE_P(BytesPerElement, RoundTrip, ::testing::Values(1, 2, 3, 4));

TEST(RoundTripEdges, NoEntriesGivesEmptyBook) {
  TempDir dir;
  const std::int64_t outstanding = Outstanding();
  CODEBOOK written = MakeTrainingSet(2, 2, {});
  WriteCodebook(dir / "empty.ts", written, 0);
  EXPECT_EQ(ReadBytes(dir / "empty.ts"),
            "VQ TRAINING SET 2.0\n2\n2\n0\n0\n1\n0\n0\n0\n" + kDashes + "\n");
  const CallCounter calls;
  CODEBOOK read = ReadQuietly(dir / "empty.ts");
  // Even without entries the reader allocates a Book, and FreeCodebook must release it: the
  // balance at the end returns to its starting value.
  EXPECT_EQ(calls.Allocations(), 1u) << "the empty Book";
  EXPECT_EQ(read.CodebookSize, 0);
  EXPECT_EQ(read.AllocatedSize, 0);
  EXPECT_EQ(read.TotalFreq, 0);
  FreeCodebook(read);
  FreeCodebook(written);
  EXPECT_EQ(Outstanding(), outstanding);
}

TEST(RoundTripEdges, EmptyNameReadsBackAsNull) {
  TempDir dir;
  // An empty name and a missing one are the same single NUL in the file. The difference is lost in
  // writing, and the reader settles on null for both.
  CODEBOOK written = MakeCodebook(1, 1, {{{3}, 1, ""}});
  WriteCodebook(dir / "x.cb", written, 0);
  CODEBOOK read = ReadQuietly(dir / "x.cb");
  ExpectEntry(read, 0, {3}, 1, nullptr);
  FreeCodebook(read);
  FreeCodebook(written);
}

TEST(RoundTripEdges, LongFileNames) {
  TempDir dir;
  // The file name has 200 characters, with the directory in front of it. A path cut to a shorter
  // fixed buffer would create another name in the directory or shorten the one in the message.
  const std::string path = dir / (std::string(197, 'f') + ".cb");
  CODEBOOK written = MakeCodebook(1, 2, {{{4, 5}, 6, "a"}});
  WriteCodebook(path, written, 0);
  EXPECT_THAT(dir.Names(), ElementsAre(std::string(197, 'f') + ".cb"));
  CODEBOOK read = ReadQuietly(path);
  ExpectEntry(read, 0, {4, 5}, 6, "a");
  const ChildResult refused = RunInChild([&] { WriteCodebook(path, written, 0); });
  EXPECT_EQ(refused.out, "ERROR: File already exists: " + path + "\n") << "the name is not cut";
  FreeCodebook(read);
  FreeCodebook(written);
}

// ---------------------------------------------------------------------------
// Reading files built byte by byte
// ---------------------------------------------------------------------------

// The header numbers of the old layout: BlockSizeX 2, BlockSizeY 1,
// CodebookSize 2, Attribute3 7, three discarded numbers, Attribute2 9.
const std::string kOldNumbers = "2\n1\n2\n7\n100\n-200\n0x300\n9\n";
// Two entries: one byte per element, Freq in two bytes, least significant first.
const std::string kOldEntries =
    "\x01\xFF"
    "\x34\x12"
    "\x80\x00"
    "\xFF\xFF"s;

struct OldCase {
  const char* label;
  const char* versionLine;
  int version;
  // The old codebook cases put a description here, and it is taken as it stands even if it is all
  // dashes: ----- followed by --- gives the description ----- and the second line ends the header.
  // The old training set cases go straight from the numbers to the separator.
  const char* descriptionLine;  // the line after the numbers; "" for none
  const char* description;
};
void PrintTo(const OldCase& c, std::ostream* os) { *os << c.label; }

class OldVersion : public ::testing::TestWithParam<OldCase> {};

TEST_P(OldVersion, ReadsLittleEndianEntries) {
  const OldCase& c = GetParam();
  TempDir dir;
  const std::string header =
      std::string(c.versionLine) + "\n" + kOldNumbers + c.descriptionLine + "---\n";
  WriteBytes(dir / "old", header + kOldEntries);

  std::FILE* file = std::fopen((dir / "old").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  CODEBOOK headerOnly{};
  // The result is the number before the point, so 1.0 and 1.5 both give 1, and a version line
  // without a point, as in VQ CODEBOOK 0, is accepted too.
  EXPECT_EQ(ReadCodebookFileHeader(file, headerOnly), c.version);
  // The entries begin right after the line feed of the separator. One byte more or less here would
  // shift every element and frequency that follows.
  EXPECT_EQ(std::ftell(file), static_cast<long>(header.size())) << "left at the first entry";
  std::fclose(file);

  const CallCounter calls;
  CODEBOOK set = ReadQuietly(dir / "old");  // no TotalFreq warning
  // The Book and two vectors. Entries of this layout have no name field, so the first byte after
  // the header is already an element.
  EXPECT_EQ(calls.Allocations(), 3u) << "no names";
  EXPECT_STREQ(set.Versionstr, c.versionLine);
  EXPECT_EQ(set.BlockSizeX, 2);
  EXPECT_EQ(set.BlockSizeY, 1);
  EXPECT_EQ(set.CodebookSize, 2);
  EXPECT_EQ(set.AllocatedSize, 2);
  EXPECT_EQ(set.Attribute3, 7);
  EXPECT_EQ(set.Attribute2, 9);
  // The old layout carries no such number, so the reader has to set the field itself; otherwise
  // the stale pattern from ReadQuietly would still be in it.
  EXPECT_EQ(set.Attribute1, 0);
  EXPECT_EQ(set.BytesPerElement, 1);
  // The bytes 34 12 are 0x1234, or 4660, and FF FF is 65535, not -1, because the two-byte
  // frequencies are unsigned. The sum is 70195. The old header has no TotalFreq to compare it
  // with.
  EXPECT_EQ(set.TotalFreq, 0x1234 + 65535);
  EXPECT_STREQ(set.Description, c.description);
  ExpectEntry(set, 0, {1, 255}, 0x1234, nullptr);
  ExpectEntry(set, 1, {128, 0}, 65535, nullptr);
  FreeCodebook(set);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, OldVersion,
    ::testing::Values(OldCase{"TrainingSet0", "VQ TRAINING SET 0.0", 0, "", ""},
                      OldCase{"TrainingSet1", "VQ TRAINING SET 1.0", 1, "", ""},
                      OldCase{"TrainingSet15", "VQ TRAINING SET 1.5", 1, "", ""},
                      OldCase{"Codebook0", "VQ CODEBOOK 0", 0, "an old book\n", "an old book"},
                      OldCase{"Codebook1SeparatorAsDescription", "VQ CODEBOOK 1.0", 1, "-----\n",
                              "-----"}),
    [](const ::testing::TestParamInfo<OldCase>& c) { return std::string(c.param.label); });

TEST(ReadVersion2, PartitioningVersionLineReadAsVersion2) {
  TempDir dir;
  // The entry is an empty name, the element 3 and the frequency 2. The word in the version line
  // does not change the layout; the number 2 selects it.
  WriteBytes(dir / "p",
             "VQ PARTITIONING 2.0\n1\n1\n1\n2\n1\n0\n0\n0\n-\n"
             "\0\x03\0\0\0\x02"s);
  CODEBOOK set = ReadQuietly(dir / "p");
  EXPECT_STREQ(set.Versionstr, "VQ PARTITIONING 2.0");
  ExpectEntry(set, 0, {3}, 2, nullptr);
  FreeCodebook(set);
}

TEST(ReadVersion2, CarriageReturnsStayInTextLines) {
  TempDir dir;
  // Between numbers a carriage return is skipped like a blank, but a text line ends at the line
  // feed alone, so Versionstr and Description keep theirs.
  WriteBytes(dir / "crlf",
             "VQ CODEBOOK 2.0\r\n1\r\n2\r\n1\r\n4\r\n1\r\n-3\r\n0\r\n8\r\nnotes\r\n-----\r\n"
             "ab\0"
             "\x05\x06"
             "\0\0\0\x04"s);
  CODEBOOK set = ReadQuietly(dir / "crlf");
  EXPECT_STREQ(set.Versionstr, "VQ CODEBOOK 2.0\r");
  EXPECT_STREQ(set.Description, "notes\r");
  EXPECT_EQ(set.BlockSizeX, 1);
  EXPECT_EQ(set.BlockSizeY, 2);
  EXPECT_EQ(set.BytesPerElement, 1);
  EXPECT_EQ(set.Attribute1, -3);
  EXPECT_EQ(set.Attribute3, 8);
  // The separator scan ends with the carriage return, so the line feed is the
  // first byte of the first name.
  ExpectEntry(set, 0, {5, 6}, 4, "\nab");
  FreeCodebook(set);
}

TEST(ReadVersion2, HeaderNumbersInAnyBaseSpreadOverLines) {
  TempDir dir;
  // The prefix decides the base, as in C: 0x2 is 2, the octal +010 is 8, and -0x3 is -3. Blanks,
  // tabs, carriage returns and empty lines all separate numbers. The two long ones are the largest
  // and the smallest int. In the entry, 01 00 is 256 and FF FF FF FD is -3, which agrees with the
  // header.
  WriteBytes(dir / "n",
             "VQ CODEBOOK 2.0\n0x2 +1\n\t01\r\n-0x3 02 \n\n 0X7fffffff -2147483648\n+010\n"
             "-----\n"
             "\0"
             "\x01\x00\xFF\xFF"
             "\xFF\xFF\xFF\xFD"s);
  CODEBOOK set = ReadQuietly(dir / "n");
  EXPECT_EQ(set.BlockSizeX, 2);
  EXPECT_EQ(set.BlockSizeY, 1);
  EXPECT_EQ(set.CodebookSize, 1);
  EXPECT_EQ(set.TotalFreq, -3);
  EXPECT_EQ(set.BytesPerElement, 2);
  EXPECT_EQ(set.Attribute1, INT_MAX);
  EXPECT_EQ(set.Attribute2, INT_MIN);
  EXPECT_EQ(set.Attribute3, 8);
  ExpectEntry(set, 0, {256, 65535}, -3, nullptr);
  FreeCodebook(set);
}

struct DescriptionCase {
  const char* label;
  std::string lines;  // from the end of the numbers through the separator
  std::string description;
  // Shows where the separator scan stopped. Bytes that it leaves unread become the beginning of
  // this name, as there is nothing else between the header and the first entry.
  const char* firstName;
};
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.label; }

class DescriptionLine : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionLine, AndSeparator) {
  const DescriptionCase& c = GetParam();
  TempDir dir;
  // The entry after the separator is the same in each case: name v, element 9, frequency 1. A
  // header read that ends a byte early or late spoils one of these three.
  WriteBytes(dir / "d", "VQ CODEBOOK 2.0\n1\n1\n1\n1\n1\n0\n0\n0\n" + c.lines +
                            "v\0"
                            "\x09"
                            "\0\0\0\x01"s);
  CODEBOOK set = ReadQuietly(dir / "d");
  EXPECT_EQ(std::string(set.Description), c.description);
  ExpectEntry(set, 0, {9}, 1, c.firstName);
  FreeCodebook(set);
}

// White space between the last number and the description is skipped, which is why leading blanks
// and tabs are lost. A single dash is enough for a separator, and when it comes at once the
// description is empty.
INSTANTIATE_TEST_SUITE_P(
    Lines, DescriptionLine,
    ::testing::Values(
        DescriptionCase{"Plain", "plain text\n" + kDashes + "\n", "plain text", "v"},
        DescriptionCase{"LeadingBlanksLost", "  \t leading blanks\n---\n", "leading blanks", "v"},
        DescriptionCase{"SingleDashSeparator", "-\n", "", "v"},
        DescriptionCase{"Longest", std::string(78, 'd') + "\n-\n", std::string(78, 'd'), "v"},
        // A description that starts with '-' is taken for the separator: the
        // scan stops after the 'x' and the rest becomes part of the first name.
        DescriptionCase{"StartsWithDash", "-x\n---\n", "", "\n---\nv"}),
    [](const ::testing::TestParamInfo<DescriptionCase>& c) { return std::string(c.param.label); });

TEST(ReadVersion2, NamesUpTo79Bytes) {
  TempDir dir;
  const std::string longest(79, '\xE9');
  // The frequencies 1, 2 and 3 add up to the 6 in the header, so no warning is printed. The 0xE9
  // bytes of the first name are negative where char is signed; they must still count as ordinary
  // name bytes, and so must the blank in the third name.
  WriteBytes(dir / "names",
             V2File("1 1 3 6 1 0 0 0",
                    longest + "\0\x01\0\0\0\x01"s + "\0\x02\0\0\0\x02"s + "a b\0\x03\0\0\0\x03"s));
  const CallCounter calls;
  CODEBOOK set = ReadQuietly(dir / "names");
  EXPECT_EQ(calls.Allocations(), 1u + 3u + 2u);
  ExpectEntry(set, 0, {1}, 1, longest.c_str());
  ExpectEntry(set, 1, {2}, 2, nullptr);
  ExpectEntry(set, 2, {3}, 3, "a b");
  EXPECT_EQ(std::strlen(set.Book[0].Name), 79u);
  FreeCodebook(set);
}

struct WarningCase {
  const char* label;
  std::string file;
  int sum;
  std::string out;
};
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.label; }

class TotalFreqHeader : public ::testing::TestWithParam<WarningCase> {};

TEST_P(TotalFreqHeader, WarnsWhenItDiffersAndTakesSum) {
  const WarningCase& c = GetParam();
  TempDir dir;
  WriteBytes(dir / "w", c.file);
  CODEBOOK set;
  // ReadQuietly cannot be used here, since it takes any output for a failure. The warning does not
  // stop the read, which is why the call can run in this process.
  const std::string out = CapturedStdout([&] { ReadCodebook(dir / "w", set); });
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(set.TotalFreq, c.sum);
  EXPECT_EQ(set.CodebookSize, 2) << "reading went on";
  FreeCodebook(set);
}

// In Differs 3 + 4 = 7 stands against a header of 0. In SumWraps 2147483647 + 1 wraps to the
// smallest int, and the warning prints that wrapped value. In Matches FF FF FF FC is -4, so 3 - 4
// = -1 equals the header and nothing is printed.
INSTANTIATE_TEST_SUITE_P(
    Sums, TotalFreqHeader,
    ::testing::Values(
        WarningCase{"Differs", V2File("1 1 2 0 1 0 0 0", "\0\x01\0\0\0\x03\0\x02\0\0\0\x04"s), 7,
                    "WARNING: TotalFreq header field = 0 but calculated totalfreq = 7.\n"},
        WarningCase{"SumWraps",
                    V2File("1 1 2 5 1 0 0 0", "\0\x01\x7F\xFF\xFF\xFF\0\x02\0\0\0\x01"s), INT_MIN,
                    "WARNING: TotalFreq header field = 5 but calculated totalfreq = "
                    "-2147483648.\n"},
        WarningCase{"Matches",
                    V2File("1 1 2 -1 1 0 0 0", "\0\x01\0\0\0\x03\0\x02\xFF\xFF\xFF\xFC"s), -1, ""}),
    [](const ::testing::TestParamInfo<WarningCase>& c) { return std::string(c.param.label); });

// ---------------------------------------------------------------------------
// Malformed input
// ---------------------------------------------------------------------------

ChildResult ReadInChild(const std::string& path) {
  return RunInChild([&] {
    CODEBOOK set;
    ReadCodebook(path, set);
    // Reached when the file is accepted after all. The child then returns normally, and
    // ExpectRefused fails on the status instead of on a leak.
    FreeCodebook(set);
  });
}

void ExpectRefused(const std::string& bytes, const std::string& message) {
  TempDir dir;
  WriteBytes(dir / "bad", bytes);
  const auto start = std::chrono::steady_clock::now();
  const ChildResult result = ReadInChild(dir / "bad");
  // The limit catches a reader that works through what the header announces, up to two billion
  // entries, before it notices that the bytes are not there.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, message);
  EXPECT_EQ(result.err, "");
}

struct MalformedCase {
  const char* label;
  std::string bytes;
  std::string message;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, EndsWithMessage) { ExpectRefused(GetParam().bytes, GetParam().message); }

const std::string kPremature = "ERROR: premature end of file\n";

// The names in the EndInside cases are long enough to pass the check of the announced entries
// against the file size. EndInsideElement needs at least 1 + 4 + 4 = 9 bytes for its entry and has
// 10, so the end is met in the middle of the first element. In ThreeAnnouncedTwoPresent three
// entries need 18 bytes and 12 are there, so the size check refuses it.
INSTANTIATE_TEST_SUITE_P(
    Files, Malformed,
    ::testing::Values(
        MalformedCase{"EmptyFile", "", "ERROR: empty header (NULL)\n"},
        MalformedCase{"FirstByteNul", "\0VQ CODEBOOK 2.0\n"s, "ERROR: empty header (0x00)\n"},
        MalformedCase{"NoVersionDigit", "VQ CODEBOOK\n1 1 0 0 1 0 0 0\n-\n",
                      "ERROR: No version number found in header.\n"},
        MalformedCase{"Version3", "VQ CODEBOOK 3.0\n1 1 0 0 1 0 0 0\n-\n",
                      "ERROR: Unknown file version number (3).\n"},
        MalformedCase{"EndAfterNumbers", "VQ CODEBOOK 2.0\n1 1 0 0 1 0 0 0\n",
                      "ERROR: empty header (NULL)\n"},
        MalformedCase{"DescriptionStartsWithNul", "VQ CODEBOOK 2.0\n1 1 0 0 1 0 0 0\n\0x\n-\n"s,
                      "ERROR: empty header (0x00)\n"},
        MalformedCase{"EndInsideName", V2File("1 1 1 1 1 0 0 0", "abcdefg"), kPremature},
        MalformedCase{"EndInsideElement", V2File("2 1 1 1 2 0 0 0", "abcdefgh\0\x01"s), kPremature},
        MalformedCase{"EndInsideFreq", V2File("2 1 1 1 2 0 0 0", "abcdefgh\0\0\1\0\2\0\0"s),
                      kPremature},
        MalformedCase{"NameOf80Bytes",
                      V2File("1 1 1 1 1 0 0 0", std::string(80, 'n') + "\0\x01\0\0\0\x01"s),
                      "ERROR: Too long vector name:\n" + std::string(80, 'n') +
                          "\nMaximum is 80 characters.\n"},
        MalformedCase{"NumberBeyondInt", V2File("1 1 99999999999 0 1 0 0 0"),
                      "ERROR: Header field CodebookSize is not a valid integer.\n"},
        MalformedCase{"NumberJustAboveInt", V2File("1 1 0 0 1 2147483648 0 0"),
                      "ERROR: Header field Attribute1 is not a valid integer.\n"},
        MalformedCase{"NumberJustBelowInt", V2File("1 1 0 -0x80000001 1 0 0 0"),
                      "ERROR: Header field TotalFreq is not a valid integer.\n"},
        // The sizes are checked as soon as CodebookSize has been read.
        MalformedCase{"NegativeBlockSizeX", V2File("-1 -2 -3 x"),
                      "ERROR: Header field BlockSizeX is negative (-1).\n"},
        MalformedCase{"NegativeBlockSizeY", V2File("0 -2 -3 x"),
                      "ERROR: Header field BlockSizeY is negative (-2).\n"},
        MalformedCase{"NegativeCodebookSize", V2File("1 1 -3 x"),
                      "ERROR: Header field CodebookSize is negative (-3).\n"},
        MalformedCase{"NegativeCodebookSizeOld", "VQ TRAINING SET 1.0\n1 1 -4 x\n",
                      "ERROR: Header field CodebookSize is negative (-4).\n"},
        MalformedCase{"DimensionBeyondInt", V2File("65536 65536 1 x"),
                      "ERROR: Header fields BlockSizeX x BlockSizeY give a dimension too large "
                      "(65536 x 65536).\n"},
        // Announced entries that the file cannot hold end the read before
        // anything is allocated (two billion entries would not fit in memory).
        MalformedCase{"HugeCodebookSizeShortFile",
                      V2File("1 1 2000000000 0 1 0 0 0", "\0\x01\0\0\0\x01"s), kPremature},
        MalformedCase{"ThreeAnnouncedTwoPresent",
                      V2File("1 1 3 0 1 0 0 0", "\0\x01\0\0\0\x01\0\x02\0\0\0\x01"s), kPremature},
        MalformedCase{"ThreeAnnouncedTwoPresentOld",
                      "VQ TRAINING SET 1.0\n1 1 3 0 0 0 0 0\n-\n\x01\x01\0\x02\x01\0"s,
                      kPremature}),
    [](const ::testing::TestParamInfo<MalformedCase>& c) { return std::string(c.param.label); });

// Every header number is named when it is not a number or is missing.
TEST(MalformedHeaderNumber, NamesTheField) {
  struct Layout {
    const char* versionLine;
    std::vector<const char*> fields;
  };
  // The names stand in reading order. The two layouts agree in the first three numbers and part
  // after CodebookSize: the old one goes on with Attribute3, three discarded numbers and
  // Attribute2.
  const Layout layouts[] = {
      {"VQ CODEBOOK 2.0",
       {"BlockSizeX", "BlockSizeY", "CodebookSize", "TotalFreq", "BytesPerElement", "Attribute1",
        "Attribute2", "Attribute3"}},
      {"VQ TRAINING SET 1.0",
       {"BlockSizeX", "BlockSizeY", "CodebookSize", "Attribute3", "Unused1", "Unused2", "Unused3",
        "Attribute2"}},
  };
  for (const Layout& layout : layouts) {
    for (std::size_t k = 0; k < layout.fields.size(); ++k) {
      SCOPED_TRACE(std::string(layout.versionLine) + ", field " + layout.fields[k]);
      std::string before = std::string(layout.versionLine) + "\n";
      // The numbers before the tested field are all 1, so the block sizes and the entry count pass
      // their own checks and the read gets as far as field k. For k = 2 the file is the version
      // line, 1, 1 and then the x.
      for (std::size_t j = 0; j < k; ++j) before += "1\n";
      const std::string message =
          "ERROR: Header field " + std::string(layout.fields[k]) + " is not a valid integer.\n";
      // Seven more numbers and a separator follow the x, which is enough for any k. The x is
      // therefore the one reason to refuse the header, not a file that ends too soon.
      ExpectRefused(before + "x\n1\n1\n1\n1\n1\n1\n1\n-\n", message);
      ExpectRefused(before, message);  // the file ends where the number belongs
    }
  }
}

// A pipe has no size to check against: the announced records must be
// refused by the memory check at once, not by filling the memory.
TEST(ReadFromPipe, HugeHeaderEndsWithOutOfMemory) {
  const auto start = std::chrono::steady_clock::now();
  const ChildResult result = RunInChild([] {
    int fds[2];
    // Leaving early returns from the child normally, and the status check in the parent then
    // reports the failed setup.
    if (pipe(fds) != 0) return;
    // A vector has 4096 x 4096 = 16777216 elements, which still fits an int, so the dimension
    // check lets it through and the memory check has to refuse it. The header is short enough for
    // the pipe to take it before anyone reads.
    const std::string header = "VQ CODEBOOK 2.0\n4096 4096 2147483647 0 1 0 0 0\n-----\n";
    if (write(fds[1], header.data(), header.size()) != static_cast<ssize_t>(header.size())) return;
    close(fds[1]);
    _ndeallocated = _nallocated;  // nothing outstanding
    CODEBOOK set;
    // The path names the read end that this child already has open, so the reader opens it like a
    // file although its size cannot be known.
    ReadCodebook("/dev/fd/" + std::to_string(fds[0]), set);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // This refusal differs from the format errors: status 1 instead of 255, and the message on
  // standard error with a line feed in front. Line number and size are matched as patterns because
  // they change with the code and the platform.
  EXPECT_THAT(result.err, MatchesRegex("\nallocate: Out of memory in file `.*vectorset_file\\.cpp' "
                                       "in line [0-9]+\\. Requiring [0-9]+\n"));
}

// ---------------------------------------------------------------------------
// Version lines
// ---------------------------------------------------------------------------

TEST(SetVerString, WritesVersionLineOfType) {
  struct Case {
    int type;
    const char* line;
  };
  for (const Case c : {Case{1, "VQ TRAINING SET 2.0"}, Case{2, "VQ CODEBOOK 2.0"},
                       Case{3, "VQ PARTITIONING 2.0"}}) {
    char buffer[32];
    std::memset(buffer, 'X', sizeof buffer);
    SetVerString(buffer, c.type);
    EXPECT_STREQ(buffer, c.line);
    // The two longest lines, for types 1 and 3, have 19 characters and a NUL, which makes 20
    // bytes. The other 12 of the 32 must keep their X, so a caller's buffer of 20 is enough.
    EXPECT_EQ(std::string(buffer + 20, 12), std::string(12, 'X')) << "at most 20 bytes written";
  }
}

TEST(SetVerString, RefusesUnknownType) {
  // 0 and 4 lie directly outside the accepted range of 1 to 3.
  for (const int type : {0, 4, -1}) {
    SCOPED_TRACE(type);
    const ChildResult result = RunInChild([type] {
      char buffer[32];
      SetVerString(buffer, type);
    });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "ERROR: Unknown file type (SetVersionString)\n");
    EXPECT_EQ(result.err, "");
  }
}

TEST(RecognizeVersionstr, TypeFromBeginning) {
  struct Case {
    const char* text;
    int type;
  };
  // The text has to begin with the complete type words, in capitals and with single blanks; what
  // follows them is ignored. So VQ CODEBOOKS 9 is still type 2, while VQ CODEBOO and VQ PARTITION
  // 2.0 give 0. The types are the numbers that SetVerString takes.
  const Case cases[] = {
      {"VQ CODEBOOK 2.0", 2},
      {"VQ CODEBOOK", 2},
      {"VQ CODEBOOKS 9\n", 2},
      {"VQ CODEBOOK 2.0\n", 2},
      {"VQ TRAINING SET 2.0", 1},
      {"VQ TRAINING SET\n", 1},
      {"VQ TRAINING SETx", 1},
      {"VQ PARTITIONING 2.0\n", 3},
      {"VQ PARTITIONING", 3},
      {"VQ CODEBOO", 0},
      {"VQ CODEBOO\n", 0},
      {"VQ TRAINING SE", 0},
      {"VQ PARTITIONIN", 0},
      {"vq codebook 2.0", 0},
      {"VQ Codebook 2.0", 0},
      {" VQ CODEBOOK 2.0", 0},
      {"VQ  CODEBOOK", 0},
      {"", 0},
      {"\n", 0},
      {"VQ PARTITION 2.0", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecognizeVersionstr(c.text), c.type) << '"' << c.text << '"';
}

// ---------------------------------------------------------------------------
// Files larger than the stream buffer
// ---------------------------------------------------------------------------

// The stream reads and writes a file in blocks of kFileBufferSize bytes, and
// names, elements and frequencies are taken from a block several at a time:
// every item must come out the same wherever a block boundary cuts it.

constexpr std::size_t kBlock = kFileBufferSize;

// `value` in `width` bytes, the most significant first; bytes above the 32
// bits of the value repeat its sign.
std::string BigEndianBytes(int value, int width) {
  std::string bytes;
  for (int k = width - 1; k >= 0; --k) {
    // Shifting a 32-bit value by 32 or more is undefined, so the bytes above it are filled in by
    // hand. With width 6 the value -2 gives FF FF FF FF FF FE: two bytes of sign and four of the
    // value. The cast to unsigned keeps the sign from being shifted in for the lower four.
    const int shift = 8 * k;
    bytes.push_back(static_cast<char>(shift >= 32 ? (value < 0 ? 0xFF : 0)
                                                  : (static_cast<unsigned>(value) >> shift)));
  }
  return bytes;
}

// A version 2 file of the record, built here byte by byte.
std::string FileBytesOf(const CODEBOOK& set) {
  std::string bytes = std::string(set.Versionstr) + "\n";
  // TotalFreq is taken from the record and not added up here. The caller must have it right before
  // the call, either by letting WriteCodebook recompute it or by setting it.
  for (const int number : {set.BlockSizeX, set.BlockSizeY, set.CodebookSize, set.TotalFreq,
                           set.BytesPerElement, set.Attribute1, set.Attribute2, set.Attribute3})
    bytes += std::to_string(number) + "\n";
  // An empty description has no line of its own; the separator then follows the numbers directly.
  if (set.Description[0] != '\0') bytes += std::string(set.Description) + "\n";
  bytes += kDashes + "\n";
  for (int i = 0; i < set.CodebookSize; ++i) {
    const BOOKNODE& node = set.Book[i];
    if (node.Name != nullptr) bytes += node.Name;
    bytes.push_back('\0');
    for (int j = 0; j < VectorDimension(set); ++j)
      bytes += BigEndianBytes(node.Vector[j], set.BytesPerElement);
    bytes += BigEndianBytes(node.Freq, 4);
  }
  return bytes;
}

// Reads the file and expects the record back entry by entry.
void ExpectReadBack(const std::string& path, const CODEBOOK& written) {
  CODEBOOK read = ReadQuietly(path);
  // The loop below indexes both records with the same counter, so the counts have to agree first.
  ASSERT_EQ(read.CodebookSize, written.CodebookSize);
  EXPECT_EQ(read.TotalFreq, written.TotalFreq);
  for (int i = 0; i < written.CodebookSize; ++i) {
    const BOOKNODE& node = written.Book[i];
    ExpectEntry(read, i, Elements(node, VectorDimension(written)), node.Freq, node.Name);
    // One misplaced byte makes all later entries wrong too; stopping at the first bad one keeps
    // the report readable.
    if (::testing::Test::HasFailure()) break;
  }
  FreeCodebook(read);
}

struct LargeCase {
  const char* label;
  int width;
  int dimension;
  int entries;
  bool named;  // names of 0 to 79 bytes in turn, else none
};
void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.label; }

class LargeFile : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeFile, WritesExactBytesAndReadsThemBack) {
  const LargeCase& c = GetParam();
  TempDir dir;
  const std::int64_t outstanding = Outstanding();
  CODEBOOK set = MakeTrainingSet(c.dimension, 1, {});
  set.BytesPerElement = c.width;
  SetText(set.Description, "large");
  IncreaseCodebookSize(set, c.entries);
  // The added slots are spare until CodebookSize says that they are in use; without this line the
  // writer would see an empty set.
  set.CodebookSize = c.entries;
  std::uint32_t state = 12345;  // a small linear congruential sequence
  // Unsigned arithmetic wraps at 2^32, so the sequence is the same in each run and on each
  // platform, and a failure can be repeated.
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  for (int i = 0; i < c.entries; ++i) {
    for (int j = 0; j < c.dimension; ++j) {
      // For narrow widths the top bits are used: width 3 shifts by 8 and gives 0 to 16777215,
      // width 1 shifts by 24 and gives 0 to 255. From width 4 on the shift count would be 0 or
      // negative, so all 32 bits are taken as they are.
      const std::uint32_t bits = next();
      // Every value of the width: 0 to the largest for widths below 4, any
      // int from 4 on; the first entry holds the extremes.
      const int value =
          c.width >= 4 ? static_cast<int>(bits) : static_cast<int>(bits >> (32 - 8 * c.width));
      set.Book[i].Vector[j] = value;
    }
    set.Book[i].Freq = static_cast<int>(next());
    // Lengths run from 0 to 79 and start again, so in the named cases entries 0, 80, 160 and so on
    // have no name. The changing length also moves the following items to ever new positions
    // within a block.
    const std::string name(static_cast<std::size_t>(i % 80), static_cast<char>('a' + i % 26));
    if (c.named && !name.empty()) ChangeVectorName(set.Book[i], name.c_str());
  }
  // Set after the loop, which would otherwise overwrite the extremes. With dimension 1 both lines
  // hit the same element and the largest value stays.
  set.Book[0].Vector[0] = c.width >= 4 ? INT_MIN : 0;
  set.Book[0].Vector[c.dimension - 1] = c.width >= 4 ? INT_MAX : (1 << (8 * c.width)) - 1;

  WriteCodebook(dir / "large.ts", set, 0);
  // Built after the write on purpose: WriteCodebook has by now put the sum of the random
  // frequencies into TotalFreq, and FileBytesOf copies that field into the header.
  const std::string expected = FileBytesOf(set);
  // Guards the test itself: with a larger buffer or fewer entries the file might not cross a block
  // boundary, and the comparison would prove nothing about them.
  ASSERT_GT(expected.size(), 3 * kBlock);
  const std::string bytes = ReadBytes(dir / "large.ts");
  ASSERT_EQ(bytes.size(), expected.size());
  // Compared as a truth value because EXPECT_EQ would print both strings, many thousands of bytes,
  // on a difference.
  EXPECT_TRUE(bytes == expected) << "the written bytes differ";
  ExpectReadBack(dir / "large.ts", set);
  FreeCodebook(set);
  EXPECT_EQ(Outstanding(), outstanding);
}

// Without its name an entry takes 1 + width x dimension + 4 bytes: 21 in the first case, 26 in the
// third. Width 6 is wider than an int, so its upper two bytes repeat the sign. Width 3 with
// dimension 1367 has 4101 element bytes, not a multiple of a round block size, so elements are cut
// at different places.
INSTANTIATE_TEST_SUITE_P(Shapes, LargeFile,
                         ::testing::Values(LargeCase{"Width1Dimension16Named", 1, 16, 700, true},
                                           LargeCase{"Width1Dimension1", 1, 1, 4000, false},
                                           LargeCase{"Width2Dimension5Named", 2, 5, 600, true},
                                           LargeCase{"Width3Dimension7Named", 3, 7, 500, true},
                                           LargeCase{"Width4Dimension3Named", 4, 3, 700, true},
                                           LargeCase{"Width6Dimension2Named", 6, 2, 600, true},
                                           // Entries longer than a block.
                                           LargeCase{"Width4Dimension1500", 4, 1500, 3, false},
                                           LargeCase{"Width3Dimension1367Named", 3, 1367, 4, true}),
                         [](const ::testing::TestParamInfo<LargeCase>& c) {
                           return std::string(c.param.label);
                         });

// Name lengths of entries that fill exactly `length` bytes, for entries that
// take `entrySize` bytes without a name (at most 80): unnamed ones, then one
// whose name of 0 to 79 bytes makes up the rest.
std::vector<std::size_t> PaddingNames(std::size_t length, std::size_t entrySize) {
  std::vector<std::size_t> names;
  // With length 200 and entrySize 17 this adds seven unnamed entries, 119 bytes, and stops with 81
  // left; the last entry then gets a name of 81 - 17 = 64. The loop leaves at least 80 bytes once
  // it has run, which is why entrySize may be at most 80. A length below entrySize would wrap the
  // unsigned subtraction.
  for (std::size_t used = 0; length - used > entrySize + 79; used += entrySize) names.push_back(0);
  names.push_back(length - names.size() * entrySize - entrySize);
  return names;
}

// Entries of three 4-byte elements, all zero, with the names above.
std::string PaddingEntries(std::size_t length) {
  // An entry without its name has 17 bytes: the NUL, three elements of 4 and a Freq of 4. All of
  // them are zero, so the padding adds nothing to the sum and the header's TotalFreq depends on
  // the tested entry alone.
  std::string bytes;
  for (const std::size_t name : PaddingNames(length, 17))
    bytes += std::string(name, 'p') + std::string(17, '\0');
  return bytes;
}

// A version 2 training set of dimension 3, width 4 and TotalFreq -77 whose
// header has the same length for every entry count (blanks before a number
// are skipped).
std::string FixedHeader(std::size_t entries) {
  char count[16];
  // The count is set right-aligned in eight places, so 1 and 300 give headers of equal length. The
  // tests rely on this when they measure FixedHeader(0) and use the result for other counts.
  std::snprintf(count, sizeof count, "%8zu", entries);
  return "VQ TRAINING SET 2.0\n3\n1\n" + std::string(count) + "\n-77\n4\n0\n0\n0\n" + kDashes +
         "\n";
}

// One entry with a 79-byte name, its three elements and its Freq, placed at
// every offset from 100 bytes before a block boundary to 10 bytes after it,
// so that each of its items starts, ends and is cut at the boundary.
TEST(ReadAcrossBufferBoundary, EveryItemAtEveryOffset) {
  TempDir dir;
  // The entry is 79 + 1 + 12 + 4 = 96 bytes long. At the first offset it ends 4 bytes before the
  // boundary and at the last it starts 10 bytes after it, so in between the boundary falls before
  // and after each of its bytes.
  const std::string name(79, 'N');
  const std::string entry = name + "\0"s + BigEndianBytes(-2, 4) + BigEndianBytes(0x01020304, 4) +
                            BigEndianBytes(INT_MIN, 4) + BigEndianBytes(-77, 4);
  const std::size_t header = FixedHeader(0).size();
  for (std::size_t offset = kBlock - 100; offset <= kBlock + 10; ++offset) {
    SCOPED_TRACE("entry at offset " + std::to_string(offset));
    const std::string padding = PaddingEntries(offset - header);
    // Taken from the same function and arguments as the padding, so the header's count cannot
    // drift from the entries in the file. One is added for the tested entry, whose index is then
    // exactly count.
    const std::size_t count = PaddingNames(offset - header, 17).size();
    WriteBytes(dir / "b.ts", FixedHeader(count + 1) + padding + entry);
    CODEBOOK set = ReadQuietly(dir / "b.ts");
    ASSERT_EQ(set.CodebookSize, static_cast<int>(count + 1));
    ExpectEntry(set, static_cast<int>(count), {-2, 0x01020304, INT_MIN}, -77, name.c_str());
    FreeCodebook(set);
    if (::testing::Test::HasFailure()) break;
  }
}

// 200 entries with 79-byte names, cut at and next to block boundaries: the
// header promises more than is there, but not more than the rest of the file
// could hold, so the end is met while reading an entry.
TEST(ReadAcrossBufferBoundary, TruncatedFileEndsWithPrematureEnd) {
  // One entry has 96 bytes, so 200 of them make 19200. Without names the same number would need
  // just 3400, which is why the cut files still get past the check of the announced size.
  const std::string entry = std::string(79, 'N') + std::string(17, '\0');
  std::string whole = FixedHeader(200);
  for (int i = 0; i < 200; ++i) whole += entry;
  // The cuts lie one byte before, at and one byte after a boundary, so the end of the file
  // coincides with the end of a block or just misses it. In the last one a single byte of the
  // final Freq is missing.
  for (const std::size_t cut : {kBlock - 1, kBlock, kBlock + 1, 2 * kBlock - 1, 2 * kBlock,
                                2 * kBlock + 1, 4 * kBlock, whole.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ExpectRefused(whole.substr(0, cut), kPremature);
  }
}

// A name without its NUL within 80 bytes, starting before, at and after a
// block boundary.
TEST(ReadAcrossBufferBoundary, TooLongNameAcrossBoundary) {
  const std::string tooLong(80, 'L');
  const std::size_t header = FixedHeader(0).size();
  // At the first offset the 80 bytes end exactly at the boundary, at the second the last of them
  // lies beyond it, at the third all but one do, and at the fourth the name starts a new block.
  for (const std::size_t offset : {kBlock - 80, kBlock - 79, kBlock - 1, kBlock}) {
    SCOPED_TRACE("name at offset " + std::to_string(offset));
    const std::size_t count = PaddingNames(offset - header, 17).size();
    // The name in the file has 81 bytes and then its NUL. The message must show the first 80, put
    // together from both blocks where the boundary cuts the name.
    ExpectRefused(FixedHeader(count + 1) + PaddingEntries(offset - header) + tooLong + "L\0"s +
                      std::string(16, '\0'),
                  "ERROR: Too long vector name:\n" + tooLong + "\nMaximum is 80 characters.\n");
  }
}

// Through a FIFO the stream gets what the writer has written so far, so its
// blocks end anywhere in the file; the writer here sends 1000 bytes at a time.
TEST(ReadAcrossBufferBoundary, FromFifoInSmallPieces) {
  TempDir dir;
  CODEBOOK set = MakeTrainingSet(5, 1, {});
  set.BytesPerElement = 3;
  IncreaseCodebookSize(set, 900);
  set.CodebookSize = 900;
  for (int i = 0; i < 900; ++i) {
    // The largest value is 899 x 7919 + 4 x 104729 = 7538097, so every element fits in three bytes
    // and the int arithmetic cannot overflow.
    for (int j = 0; j < 5; ++j) set.Book[i].Vector[j] = (i * 7919 + j * 104729) % 16777216;
    set.Book[i].Freq = i - 450;
    const std::string name(static_cast<std::size_t>(i % 13), 'f');
    if (!name.empty()) ChangeVectorName(set.Book[i], name.c_str());
    // WriteCodebook is not used here, so the sum is kept by hand. FileBytesOf writes it into the
    // header, and a wrong one would make the reader print a warning, which ReadQuietly reports as
    // a failure. The frequencies -450 to 449 add up to -450.
    set.TotalFreq += set.Book[i].Freq;
  }
  const std::string bytes = FileBytesOf(set);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing waits until someone opens it for reading. In the same thread the
  // test would wait for itself.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t done = 0; done < bytes.size();) {
      // The last piece is shorter than 1000. As write may also take less than it is offered, done
      // moves on by what was really sent.
      const std::size_t piece = std::min<std::size_t>(1000, bytes.size() - done);
      const ssize_t sent = ::write(fd, bytes.data() + done, piece);
      if (sent <= 0) break;
      done += static_cast<std::size_t>(sent);
      // The pause gives the reader time to empty the FIFO. Without it the pieces could pile up and
      // arrive as full blocks, which the other tests already cover.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(fd);
  });
  CODEBOOK read = ReadQuietly(fifo);
  // Joined before the first ASSERT: a fatal failure returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  writer.join();
  ASSERT_EQ(read.CodebookSize, 900);
  for (int i = 0; i < 900; ++i) {
    ExpectEntry(read, i, Elements(set.Book[i], 5), set.Book[i].Freq, set.Book[i].Name);
    if (::testing::Test::HasFailure()) break;
  }
  FreeCodebook(read);
  FreeCodebook(set);
}

// A stream of unknown size gets slots for its entries as they arrive: a
// header that claims millions of entries costs memory only for those that
// come, and a stream with more entries than the first slots reads in full.
TEST(ReadFromStream, SlotsFollowTheEntriesThatArrive) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The bytes are copied into the thread, so a temporary may be passed. The path is held by
  // reference and must outlive the thread, so each caller joins it before the test ends.
  auto send = [&fifo](const std::string& bytes) {
    return std::thread([&fifo, bytes] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t sent = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (sent <= 0) break;
        done += static_cast<std::size_t>(sent);
      }
      ::close(fd);
    });
  };

  // Two entries of the 2,000,000 the header claims, vectors of 256 bytes.
  const std::string entry = '\0' + std::string(256, '\x07') + std::string("\0\0\0\x01", 4);
  // The header gives 16 x 16 = 256 elements of one byte, so an entry has 1 + 256 + 4 = 261 bytes.
  // Two entries and the close of the FIFO are all that ever arrives.
  std::thread liar =
      send("VQ TRAINING SET 2.0\n16\n16\n2000000\n2\n1\n0\n0\n0\n-\n" + entry + entry);
  const ChildResult truncated = RunInChild([&] {
    // The blocks allocated, reported at the exit the error takes.
    static std::uint32_t before;
    // The counter's start is kept in a static variable because at_quick_exit takes a plain
    // function pointer: the handler below cannot capture anything, but it can use statics.
    before = _nallocated;
    std::at_quick_exit([] {
      const std::string line = "allocated " + std::to_string(_nallocated - before) + "\n";
      // Written straight to descriptor 2, because a quick exit does not flush the standard streams
      // and buffered text could be lost.
      ssize_t ignored = ::write(2, line.data(), line.size());
      (void)ignored;
    });
    CODEBOOK set;
    ReadCodebook(fifo, set);
  });
  liar.join();
  EXPECT_EQ(truncated.status, 255);
  EXPECT_EQ(truncated.out, "ERROR: premature end of file\n");
  const std::string err = testing::WithoutSanitizerNotes(truncated.err);
  // rfind with position 0 looks only at the start, so this tests for a prefix. The 10 characters
  // of it are skipped in the next check, and stoul stops at the line feed.
  ASSERT_EQ(err.rfind("allocated ", 0), 0u) << err;
  // Slots allocated from the header alone would need a vector for each of two million entries, so
  // a limit of 2000 blocks tells the two ways apart by a wide margin.
  EXPECT_LT(std::stoul(err.substr(10)), 2000u) << "about a mebibyte of vectors: " << err;

  // 300 entries of 16 KiB vectors: the slots start at 64 and grow twice, and
  // the record is the one a regular file gives.
  constexpr int kCount = 300;
  CODEBOOK set = MakeTrainingSet(64, 64, {});
  IncreaseCodebookSize(set, kCount);
  set.CodebookSize = kCount;
  for (int i = 0; i < kCount; ++i) {
    // The pattern moves by one from entry to entry, so neighbours differ and a swapped or repeated
    // entry shows. The values stay below 256 because the set has one byte per element.
    for (int k = 0; k < 4096; ++k) set.Book[i].Vector[k] = (i + k) % 256;
    set.Book[i].Freq = 1;
  }
  set.TotalFreq = kCount;
  std::thread writer = send(FileBytesOf(set));
  // Taken when the expected set already exists, so its blocks belong to the starting value. For
  // the same reason the balance is compared before that set is freed.
  const std::int64_t outstanding = testing::Outstanding();
  CODEBOOK read = ReadQuietly(fifo);
  writer.join();
  EXPECT_EQ(read.CodebookSize, kCount);
  // The slots grew in steps while the count was still open; at the end no spare ones may remain,
  // so the size equals the number of entries.
  EXPECT_EQ(read.AllocatedSize, kCount);
  for (int i = 0; i < kCount; ++i) {
    ExpectEntry(read, i, Elements(set.Book[i], 4096), 1, nullptr);
    if (::testing::Test::HasFailure()) break;
  }
  FreeCodebook(read);
  EXPECT_EQ(testing::Outstanding(), outstanding);
  FreeCodebook(set);
}

// A value too big for its width, at offsets around a block boundary: the
// bytes before it reach an output written in place (a FIFO), and no file is
// left for a regular output.
TEST(WriteAcrossBufferBoundary, ValueTooBigIsRefusedAfterTheBytesBeforeIt) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Width 2 and dimension 3: 11 bytes per unnamed entry, then a last entry
  // whose name of 0 to 21 bytes moves its second element across the boundary.
  const auto makeSet = [](int padding, std::size_t nameLength) {
    CODEBOOK set = MakeTrainingSet(3, 1, {});
    set.BytesPerElement = 2;
    IncreaseCodebookSize(set, padding + 1);
    set.CodebookSize = padding + 1;
    // A nonzero middle element with two different bytes, AB CD, makes a lost, repeated or swapped
    // byte in the padding visible.
    for (int i = 0; i < padding; ++i) set.Book[i].Vector[1] = 0xABCD;
    const std::string name(nameLength, 'q');
    if (!name.empty()) ChangeVectorName(set.Book[padding], name.c_str());
    // The largest value that two bytes can hold stands directly before the refused one, so the
    // last bytes that have to arrive are FF FF.
    set.Book[padding].Vector[0] = 65535;
    return set;
  };
  // The offset of that element, from the bytes of the file with 0 there.
  const auto offsetOf = [](const CODEBOOK& set) { return FileBytesOf(set).size() - 2 * 2 - 4; };
  CODEBOOK probe = makeSet(300, 0);
  // Adds as many 11-byte entries as fit, so the element of an unnamed last entry lands 6 to 16
  // bytes before the boundary; a name of up to 21 bytes then carries it across in each case. This
  // assumes that the entry count keeps its number of digits. The subtraction is unsigned, so the
  // probe's offset must not lie beyond kBlock - 6.
  const int padding = 300 + static_cast<int>((kBlock - 6 - offsetOf(probe)) / 11);
  FreeCodebook(probe);

  std::vector<std::size_t> offsets;
  for (std::size_t nameLength = 0; nameLength <= 21; ++nameLength) {
    CODEBOOK set = makeSet(padding, nameLength);
    // The comparison bytes and the offset are taken while the element is still 0. From 65536 on
    // the value has no two-byte form, so the line that sets it has to come after both.
    const std::string valid = FileBytesOf(set);
    const std::size_t offset = offsetOf(set);
    offsets.push_back(offset);
    set.Book[padding].Vector[1] = 65536;
    SCOPED_TRACE("refused value at offset " + std::to_string(offset));

    std::string received;
    // The reader has to wait in a thread of its own, since the child's open for writing and this
    // open wait for each other. The loop ends when read gives 0, which happens once the child has
    // closed the FIFO or ended.
    std::thread reader([&] {
      const int fd = ::open(fifo.c_str(), O_RDONLY);
      if (fd < 0) return;
      char buffer[4096];
      for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
      ::close(fd);
    });
    const std::string message =
        "ERROR: Vector element value is too big (65536). Increase bytes/elem ratio.\n";
    // The FIFO already exists, so overwriting must be allowed; with 0 the call would be refused
    // for that reason instead.
    const ChildResult toFifo = RunInChild([&] { WriteCodebook(fifo, set, 1); });
    // The received bytes belong to the reader thread until it is joined, so nothing may look at
    // them earlier.
    reader.join();
    EXPECT_EQ(toFifo.status, 255);
    EXPECT_EQ(toFifo.out, message);
    // The output must stop exactly at the refused element: nothing before it may be held back in
    // the buffer, and no byte of the bad value may go out.
    EXPECT_TRUE(received == valid.substr(0, offset)) << "received " << received.size() << " bytes";
    const ChildResult toFile = RunInChild([&] { WriteCodebook(dir / "out.ts", set, 0); });
    EXPECT_EQ(toFile.status, 255);
    EXPECT_EQ(toFile.out, message);
    EXPECT_THAT(dir.Names(), ElementsAre("fifo"));
    FreeCodebook(set);
  }
  // Checks the arithmetic above: if header or entry sizes changed, the names might no longer move
  // the element across the boundary, and the loop would pass without testing it.
  EXPECT_THAT(offsets, ::testing::IsSupersetOf({kBlock - 1, kBlock, kBlock + 1}));
}

}  // namespace
}  // namespace talivo
