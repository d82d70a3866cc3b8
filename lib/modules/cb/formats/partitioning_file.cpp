// The partitioning file: one text line per training vector.
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cb/boundary.h"
#include "cb/formats/header_text.h"
#include "cb/formats/parts.h"
#include "cb/internal.h"
#include "cb/pool/parallel.h"
#include "cb/records/lists.h"

namespace talivo {

namespace {

[[noreturn]] void NotForThisTrainingSet(int count, int whole) {
  ErrorExit("ERROR: Partitioning is not for this training set (%d != %d).\n", count, whole);
}

[[noreturn]] void NotForThisTrainingSet(int count, const CODEBOOK& trainingSet) {
  NotForThisTrainingSet(count, trainingSet.CodebookSize);
}

// A partition count must give a record that can hold the training set of
// `whole` vectors: every vector starts in partition 0.  Whether the record
// fits the machine is CheckRoomForPartitions' test.
void CheckPartitionCount(int n, int whole) {
  if (n < 0 || (n < 1 && whole > 0)) ErrorExit("ERROR: Invalid number of partitions (%d).\n", n);
}

// The records of n partitions must fit the machine.
void CheckRoomForPartitions(int n, const CODEBOOK& trainingSet) {
  const std::int64_t perPartition =
      2 * std::int64_t{sizeof(int)} + std::int64_t{sizeof(CENTROIDSUM)} +
      blockcost(std::int64_t{sizeof(std::int64_t)} * VectorDimension(trainingSet));
  ensurememory(perPartition * n +
               2 * blockcost(std::int64_t{sizeof(int)} * trainingSet.CodebookSize));
}

// Room for "%lld" of any 64-bit value.
constexpr std::size_t kDecimalRoom = 20;

// Writes the value in decimal as "%lld" does (a "-" for negative values, no
// leading zeros) and returns the number of characters.
std::size_t FormatDecimal(long long value, char* out) {
  char digits[kDecimalRoom];
  std::size_t count = 0;
  // Negated into unsigned arithmetic, so that the smallest value works too.
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t length = 0;
  if (value < 0) out[length++] = '-';
  while (count > 0) out[length++] = digits[--count];
  return length;
}

// The part of a name that goes on its vector's line.
std::size_t NameLength(const char* vectorName) {
  return vectorName != nullptr ? std::strcspn(vectorName, "\n\r") : 0;
}

// Vector lines collected in a block of bounded size and written a block at a
// time; the bytes, and so the blocks the stream writes, are the same as line
// by line.
class LineBlock {
 public:
  explicit LineBlock(std::FILE* file) : file_(file) {}

  // The 1-based partition number, then a blank and the name when the vector
  // has one.  A vector in no partition (-1) is written as 0.  The name goes
  // up to its first line feed or carriage return: it is for people, the
  // reader skips it, and a line end inside it would break the line
  // structure that the reader relies on.
  void Add(int partition, const char* vectorName) {
    if (kSize - used_ < kDecimalRoom + 1) Flush();
    used_ += FormatDecimal(static_cast<long long>(partition) + 1, block_ + used_);
    const std::size_t length = NameLength(vectorName);
    if (length > 0) {
      block_[used_++] = ' ';
      AddText(vectorName, length);
    }
    AddText("\n", 1);
  }

