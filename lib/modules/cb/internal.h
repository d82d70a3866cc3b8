// Private to modules/cb: helpers shared by the implementation files of the cb module.
#ifndef TALIVO_CB_INTERNAL_H
#define TALIVO_CB_INTERNAL_H

#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>

namespace talivo::detail {

// The boundary of a public operation, its first statement.  When an error
// handler throws, the counted blocks the operation allocated and did not
// release are released, the files it opened are closed (unfinished outputs
// removed), and the records it was to create own nothing (they can be freed
// or created again).  Records it only changes are changed after the last
// point where it can fail, so they are left as they were.
class Boundary {
 public:
  Boundary() noexcept = default;
  explicit Boundary(CODEBOOK& created) noexcept : codebook_(&created) {}
  explicit Boundary(PARTITIONING& created) noexcept : partitioning_(&created) {}
  Boundary(CODEBOOK& codebook, PARTITIONING& partitioning) noexcept
      : codebook_(&codebook), partitioning_(&partitioning) {}
  ~Boundary() {
    if (std::uncaught_exceptions() <= exceptions_) return;
    if (codebook_ != nullptr) {
      codebook_->Book = nullptr;
      codebook_->CodebookSize = 0;
      codebook_->AllocatedSize = 0;
    }
    if (partitioning_ != nullptr) {
      PARTITIONING& p = *partitioning_;
      p.Map = p.First = p.Next = p.PartitionSize = nullptr;
      p.CC = nullptr;
      p.PartitionCount = p.TSsize = p.AllocatedPartitions = 0;
    }
  }
  Boundary(const Boundary&) = delete;
  Boundary& operator=(const Boundary&) = delete;

 private:
  AllocationScope blocks_;
  FileScope files_;
  CODEBOOK* codebook_ = nullptr;
  PARTITIONING* partitioning_ = nullptr;
  int exceptions_ = std::uncaught_exceptions();
};

inline constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();

// Copies a NUL-terminated text into a record's 80-byte text field, cutting it
// to 79 characters so that nothing is written past the field.
inline void CopyTextField(char (&field)[kTextFieldSize], const char* text) {
  std::size_t length = std::strlen(text);
  if (length > kTextFieldSize - 1) length = kTextFieldSize - 1;
  std::memmove(field, text, length);
  field[length] = '\0';
}

// Allocates the Book array of n slots, each with a fresh vector of the
// record's dimension, and sets CodebookSize and AllocatedSize to n.
void AllocateBook(CODEBOOK& codebook, int n);

// ---- A window of a regular file, for the readers that decode on threads ----

// Bytes of a file passed through a buffer of the reader's: [begin, end) read
// and not yet taken, `unread` bytes of the file still to come.
struct FileWindow {
  unsigned char* bytes = nullptr;  // `capacity` bytes
  std::size_t capacity = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::int64_t unread = 0;
};

// Moves the bytes not yet taken to the front and fills the rest from the
// file.  A file that gives fewer bytes than it had (cut meanwhile, or a read
// error) ends there, as it would for the serial readers.
void RefillWindow(std::FILE* file, FileWindow& window);

// ---- Header text of the vector set and partitioning files ----

// The separator line that ends every header.
inline constexpr const char* kSeparatorLine = "-------------------------------------";

// Reads a line into the field: bytes through a line feed, at most 79 of them,
// or up to the end of the file.  Returns the number of bytes read.
int ReadLine(std::FILE* file, char (&field)[kTextFieldSize]);

// ReadLine for a header line: a line that is missing or empty ends the
// process; a trailing line feed is removed.
void ReadHeaderLine(std::FILE* file, char (&field)[kTextFieldSize]);

// The next byte of the file, left in the file (EOF at the end).
int PeekByte(std::FILE* file);

// Skips blanks, tabs, line ends and the other white space.
void SkipWhiteSpace(std::FILE* file);

// Skips the rest of the line: through the next line feed or to the end.
void SkipLine(std::FILE* file);

// Consumes a run of '-' and the one byte after it.
void SkipSeparator(std::FILE* file);

// The end of a header: a description line, present when the next byte is not
// '-' (else the description is empty), then the separator.
void ReadDescriptionAndSeparator(std::FILE* file, char (&description)[kTextFieldSize]);

// An integer as the "%i" conversion reads it: leading white space, an
// optional sign, then octal after a leading 0, hexadecimal after 0x or 0X,
// else decimal.  `found` is false when no integer is there (the bytes that
// were looked at may be consumed).  A value beyond the int range saturates
// and clears `inRange`.
struct ScannedInteger {
  bool found = false;
  bool inRange = true;
  int value = 0;
};
ScannedInteger ScanInteger(std::FILE* file);

// The same scan over bytes in memory, where `end` is the end of the file.
ScannedInteger ScanIntegerIn(const unsigned char* begin, const unsigned char* end);

// The same scan over the caller's bytes: Next() gives the next byte (EOF at
// the end of the file), Keep(c) gives back the byte c that ended the scan.
class ByteSource {
 public:
  virtual int Next() = 0;
  virtual void Keep(int c) = 0;

