// The readers take regular files a block at a time and decode the entries of
// a block on threads; streams are read entry by entry.  Both must give the
// same record, and the same report for the same bad file, on any number of
// threads, wherever the end of a block falls.  The partitioning writer
// formats its lines on threads and must write the same bytes as on one.
#include <gtest/gtest.h>
#include <talivo/cb.h>
#include <talivo/memctrl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cb/pool/parallel.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using testing::ChildResult;
using testing::SetEntry;
using testing::SetHeader;
using testing::TempDir;

// The reads of regular files go through windows of 4 MiB.
constexpr std::size_t kWindow = std::size_t{1} << 22;
constexpr int kTestEntries = 200000;

// Threads for any work, `n` of them (1: none), while the object lives.
class Threads {
 public:
  explicit Threads(int n) {
    SetThreadLimit(n);
    detail::SetSmallestParallelWork(0);
  }
  ~Threads() {
    SetThreadLimit(0);
    detail::SetSmallestParallelWork(-1);
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
};

// Everything a reader puts into the record, one line per entry.
std::string Digest(const CODEBOOK& set) {
  std::string text = set.Versionstr;
  for (const int number : {set.BlockSizeX, set.BlockSizeY, set.CodebookSize, set.TotalFreq})
    text.append("|").append(std::to_string(number));
  text.append("|").append(set.Description).append("\n");
  for (int i = 0; i < set.CodebookSize; ++i) {
    const BOOKNODE& node = set.Book[i];
    text.append(node.Name != nullptr ? node.Name : "-");
    for (int k = 0; k < VectorDimension(set); ++k)
      text.append(" ").append(std::to_string(node.Vector[k]));
    text.append(" f").append(std::to_string(node.Freq)).append("\n");
  }
  return text;
}

// `count` entries of dimension 3 with names of 0 to 79 bytes (some without),
// elements of `width` bytes and frequencies 1 to 5.
std::vector<SetEntry> Entries(int count, int width) {
  const int range = width >= 4 ? 1 << 30 : 1 << (8 * width);
  std::vector<SetEntry> entries;
  for (int i = 0; i < count; ++i) {
    SetEntry entry;
    for (int k = 0; k < 3; ++k) entry.vector.push_back((i * 7919 + k * 104729) % range);
    entry.freq = 1 + i % 5;
    if (i % 3 != 0)
      entry.name = std::string(static_cast<std::size_t>(i % 80), static_cast<char>('a' + i % 26));
    entries.push_back(entry);
  }
  return entries;
}

std::string Expected(const SetHeader& header, const std::vector<SetEntry>& entries) {
  int total = 0;
  std::string lines;
  for (const SetEntry& entry : entries) {
    total += entry.freq;
    lines.append(entry.name.empty() ? "-" : entry.name);
    for (const int value : entry.vector) lines.append(" ").append(std::to_string(value));
    lines.append(" f").append(std::to_string(entry.freq)).append("\n");
  }
  std::string text = "VQ TRAINING SET 2.0|3|1|";
  text.append(std::to_string(entries.size())).append("|").append(std::to_string(total));
  return text.append("|").append(header.description).append("\n").append(lines);
}

enum class Source { kRegularFile, kPipe };

// In a child: the name to read `bytes` from, the file at `path` or a pipe
// that a thread fills.
std::string InputName(const std::string& path, const std::string& bytes, Source source) {
  if (source == Source::kRegularFile) return path;
  int ends[2];
  if (::pipe(ends) != 0) std::_Exit(3);
  std::signal(SIGPIPE, SIG_IGN);  // the reader may stop before the end
  std::thread([&bytes, out = ends[1]] {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t sent = ::write(out, bytes.data() + done, bytes.size() - done);
      if (sent <= 0) break;
      done += static_cast<std::size_t>(sent);
    }
    ::close(out);
  }).detach();
  return "/dev/fd/" + std::to_string(ends[0]);
}