  // Writes the lines collected so far.
  void Flush() {
    WriteBytes(file_, block_, used_);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kSize = 16384;

  void AddText(const char* text, std::size_t length) {
    if (kSize - used_ < length) Flush();
    if (length > kSize) {
      WriteBytes(file_, text, length);  // a name longer than a block goes on its own
      return;
    }
    std::memcpy(block_ + used_, text, length);
    used_ += length;
  }

  std::FILE* file_;
  std::size_t used_ = 0;
  char block_[kSize];
};

// ---- Lines formatted on threads ----
//
// The lines of a round of blocks of vectors are formatted on threads, each
// block into its own part of a scratch buffer, and then written in order on
// the calling thread, which alone meets and reports a failed write.  A block
// whose lines do not fit its part (long names) is finished line by line.

constexpr int kBlockVectors = 4096;
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
constexpr int kRoundBlocks = 64;

// A thread formats at least this many lines: the search's cut-off for its
// work, scaled down to lines.
constexpr std::int64_t kWorkPerLine = detail::kSmallestParallelWork >> 15;

struct FormattedBlock {
  std::size_t bytes = 0;  // of the lines formatted
  int vectors = 0;        // whose lines they are
};

// Formats the lines of vectors [begin, end) into `out` while they fit.
FormattedBlock FormatBlock(const PARTITIONING& partitioning, const CODEBOOK& trainingSet, int begin,
                           int end, char* out) {
  FormattedBlock block;
  for (int v = begin; v < end; ++v) {
    const char* name = trainingSet.Book[v].Name;
    const std::size_t length = NameLength(name);
    if (kBlockBytes - block.bytes < kDecimalRoom + length + 2) break;
    char* line = out + block.bytes;
    std::size_t used = FormatDecimal(static_cast<long long>(partitioning.Map[v]) + 1, line);
    if (length > 0) {
      line[used++] = ' ';
      std::memcpy(line + used, name, length);
      used += length;
    }
    line[used++] = '\n';
    block.bytes += used;
    ++block.vectors;
  }
  return block;
}

// The buffer of a round of the writer, or the window of the reader: scratch
// memory that either can do without, so it comes from the C library's heap,
// outside the counted blocks (as the stream's own buffer does); without it
// the lines go one by one.
struct RoundBuffer {
  explicit RoundBuffer(bool wanted)
      : bytes(wanted ? static_cast<char*>(std::malloc(kBlockBytes * kRoundBlocks)) : nullptr) {}
  ~RoundBuffer() { std::free(bytes); }
  RoundBuffer(const RoundBuffer&) = delete;
  RoundBuffer& operator=(const RoundBuffer&) = delete;
  char* bytes;
};

void WriteLinesOnThreads(std::FILE* file, const PARTITIONING& partitioning,
                         const CODEBOOK& trainingSet, int threads, char* buffer, LineBlock& lines) {
  const int n = partitioning.TSsize;
  FormattedBlock blocks[kRoundBlocks];
  for (int first = 0; first < n; first += kBlockVectors * kRoundBlocks) {
    const int count = static_cast<int>(std::min<std::int64_t>(
        kRoundBlocks, (std::int64_t{n} - first + kBlockVectors - 1) / kBlockVectors));
    detail::ForChunks(count, threads, [&](int /*worker*/, int begin, int end) {
      for (int b = begin; b < end; ++b) {
        const int from = first + b * kBlockVectors;
        blocks[b] = FormatBlock(partitioning, trainingSet, from, std::min(n, from + kBlockVectors),
                                buffer + static_cast<std::size_t>(b) * kBlockBytes);
      }
    });
    for (int b = 0; b < count; ++b) {
      WriteBytes(file, buffer + static_cast<std::size_t>(b) * kBlockBytes, blocks[b].bytes);
      const int from = first + b * kBlockVectors;
      for (int v = from + blocks[b].vectors; v < std::min(n, from + kBlockVectors); ++v)
        lines.Add(partitioning.Map[v], trainingSet.Book[v].Name);
      lines.Flush();
    }
  }
}

}  // namespace

namespace detail {

void WritePartitioningHeader(std::FILE* file, const PARTITIONING& partitioning, int whole) {
  WriteFormatted(file, "%s\n%i\n%i\n", partitioning.Versionstr, partitioning.PartitionCount, whole);
  if (partitioning.Description[0] != '\0') WriteFormatted(file, "%s\n", partitioning.Description);
  WriteFormatted(file, "%s\n", kSeparatorLine);
}

void WriteVectorLines(std::FILE* file, const PARTITIONING& partitioning,
                      const CODEBOOK& trainingSet) {
  LineBlock lines(file);
  const int n = partitioning.TSsize;
  const int threads = SearchThreads(std::int64_t{n} * kWorkPerLine, n);
  const RoundBuffer round(threads > 1);
  if (round.bytes != nullptr) {
    WriteLinesOnThreads(file, partitioning, trainingSet, threads, round.bytes, lines);
  } else {
    for (int v = 0; v < n; ++v) lines.Add(partitioning.Map[v], trainingSet.Book[v].Name);
    lines.Flush();
  }
}

}  // namespace detail

void WritePartitioning(const std::string& name, const PARTITIONING& partitioning,
                       const CODEBOOK& trainingSet, int overwrite) {
  const detail::Boundary boundary;
  if (partitioning.TSsize != trainingSet.CodebookSize)
    NotForThisTrainingSet(partitioning.TSsize, trainingSet);
  std::FILE* file = OpenFile(name, kModeWrite, overwrite);
  detail::WritePartitioningHeader(file, partitioning, partitioning.TSsize);
  detail::WriteVectorLines(file, partitioning, trainingSet);
  CloseFile(file);
}

namespace {

// The header of a partitioning of `whole` training vectors, checked before
// the record for `trainingSet` (all of them, or a share) is made; `create`
// makes it.
template <class Create>
void ReadHeader(std::FILE* file, PARTITIONING& partitioning, const CODEBOOK& trainingSet, int whole,
                Create create) {
  // The version line is read but not kept: the record gets the standard one.
  detail::ReadHeaderLine(file, partitioning.Versionstr);
  const int n = detail::ReadHeaderInteger(file, "PartitionCount");
  CheckPartitionCount(n, whole);
  // The vector count is checked before the partitions are made, so that a
  // header for another training set is refused without building them.
  const int vectors = detail::ReadHeaderInteger(file, "TSsize");
  if (vectors != whole) NotForThisTrainingSet(vectors, whole);
  CheckRoomForPartitions(n, trainingSet);
  create(partitioning, trainingSet, n);
  detail::ReadDescriptionAndSeparator(file, partitioning.Description);
}

}  // namespace

namespace {

// ---- Regular files: vector lines parsed on threads ----
//
// The vector lines pass through a window of the file.  The complete lines of
// a window are cut into pieces at line ends, a few per thread; each thread
// counts the lines of its pieces that hold more than white space (the lines
// that the serial reader takes a vector's number from: it skips white space,
// blank lines too, before each number and the rest of the line after it),
// then parses its share.  The first fault in line order is reported on the
// calling thread with the serial reader's message.  A line that does not fit
// a window is read the serial way, from the window as it refills.

// The window is a round buffer of the writer, which is as large.
constexpr std::size_t kLineWindowBytes = kBlockBytes * kRoundBlocks;
constexpr int kMostPieces = 64;

// A thread parses at least this many bytes of lines: the search's cut-off
// for its work, scaled down to bytes.
constexpr std::int64_t kWorkPerByte = detail::kSmallestParallelWork >> 18;

// Keeps the partition of line `line` when the range holds it.
void Keep(const detail::LineRange& range, int line, int partition) {
  const int k = line - range.first;
  if (k >= 0 && k < range.count) range.values[k] = partition;
}

// The window's bytes one at a time, refilled as they run out: for a line
// that does not fit.
class WindowBytes final : public detail::ByteSource {
 public:
  WindowBytes(std::FILE* file, detail::FileWindow& window) : file_(file), window_(window) {}
  int Next() override {
    if (window_.begin == window_.end) detail::RefillWindow(file_, window_);
    return window_.begin < window_.end ? window_.bytes[window_.begin++] : EOF;
  }
  void Keep(int c) override {
    if (c != EOF) --window_.begin;
  }
  // Takes the bytes through the next line feed, or to the end of the file.
  void SkipLine() {
    for (int c = 0; c != '\n' && c != EOF;) c = Next();
  }

