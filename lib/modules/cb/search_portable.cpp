// The distance kernels of the indexed search in plain C++.
//
// Narrow kernels work modulo 2^32: the index uses them only where every true
// distance is below 2^32 - 1, so the wrapped sums come out exact.
#include <cstdint>

#include "modules/cb/search_index.h"

namespace talivo::detail {

namespace {

std::int32_t Low(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFFu); }
std::int32_t High(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }

// Distances of the vector to the eight lanes of a narrow block.
void NarrowBlock(const std::uint32_t* block, int pairs, const std::uint32_t* vector,
                 std::uint32_t norm, std::uint32_t (&lanes)[kLanes]) {
  std::uint32_t dot[kLanes] = {};
  for (int p = 0; p < pairs; ++p) {
    const std::int32_t xl = Low(vector[p]);
    const std::int32_t xh = High(vector[p]);
    for (int l = 0; l < kLanes; ++l) {
      const std::uint32_t word = block[p * kLanes + l];
      dot[l] +=
          static_cast<std::uint32_t>(xl * Low(word)) + static_cast<std::uint32_t>(xh * High(word));
    }
  }
  for (int l = 0; l < kLanes; ++l) lanes[l] = norm + block[pairs * kLanes + l] - 2 * dot[l];
}

void WideBlock(const double* block, int dimension, const double* vector, double norm,
               double (&lanes)[kLanes]) {
  double dot[kLanes] = {};
  for (int k = 0; k < dimension; ++k)
    for (int l = 0; l < kLanes; ++l) dot[l] += vector[k] * block[k * kLanes + l];
  for (int l = 0; l < kLanes; ++l) lanes[l] = norm + block[dimension * kLanes + l] - 2 * dot[l];
}

void Consider(LaneMinimum& result, std::int64_t distance, int index) {
  if (distance < result.distance || (distance == result.distance && index < result.index)) {
    result.distance = distance;
    result.index = index;
  }
}

void NarrowNearest(const std::uint32_t* blocks, int count, int pairs, const std::uint32_t* vector,
                   std::uint32_t norm, LaneMinimum& result) {
  const long stride = (pairs + 2) * kLanes;
  for (int b = 0; b < count; ++b) {
    const std::uint32_t* block = blocks + b * stride;
    std::uint32_t lanes[kLanes];
    NarrowBlock(block, pairs, vector, norm, lanes);
    for (int l = 0; l < kLanes; ++l)
      Consider(result, lanes[l], static_cast<int>(block[(pairs + 1) * kLanes + l]));
  }
}

void NarrowDistances(const std::uint32_t* blocks, int count, int pairs, const std::uint32_t* vector,
                     std::uint32_t norm, std::int64_t* distances) {
  const long stride = (pairs + 2) * kLanes;
  for (int b = 0; b < count; ++b) {
    std::uint32_t lanes[kLanes];
    NarrowBlock(blocks + b * stride, pairs, vector, norm, lanes);
    for (int l = 0; l < kLanes; ++l) distances[b * kLanes + l] = lanes[l];
  }
}

void WideNearest(const double* blocks, int count, int dimension, const double* vector, double norm,
                 LaneMinimum& result) {
  const long stride = (dimension + 2) * kLanes;
  for (int b = 0; b < count; ++b) {
    const double* block = blocks + b * stride;
    double lanes[kLanes];
    WideBlock(block, dimension, vector, norm, lanes);
    for (int l = 0; l < kLanes; ++l)
      Consider(result, static_cast<std::int64_t>(lanes[l]),
               static_cast<int>(block[(dimension + 1) * kLanes + l]));
  }
}

void WideDistances(const double* blocks, int count, int dimension, const double* vector,
                   double norm, std::int64_t* distances) {
  const long stride = (dimension + 2) * kLanes;
  for (int b = 0; b < count; ++b) {
    double lanes[kLanes];
    WideBlock(blocks + b * stride, dimension, vector, norm, lanes);
    for (int l = 0; l < kLanes; ++l)
      distances[b * kLanes + l] = static_cast<std::int64_t>(lanes[l]);
  }
}

}  // namespace

const Kernels kPortableKernels = {NarrowNearest, NarrowDistances, WideNearest, WideDistances};

}  // namespace talivo::detail
