// Fault injection: the real program against outputs that cannot be written,
// inputs it may not read, an address-space limit too small for its input, and
// inputs cut short at every byte.  Each run checks the exact standard output
// and standard error, the exit status and every file left in its directory:
// a failed run must never leave an output, complete or partial, nor a
// temporary file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/fixture_files.h"
#include "e2e/program_run.h"
#include "support/file_bytes.h"
#include "support/privilege.h"
#include "support/temp_dir.h"

// Cases name only the fields they need and leave the others at their
// defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace talivo {
namespace {

using namespace std::string_literals;
using testing::ChildResult;
using testing::CodebookFile;
using testing::CreateFiles;
using testing::Files;
using testing::FilesUnder;
using testing::kError;
using testing::kSeparatorLine;
using testing::PartitioningFile;
using testing::ReadBytes;
using testing::RunProgram;
using testing::SetEntry;
using testing::TempDir;
using testing::TinyCodebook;
using testing::TinyCodebookOut;
using testing::TinyPartitioning;
using testing::TinyTrainingSet;
using testing::TrainingSetFile;

// The status of an out-of-memory stop while no counted block is outstanding.
constexpr int kOutOfMemory = 1;

// The directory holds exactly `expected` (names relative to it, with their
// bytes; a symbolic link is given by its target prefixed with "->").
void ExpectDirectory(const std::string& directory,
                     const std::map<std::string, std::string>& expected) {
  std::vector<std::string> names;
  for (const auto& entry : expected) names.push_back(entry.first);
  EXPECT_EQ(FilesUnder(directory), names);
  for (const auto& [name, content] : expected) {
    const std::string path = directory + "/" + name;
    if (!testing::FileExists(path)) continue;
    if (content.rfind("->", 0) == 0) {
      std::string target(4096, '\0');
      const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      EXPECT_EQ(length >= 0 ? target.substr(0, static_cast<std::size_t>(length)) : "(no link)",
                content.substr(2))
          << name;
    } else {
      EXPECT_EQ(ReadBytes(path), content) << name;
    }
  }
}

// Starts the program without the superuser's rights.
bool Unprivileged() { return testing::DropPrivileges(); }

// The small inputs shared by the cases (e2e/fixture_files.h).
Files Tiny() {
  return {{"t.ts", TinyTrainingSet()}, {"c.cb", TinyCodebook()}, {"p.pa", TinyPartitioning()}};
}

// ---------------------------------------------------------------------------
// Outputs that cannot be written and inputs that may not be read.
// ---------------------------------------------------------------------------

struct AccessCase {
  std::string name;
  Files files = Tiny();                                    // the directory before the run
  std::vector<std::pair<std::string, std::string>> links;  // symbolic link, target
  std::vector<std::pair<std::string, mode_t>> modes;       // set on files and directories
  std::vector<std::string> args;
  std::string out;
  int status = kError;
  Files written;                    // files the run leaves with these bytes, new or replaced
  std::vector<std::string> absent;  // names (directories included) the run must not create
  bool unprivileged = false;        // the permissions must hold: run without the superuser's rights
};
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class Access : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Access, OutputStatusAndFiles) {
  const AccessCase& c = GetParam();
  if (c.unprivileged && !testing::CanRunUnprivileged(testing::ProgramPath()))
    GTEST_SKIP() << "the program cannot be run without the superuser's rights here, and the "
                    "superuser may read and write every file";
  TempDir dir;
  CreateFiles(dir.path(), c.files);
  for (const auto& [link, target] : c.links)
    ASSERT_EQ(::symlink(target.c_str(), (dir / link).c_str()), 0) << link;
  if (c.unprivileged) testing::HandOverToUnprivileged(dir.path());
  for (const auto& [name, mode] : c.modes) ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);

  const ChildResult result =
      RunProgram(dir.path(), "talivo", c.args, c.unprivileged ? Unprivileged : nullptr);
  for (const auto& [name, mode] : c.modes) ::chmod((dir / name).c_str(), 0755);

  ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, c.status);
  std::map<std::string, std::string> expected(c.files.begin(), c.files.end());
  for (const auto& [link, target] : c.links) expected[link] = "->" + target;
  for (const auto& [name, bytes] : c.written) expected[name] = bytes;
  ExpectDirectory(dir.path(), expected);
  for (const std::string& name : c.absent)
    EXPECT_FALSE(testing::FileExists(dir / name)) << name << " must not exist";
}

