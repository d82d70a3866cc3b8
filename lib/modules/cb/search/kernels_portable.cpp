// The distance kernels of the indexed search in plain C++.
//
// The kernels work modulo 2^32: the index uses them only where every true
// distance is below 2^32 - 1, so the wrapped sums come out exact.
#include <cstdint>

#include "cb/search/group_loop.h"
#include "cb/search/index.h"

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

// The nearest member per lane.
struct PortableLanes {
  const std::uint32_t* blocks;
  const std::uint32_t* centres;
  int size;  // pairs
  const std::uint32_t* vector;
  std::uint32_t norm;
  std::int64_t distance[kLanes] = {MAXDIST, MAXDIST, MAXDIST, MAXDIST,
                                   MAXDIST, MAXDIST, MAXDIST, MAXDIST};
  int index[kLanes] = {};

  long Words() const { return (size + 2) * static_cast<long>(kLanes); }

  void Add(int b) {
    const std::uint32_t* words = blocks + b * Words();
    std::int64_t d[kLanes];
    NarrowBlock(words, size, vector, norm, d);
    for (int l = 0; l < kLanes; ++l) {
      const auto i = static_cast<int>(words[(size + 1) * kLanes + l]);
      if (d[l] < distance[l] || (d[l] == distance[l] && i < index[l])) {
        distance[l] = d[l];
        index[l] = i;
      }
    }
  }
  void Measure(int first, int count, std::int64_t* out) const {
    for (int c = 0; c < count; ++c) {
      std::int64_t d[kLanes];
      NarrowBlock(centres + (first + c) * Words(), size, vector, norm, d);
      for (int l = 0; l < kLanes; ++l) out[c * kLanes + l] = d[l];
    }
  }
  std::int64_t Bound() const {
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

// The coarse search: the lanes only pass candidates on to the exact check.
struct CoarseLanes : PortableLanes {
  CoarseCheck& check;
  void Add(int b) {
    const std::uint32_t* words = blocks + b * Words();
    std::int64_t d[kLanes];
    NarrowBlock(words, size, vector, norm, d);
    for (int l = 0; l < kLanes; ++l)
      if (d[l] <= check.threshold)
        Consider(check, static_cast<int>(words[(size + 1) * kLanes + l]));
  }
  std::int64_t Bound() const { return check.threshold; }
  LaneMinimum Nearest() const { return check.best; }
};

void CoarseNearest(const GroupView& groups, const std::uint32_t* blocks,
                   const std::uint32_t* blockCentres, int pairs, const std::uint32_t* vector,
                   std::uint32_t norm, CoarseCheck& check) {
  CoarseLanes lanes{{blocks, blockCentres, pairs, vector, norm}, check};
  LaneMinimum unused;
  SearchGroups(lanes, groups, unused);
}

void NarrowNearest(const GroupView& groups, const std::uint32_t* blocks,
                   const std::uint32_t* blockCentres, int pairs, const std::uint32_t* vector,
                   std::uint32_t norm, int /*keyBits*/, LaneMinimum& result) {
  PortableLanes lanes{blocks, blockCentres, pairs, vector, norm};
  SearchGroups(lanes, groups, result);
}

void NarrowDistances(const std::uint32_t* blocks, int count, int pairs, const std::uint32_t* vector,
                     std::uint32_t norm, std::int64_t* distances) {
  PortableLanes{nullptr, blocks, pairs, vector, norm}.Measure(0, count, distances);
}

}  // namespace

const Kernels kPortableKernels = {NarrowNearest, CoarseNearest, NarrowDistances};

}  // namespace talivo::detail
