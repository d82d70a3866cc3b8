// The indexed exact search of whole training sets.
//
// The eligible code vectors are translated so that the value range of the
// training set and the codebook is centred on 0, grouped around integer
// centres, each group split into tight blocks of eight, and packed lane by
// lane for the distance kernels, which work on 16-bit elements with 32-bit
// sums.  When every distance that the value range allows is below 2^32 - 1,
// the kernels' distances are exact.  Otherwise the elements are shifted right
// until they fit (the coarse search): a coarse distance then bounds the true
// one from below, and every code vector that the bound cannot exclude is
// checked exactly, in 64 bits, on the codebook's own vectors.  Value ranges
// whose distances could leave 64 bits are searched with the plain search.
//
// A group, and a block in a group, is skipped when the triangle inequality
// proves that every member is strictly farther than the best distance so
// far, so that skipping never touches a tie; the kernels keep the lowest
// index among equal distances, and the seed rule is applied last.
#ifndef TALIVO_CB_SEARCH_INDEX_H
#define TALIVO_CB_SEARCH_INDEX_H

#include <cstdint>
#include <span>

#include <talivo/cb.h>

namespace talivo::detail {

// Members per block: one lane each.
inline constexpr int kLanes = 8;

// A nearest member: its distance and index.
struct LaneMinimum {
  std::int64_t distance = MAXDIST;
  int index = -1;
};

// The groups of one search.  Group g owns blocks groupBlocks[g] ..
// groupBlocks[g + 1] - 1, and the centres of those blocks are the lanes of
// the centre blocks groupCentreBlocks[g] .. groupCentreBlocks[g + 1] - 1.
// The centre of group g lies at squared distance centre[g] from the vector;
// every member of group g lies within squared distance groupRadius[g] of the
// group's centre, every member of block b within blockRadius[b] of the
// block's centre.  Group `first` is
// searched first, the others in order, each unless the triangle inequality
// proves all its members strictly farther than the best distance so far; in
// a group, its blocks are tested in the same way when `testBlocks` is set.  `scratch` holds the
// distances to the block centres of one group.
struct GroupView {
  const int* groupBlocks;
  const int* groupCentreBlocks;
  const std::int64_t* groupRadius;
  const std::int64_t* blockRadius;
  const std::int64_t* centre;
  std::int64_t* scratch;
  int groupCount;
  int first;
  bool testBlocks;  // whether blocks are tested, or every block of a group is searched
};

// A coarse search: its blocks hold the translated elements shifted right by
// `shift` bits, scale = 2^shift, so a member at coarse distance Q lies at
// least scale * sqrt(Q) - slack from the vector, where slack bounds the root
// of the sum of the squared differences of the bits shifted out.  Every
// member whose coarse distance passes the threshold is checked exactly on the
// codebook's own vectors; `best` is the nearest of them.
struct CoarseCheck {
  const CODEBOOK* codebook;
  const int* vector;  // the vector as it is
  int dimension;
  double scale;
  double slack;
  LaneMinimum best;
  std::uint32_t threshold;  // larger coarse distances cannot hold a nearer member or a tie
};

// Block layout (32-bit words): for each pair p of elements, eight words
// holding the two 16-bit elements 2p (low half) and 2p + 1 of the lane's
// member; then eight squared norms modulo 2^32; then eight indices.  The
// vector is given as its `pairs` words and its squared norm modulo 2^32.
struct Kernels {
  // The nearest member of the groups: smallest distance, then lowest index.
  // keyBits > 0 says that every distance shifted left by keyBits bits, with
  // any index in the low bits, fits 32 bits, which the kernels may use.
  void (*nearest)(const GroupView& groups, const std::uint32_t* blocks,
                  const std::uint32_t* blockCentres, int pairs, const std::uint32_t* vector,
                  std::uint32_t norm, int keyBits, LaneMinimum& result);
  // The coarse search: every member that passes the check's threshold goes
  // to the exact check.
  void (*coarseNearest)(const GroupView& groups, const std::uint32_t* blocks,
                        const std::uint32_t* blockCentres, int pairs, const std::uint32_t* vector,
                        std::uint32_t norm, CoarseCheck& check);
  // distances[lanes * b + l] receives the distance of the vector to lane l of
  // block b, for `count` blocks.
  void (*distances)(const std::uint32_t* blocks, int count, int pairs, const std::uint32_t* vector,
                    std::uint32_t norm, std::int64_t* distances);
};

// The kernels in plain C++, for any CPU.
extern const Kernels kPortableKernels;

// The kernels with AVX2 instructions; only for CPUs that have them.
extern const Kernels kAvx2Kernels;

// Whether this CPU runs the AVX2 kernels.
bool CpuHasAvx2();

// The whole-training-set search with the given kernels (null: the plain
// search).  Builds its index, searches and releases the index.
void SearchTrainingSet(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                       const Kernels* kernels, std::span<const int> start, std::span<int> nearest,
                       std::span<std::int64_t> distance);

// The kernels of the selected search path, or null for the plain search.
const Kernels* SelectedKernels();

// A search index over one codebook for training vectors of a known value
// range, built once and used for any number of searches.
struct SearchIndex;

// Builds the index of `codebook` for the vectors of `trainingSet`; null when
// the plain search must be used (no kernels, or a value range that the
// kernels cannot compute exactly).
SearchIndex* BuildSearchIndex(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                              const Kernels* kernels);

// Releases an index of BuildSearchIndex (null is ignored).
void ReleaseSearchIndex(SearchIndex* index);

// The search of FindNearestVectorEuclideanSq for one training vector, through
// the index.
int FindNearestIndexed(SearchIndex& index, const int* vector, std::int64_t& distance, int start);

// FindNearestIndexed when there is an index, else FindNearestVectorEuclideanSq.
inline int FindNearestWith(SearchIndex* index, const BOOKNODE& vector, const CODEBOOK& codebook,
                           std::int64_t& distance, int start) {
  return index != nullptr ? FindNearestIndexed(*index, vector.Vector, distance, start)
                          : FindNearestVectorEuclideanSq(vector, codebook, distance, start);
}

}  // namespace talivo::detail

#endif  // TALIVO_CB_SEARCH_INDEX_H
