// The partitioning file: one text line per training vector.
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <cstring>

#include "cb/internal.h"

namespace talivo {

namespace {

[[noreturn]] void NotForThisTrainingSet(int count, const CODEBOOK& trainingSet) {
  ErrorExit("ERROR: Partitioning is not for this training set (%d != %d).\n", count,
            trainingSet.CodebookSize);
}

// A partition count must give a record that can hold the training set: every
// vector starts in partition 0.  Whether the record fits the machine is
// CheckRoomForPartitions' test.
void CheckPartitionCount(int n, const CODEBOOK& trainingSet) {
  if (n < 0 || (n < 1 && trainingSet.CodebookSize > 0))
    ErrorExit("ERROR: Invalid number of partitions (%d).\n", n);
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
    const std::size_t length = vectorName != nullptr ? std::strcspn(vectorName, "\n\r") : 0;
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

// A new record holds every vector in partition 0, listed in index order.
// Taking them out in that order finds each one at the head of the list, so
// that no move of the reader walks along a list; the record then ends as if
// each vector had been moved straight from partition 0 to its own.  An error
// ends the process before anything sees the record in between.
void TakeAllOutOfFirstPartition(const CODEBOOK& trainingSet, PARTITIONING& partitioning) {
  for (int v = 0; v < trainingSet.CodebookSize; ++v)
    detail::MoveVector(trainingSet, partitioning, -1, v);
}

}  // namespace

void WritePartitioning(const std::string& name, const PARTITIONING& partitioning,
                       const CODEBOOK& trainingSet, int overwrite) {
  const detail::Boundary boundary;
  if (partitioning.TSsize != trainingSet.CodebookSize)
    NotForThisTrainingSet(partitioning.TSsize, trainingSet);
  std::FILE* file = OpenFile(name, kModeWrite, overwrite);
  WriteFormatted(file, "%s\n%i\n%i\n", partitioning.Versionstr, partitioning.PartitionCount,
                 partitioning.TSsize);
  if (partitioning.Description[0] != '\0') WriteFormatted(file, "%s\n", partitioning.Description);
  WriteFormatted(file, "%s\n", detail::kSeparatorLine);
  LineBlock lines(file);
  for (int v = 0; v < partitioning.TSsize; ++v)
    lines.Add(partitioning.Map[v], trainingSet.Book[v].Name);
  lines.Flush();
  CloseFile(file);
}

void ReadPartitioningFileHeader(std::FILE* file, PARTITIONING& partitioning,
                                const CODEBOOK& trainingSet) {
  const detail::Boundary boundary(partitioning);
  // The version line is read but not kept: the record gets the standard one.
  detail::ReadHeaderLine(file, partitioning.Versionstr);
  const int n = detail::ReadHeaderInteger(file, "PartitionCount");
  CheckPartitionCount(n, trainingSet);
  // The vector count is checked before the partitions are made, so that a
  // header for another training set is refused without building them.
  const int vectors = detail::ReadHeaderInteger(file, "TSsize");
  if (vectors != trainingSet.CodebookSize) NotForThisTrainingSet(vectors, trainingSet);
  CheckRoomForPartitions(n, trainingSet);
  CreateNewPartitioning(partitioning, trainingSet, n);
  detail::ReadDescriptionAndSeparator(file, partitioning.Description);
}

void ReadPartitioning(const std::string& name, PARTITIONING& partitioning,
                      const CODEBOOK& trainingSet) {
  const detail::Boundary boundary(partitioning);
  std::FILE* file = OpenFile(name, kModeRead, 0);
  ReadPartitioningFileHeader(file, partitioning, trainingSet);
  TakeAllOutOfFirstPartition(trainingSet, partitioning);
  for (int v = 0; v < trainingSet.CodebookSize; ++v) {
    const detail::ScannedInteger k = detail::ScanInteger(file);
    if (!k.found) ErrorExit("ERROR reading partitioning.\n");
    detail::SkipLine(file);
    if (k.value < 1 || k.value > partitioning.PartitionCount)
      ErrorExit("ERROR: Invalid partition index (%d) found.\n", k.value);
    detail::MoveVector(trainingSet, partitioning, k.value - 1, v);
  }
  CloseFile(file);
}

}  // namespace talivo