std::string AccessName(const ::testing::TestParamInfo<AccessCase>& info) { return info.param.name; }

// A training set of 3000 named vectors: its partitioning file is larger than
// a stream buffer, so that writing fails before the output is closed.
std::string LargeTrainingSet() {
  std::vector<SetEntry> entries;
  for (int i = 0; i < 3000; ++i) entries.push_back({{i % 200}, 1, "vector" + std::to_string(i)});
  return TrainingSetFile({}, entries);
}

std::vector<AccessCase> Outputs() {
  const std::string cannotWrite = "ERROR: Couldn't write the file: ";
  const std::string cannotOpen = "ERROR: Couldn't open the file: ";
  return {
      // A device is written in place; the full one fails the write, which
      // the program reports (the first write fails when the output is
      // flushed at its close, or while writing when it is larger than the
      // stream buffer).  The link stays.
      {.name = "PartitioningToFullDevice",
       .links = {{"full.pa", "/dev/full"}},
       .args = {"-O", "t", "c.cb", "full.pa"},
       .out = cannotWrite + "full.pa\n"},
      {.name = "CodebookToFullDevice",
       .links = {{"full.cb", "/dev/full"}},
       .args = {"-O", "t", "p.pa", "full.cb"},
       .out = cannotWrite + "full.cb\n"},
      {.name = "LargePartitioningToFullDevice",
       .files = {{"big.ts", LargeTrainingSet()}, {"c.cb", TinyCodebook()}},
       .links = {{"full.pa", "/dev/full"}},
       .args = {"-O", "big", "c.cb", "full.pa"},
       .out = cannotWrite + "full.pa\n"},
      {.name = "FullDeviceWithoutOverwrite",
       .links = {{"full.pa", "/dev/full"}},
       .args = {"t", "c.cb", "full.pa"},
       .out = "ERROR: File already exists: full.pa\n"},
      {.name = "OutputDirectoryMissing",
       .args = {"t", "p.pa", "nodir/out.cb"},
       .out = cannotOpen + "nodir/out.cb\n",
       .absent = {"nodir"}},
      {.name = "OutputDirectoryMissingWithOverwrite",
       .args = {"-O", "t", "c.cb", "nodir/sub/out"},
       .out = cannotOpen + "nodir/sub/out.pa\n",
       .absent = {"nodir"}},
      // No file can be made in a directory without write permission, also
      // not a temporary one; a file there that -O would replace keeps its
      // content.
      {.name = "OutputDirectoryReadOnly",
       .files = {{"t.ts", TinyTrainingSet()}, {"c.cb", TinyCodebook()}, {"ro/keep", "k"}},
       .modes = {{"ro", 0555}},
       .args = {"t", "c.cb", "ro/out"},
       .out = cannotOpen + "ro/out.pa\n",
       .unprivileged = true},
      {.name = "OutputDirectoryReadOnlyReplacing",
       .files = {{"t.ts", TinyTrainingSet()}, {"p.pa", TinyPartitioning()}, {"ro/out.cb", "old"}},
       .modes = {{"ro", 0555}},
       .args = {"-O", "t", "p.pa", "ro/out.cb"},
       .out = cannotOpen + "ro/out.cb\n",
       .unprivileged = true},
      {.name = "OutputDirectoryReadOnlyWithoutOverwrite",
       .files = {{"t.ts", TinyTrainingSet()}, {"p.pa", TinyPartitioning()}, {"ro/out.cb", "old"}},
       .modes = {{"ro", 0555}},
       .args = {"t", "p.pa", "ro/out.cb"},
       .out = "ERROR: File already exists: ro/out.cb\n",
       .unprivileged = true},
  };
}
INSTANTIATE_TEST_SUITE_P(Outputs, Access, ::testing::ValuesIn(Outputs()), AccessName);

