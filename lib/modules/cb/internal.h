// Helpers shared by the implementation files of the cb module.
#ifndef TALIVO_MODULES_CB_INTERNAL_H
#define TALIVO_MODULES_CB_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <limits>

#include "modules/cb/cb.h"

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

// "type word" + " " + "2.0", the version line this system builds.
void SetVersionLine(char (&field)[kTextFieldSize], int type);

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

}  // namespace talivo::detail

#endif  // TALIVO_MODULES_CB_INTERNAL_H
