// The distance kernels of the indexed search in plain C++, for any CPU.
//
// The kernels work modulo 2^32: the index uses them only where every true
// distance is below 2^32 - 1, so the wrapped sums come out exact.
#include <cstdint>

#include "cb/search/group_loop.h"
#include "cb/search/kernels.h"

namespace talivo::detail {

namespace {

// Finds the nearest member of packed blocks by computing eight squared distances at a time, using
// the identity |x|² + |m|² - 2 x·m. Words are split into signed 16-bit halves, so 0xFFFF counts as
// -1. SearchGroups drives a lanes object that keeps the running best, exact in PortableLanes or
// held by the CoarseCheck in CoarseLanes. The table at the end exposes the three entry points.
std::int32_t Low(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFFu); }
std::int32_t High(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }

// Distances of the vector to the eight lanes of a block.
void BlockDistances(const std::uint32_t* block, const PackedVector& x,
                    std::int64_t (&lanes)[kLanes]) {
  std::uint32_t dot[kLanes] = {};
  for (int p = 0; p < x.pairs; ++p) {
    const std::int32_t xl = Low(x.words[p]);
    const std::int32_t xh = High(x.words[p]);
    for (int l = 0; l < kLanes; ++l) {
      const std::uint32_t word = block[PairOffset(p) + l];
      // Each product fits 32 signed bits, but two of 2^30 (-32768 squared) would overflow when
      // added, so the sum is unsigned and wraps.
      dot[l] +=
          static_cast<std::uint32_t>(xl * Low(word)) + static_cast<std::uint32_t>(xh * High(word));
    }
  }
  // The arithmetic wraps in 32 bits before it widens to 64. For (1, 2) and (4, 6): 5 + 52 - 2 * 16
  // = 25.
  for (int l = 0; l < kLanes; ++l) lanes[l] = x.norm + block[NormOffset(x.pairs) + l] - 2 * dot[l];
}

// The nearest member per lane.
struct PortableLanes {
  const std::uint32_t* blocks;
  const std::uint32_t* centres;
  PackedVector x;
  std::int64_t distance[kLanes] = {MAXDIST, MAXDIST, MAXDIST, MAXDIST,
                                   MAXDIST, MAXDIST, MAXDIST, MAXDIST};
  int index[kLanes] = {};

  const std::uint32_t* Block(const std::uint32_t* base, int b) const {
    return base + b * BlockWords(x.pairs);
  }
  int Index(const std::uint32_t* block, int l) const {
    return static_cast<int>(block[IndexOffset(x.pairs) + l]);
  }

  void Add(int b) {
    const std::uint32_t* block = Block(blocks, b);
    std::int64_t d[kLanes];
    BlockDistances(block, x, d);
    for (int l = 0; l < kLanes; ++l) {
      const int i = Index(block, l);
      // On a tie the lower index wins, so the result does not depend on the order in which blocks
      // are added.
      if (d[l] < distance[l] || (d[l] == distance[l] && i < index[l])) {
        distance[l] = d[l];
        index[l] = i;
      }
    }
  }
  void Measure(int first, int count, std::int64_t* out) const {
    for (int c = 0; c < count; ++c) {
      std::int64_t d[kLanes];
      BlockDistances(Block(centres, first + c), x, d);
      for (int l = 0; l < kLanes; ++l) out[c * kLanes + l] = d[l];
    }
  }
  std::int64_t Bound() const {
    std::int64_t smallest = distance[0];
    for (int l = 1; l < kLanes; ++l) smallest = distance[l] < smallest ? distance[l] : smallest;
    return smallest;
  }
  // A lane without a member keeps MAXDIST and index 0, which beats neither initial value, so an
  // empty search returns index -1.
  NearestMember Nearest() const {
    NearestMember nearest;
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
  // Hides the base Add without being virtual, so callers must hold the object as CoarseLanes.
  void Add(int b) {
    const std::uint32_t* block = Block(blocks, b);
    std::int64_t d[kLanes];
    BlockDistances(block, x, d);
    // The threshold is read again for each lane, because Consider may have lowered it.
    for (int l = 0; l < kLanes; ++l)
      if (d[l] <= check.threshold) check.Consider(Index(block, l));
  }
  std::int64_t Bound() const { return check.threshold; }
  NearestMember Nearest() const { return check.best; }
};

void CoarseNearest(const GroupView& groups, const PackedVector& x, CoarseCheck& check) {
  CoarseLanes lanes{{groups.blocks, groups.blockCentres, x}, check};
  SearchGroups(lanes, groups);
}

// The key width is not needed here, as distance and index are kept apart.
NearestMember Nearest(const GroupView& groups, const PackedVector& x, int /*keyBits*/) {
  PortableLanes lanes{groups.blocks, groups.blockCentres, x};
  return SearchGroups(lanes, groups);
}

void Distances(const std::uint32_t* blocks, int count, const PackedVector& x,
               std::int64_t* distances) {
  // Measure reads only the centres, so the blocks go in that place and the first pointer may be
  // null.
  PortableLanes{nullptr, blocks, x}.Measure(0, count, distances);
}

}  // namespace

const Kernels kPortableKernels = {Nearest, CoarseNearest, Distances, nullptr};

}  // namespace talivo::detail