std::vector<AccessCase> Inputs() {
  return {
      {.name = "TrainingSetUnreadable",
       .modes = {{"t.ts", 0}},
       .args = {"t", "c.cb"},
       .out = "ERROR: Cannot find the file: t.ts\n",
       .absent = {"c.pa"},
       .unprivileged = true},
      // The input's kind is read from its first line: an unreadable input is
      // not found under any of its candidate names.
      {.name = "CodebookUnreadable",
       .modes = {{"c.cb", 0}},
       .args = {"t", "c"},
       .out = "ERROR: input file c not found\n",
       .absent = {"c.pa"},
       .unprivileged = true},
      {.name = "PartitioningUnreadable",
       .modes = {{"p.pa", 0}},
       .args = {"t", "p.pa"},
       .out = "ERROR: input file p.pa not found\n",
       .absent = {"p.cb"},
       .unprivileged = true},
      // x.cb cannot be read, so x resolves to x.pa, a partitioning; the
      // codebook that would be written is x.cb, which exists.
      {.name = "UnreadableCodebookSkippedButNotReplaced",
       .files = {{"t.ts", TinyTrainingSet()},
                 {"x.cb", TinyCodebook()},
                 {"x.pa", TinyPartitioning()}},
       .modes = {{"x.cb", 0}},
       .args = {"t", "x"},
       .out = "ERROR: File already exists: x.cb\n",
       .unprivileged = true},
      {.name = "UnreadableOutputReplacedWithOverwrite",
       .files = {{"t.ts", TinyTrainingSet()}, {"x.cb", "old"}, {"x.pa", TinyPartitioning()}},
       .modes = {{"x.cb", 0}},
       .args = {"-O", "t", "x"},
       .status = 0,
       .written = {{"x.cb", TinyCodebookOut()}},
       .unprivileged = true},
  };
}
INSTANTIATE_TEST_SUITE_P(Inputs, Access, ::testing::ValuesIn(Inputs()), AccessName);

// ---------------------------------------------------------------------------
// An address-space limit too small for the input.
// ---------------------------------------------------------------------------

// Enough for the program to start and read small files, and far too little
// for the large records below.
constexpr rlim_t kAddressSpaceLimit = rlim_t{12} << 20;

// `count` one-element vectors of frequency 1, each named by `name` when that
// is not empty.
std::string ManyVectors(const std::string& typeWord, int count, const std::string& name) {
  std::vector<SetEntry> entries(static_cast<std::size_t>(count), SetEntry{{7}, 1, name});
  return testing::VectorSetFile(typeWord, {}, entries);
}

struct LimitCase {
  std::string name;
  // Built when the case runs: the files are megabytes large.
  std::function<Files()> files;
  std::vector<std::string> args;
  int status;
  // The report of a stop with counted blocks outstanding follows the
  // out-of-memory line (status -1); with none outstanding it does not.
  bool outstanding;
  // The request that failed was for more than the whole limit (a group of
  // records refused before it is allocated), not for one small block.
  bool requestBeyondLimit;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class AddressSpaceLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(AddressSpaceLimit, EndsWithOutOfMemoryReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit "
                  "these runs can set";
#endif
  const LimitCase& c = GetParam();
  const Files files = c.files();
  TempDir dir;
  CreateFiles(dir.path(), files);
  const ChildResult result = RunProgram(dir.path(), "talivo", c.args, [] {
    const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
  });
  ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, c.status);

  // The source position and the sizes depend on the build and on where the
  // memory ran out; the form of the report does not.
  const std::regex report(
      "\nallocate: Out of memory in file `[^`']+' in line [1-9][0-9]*\\. Requiring ([1-9][0-9]*)\n"s +
      (c.outstanding ? "Memory handling stinks:\n"
                       "Allocation calls:   ([0-9]+)\n"
                       "Deallocation calls: ([0-9]+)\n"
                       "Difference in calls:([0-9]+)\n"
                     : ""));
  std::smatch match;
  ASSERT_TRUE(std::regex_match(result.err, match, report)) << result.err;
  const std::uint64_t requested = std::stoull(match[1]);
  if (c.requestBeyondLimit)
    EXPECT_GT(requested, kAddressSpaceLimit);
  else
    EXPECT_LT(requested, kAddressSpaceLimit);
  if (c.outstanding) {
    const std::uint64_t allocated = std::stoull(match[2]);
    const std::uint64_t released = std::stoull(match[3]);
    EXPECT_GT(allocated, released);
    EXPECT_EQ(std::stoull(match[4]), allocated - released);
  }
  ExpectDirectory(dir.path(), {files.begin(), files.end()});
}

std::string LimitName(const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; }

