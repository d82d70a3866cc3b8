// Private to the kernel files of modules/cb/search: the group loop of the indexed search.
//
// A kernel file includes this header after it has selected its instruction
// set, and instantiates the loop with its own lane operations, so that the
// loop is compiled for that instruction set.  Everything here has internal
// linkage: each kernel file keeps its own copy, which the linker never
// exchanges for another file's.  For the same reason the loop uses nothing
// but plain code and the interface of kernels.h, which the kernel file has
// included before selecting its instruction set: a standard-library template
// first instantiated here would be compiled for the instruction set, and the
// linker could hand that copy to callers on any CPU.
//
// The lanes hold the nearest member of each lane so far and provide
//   void Add(int b)               take the members of block b;
//   void Measure(int first, int count, std::int64_t* out)
//                                 the distances to the lanes of `count`
//                                 centre blocks from `first`, lane by lane;
//   std::int64_t Bound() const    a member strictly farther than this (in
//                                 the measure of the blocks) can neither be
//                                 nearer than the nearest taken nor tie;
//   NearestMember Nearest() const the nearest member taken.
#ifndef TALIVO_CB_SEARCH_GROUP_LOOP_H
#define TALIVO_CB_SEARCH_GROUP_LOOP_H

#include <cstdint>

#include "cb/search/kernels.h"

namespace talivo::detail {
namespace {

// Searches the blocks of group g: every block, or, when blocks are tested,
// the one with the nearest centre and then each other block that the
// triangle inequality cannot exclude.  Leaves the new bound in `bound`.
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
  std::int64_t* a = groups.blockCentreDistanceSq;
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

// Searches the groups that the triangle inequality cannot exclude, the first
// group first (or every block, when the view is exhaustive), and returns the
// nearest member the lanes took.
template <class Lanes>
inline NearestMember SearchGroups(Lanes& lanes, const GroupView& groups) {
  if (groups.exhaustive) {
    const int blocks = groups.groupBlocks[groups.groupCount];
    for (int b = 0; b < blocks; ++b) lanes.Add(b);
    return groups.groupCount > 0 ? lanes.Nearest() : NearestMember{};
  }
  std::int64_t bound = 0;
  for (int n = 0; n < groups.groupCount; ++n) {
    // The first group, then the others in order.
    const int g = n == 0 ? groups.first : (n <= groups.first ? n - 1 : n);
    if (n > 0 && FartherThan(groups.centreDistanceSq[g], groups.groupRadius[g], bound)) continue;
    SearchBlocks(lanes, groups, g, bound);
  }
  return groups.groupCount > 0 ? lanes.Nearest() : NearestMember{};
}

}  // namespace
}  // namespace talivo::detail

#endif  // TALIVO_CB_SEARCH_GROUP_LOOP_H