 private:
  std::FILE* file_;
  detail::FileWindow& window_;
};

// The fault of a vector line: none, no number, or a number out of range.
struct LineFault {
  enum Kind { kNone, kNoNumber, kBadIndex } kind = kNone;
  int value = 0;
};

LineFault CheckNumber(const detail::ScannedInteger& k, int partitions) {
  if (!k.found) return {LineFault::kNoNumber, 0};
  if (k.value < 1 || k.value > partitions) return {LineFault::kBadIndex, k.value};
  return {};
}

[[noreturn]] void Report(const LineFault& fault) {
  if (fault.kind == LineFault::kNoNumber) ErrorExit("ERROR reading partitioning.\n");
  ErrorExit("ERROR: Invalid partition index (%d) found.\n", fault.value);
}

// The first byte of [at, end) that is not white space, or end.
const unsigned char* NextNumberLine(const unsigned char* at, const unsigned char* end) {
  while (at < end) {
    if (!detail::IsTextWhiteSpace(*at)) return at;
    ++at;
  }
  return end;
}

// The byte after the line that holds `at`: after its line feed, or `end`.
const unsigned char* AfterLine(const unsigned char* at, const unsigned char* end) {
  const void* lineFeed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
  return lineFeed != nullptr ? static_cast<const unsigned char*>(lineFeed) + 1 : end;
}

struct Piece {
  const unsigned char* begin = nullptr;
  const unsigned char* end = nullptr;
  int lines = 0;       // lines that hold a number (or should)
  int first = 0;       // the index of the first of them
  int faultLine = -1;  // the first faulty line, by index
  LineFault fault;
};

int CountNumberLines(const Piece& piece) {
  int lines = 0;
  for (const unsigned char* at = NextNumberLine(piece.begin, piece.end); at < piece.end;
       at = NextNumberLine(AfterLine(at, piece.end), piece.end))
    ++lines;
  return lines;
}

// Parses the lines of the piece whose index is below `wanted`, keeping
// those of the range; `done` lines came before the window.
void ParsePiece(Piece& piece, int wanted, int partitions, const unsigned char* fileEnd, int done,
                const detail::LineRange& range) {
  int index = piece.first;
  for (const unsigned char* at = NextNumberLine(piece.begin, piece.end);
       at < piece.end && index < wanted;
       at = NextNumberLine(AfterLine(at, piece.end), piece.end), ++index) {
    const detail::ScannedInteger k = detail::ScanIntegerIn(at, fileEnd);
    const LineFault fault = CheckNumber(k, partitions);
    if (fault.kind != LineFault::kNone) {
      piece.faultLine = index;
      piece.fault = fault;
      return;
    }
    Keep(range, done + index, k.value - 1);
  }
}

// Parses the complete lines of [begin, end) on threads into target[done..],
// at most n - done of them; returns how many it parsed.  The range ends at a
// line feed, or at the end of the file.
int ParseLines(const unsigned char* begin, const unsigned char* end, int done, int n,
               int partitions, int threads, const detail::LineRange& range) {
  Piece pieces[kMostPieces];
  const int count = std::clamp(threads * 4, 1, kMostPieces);
  const auto length = static_cast<std::size_t>(end - begin);
  int made = 0;
  for (const unsigned char* at = begin; at < end && made < count; ++made) {
    const unsigned char* cut =
        begin + length * static_cast<std::size_t>(made + 1) / static_cast<std::size_t>(count);
    const unsigned char* stop = made + 1 == count || cut >= end ? end : AfterLine(cut, end);
    pieces[made] = Piece{at, stop, 0, 0, -1, {}};
    at = stop;
  }
  detail::ForChunks(made, threads, [&](int /*worker*/, int b, int e) {
    for (int k = b; k < e; ++k) pieces[k].lines = CountNumberLines(pieces[k]);
  });
  int lines = 0;
  for (int k = 0; k < made; ++k) {
    pieces[k].first = lines;
    lines += pieces[k].lines;
  }
  const int wanted = std::min(lines, n - done);
  detail::ForChunks(made, threads, [&](int /*worker*/, int b, int e) {
    for (int k = b; k < e; ++k) ParsePiece(pieces[k], wanted, partitions, end, done, range);
  });
  for (int k = 0; k < made; ++k)
    if (pieces[k].faultLine >= 0) Report(pieces[k].fault);
  return wanted;
}

// Reads one vector line the serial way, from the window as it refills.
int ReadLineFromWindow(std::FILE* file, detail::FileWindow& window, int partitions) {
  WindowBytes bytes(file, window);
  const detail::ScannedInteger k = detail::ScanIntegerFrom(bytes);
  if (!k.found) Report({LineFault::kNoNumber, 0});
  bytes.SkipLine();
  const LineFault fault = CheckNumber(k, partitions);
  if (fault.kind != LineFault::kNone) Report(fault);
  return k.value - 1;
}

void ReadLinesInWindows(std::FILE* file, std::int64_t left, int partitions, int n,
                        const detail::LineRange& range, unsigned char* bytes) {
  const int threads = detail::SearchThreads(left * kWorkPerByte, n);
  detail::FileWindow window{bytes, kLineWindowBytes, 0, 0, left};
  detail::RefillWindow(file, window);
  for (int done = 0; done < n;) {
    const unsigned char* begin = window.bytes + window.begin;
    const unsigned char* end = window.bytes + window.end;
    // The complete lines: through the last line feed, or all at the end of the file.
    const unsigned char* complete = end;
    if (window.unread > 0) {
      complete = begin;
      for (const unsigned char* at = end; at > begin; --at)
        if (at[-1] == '\n') {
          complete = at;
          break;
        }
    }
    if (complete == begin) {
      Keep(range, done, ReadLineFromWindow(file, window, partitions));
      ++done;
      continue;
    }
    done += ParseLines(begin, complete, done, n, partitions, threads, range);
    window.begin = static_cast<std::size_t>(complete - window.bytes);
    if (done < n && window.unread == 0 && window.begin == window.end) {
      // Reports the end of the file.
      Keep(range, done, ReadLineFromWindow(file, window, partitions));
      ++done;
      continue;
    }
    if (done < n) detail::RefillWindow(file, window);
  }
}

}  // namespace

void ReadPartitioningFileHeader(std::FILE* file, PARTITIONING& partitioning,
                                const CODEBOOK& trainingSet) {
  const detail::Boundary boundary(partitioning);
  ReadHeader(file, partitioning, trainingSet, trainingSet.CodebookSize, CreateNewPartitioning);
}

int ReadPartitioningVectorCount(const std::string& name) {
  const detail::Boundary boundary;
  std::FILE* file = OpenFile(name, kModeRead, 0);
  char version[kTextFieldSize];
  detail::ReadHeaderLine(file, version);
  const int n = detail::ReadHeaderInteger(file, "PartitionCount");
  const int vectors = detail::ReadHeaderInteger(file, "TSsize");
  if (vectors < 0) ErrorExit("ERROR: Invalid number of training vectors (%d).\n", vectors);
  CheckPartitionCount(n, vectors);
  CloseFile(file);
  return vectors;
}

void ReadPartitioning(const std::string& name, PARTITIONING& partitioning,
                      const CODEBOOK& trainingSet) {
  const detail::Boundary boundary(partitioning);
  std::FILE* file = OpenFile(name, kModeRead, 0);
  // Every vector goes from no partition to its own once all lines are read,
  // in one pass, as moving them one by one in line order would leave them.
  // Until then the partitions wait in Next, which the moves read before they
  // write it.
  const int n = trainingSet.CodebookSize;
  detail::ReadPartitioningHeaderFor(file, partitioning, trainingSet, n);
  int* target = partitioning.Next;
  detail::ReadPartitioningLines(file, partitioning.PartitionCount, n, {0, n, target});
  detail::MoveVectors(trainingSet, partitioning, target);
  CloseFile(file);
}

namespace detail {

void ReadPartitioningHeaderFor(std::FILE* file, PARTITIONING& partitioning,
                               const CODEBOOK& trainingSet, int whole) {
  ReadHeader(file, partitioning, trainingSet, whole, CreatePartitioningOfNone);
}

void ReadPartitioningLines(std::FILE* file, int partitions, int whole, const LineRange& range) {
  const std::int64_t left = BytesLeftInFile(file);
  const RoundBuffer window(left >= 0);
  if (window.bytes != nullptr) {
    ReadLinesInWindows(file, left, partitions, whole, range,
                       reinterpret_cast<unsigned char*>(window.bytes));
    return;
  }
  for (int v = 0; v < whole; ++v) {
    const ScannedInteger k = ScanInteger(file);
    if (!k.found) ErrorExit("ERROR reading partitioning.\n");
    SkipLine(file);
    if (k.value < 1 || k.value > partitions)
      ErrorExit("ERROR: Invalid partition index (%d) found.\n", k.value);
    Keep(range, v, k.value - 1);
  }
}

}  // namespace detail

}  // namespace talivo