std::vector<LimitCase> Limits() {
  return {
      // Records of tens of megabytes are refused before anything is
      // allocated: nothing is outstanding when the training set is the
      // first file read, the training set is when the second input is.
      {.name = "TrainingSetBeyondLimit",
       .files =
           [] {
             return Files{{"big.ts", ManyVectors("VQ TRAINING SET", 600000, "")},
                          {"c.cb", TinyCodebook()}};
           },
       .args = {"big", "c.cb", "out.pa"},
       .status = kOutOfMemory,
       .outstanding = false,
       .requestBeyondLimit = true},
      {.name = "CodebookBeyondLimit",
       .files =
           [] {
             return Files{{"t.ts", TinyTrainingSet()},
                          {"big.cb", ManyVectors("VQ CODEBOOK", 600000, "")}};
           },
       .args = {"t", "big.cb", "out.pa"},
       .status = kError,
       .outstanding = true,
       .requestBeyondLimit = true},
      {.name = "PartitionCountBeyondLimit",
       .files =
           [] {
             return Files{{"t.ts", TinyTrainingSet()},
                          {"p.pa", "VQ PARTITIONING 2.0\n1000000\n1\n"s + kSeparatorLine + "1\n"}};
           },
       .args = {"t", "p.pa", "out.cb"},
       .status = kError,
       .outstanding = true,
       .requestBeyondLimit = true},
      // 100000 vectors with names of 79 bytes: the records without the
      // names would fit, the names do not, so that one of the many small
      // requests fails in the middle of the reading.
      {.name = "VectorNamesBeyondLimit",
       .files =
           [] {
             return Files{{"big.ts", ManyVectors("VQ TRAINING SET", 100000, std::string(79, 'n'))},
                          {"c.cb", TinyCodebook()}};
           },
       .args = {"big", "c.cb", "out.pa"},
       .status = kError,
       .outstanding = true,
       .requestBeyondLimit = false},
  };
}
INSTANTIATE_TEST_SUITE_P(Limits, AddressSpaceLimit, ::testing::ValuesIn(Limits()), LimitName);

// ---------------------------------------------------------------------------
// Inputs cut short at every byte.
// ---------------------------------------------------------------------------

// One piece of a file, with the outcome of a run on the file cut anywhere
// inside it or right after it (that is, with the piece's last present byte
// inside it).  An empty message means the run succeeds.
struct Piece {
  std::string bytes;
  std::string message;
};

struct CutCase {
  std::string name;
  std::string cutFile;       // the file that is cut
  std::string emptyMessage;  // for the file cut to nothing
  std::vector<Piece> pieces;
  std::string whole;  // the file as its format writes it: the pieces must add up to it
  Files others;       // the other inputs
  std::vector<std::string> args;
  Files written;  // the output of a successful run
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutInput : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutInput, EveryLengthGivesItsMessage) {
  const CutCase& c = GetParam();
  std::string file;
  std::vector<std::string> messages;  // for every length from 1 on
  for (const Piece& piece : c.pieces) {
    file += piece.bytes;
    messages.insert(messages.end(), piece.bytes.size(), piece.message);
  }
  ASSERT_EQ(file, c.whole) << "the pieces do not add up to the file";

  TempDir dir;
  CreateFiles(dir.path(), c.others);
  std::map<std::string, std::string> inputs(c.others.begin(), c.others.end());
  for (std::size_t length = 0; length <= file.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes of " + std::to_string(file.size()));
    const std::string& message = length == 0             ? c.emptyMessage
                                 : length == file.size() ? std::string()
                                                         : messages[length - 1];
    const std::string cut = file.substr(0, length);
    testing::WriteBytes(dir / c.cutFile, cut);

    const ChildResult result = RunProgram(dir.path(), "talivo", c.args);
    ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.out, message);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, message.empty() ? 0 : kError);
    std::map<std::string, std::string> expected = inputs;
    expected[c.cutFile] = cut;
    if (message.empty()) expected.insert(c.written.begin(), c.written.end());
    ExpectDirectory(dir.path(), expected);
    for (const auto& [name, bytes] : c.written) std::remove((dir / name).c_str());
    if (::testing::Test::HasFailure()) break;  // one cut's report is enough
  }
}

std::string CutName(const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; }

// The messages of the vector set readers.
const std::string kEmptyHeader = "ERROR: empty header (NULL)\n";
const std::string kNoVersion = "ERROR: No version number found in header.\n";
const std::string kPremature = "ERROR: premature end of file\n";
std::string FieldMissing(const std::string& field) {
  return "ERROR: Header field " + field + " is not a valid integer.\n";
}

// The header numbers of a vector set file, each with the message for a file
// that ends in it or right after it: the next number is missing.  The last
// one gets `afterLast`.
std::vector<Piece> Numbers(const std::vector<std::pair<std::string, std::string>>& fields,
                           const std::string& afterLast) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < fields.size(); ++i)
    pieces.push_back({fields[i].second + "\n",
                      i + 1 < fields.size() ? FieldMissing(fields[i + 1].first) : afterLast});
  return pieces;
}

