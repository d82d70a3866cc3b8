// Private to modules/cb/records and the layers above it: the squared
// distance of two vectors, exact in 64 bits with an early stop, inline for
// the plain search's inner loop.
#ifndef TALIVO_CB_RECORDS_DISTANCE_H
#define TALIVO_CB_RECORDS_DISTANCE_H

#include <talivo/cb.h>

#include <cstdint>

#include "cb/internal.h"

namespace talivo::detail {

// Squares up to this magnitude fit in a signed 64-bit value.
inline constexpr std::uint64_t kLargestSquarableDifference = 3037000499u;

// (a - b)^2 formed exactly in 64 bits; a square beyond the range is MAXDIST.
inline std::int64_t SquaredDifference(int a, int b) {
  const std::int64_t difference = static_cast<std::int64_t>(a) - b;
  const std::uint64_t magnitude = difference < 0 ? static_cast<std::uint64_t>(-difference)
                                                 : static_cast<std::uint64_t>(difference);
  if (magnitude > kLargestSquarableDifference) return MAXDIST;
  return static_cast<std::int64_t>(magnitude * magnitude);
}

// The sum of squared differences, stopped as soon as it reaches the bound.
inline std::int64_t SquaredDistanceUpTo(const int* a, const int* b, int dimension,
                                        std::int64_t bound) {
  std::int64_t sum = 0;
  for (int k = 0; k < dimension; ++k) {
    sum = SaturatingAdd(sum, SquaredDifference(a[k], b[k]));
    if (sum >= bound) break;
  }
  return sum;
}

}  // namespace talivo::detail

#endif  // TALIVO_CB_RECORDS_DISTANCE_H