// Reads the bytes in a child, from a regular file or from a pipe that a
// thread fills, on `threads` threads; the child prints the record's digest.
ChildResult ReadInChild(const std::string& bytes, Source source, int threads, const TempDir& dir) {
  const std::string path = dir / "set.ts";
  if (source == Source::kRegularFile) testing::WriteBytes(path, bytes);
  return testing::RunInChild([&] {
    Threads limit(threads);
    const std::string name = InputName(path, bytes, source);
    CODEBOOK set;
    ReadCodebook(name, set);
    std::fputs(Digest(set).c_str(), stdout);
    FreeCodebook(set);
  });
}

void ExpectSameRun(const ChildResult& a, const ChildResult& b) {
  EXPECT_EQ(a.exited, b.exited);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
}

TEST(ParallelRead, FilesOfManyWindowsGiveTheirRecordOnThreads) {
  TempDir dir;
  for (const int width : {1, 2, 4, 5}) {
    SCOPED_TRACE("bytes per element " + std::to_string(width));
    const SetHeader header{.blockSizeX = 3, .bytesPerElement = width, .description = "windows"};
    const std::vector<SetEntry> entries = Entries(kTestEntries, width);
    const std::string bytes = testing::TrainingSetFile(header, entries);
    ASSERT_GT(bytes.size(), kWindow + kWindow / 2);
    testing::WriteBytes(dir / "set.ts", bytes);
    for (const int threads : {1, 7}) {
      Threads limit(threads);
      CODEBOOK set;
      ReadCodebook(dir / "set.ts", set);
      // Compared as a whole (a diff of megabytes would take minutes), the
      // first differing line shown.
      const std::string read = Digest(set);
      const std::string expected = Expected(header, entries);
      if (read != expected) {
        const std::size_t at =
            std::mismatch(read.begin(), read.end(), expected.begin(), expected.end()).first -
            read.begin();
        const std::size_t line = read.rfind('\n', at) + 1;
        ADD_FAILURE() << threads << " threads: read " << read.substr(line, 200) << "\nexpected "
                      << expected.substr(line, 200);
      }
      FreeCodebook(set);
    }
  }
}

// A small file cut after every byte: the regular file on threads reports
// what the stream reports.
TEST(ParallelRead, CutFilesReportAsTheStreamReads) {
  TempDir dir;
  const SetHeader header{.blockSizeX = 3, .bytesPerElement = 3};
  const std::string bytes = testing::TrainingSetFile(header, Entries(9, 3));
  const std::size_t entriesStart = bytes.find("---\n") + 4;
  for (std::size_t cut = entriesStart - 2; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string part = bytes.substr(0, cut);
    const ChildResult stream = ReadInChild(part, Source::kPipe, 1, dir);
    ExpectSameRun(ReadInChild(part, Source::kRegularFile, 7, dir), stream);
    if (cut < bytes.size()) {
      EXPECT_EQ(stream.err + stream.out, "ERROR: premature end of file\n");
    }
  }
}

// Faults where a window ends: a cut, and a name without its NUL within 80
// bytes, at several offsets around the end of the first window.
TEST(ParallelRead, FaultsAtTheEndOfAWindowReportAsTheStreamReads) {
  TempDir dir;
  const SetHeader header{.blockSizeX = 3, .bytesPerElement = 2};
  const std::string bytes = testing::TrainingSetFile(header, Entries(120000, 2));
  const std::size_t windowEnd = bytes.find("---\n") + 4 + kWindow;
  ASSERT_GT(bytes.size(), windowEnd + 1000);
  for (const long shift : {-90L, -81L, -80L, -79L, -40L, -11L, -10L, -5L, -1L, 0L, 1L, 7L, 79L}) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    const std::size_t at = windowEnd + static_cast<std::size_t>(shift);
    const std::string cut = bytes.substr(0, at);
    const ChildResult cutStream = ReadInChild(cut, Source::kPipe, 1, dir);
    ExpectSameRun(ReadInChild(cut, Source::kRegularFile, 7, dir), cutStream);
    EXPECT_EQ(cutStream.err + cutStream.out, "ERROR: premature end of file\n");

    // The entry around `at` loses the NULs of the 100 bytes before it.
    std::string named = bytes;
    for (std::size_t k = at - 100; k < at; ++k)
      if (named[k] == '\0') named[k] = 'n';
    const ChildResult nameStream = ReadInChild(named, Source::kPipe, 1, dir);
    ExpectSameRun(ReadInChild(named, Source::kRegularFile, 7, dir), nameStream);
    EXPECT_NE((nameStream.err + nameStream.out).find("ERROR: "), std::string::npos);
  }
}