 protected:
  ~ByteSource() = default;
};
ScannedInteger ScanIntegerFrom(ByteSource& source);

// The white space that ScanInteger skips.
bool IsTextWhiteSpace(int c);

// A header number ("%i" and the white space after it).  One that is missing
// or beyond the int range ends the process with a message naming the field.
int ReadHeaderInteger(std::FILE* file, const char* field);

// ---- Membership lists without walks ----

// The predecessor of every vector in its partition's list (-1 for the head
// and for vectors in no partition), from a counted allocation the caller
// releases.  With it a vector leaves its list at once instead of after a
// walk from the head, which repays for operations that move many vectors.
// With `only` set to a partition, the predecessors are right for its members
// alone, which is all an operation that moves only them needs.
int* BuildPredecessors(const PARTITIONING& partitioning, int only = -1);

// Moves every vector v from its partition (Map[v]) to target[v], with the
// record that moving them one by one in index order would leave: the totals'
// changes are taken on threads, the lists rebuilt in one pass.  For the
// library's own moves of a whole training set.  `target` may be the record's
// Next when every vector is in no partition: each target is read before Next
// is written at its index.
void MoveVectors(const CODEBOOK& trainingSet, PARTITIONING& partitioning, const int* target);

// CreateNewPartitioning with every vector in no partition (Map -1), for
// callers that put every vector into its partition next.
void CreatePartitioningOfNone(PARTITIONING& partitioning, const CODEBOOK& trainingSet, int n);

// ChangePartition without its checks, for the library's own moves of many
// vectors, whose records were checked once by the operation.
void MoveVector(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int target, int v);

// ChangePartition, with the same effect on the record, that keeps
// `previous` up to date.
void ChangePartition(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int target, int v,
                     int* previous);

// a + b for two 64-bit values, saturating at the end of the range they leave.
inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t result;
  if (__builtin_add_overflow(a, b, &result)) return b > 0 ? MAXDIST : kMinInt64;
  return result;
}

// A distance times a frequency, saturating at the end of the range it leaves.
inline std::int64_t WeightedDistance(std::int64_t distance, int freq) {
  std::int64_t result;
  if (__builtin_mul_overflow(distance, static_cast<std::int64_t>(freq), &result))
    return (distance < 0) != (freq < 0) ? kMinInt64 : MAXDIST;
  return result;
}

// Additions and subtractions of the running totals wrap in two's complement,
// so that taking a vector out of a partition exactly undoes putting it in.
inline std::int64_t WrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t WrappingSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
inline int WrappingAdd(int a, int b) {
  return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline int WrappingSub(int a, int b) {
  return static_cast<int>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// The divisor of an error measure, dimension x weight, formed without
// overflow.  Extended precision holds every product exactly that a 64-bit
// integer could hold.
inline long double ErrorDivisor(const CODEBOOK& trainingSet, int weight) {
  const std::int64_t dimension =
      static_cast<std::int64_t>(trainingSet.BlockSizeX) * trainingSet.BlockSizeY;
  return static_cast<long double>(dimension) * weight;
}

// A weighted error sum divided by its divisor: 0 for a zero divisor, and
// +infinity when some vector found no eligible code vector to be measured
// against (`unserved`).
inline long double MeanError(std::int64_t sum, long double divisor, bool unserved = false) {
  if (divisor == 0.0L) return 0.0L;
  if (unserved) return std::numeric_limits<long double>::infinity();
  return static_cast<long double>(sum) / divisor;
}

// ---- Records that must fit together (records/checks.cpp) ----
//
// Each public operation that takes two records, or spans sized by a record,
// calls these first; a misfit ends the process with a message that names the
// operation, before anything is read or written.  Each costs a few
// comparisons per call.

// The two vector sets have the same dimension.
void CheckSameDimension(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                        const char* operation);

// The partitioning is one of the training set: as many vectors, the same
// dimension.
void CheckPartitioningOf(const CODEBOOK& trainingSet, const PARTITIONING& partitioning,
                         const char* operation);

// Every code vector has its partition (CodebookSize <= PartitionCount): the
// operation moves vectors to, or reads the totals of, the partition of a code
// vector.
void CheckPartitionForEveryCodeVector(const CODEBOOK& codebook, const PARTITIONING& partitioning,
                                      const char* operation);

// Every partition has its code vector (PartitionCount <= CodebookSize): the
// operation writes the code vector of any partition.
void CheckCodeVectorForEveryPartition(const CODEBOOK& codebook, const PARTITIONING& partitioning,
                                      const char* operation);

// Every partition with members has its code vector: the operation reads the
// code vector of each vector's partition.  Costs a look at each partition
// beyond the codebook.
void CheckCodeVectorForEveryMember(const CODEBOOK& codebook, const PARTITIONING& partitioning,
                                   const char* operation);

// The partition's totals have the dimension of the codebook they fill.
void CheckCodebookDimensionOf(const CODEBOOK& codebook, const PARTITIONING& partitioning,
                              const char* operation);

// The destination's vectors hold the source's dimension.
void CheckRoomForDimension(const CODEBOOK& source, const CODEBOOK& destination,
                           const char* operation);

// 0 <= index < count: `what` names the index ("partition", "code vector").
void CheckIndex(int index, int count, const char* what, const char* operation);

// The span holds at least the `needed` entries; `what` names it.
void CheckSpanLength(std::size_t length, int needed, const char* what, const char* operation);

}  // namespace talivo::detail

#endif  // TALIVO_CB_INTERNAL_H
