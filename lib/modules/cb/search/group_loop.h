// The group loop of the indexed search, shared by the kernel files.  Each
// file instantiates it with its own lane operations, compiled for its own
// instruction set; the anonymous namespace keeps the copies apart.  Only
// plain code here: no standard-library templates, which the linker could
// share between the copies.
#ifndef TALIVO_CB_SEARCH_GROUP_LOOP_H
#define TALIVO_CB_SEARCH_GROUP_LOOP_H

#include <cstdint>

#include <talivo/cb.h>
#include "cb/search/index.h"

namespace talivo::detail {
namespace {

// Rounding in the group test costs a few units in the last place of a
// double; this factor covers them many times over.
inline constexpr double kRoundingMargin = 1.0 + 0x1p-44;

// An upper bound of sqrt(x), for x below 2^53 (exact in a double).
inline double RootAbove(std::int64_t x) {
  return __builtin_sqrt(static_cast<double>(x)) * kRoundingMargin;
}

__extension__ using Unsigned128 = unsigned __int128;

// Whether every member of a group is strictly farther than `bound`: with the
// centre at squared distance a from the vector and every member within
// squared distance r of the centre, sqrt(a) - sqrt(r) > sqrt(bound) proves it
// by the triangle inequality.  Tested exactly in integers; being strict, it
// never skips a member that could tie.
inline bool FartherThan(std::int64_t a, std::int64_t r, std::int64_t bound) {
  const std::int64_t t = a - r - bound;
  if (t <= 0) return false;
  return static_cast<Unsigned128>(t) * static_cast<Unsigned128>(t) >
         4 * static_cast<Unsigned128>(r) * static_cast<Unsigned128>(bound);
}

// The squared distance of two vectors of an index's value range, in which no
// sum can leave 64 bits.
inline std::int64_t ExactDistance(const int* a, const int* b, int dimension) {
  std::int64_t sum = 0;
  for (int k = 0; k < dimension; ++k) {
    const std::int64_t diff = static_cast<std::int64_t>(a[k]) - b[k];
    sum += diff * diff;
  }
  return sum;
}

// Prepares a coarse check for a new vector: no candidate yet.
inline void StartCoarse(CoarseCheck& check, const int* vector) {
  check.vector = vector;
  check.best = LaneMinimum{};
  check.threshold = 0xFFFFFFFFu;
}

// Takes a candidate of a coarse search: its exact distance, and when it is
// the best so far, the coarse distances that can still hold a nearer member
// or a tie.
inline void Consider(CoarseCheck& check, int index) {
  const std::int64_t d =
      ExactDistance(check.vector, check.codebook->Book[index].Vector, check.dimension);
  if (d > check.best.distance || (d == check.best.distance && index >= check.best.index)) return;
  check.best = {d, index};
  const double reach = (RootAbove(d) + check.slack) / check.scale * kRoundingMargin;
  const double square = reach * reach * kRoundingMargin;
  check.threshold = square >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(square);
}

template <class Lanes>
inline void SearchBlocks(Lanes& lanes, const GroupView& groups, int g, std::int64_t& bound) {
  const int first = groups.groupBlocks[g];
  const int count = groups.groupBlocks[g + 1] - first;
  if (!groups.testBlocks) {
    for (int b = first; b < first + count; ++b) lanes.Add(b);
    bound = lanes.Bound();
    return;
  }
  if (count == 1) {
    lanes.Add(first);
    bound = lanes.Bound();
    return;
  }
  std::int64_t* a = groups.scratch;
  lanes.Measure(groups.groupCentreBlocks[g],
                groups.groupCentreBlocks[g + 1] - groups.groupCentreBlocks[g], a);
  int nearest = 0;
  for (int j = 1; j < count; ++j) nearest = a[j] < a[nearest] ? j : nearest;
  lanes.Add(first + nearest);
  bound = lanes.Bound();
  for (int j = 0; j < count; ++j)
    if (j != nearest && !FartherThan(a[j], groups.blockRadius[first + j], bound))
      lanes.Add(first + j);
  bound = lanes.Bound();
}

template <class Lanes>
inline void SearchGroups(Lanes& lanes, const GroupView& groups, LaneMinimum& result) {
  std::int64_t bound = 0;
  for (int n = 0; n < groups.groupCount; ++n) {
    // The first group, then the others in order.
    const int g = n == 0 ? groups.first : (n <= groups.first ? n - 1 : n);
    if (n > 0 && FartherThan(groups.centre[g], groups.groupRadius[g], bound)) continue;
    SearchBlocks(lanes, groups, g, bound);
  }
  if (groups.groupCount > 0) result = lanes.Nearest();
}

}  // namespace
}  // namespace talivo::detail

#endif  // TALIVO_CB_SEARCH_GROUP_LOOP_H