// Vectors in every partition and in none, without names, with names that
// hold line ends, and with names longer than a thread's block of lines.
TEST(ParallelWrite, PartitioningLinesAndTheirReadingOnThreads) {
  TempDir dir;
  const int n = 30000;
  const std::string longName(70000, 'L');
  std::vector<std::string> names(n);
  std::vector<testing::Entry> entries;
  std::vector<int> map;
  for (int v = 0; v < n; ++v) {
    if (v % 7 == 1) names[v] = std::string("name ").append(std::to_string(v));
    if (v % 1001 == 5) names[v] = std::string("two\nlines\r").append(std::to_string(v));
    if (v == 9000 || v == 9001 || v == 20000) names[v] = longName;
    entries.push_back({.vector = {v % 251},
                       .freq = 1 + v % 3,
                       .name = names[v].empty() ? nullptr : names[v].c_str()});
    map.push_back(v % 13 == 0 ? -1 : (v * 31) % 11);
  }
  CODEBOOK set = testing::MakeTrainingSet(1, 1, entries);
  PARTITIONING partitioning = testing::MakePartitioning(set, 11, map);
  std::string written[2];
  for (const int threads : {1, 7}) {
    Threads limit(threads);
    const std::string path = dir / std::string("t").append(std::to_string(threads)).append(".pa");
    WritePartitioning(path, partitioning, set, 1);
    written[threads == 1 ? 0 : 1] = testing::ReadBytes(path);
  }
  EXPECT_TRUE(written[0] == written[1]) << "the lines differ between 1 and 7 threads";
  EXPECT_NE(written[0].find(longName + "\n"), std::string::npos);

  // Read back, from a partitioning that has every vector in a partition.
  for (int& p : map) p = p == -1 ? 10 : p;
  PARTITIONING full = testing::MakePartitioning(set, 11, map);
  WritePartitioning(dir / "full.pa", full, set, 1);
  FreePartitioning(full);
  PARTITIONING read[2];
  for (const int threads : {1, 7}) {
    Threads limit(threads);
    ReadPartitioning(dir / "full.pa", read[threads == 1 ? 0 : 1], set);
  }
  EXPECT_EQ(testing::MapOf(read[0]), testing::MapOf(read[1]));
  EXPECT_EQ(testing::CheckInvariants(set, read[1]), "");
  for (int p = 0; p < 11; ++p) {
    EXPECT_EQ(testing::Members(read[0], p), testing::Members(read[1], p)) << p;
    EXPECT_EQ(testing::Sums(read[0], p), testing::Sums(read[1], p)) << p;
    EXPECT_EQ(read[0].PartitionSize[p], read[1].PartitionSize[p]) << p;
  }
  for (PARTITIONING& r : read) FreePartitioning(r);
  FreePartitioning(partitioning);
  FreeCodebook(set);
}

// ---- Partitioning files ----

// Reads the partitioning bytes for a training set of n one-element vectors
// in a child, as ReadInChild does; the child prints the map and the lists.
ChildResult ReadPartitioningInChild(const std::string& bytes, int n, Source source, int threads,
                                    const TempDir& dir) {
  const std::string path = dir / "set.pa";
  if (source == Source::kRegularFile) testing::WriteBytes(path, bytes);
  return testing::RunInChild([&] {
    Threads limit(threads);
    const std::string name = InputName(path, bytes, source);
    CODEBOOK set = testing::MakeTrainingSet(
        1, 1, std::vector<testing::Entry>(static_cast<std::size_t>(n), testing::Entry{{1}}));
    PARTITIONING partitioning;
    ReadPartitioning(name, partitioning, set);
    std::string text;
    for (const int p : testing::MapOf(partitioning)) text.append(std::to_string(p)).append(" ");
    for (int p = 0; p < partitioning.PartitionCount; ++p) {
      text.append("\n");
      for (const int v : testing::Members(partitioning, p))
        text.append(std::to_string(v)).append(" ");
    }
    std::fputs(text.c_str(), stdout);
    FreePartitioning(partitioning);
    FreeCodebook(set);
  });
}

