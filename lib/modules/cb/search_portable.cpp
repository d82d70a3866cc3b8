// The distance kernels of the indexed search in plain C++.
//
// Narrow kernels work modulo 2^32: the index uses them only where every true
// distance is below 2^32 - 1, so the wrapped sums come out exact.
#include <cstdint>

#include "modules/cb/search_groups.h"
#include "modules/cb/search_index.h"

namespace talivo::detail {

namespace {

std::int32_t Low(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFFu); }
std::int32_t High(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }

// Distances of the vector to the eight lanes of a narrow block.
void NarrowBlock(const std::uint32_t* block, int pairs, const std::uint32_t* vector,
                 std::uint32_t norm, std::int64_t (&lanes)[kLanes]) {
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
               std::int64_t (&lanes)[kLanes]) {
  double dot[kLanes] = {};
  for (int k = 0; k < dimension; ++k)
    for (int l = 0; l < kLanes; ++l) dot[l] += vector[k] * block[k * kLanes + l];
  for (int l = 0; l < kLanes; ++l)
    lanes[l] = static_cast<std::int64_t>(norm + block[dimension * kLanes + l] - 2 * dot[l]);
}

// The nearest member per lane, for either kind of block: `Block` computes the
// eight distances, the indices follow the norms.
template <typename Word>
struct PortableLanes {
  const Word* blocks;
  int size;  // elements or pairs
  const Word* vector;
  Word norm;
  void (*block)(const Word*, int, const Word*, Word, std::int64_t (&)[kLanes]);
  std::int64_t distance[kLanes] = {MAXDIST, MAXDIST, MAXDIST, MAXDIST,
                                   MAXDIST, MAXDIST, MAXDIST, MAXDIST};
  int index[kLanes] = {};

  void Add(long offset) {
    const Word* words = blocks + offset;
    std::int64_t d[kLanes];
    block(words, size, vector, norm, d);
    for (int l = 0; l < kLanes; ++l) {
      const auto i = static_cast<int>(words[(size + 1) * kLanes + l]);
      if (d[l] < distance[l] || (d[l] == distance[l] && i < index[l])) {
        distance[l] = d[l];
        index[l] = i;
      }
    }
  }
  std::int64_t Smallest() const {
    std::int64_t smallest = distance[0];
    for (int l = 1; l < kLanes; ++l) smallest = distance[l] < smallest ? distance[l] : smallest;
    return smallest;
  }
  LaneMinimum Nearest() const {
    LaneMinimum nearest;
    for (int l = 0; l < kLanes; ++l)
      if (distance[l] < nearest.distance ||
          (distance[l] == nearest.distance && index[l] < nearest.index)) {
        nearest.distance = distance[l];
        nearest.index = index[l];
      }
    return nearest;
  }
};

using NarrowLanes = PortableLanes<std::uint32_t>;
using WideLanes = PortableLanes<double>;

void NarrowNearest(const GroupView& groups, const std::uint32_t* blocks, int pairs,
                   const std::uint32_t* vector, std::uint32_t norm, LaneMinimum& result) {
  NarrowLanes lanes{blocks, pairs, vector, norm, NarrowBlock};
  SearchGroups(lanes, groups, (pairs + 2) * kLanes, result);
}

void WideNearest(const GroupView& groups, const double* blocks, int dimension, const double* vector,
                 double norm, LaneMinimum& result) {
  WideLanes lanes{blocks, dimension, vector, norm, WideBlock};
  SearchGroups(lanes, groups, (dimension + 2) * kLanes, result);
}

void NarrowDistances(const std::uint32_t* blocks, int count, int pairs, const std::uint32_t* vector,
                     std::uint32_t norm, std::int64_t* distances) {
  for (int b = 0; b < count; ++b) {
    std::int64_t lanes[kLanes];
    NarrowBlock(blocks + b * (pairs + 2) * kLanes, pairs, vector, norm, lanes);
    for (int l = 0; l < kLanes; ++l) distances[b * kLanes + l] = lanes[l];
  }
}

void WideDistances(const double* blocks, int count, int dimension, const double* vector,
                   double norm, std::int64_t* distances) {
  for (int b = 0; b < count; ++b) {
    std::int64_t lanes[kLanes];
    WideBlock(blocks + b * (dimension + 2) * kLanes, dimension, vector, norm, lanes);
    for (int l = 0; l < kLanes; ++l) distances[b * kLanes + l] = lanes[l];
  }
}

}  // namespace

const Kernels kPortableKernels = {NarrowNearest, NarrowDistances, WideNearest, WideDistances};

}  // namespace talivo::detail
