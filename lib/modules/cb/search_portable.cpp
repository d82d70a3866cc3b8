// The distance kernels of the indexed search in plain C++.
//
// Narrow kernels work modulo 2^32: the index uses them only where every true
// distance is below 2^32 - 1, so the wrapped sums come out exact.
#include <cstdint>

#include "modules/cb/search_groups.h"
#include "modules/cb/search_index.h"

namespace talivo::detail {

namespace {

// Computes squared distances from one translated vector to blocks of eight packed vectors, as the
// sum of both squared norms minus twice the dot product. The block functions do the arithmetic;
// PortableLanes binds one of them to its data and keeps a running minimum per lane. The nearest
// functions pass that object to SearchGroups, while the distance functions only measure blocks
// into an array.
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
      // Each product of two 16-bit values fits a signed 32-bit integer, but two of them may add up
      // to 2^31, so they are cast to unsigned before the addition.
      dot[l] +=
          static_cast<std::uint32_t>(xl * Low(word)) + static_cast<std::uint32_t>(xh * High(word));
    }
  }
  // A negative dot product wraps and comes back: for 3 and -5, 9 + 25 - 2 * (2^32 - 15) is 64
  // modulo 2^32.
  for (int l = 0; l < kLanes; ++l) lanes[l] = norm + block[pairs * kLanes + l] - 2 * dot[l];
}

void WideBlock(const double* block, int dimension, const double* vector, double norm,
               std::int64_t (&lanes)[kLanes]) {
  double dot[kLanes] = {};
  for (int k = 0; k < dimension; ++k)
    for (int l = 0; l < kLanes; ++l) dot[l] += vector[k] * block[k * kLanes + l];
  // The index picks wide blocks only when these sums stay below 2^53, so the doubles hold exact
  // integers and the cast drops nothing.
  for (int l = 0; l < kLanes; ++l)
    lanes[l] = static_cast<std::int64_t>(norm + block[dimension * kLanes + l] - 2 * dot[l]);
}

// The nearest member per lane, for either kind of block: `block` computes the
// eight distances, the indices follow the norms.
template <typename Word>
struct PortableLanes {
  const Word* blocks;
  const Word* centres;
  int size;  // elements or pairs
  const Word* vector;
  Word norm;
  void (*block)(const Word*, int, const Word*, Word, std::int64_t (&)[kLanes]);
  std::int64_t distance[kLanes] = {MAXDIST, MAXDIST, MAXDIST, MAXDIST,
                                   MAXDIST, MAXDIST, MAXDIST, MAXDIST};
  int index[kLanes] = {};

  // Each element or pair takes a row of eight lanes, followed by a row of norms and one of
  // indices: size 3 gives 40 words, with norms from 24 and indices from 32.
  long Words() const { return (size + 2) * static_cast<long>(kLanes); }

  void Add(int b) {
    const Word* words = blocks + b * Words();
    std::int64_t d[kLanes];
    block(words, size, vector, norm, d);
    for (int l = 0; l < kLanes; ++l) {
      const auto i = static_cast<int>(words[(size + 1) * kLanes + l]);
      // The lower index wins a tie, so the order in which blocks are added does not change a
      // lane's result. Padding copies repeat a distance and an index, so they change nothing
      // either.
      if (d[l] < distance[l] || (d[l] == distance[l] && i < index[l])) {
        distance[l] = d[l];
        index[l] = i;
      }
    }
  }
  // Leaves the lane minima alone. It writes all eight lanes of every block, padding included, so
  // out needs count * kLanes slots.
  void Measure(int first, int count, std::int64_t* out) const {
    for (int c = 0; c < count; ++c) {
      std::int64_t d[kLanes];
      block(centres + (first + c) * Words(), size, vector, norm, d);
      for (int l = 0; l < kLanes; ++l) out[c * kLanes + l] = d[l];
    }
  }
  std::int64_t Smallest() const {
    std::int64_t smallest = distance[0];
    for (int l = 1; l < kLanes; ++l) smallest = distance[l] < smallest ? distance[l] : smallest;
    return smallest;
  }
  // Applies the tie rule across lanes too: distance 40 at indices 7 and 3 gives 3.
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

void NarrowNearest(const GroupView& groups, const std::uint32_t* blocks,
                   const std::uint32_t* blockCentres, int pairs, const std::uint32_t* vector,
                   std::uint32_t norm, LaneMinimum& result) {
  PortableLanes<std::uint32_t> lanes{blocks, blockCentres, pairs, vector, norm, NarrowBlock};
  SearchGroups(lanes, groups, result);
}

void WideNearest(const GroupView& groups, const double* blocks, const double* blockCentres,
                 int dimension, const double* vector, double norm, LaneMinimum& result) {
  PortableLanes<double> lanes{blocks, blockCentres, dimension, vector, norm, WideBlock};
  SearchGroups(lanes, groups, result);
}

void NarrowDistances(const std::uint32_t* blocks, int count, int pairs, const std::uint32_t* vector,
                     std::uint32_t norm, std::int64_t* distances) {
  // The blocks go in as centres, which is what Measure reads; blocks is null, so Add must not be
  // called on this object.
  PortableLanes<std::uint32_t>{nullptr, blocks, pairs, vector, norm, NarrowBlock}.Measure(
      0, count, distances);
}

void WideDistances(const double* blocks, int count, int dimension, const double* vector,
                   double norm, std::int64_t* distances) {
  PortableLanes<double>{nullptr, blocks, dimension, vector, norm, WideBlock}.Measure(0, count,
                                                                                     distances);
}

}  // namespace

const Kernels kPortableKernels = {NarrowNearest, NarrowDistances, WideNearest, WideDistances};

}  // namespace talivo::detail
