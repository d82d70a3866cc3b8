// Private to modules/cb/search (the index and its kernel files).
// The interface between the search index and its distance kernels: the
// layout of the packed blocks, the view of the groups that a kernel
// searches, the coarse check, the kernel tables of the instruction sets and
// the exact arithmetic that the index and the group loop share.
//
// Every kernel file includes this header before it selects its instruction
// set, so that the inline code here is compiled for any CPU, whichever copy
// of it the linker keeps.  Nothing here depends on an instruction set.
//
// A new instruction set takes one kernel file (kernels_<set>.cpp, listed in
// lib/CMakeLists.txt) defining its table and its CPU test, declared below,
// and one entry in the table of search paths (nearest.cpp).
#ifndef TALIVO_CB_SEARCH_KERNELS_H
#define TALIVO_CB_SEARCH_KERNELS_H

#include <talivo/cb.h>

#include <cstdint>

namespace talivo::detail {

// ---- Block layout ----

// Members per block: one lane each.
inline constexpr int kLanes = 8;

// A block for vectors of `pairs` words is made of rows of kLanes 32-bit
// words, lane l of each row belonging to member l: row p (p < pairs) holds
// word p of the members, their elements 2p (low half) and 2p + 1 as 16-bit
// values; then one row of their squared norms modulo 2^32; then one row of
// their indices.  The offsets are in words from the start of the block.
inline constexpr long PairOffset(int p) { return static_cast<long>(p) * kLanes; }
inline constexpr long NormOffset(int pairs) { return PairOffset(pairs); }
inline constexpr long IndexOffset(int pairs) { return PairOffset(pairs + 1); }
inline constexpr long BlockWords(int pairs) { return PairOffset(pairs + 2); }

// The vector being searched, packed as a member is: its `pairs` words and
// its squared norm modulo 2^32.
struct PackedVector {
  const std::uint32_t* words;
  int pairs;
  std::uint32_t norm;
};

// ---- What a kernel searches and finds ----

// A nearest member: its squared distance and its index (-1: none found).
struct NearestMember {
  std::int64_t distance = MAXDIST;
  int index = -1;
};

// The groups of one search.  Group g owns the blocks groupBlocks[g] ..
// groupBlocks[g + 1] - 1 of `blocks`, and the centres of those blocks are the
// lanes of the centre blocks groupCentreBlocks[g] .. groupCentreBlocks[g + 1]
// - 1 of `blockCentres`.  The centre of group g lies at squared distance
// centreDistanceSq[g] from the vector; every member of group g lies within
// squared distance groupRadius[g] of the group's centre, every member of
// block b within blockRadius[b] of the block's centre.
//
// Group `first` is searched first, the others in order, each unless the
// triangle inequality proves all its members strictly farther than the best
// distance so far; within a group, its blocks are tested in the same way when
// `testBlocks` is set.  blockCentreDistanceSq receives the squared distances
// to the block centres of one group at a time.  When `exhaustive` is set,
// every block is searched in order and nothing is tested: where the groups
// exclude little, their tests cost more than the blocks they save, and the
// kernels' tie rule does not depend on the order of the blocks.
struct GroupView {
  const std::uint32_t* blocks;
  const std::uint32_t* blockCentres;
  const int* groupBlocks;
  const int* groupCentreBlocks;
  const std::int64_t* groupRadius;
  const std::int64_t* blockRadius;
  const std::int64_t* centreDistanceSq;
  std::int64_t* blockCentreDistanceSq;
  int groupCount;
  int first;
  bool testBlocks;
  bool exhaustive = false;
};

// ---- Exact arithmetic of the index and the group loop ----

// Rounding in the group test and the coarse threshold costs a few units in
// the last place of a double; this factor covers them many times over.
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

// ---- The coarse check ----

// The state of one coarse search: the blocks hold the translated elements
// shifted right by some bits, scale = 2^shift, so a member at coarse distance
// Q lies at least scale * sqrt(Q) - slack from the vector, where slack bounds
// the root of the sum of the squared differences of the bits shifted out.
// Every member whose coarse distance passes the threshold is checked exactly
// on the codebook's own vectors; `best` is the nearest of them.
struct CoarseCheck {
  const CODEBOOK* codebook;
  const int* vector;  // the vector as it is
  int dimension;
  double scale;
  double slack;
  NearestMember best = {};
  // Larger coarse distances cannot hold a nearer member or a tie.
  std::uint32_t threshold = 0xFFFFFFFFu;

  // Takes a candidate: its exact distance, and when it is the best so far,
  // the coarse distances that can still hold a nearer member or a tie.
  void Consider(int index) {
    const std::int64_t d = ExactDistance(vector, codebook->Book[index].Vector, dimension);
    if (d > best.distance || (d == best.distance && index >= best.index)) return;
    best = {d, index};
    const double reach = (RootAbove(d) + slack) / scale * kRoundingMargin;
    const double square = reach * reach * kRoundingMargin;
    threshold = square >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(square);
  }
};

// ---- The kernel tables ----

// The kernels of one instruction set.  Their sums are taken modulo 2^32: the
// index calls them only where every distance they compute is below 2^32 - 1,
// so that the sums come out exact.
struct Kernels {
  // The nearest member of the groups: smallest distance, then lowest index.
  // keyBits > 0 says that every distance shifted left by keyBits bits, with
  // any index in the low bits, fits 32 bits, which the kernels may use.
  NearestMember (*nearest)(const GroupView& groups, const PackedVector& vector, int keyBits);
  // The coarse search: every member that passes the check's threshold goes
  // to the check, which keeps the nearest.
  void (*coarseNearest)(const GroupView& groups, const PackedVector& vector, CoarseCheck& check);
  // distances[kLanes * b + l] receives the distance of the vector to lane l
  // of block b, for `count` blocks.
  void (*distances)(const std::uint32_t* blocks, int count, const PackedVector& vector,
                    std::int64_t* distances);
  // The exhaustive search of several vectors at once, for kernels that
  // share each block's loads among them (null: search one at a time):
  // nearest[r] receives the nearest member of all `count` blocks to
  // vectors[r], r < kTileVectors, smallest distance, then lowest index.
  // keyBits as for `nearest`.
  void (*nearestTile)(const std::uint32_t* blocks, int count, const PackedVector* vectors,
                      int keyBits, NearestMember* nearest) = nullptr;
};

// The vectors of one call of nearestTile.
inline constexpr int kTileVectors = 4;

// The kernels in plain C++, for any CPU (kernels_portable.cpp).
extern const Kernels kPortableKernels;

// The kernels with AVX2 instructions, only for CPUs that have them
// (kernels_avx2.cpp).
extern const Kernels kAvx2Kernels;

// Whether this CPU runs kAvx2Kernels.  Safe to call at any time, static
// initialisation included.
bool CpuHasAvx2();

// The kernels with AVX-512 (F, BW, VL) and its VNNI dot products, only for
// CPUs that have them all (kernels_avx512.cpp).
extern const Kernels kAvx512Kernels;

// Whether this CPU runs kAvx512Kernels; as safe to call as CpuHasAvx2.
bool CpuHasAvx512();

}  // namespace talivo::detail

#endif  // TALIVO_CB_SEARCH_KERNELS_H