// Every form of line the serial reader takes, and lines it refuses, cut after
// every byte: the regular file on threads reads and reports as the stream.
TEST(ParallelPartitioningRead, CutFilesReadAsTheStreamReads) {
  TempDir dir;
  const std::string bytes =
      testing::PartitioningFile(5, {"1", "  2 name", "\t3\r", "", "   ", "0x4 hex", "05 octal",
                                    "+2", "4xyz", "\v\f1", "3 name with 12 digits", "5"});
  const std::size_t linesStart = bytes.find("---\n") + 4;
  for (std::size_t cut = linesStart - 1; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string part = bytes.substr(0, cut);
    const ChildResult stream = ReadPartitioningInChild(part, 10, Source::kPipe, 1, dir);
    ExpectSameRun(ReadPartitioningInChild(part, 10, Source::kRegularFile, 7, dir), stream);
  }
  // Faulty lines at each place, with vectors left over after them.
  for (const char* bad : {"x", "-", "0", "6", "-1", "99999999999", "0x", " - 2"}) {
    SCOPED_TRACE(bad);
    for (int at = 0; at < 4; ++at) {
      std::vector<std::string> lines = {"1", "2", "3", "4", "5", "1"};
      lines[static_cast<std::size_t>(at)] = bad;
      const std::string file = testing::PartitioningFile(5, lines);
      const ChildResult stream = ReadPartitioningInChild(file, 6, Source::kPipe, 1, dir);
      EXPECT_EQ(stream.status, testing::kError);
      ExpectSameRun(ReadPartitioningInChild(file, 6, Source::kRegularFile, 7, dir), stream);
    }
  }
}

// Files of several windows, with a line longer than a window, white space
// longer than a window before a number, numbers and faults where a window
// ends.
TEST(ParallelPartitioningRead, LinesAcrossWindowsReadAsTheStreamReads) {
  TempDir dir;
  const int n = 500000;
  std::vector<std::string> lines;
  for (int v = 0; v < n; ++v)
    lines.push_back(std::to_string(1 + v % 7).append(" n").append(std::to_string(100000 + v)));
  lines[450000] = "3 " + std::string(kWindow + kWindow / 2, 'x');
  lines[450001] = std::string(kWindow + kWindow / 2, ' ') + "4";
  lines[450002] = std::string(kWindow, '0') + "6";
  const std::string good = testing::PartitioningFile(7, lines);
  ASSERT_GT(good.size(), 4 * kWindow);
  const ChildResult stream = ReadPartitioningInChild(good, n, Source::kPipe, 1, dir);
  EXPECT_EQ(stream.status, testing::kReturnedNormally);
  for (const int threads : {1, 7}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ExpectSameRun(ReadPartitioningInChild(good, n, Source::kRegularFile, threads, dir), stream);
  }
  // Faults and cuts at the end of the first window, and after the long lines.
  const std::size_t linesStart = good.find("---\n") + 4;
  for (const std::size_t at :
       {linesStart + kWindow - 2, linesStart + kWindow - 1, linesStart + kWindow,
        linesStart + kWindow + 1, good.size() - 100, good.size() - 50}) {
    SCOPED_TRACE("at " + std::to_string(at));
    std::string faulty = good;
    faulty[at] = '9';
    const ChildResult faultyStream = ReadPartitioningInChild(faulty, n, Source::kPipe, 1, dir);
    ExpectSameRun(ReadPartitioningInChild(faulty, n, Source::kRegularFile, 7, dir), faultyStream);
    const std::string cut = good.substr(0, at);
    const ChildResult cutStream = ReadPartitioningInChild(cut, n, Source::kPipe, 1, dir);
    EXPECT_EQ(cutStream.out + cutStream.err, "ERROR reading partitioning.\n");
    ExpectSameRun(ReadPartitioningInChild(cut, n, Source::kRegularFile, 7, dir), cutStream);
  }
}

}  // namespace
}  // namespace talivo
