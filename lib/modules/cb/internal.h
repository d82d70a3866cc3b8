// Private to modules/cb: the small helpers shared by every layer of the cb module
// (text fields, saturating and wrapping sums, error means, the checks of the
// records an operation is given).  The guard of the public operations is
// cb/boundary.h, the list steps cb/records/lists.h, the header text
// cb/formats/header_text.h.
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
