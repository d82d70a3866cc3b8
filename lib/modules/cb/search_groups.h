// The group loop of the indexed search, shared by the kernel files.  Each
// file instantiates it with its own lane operations, compiled for its own
// instruction set; the anonymous namespace keeps the copies apart.  Only
// plain code here: no standard-library templates, which the linker could
// share between the copies.
#ifndef TALIVO_MODULES_CB_SEARCH_GROUPS_H
#define TALIVO_MODULES_CB_SEARCH_GROUPS_H

#include <cstdint>

#include "modules/cb/cb.h"
#include "modules/cb/search_index.h"

namespace talivo::detail {
namespace {

// Rounding in the group test costs a few units in the last place of a
// double; this factor covers them many times over.
inline constexpr double kRoundingMargin = 1.0 + 0x1p-44;

// An upper bound of sqrt(x), for x below 2^53 (exact in a double).
inline double RootAbove(std::int64_t x) {
  return __builtin_sqrt(static_cast<double>(x)) * kRoundingMargin;
}

// Whether every member of a group is strictly farther than the best distance:
// with the centre at squared distance a and every member within `reach`
// (an upper bound of the root of the group's squared radius) of it,
// sqrt(a) > reach + bestReach proves it by the triangle inequality.  The
// bounds are taken from above, so the test may visit a group in vain but
// never skips one that could hold a nearer member or a tie.
inline bool GroupIsFarther(std::int64_t a, double reach, double bestReach) {
  const double sum = reach + bestReach;
  return static_cast<double>(a) > sum * sum * kRoundingMargin;
}

// Lanes keeps the nearest member seen (smallest distance, then lowest index):
// Add(b) takes in block b, Measure(c, n, out) writes the distances to the
// lanes of n centre blocks from centre block c, Reach() bounds from above the
// root of the largest block distance that can still hold a nearer member or a
// tie, and Nearest() gives the nearest member.
// Prepares a coarse check for a new vector: no candidate yet.
inline void StartCoarse(CoarseCheck& check, const int* vector) {
  check.vector = vector;
  check.best = LaneMinimum{};
  check.threshold = 0xFFFFFFFFu;
  check.reach = __builtin_huge_val();
}

// Takes a candidate of a coarse search: its exact distance, and when it is
// the best so far, the coarse distances that can still hold a nearer member
// or a tie.
inline void Consider(CoarseCheck& check, int index) {
  const int* c = check.codebook->Book[index].Vector;
  std::int64_t d = 0;
  for (int k = 0; k < check.dimension; ++k) {
    const std::int64_t diff = static_cast<std::int64_t>(check.vector[k]) - c[k];
    d += diff * diff;
  }
  if (d > check.best.distance || (d == check.best.distance && index >= check.best.index)) return;
  check.best = {d, index};
  check.reach = (RootAbove(d) + check.slack) / check.scale * kRoundingMargin;
  const double square = check.reach * check.reach * kRoundingMargin;
  check.threshold = square >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(square);
}

template <class Lanes>
inline void SearchBlocks(Lanes& lanes, const GroupView& groups, int g, double& bestReach) {
  const int first = groups.groupBlocks[g];
  const int count = groups.groupBlocks[g + 1] - first;
  if (!groups.testBlocks) {
    for (int b = first; b < first + count; ++b) lanes.Add(b);
    bestReach = lanes.Reach();
    return;
  }
  if (count == 1) {
    lanes.Add(first);
    bestReach = lanes.Reach();
    return;
  }
  std::int64_t* a = groups.scratch;
  lanes.Measure(groups.groupCentreBlocks[g],
                groups.groupCentreBlocks[g + 1] - groups.groupCentreBlocks[g], a);
  int nearest = 0;
  for (int j = 1; j < count; ++j) nearest = a[j] < a[nearest] ? j : nearest;
  lanes.Add(first + nearest);
  bestReach = lanes.Reach();
  for (int j = 0; j < count; ++j)
    if (j != nearest && !GroupIsFarther(a[j], groups.blockReach[first + j], bestReach))
      lanes.Add(first + j);
  bestReach = lanes.Reach();
}

template <class Lanes>
inline void SearchGroups(Lanes& lanes, const GroupView& groups, LaneMinimum& result) {
  double bestReach = 0;
  for (int n = 0; n < groups.groupCount; ++n) {
    // The first group, then the others in order.
    const int g = n == 0 ? groups.first : (n <= groups.first ? n - 1 : n);
    if (n > 0 && GroupIsFarther(groups.centre[g], groups.groupReach[g], bestReach)) continue;
    SearchBlocks(lanes, groups, g, bestReach);
  }
  if (groups.groupCount > 0) result = lanes.Nearest();
}

}  // namespace
}  // namespace talivo::detail

#endif  // TALIVO_MODULES_CB_SEARCH_GROUPS_H
