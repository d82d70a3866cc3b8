// The vector set file: byte-exact writing, reading of every version from
// files built byte by byte, the refusal of malformed input, and the version
// line helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "memctrl/memctrl.h"
#include "modules/cb/cb.h"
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
  std::fflush(stdout);
  std::FILE* capture = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(capture);
  return text;
}

// Reads the file in this process; the reader must print nothing.
CODEBOOK ReadQuietly(const std::string& path) {
  CODEBOOK set;
  std::memset(&set, 0x5A, sizeof set);  // stale contents in every field
  EXPECT_EQ(CapturedStdout([&] { ReadCodebook(path, set); }), "");
  return set;
}

void ExpectEntry(const CODEBOOK& set, int i, const std::vector<int>& vector, int freq,
                 const char* name) {
  SCOPED_TRACE("entry " + std::to_string(i));
  ASSERT_LT(i, set.CodebookSize);
  EXPECT_EQ(Elements(set.Book[i], VectorDimension(set)), vector);
  EXPECT_EQ(set.Book[i].Freq, freq);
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
  return "VQ CODEBOOK 2.0\n" + numbers + "\n-----\n" + entries;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

struct WriteCase {
  const char* label;
  bool codebook;
  int blockSizeX;
  int blockSizeY;
  int bytesPerElement;
  const char* description;
  std::vector<Entry> entries;
  int totalFreq;  // the sum the writer must put into the header and the record
  std::string bytes;
};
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
  EXPECT_EQ(set.TotalFreq, INT_MIN + 1);
  EXPECT_THAT(ReadBytes(dir / "out"),
              ::testing::StartsWith("VQ CODEBOOK 2.0\n1\n1\n2\n-2147483647\n"));
  FreeCodebook(set);
}

TEST(WriteCodebookFile, ElementTooBigLeavesNoFile) {
  TempDir dir;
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
  const int top = width == 4 ? INT_MAX : (1 << (8 * width)) - 1;
  const int bottom = width == 4 ? INT_MIN : 0;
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

  const CallCounter calls;
  CODEBOOK read = ReadQuietly(dir / "set.cb");
  EXPECT_EQ(calls.Allocations(), 1u + 3u + 2u) << "Book, three vectors, two names";
  EXPECT_STREQ(read.Versionstr, "VQ CODEBOOK 2.0");
  EXPECT_EQ(read.BlockSizeX, 3);
  EXPECT_EQ(read.BlockSizeY, 1);
  EXPECT_EQ(read.CodebookSize, 3);
  EXPECT_EQ(read.AllocatedSize, 3);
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
  CODEBOOK written = MakeCodebook(1, 1, {{{3}, 1, ""}});
  WriteCodebook(dir / "x.cb", written, 0);
  CODEBOOK read = ReadQuietly(dir / "x.cb");
  ExpectEntry(read, 0, {3}, 1, nullptr);
  FreeCodebook(read);
  FreeCodebook(written);
}

TEST(RoundTripEdges, LongFileNames) {
  TempDir dir;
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
  EXPECT_EQ(ReadCodebookFileHeader(file, headerOnly), c.version);
  EXPECT_EQ(std::ftell(file), static_cast<long>(header.size())) << "left at the first entry";
  std::fclose(file);

  const CallCounter calls;
  CODEBOOK set = ReadQuietly(dir / "old");  // no TotalFreq warning
  EXPECT_EQ(calls.Allocations(), 3u) << "no names";
  EXPECT_STREQ(set.Versionstr, c.versionLine);
  EXPECT_EQ(set.BlockSizeX, 2);
  EXPECT_EQ(set.BlockSizeY, 1);
  EXPECT_EQ(set.CodebookSize, 2);
  EXPECT_EQ(set.AllocatedSize, 2);
  EXPECT_EQ(set.Attribute3, 7);
  EXPECT_EQ(set.Attribute2, 9);
  EXPECT_EQ(set.Attribute1, 0);
  EXPECT_EQ(set.BytesPerElement, 1);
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
  const char* firstName;
};
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.label; }

class DescriptionLine : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionLine, AndSeparator) {
  const DescriptionCase& c = GetParam();
  TempDir dir;
  WriteBytes(dir / "d", "VQ CODEBOOK 2.0\n1\n1\n1\n1\n1\n0\n0\n0\n" + c.lines +
                            "v\0"
                            "\x09"
                            "\0\0\0\x01"s);
  CODEBOOK set = ReadQuietly(dir / "d");
  EXPECT_EQ(std::string(set.Description), c.description);
  ExpectEntry(set, 0, {9}, 1, c.firstName);
  FreeCodebook(set);
}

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
  const std::string out = CapturedStdout([&] { ReadCodebook(dir / "w", set); });
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(set.TotalFreq, c.sum);
  EXPECT_EQ(set.CodebookSize, 2) << "reading went on";
  FreeCodebook(set);
}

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
    FreeCodebook(set);
  });
}

void ExpectRefused(const std::string& bytes, const std::string& message) {
  TempDir dir;
  WriteBytes(dir / "bad", bytes);
  const auto start = std::chrono::steady_clock::now();
  const ChildResult result = ReadInChild(dir / "bad");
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
      for (std::size_t j = 0; j < k; ++j) before += "1\n";
      const std::string message =
          "ERROR: Header field " + std::string(layout.fields[k]) + " is not a valid integer.\n";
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
    if (pipe(fds) != 0) return;
    const std::string header = "VQ CODEBOOK 2.0\n4096 4096 2147483647 0 1 0 0 0\n-----\n";
    if (write(fds[1], header.data(), header.size()) != static_cast<ssize_t>(header.size())) return;
    close(fds[1]);
    _ndeallocated = _nallocated;  // nothing outstanding
    CODEBOOK set;
    ReadCodebook("/dev/fd/" + std::to_string(fds[0]), set);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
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
    EXPECT_EQ(std::string(buffer + 20, 12), std::string(12, 'X')) << "at most 20 bytes written";
  }
}

TEST(SetVerString, RefusesUnknownType) {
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

}  // namespace
}  // namespace talivo