std::vector<Piece> Join(std::vector<std::vector<Piece>> groups) {
  std::vector<Piece> all;
  for (auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  return all;
}

// Two vectors of dimension 2 in two bytes per element, with a description;
// the first is named.  The codebook of two code vectors for them sends each
// to its own partition.
const std::vector<SetEntry> kPair = {{{1, 2}, 5, "a"}, {{9, 300}, 7, ""}};
const testing::SetHeader kPairHeader = {.blockSizeX = 2, .bytesPerElement = 2, .description = "d"};
std::string PairCodebook() {
  return CodebookFile({.blockSizeX = 2}, {{{0, 0}, 1}, {{10, 250}, 1}});
}
std::string PairPartitioning() { return PartitioningFile(2, {"1 a", "2"}, "d"); }

// The entries of kPair in the version 2 layout.
std::string PairEntries() {
  return "a\0\x00\x01\x00\x02\x00\x00\x00\x05"s + "\0\x00\x09\x01\x2c\x00\x00\x00\x07"s;
}

CutCase TrainingSetVersion2() {
  return {.name = "TrainingSetVersion2",
          .cutFile = "t.ts",
          .emptyMessage = kEmptyHeader,
          .pieces = Join(
              {{{"VQ TRAINING SET ", kNoVersion}, {"2.0\n", FieldMissing("BlockSizeX")}},
               Numbers({{"BlockSizeX", "2"},
                        {"BlockSizeY", "1"},
                        {"CodebookSize", "2"},
                        {"TotalFreq", "12"},
                        {"BytesPerElement", "2"},
                        {"Attribute1", "0"},
                        {"Attribute2", "0"},
                        {"Attribute3", "0"}},
                       kEmptyHeader),
               {{"d\n", kPremature}, {kSeparatorLine, kPremature}, {PairEntries(), kPremature}}}),
          .whole = TrainingSetFile(kPairHeader, kPair),
          .others = {{"c.cb", PairCodebook()}},
          .args = {"t.ts", "c.cb", "out.pa"},
          .written = {{"out.pa", PairPartitioning()}}};
}

// The old layout: eight header numbers, no description in a training set,
// one byte per element and two bytes of frequency, least significant first.
CutCase TrainingSetVersion1() {
  const std::string entries = "\x01\x02\x05\x00\x09\xfa\x07\x00"s;
  const std::vector<Piece> pieces =
      Join({{{"VQ TRAINING SET ", kNoVersion}, {"1.0\n", FieldMissing("BlockSizeX")}},
            Numbers({{"BlockSizeX", "2"},
                     {"BlockSizeY", "1"},
                     {"CodebookSize", "2"},
                     {"Attribute3", "0"},
                     {"Unused1", "0"},
                     {"Unused2", "0"},
                     {"Unused3", "0"},
                     {"Attribute2", "0"}},
                    kPremature),
            {{kSeparatorLine, kPremature}, {entries, kPremature}}});
  return {.name = "TrainingSetVersion1",
          .cutFile = "t.ts",
          .emptyMessage = kEmptyHeader,
          .pieces = pieces,
          .whole = "VQ TRAINING SET 1.0\n2\n1\n2\n0\n0\n0\n0\n0\n"s + kSeparatorLine + entries,
          .others = {{"c.cb", PairCodebook()}},
          .args = {"t.ts", "c.cb", "out.pa"},
          .written = {{"out.pa", PartitioningFile(2, {"1", "2"})}}};
}

// The input's kind is read from its type word: cut inside it, the input is
// not found.
CutCase CodebookVersion2() {
  const std::string notFound = "ERROR: input file c.cb not found\n";
  const std::vector<SetEntry> entries = {{{0, 0}, 1, "zero"}, {{10, 250}, 1, ""}};
  std::string entryBytes = "zero\0\x00\x00\x00\x00\x00\x00\x00\x01"s;
  entryBytes += "\0\x00\x0a\x00\xfa\x00\x00\x00\x01"s;
  return {
      .name = "CodebookVersion2",
      .cutFile = "c.cb",
      .emptyMessage = notFound,
      .pieces = Join(
          {{{"VQ CODEBOO", notFound}, {"K ", kNoVersion}, {"2.0\n", FieldMissing("BlockSizeX")}},
           Numbers({{"BlockSizeX", "2"},
                    {"BlockSizeY", "1"},
                    {"CodebookSize", "2"},
                    {"TotalFreq", "2"},
                    {"BytesPerElement", "2"},
                    {"Attribute1", "0"},
                    {"Attribute2", "0"},
                    {"Attribute3", "0"}},
                   kEmptyHeader),
           {{kSeparatorLine, kPremature}, {entryBytes, kPremature}}}),
      .whole = CodebookFile({.blockSizeX = 2, .bytesPerElement = 2}, entries),
      .others = {{"t.ts", TrainingSetFile(kPairHeader, kPair)}},
      .args = {"t.ts", "c.cb", "out.pa"},
      .written = {{"out.pa", PairPartitioning()}}};
}

// An old codebook always has a description line.
CutCase CodebookVersion1() {
  const std::string notFound = "ERROR: input file c.cb not found\n";
  const std::string entries = "\x00\x00\x01\x00\x0a\xfa\x01\x00"s;
  const std::vector<Piece> pieces =
      Join({{{"VQ CODEBOO", notFound}, {"K ", kNoVersion}, {"1.0\n", FieldMissing("BlockSizeX")}},
            Numbers({{"BlockSizeX", "2"},
                     {"BlockSizeY", "1"},
                     {"CodebookSize", "2"},
                     {"Attribute3", "0"},
                     {"Unused1", "0"},
                     {"Unused2", "0"},
                     {"Unused3", "0"},
                     {"Attribute2", "0"}},
                    kEmptyHeader),
            {{"old\n", kPremature}, {kSeparatorLine, kPremature}, {entries, kPremature}}});
  return {
      .name = "CodebookVersion1",
      .cutFile = "c.cb",
      .emptyMessage = notFound,
      .pieces = pieces,
      .whole = "VQ CODEBOOK 1.0\n2\n1\n2\n0\n0\n0\n0\n0\nold\n"s + kSeparatorLine + entries,
      .others = {{"t.ts", TrainingSetFile({.blockSizeX = 2}, {{{1, 2}, 5, "a"}, {{9, 250}, 7}})}},
      .args = {"t.ts", "c.cb", "out.pa"},
      .written = {{"out.pa", PartitioningFile(2, {"1 a", "2"})}}};
}

// Ten vectors 0 to 9 in two partitions.  Cut inside the vector count 10, the
// file is for a training set of one vector; cut anywhere after the last
// vector's number, the file is complete (the rest of a vector line is not
// read).
CutCase Partitioning() {
  const std::string notFound = "ERROR: input file p.pa not found\n";
  const std::string readError = "ERROR reading partitioning.\n";
  std::vector<SetEntry> vectors;
  std::vector<Piece> lines;
  std::vector<std::string> lineTexts;
  for (int i = 0; i < 10; ++i) {
    std::string name;
    if (i % 3 == 0) name = 'v' + std::to_string(i);
    vectors.push_back({{i}, 1, name});
    const std::string number = i < 5 ? "1" : "2";
    lineTexts.push_back(name.empty() ? number : number + " " + name);
    if (i < 9) {
      lines.push_back({lineTexts.back() + "\n", readError});
    } else {
      lines.push_back({number, ""});
      lines.push_back({" " + name + "\n", ""});
    }
  }
  return {.name = "Partitioning",
          .cutFile = "p.pa",
          .emptyMessage = notFound,
          .pieces = Join({{{"VQ PARTITIONIN", notFound},
                           {"G 2.0\n", FieldMissing("PartitionCount")},
                           {"2\n", FieldMissing("TSsize")},
                           {"1", "ERROR: Partitioning is not for this training set (1 != 10).\n"},
                           {"0\n", kEmptyHeader},
                           {"test\n", readError},
                           {kSeparatorLine, readError}},
                          lines}),
          .whole = PartitioningFile(2, lineTexts, "test"),
          .others = {{"t.ts", TrainingSetFile({}, vectors)}},
          .args = {"t.ts", "p.pa", "out.cb"},
          // Means 2 and 7.
          .written = {{"out.cb", CodebookFile({}, {{{2}, 5}, {{7}, 5}})}}};
}

INSTANTIATE_TEST_SUITE_P(Formats, CutInput,
                         ::testing::Values(TrainingSetVersion2(), TrainingSetVersion1(),
                                           CodebookVersion2(), CodebookVersion1(), Partitioning()),
                         CutName);

}  // namespace
}  // namespace talivo
