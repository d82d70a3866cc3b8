// The index of the exact search: value range, groups, packed blocks, and the
// search of one training vector through them.
#include "cb/search/index.h"

#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "cb/internal.h"
#include "cb/pool/parallel.h"
#include "cb/search/kernels.h"

namespace talivo::detail {

struct SearchIndex {
  const CODEBOOK* codebook;
  const Kernels* kernels;
  int dimension;
  int vectors;           // training vectors to be searched
  int pairs;             // words of a packed vector
  std::int64_t offset;   // subtracted from every element
  int shift;             // coarse search: bits shifted out of the translated elements
  int keyBits;           // bits of an index in a key, or 0 when keys do not fit
  double groupsPerRoot;  // groups per square root of the members, for long vectors
  double coarseScale;    // the coarse check's scale and slack (see CoarseCheck)
  double coarseSlack;
  int groupCount;
  int largestGroupBlocks;       // blocks of the largest group
  int* groupBlocks;             // group g owns blocks groupBlocks[g] .. groupBlocks[g + 1] - 1
  int* groupCentreBlocks;       // and the centres of its blocks in these centre blocks
  std::int64_t* groupRadius;    // squared distance of the farthest member from the centre
  std::int64_t* blockRadius;    // the same for the members of each block
  std::uint32_t* blocks;        // the members
  std::uint32_t* groupCentres;  // eight to a block
  std::uint32_t* blockCentres;  // eight to a centre block
};

namespace {

// Iterations of the grouping of the code vectors.  The groups only steer the
// search; more iterations make them tighter but cost time per call.
constexpr int kGroupingRounds = 5;

// Testing the blocks of a group costs about a block's distances for every
// eight blocks, and a test for each; it repays only for long vectors, whose
// blocks cost much to search.
constexpr int kSmallestTestedPairs = 12;

// Groups per square root of the number of code vectors, for long vectors:
// many groups (kLongVectorGroupsPerRoot) repay their centres on codebooks
// of distinct clusters, few (kFewGroupsPerRoot) on codebooks spread evenly
// over the data, such as those of photographs; a search that can afford it
// builds both and times them (GroupChoices).
constexpr double kLongVectorGroupsPerRoot = 4.0;
constexpr double kFewGroupsPerRoot = 1.0;

// Below this many eligible code vectors one group serves best.
constexpr int kSmallestGroupedCodebook = 64;

int BlockCount(int members) { return (members + kLanes - 1) / kLanes; }

std::int64_t Square(std::int64_t v) { return v * v; }

// Takes in the elements of one vector: in int within the vector, which the
// compiler turns into vector instructions, then once into the totals.
void AddToRange(ValueRange& range, const int* vector, int dimension) {
  int vectorLow = INT_MAX;
  int vectorHigh = INT_MIN;
  for (int k = 0; k < dimension; ++k) {
    vectorLow = std::min(vectorLow, vector[k]);
    vectorHigh = std::max(vectorHigh, vector[k]);
  }
  range.low = std::min<std::int64_t>(range.low, vectorLow);
  range.high = std::max<std::int64_t>(range.high, vectorHigh);
}

// Whether the kernels compute every distance of the range exactly: every
// element fits the 16-bit lanes, and every distance is below 2^32 - 1 (a
// lane's "no candidate" value).
bool FitsKernels(std::int64_t span, int dimension) {
  if (span > 65535) return false;
  const auto largest =
      static_cast<std::uint64_t>(dimension) * static_cast<std::uint64_t>(span * span);
  return largest <= 0xFFFFFFFEu;
}

// The bits of an index in a key of distance and index, or 0 when some key
// could not be told from "no candidate" in 32 bits.
int KeyBits(std::int64_t span, int dimension, int codebookSize) {
  int bits = 1;
  while ((std::int64_t{1} << bits) < codebookSize) ++bits;
  const auto largest =
      static_cast<std::uint64_t>(dimension) * static_cast<std::uint64_t>(span * span);
  return bits < 32 && largest < (std::uint64_t{1} << (32 - bits)) - 1 ? bits : 0;
}

// The smallest shift that brings the translated range into the kernels, or
// -1 when none does or the exact distances could leave 64 bits.
int CoarseShift(std::int64_t span, int dimension) {
  if (static_cast<long double>(dimension) * static_cast<long double>(span) * span >= 0x1p62L)
    return -1;
  for (int shift = 1; shift < 40; ++shift) {
    const std::int64_t low = -((span + 1) / 2) >> shift;
    const std::int64_t high = (span / 2) >> shift;
    // Centred on 0, a range that fits also lies within the 16-bit lanes.
    if (FitsKernels(high - low, dimension)) return shift;
  }
  return -1;
}

// The eligible code vectors translated, one row of `dimension` doubles each.
struct Members {
  int count = 0;
  int* index = nullptr;      // code vector of each member
  double* values = nullptr;  // translated elements
  int* group = nullptr;      // group of each member
};

// Two 16-bit elements in a word, the first in the low half.
std::uint32_t PairWord(std::int64_t low, std::int64_t high) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
         static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16;
}

// Packs the elements value(0) .. value(dimension - 1) in pairs into words,
// giving word p to put(p, word) (an odd dimension pairs its last element
// with 0), and returns their squared norm modulo 2^32.
template <typename Value, typename Put>
std::uint32_t PackWords(Value value, int dimension, int pairs, Put put) {
  std::uint32_t norm = 0;
  for (int p = 0; p < pairs; ++p) {
    const std::int64_t low = value(2 * p);
    const std::int64_t high = 2 * p + 1 < dimension ? value(2 * p + 1) : 0;
    put(p, PairWord(low, high));
    norm += static_cast<std::uint32_t>(low * low + high * high);
  }
  return norm;
}

// Writes lane `lane` of a block from translated elements.
void PutLane(std::uint32_t* block, int lane, const std::int64_t* values, int dimension, int pairs,
             int index) {
  block[NormOffset(pairs) + lane] =
      PackWords([values](int k) { return values[k]; }, dimension, pairs,
                [block, lane](int p, std::uint32_t word) { block[PairOffset(p) + lane] = word; });
  block[IndexOffset(pairs) + lane] = static_cast<std::uint32_t>(index);
}

// Packs `count` translated rows into blocks from `firstBlock` of `blocks`,
// padding the last block with copies of the last row, which can only give
// the answer that row gives.
void PackRows(const SearchIndex& index, std::uint32_t* blocks, const std::int64_t* rows,
              const int* indices, int count, long firstBlock) {
  const int d = index.dimension;
  for (int r = 0; r < BlockCount(count) * kLanes; ++r) {
    const int row = std::min(r, count - 1);
    std::uint32_t* block = blocks + (firstBlock + r / kLanes) * BlockWords(index.pairs);
    PutLane(block, r % kLanes, rows + row * static_cast<long>(d), d, index.pairs, indices[row]);
  }
}

// The nearest mean to each member, the lowest group among ties, by the
// kernels' search: the means rounded to integers, which stay inside the
// translated range as the members do, so that the kernels' distances are
// exact, and packed as the members of a search are.  Each member is decided
// alone, so the groups are the same on any number of threads.
void AssignToMeans(const SearchIndex& index, Members& members, const double* means, int groups,
                   int threads) {
  const long d = index.dimension;
  const int pairs = index.pairs;
  const int blocks = BlockCount(groups);
  auto* rounded = allocate_array<std::int64_t>(groups * d);
  for (long j = 0; j < groups * d; ++j) rounded[j] = std::llround(means[j]);
  int* ids = allocate_array<int>(groups);
  std::iota(ids, ids + groups, 0);
  auto* packed = allocate_array<std::uint32_t>(blocks * BlockWords(pairs));
  PackRows(index, packed, rounded, ids, groups, 0);
  // One group of every centre block, searched exhaustively: the kernels'
  // nearest member is the nearest centre, the lowest among ties.
  const int groupBlocks[2] = {0, blocks};
  const GroupView view{.blocks = packed,
                       .blockCentres = nullptr,
                       .groupBlocks = groupBlocks,
                       .groupCentreBlocks = nullptr,
                       .groupRadius = nullptr,
                       .blockRadius = nullptr,
                       .centreDistanceSq = nullptr,
                       .blockCentreDistanceSq = nullptr,
                       .groupCount = 1,
                       .first = 0,
                       .testBlocks = false,
                       .exhaustive = true};
  // Each worker's packed member, allocated before the threads.
  auto* words = allocate_array<std::uint32_t>(threads * static_cast<long>(pairs));
  ForChunks(members.count, threads, [&](int worker, int begin, int end) {
    std::uint32_t* w = words + worker * static_cast<long>(pairs);
    for (int m = begin; m < end; ++m) {
      const double* x = members.values + m * d;
      const std::uint32_t norm =
          PackWords([x](int k) { return static_cast<std::int64_t>(x[k]); }, index.dimension, pairs,
                    [w](int p, std::uint32_t word) { w[p] = word; });
      members.group[m] =
          index.kernels->nearest(view, PackedVector{w, pairs, norm}, index.keyBits).index;
    }
  });
  deallocate(words);
  deallocate(packed);
  deallocate(ids);
  deallocate(rounded);
}

// Groups the members around centres by a few rounds of nearest-centre
// assignment and averaging, started from members spread over the order of
// their element sums.  Leaves the integer centres in `centres`.
int GroupMembers(const SearchIndex& index, Members& members, int groups, std::int64_t* centres,
                 int threads) {
  const long d = index.dimension;
  double* sums = allocate_array<double>(members.count);
  int* order = allocate_array<int>(members.count);
  for (int m = 0; m < members.count; ++m) {
    sums[m] = std::accumulate(members.values + m * d, members.values + (m + 1) * d, 0.0);
    order[m] = m;
  }
  std::stable_sort(order, order + members.count, [&](int a, int b) { return sums[a] < sums[b]; });
  double* means = allocate_array<double>(groups * d);
  double* totals = allocate_array<double>(groups * d);
  int* sizes = allocate_array<int>(groups);
  for (int g = 0; g < groups; ++g) {
    const long pick = order[(2L * g + 1) * members.count / (2L * groups)];
    std::copy(members.values + pick * d, members.values + (pick + 1) * d, means + g * d);
  }
  for (int round = 0; round <= kGroupingRounds; ++round) {
    AssignToMeans(index, members, means, groups, threads);
    if (round == kGroupingRounds) break;
    std::fill(totals, totals + groups * d, 0.0);
    std::fill(sizes, sizes + groups, 0);
    for (int m = 0; m < members.count; ++m) {
      const int g = members.group[m];
      ++sizes[g];
      for (long k = 0; k < d; ++k) totals[g * d + k] += members.values[m * d + k];
    }
    for (int g = 0; g < groups; ++g)
      if (sizes[g] > 0)
        for (long k = 0; k < d; ++k) means[g * d + k] = totals[g * d + k] / sizes[g];
  }
  // Empty groups are dropped and the others renumbered.  A mean lies between
  // the smallest and largest member element, and so does its rounding: the
  // centres stay inside the translated value range.
  int used = 0;
  std::fill(sizes, sizes + groups, 0);
  for (int m = 0; m < members.count; ++m) ++sizes[members.group[m]];
  for (int g = 0; g < groups; ++g) {
    if (sizes[g] == 0) continue;
    for (long k = 0; k < d; ++k) centres[used * d + k] = std::llround(means[g * d + k]);
    sizes[g] = used++;  // from here on the group's new number
  }
  for (int m = 0; m < members.count; ++m) members.group[m] = sizes[members.group[m]];
  deallocate(sizes);
  deallocate(totals);
  deallocate(means);
  deallocate(order);
  deallocate(sums);
  return used;
}

// The members: every eligible code vector, translated.
Members CollectMembers(const CODEBOOK& codebook, int dimension, std::int64_t offset, int shift) {
  Members members;
  for (int i = 0; i < codebook.CodebookSize; ++i) members.count += codebook.Book[i].Freq >= 1;
  members.index = allocate_array<int>(members.count);
  members.values = allocate_array<double>(members.count * static_cast<long>(dimension));
  members.group = allocate_array<int>(members.count);
  int m = 0;
  for (int i = 0; i < codebook.CodebookSize; ++i) {
    if (codebook.Book[i].Freq < 1) continue;
    members.index[m] = i;
    for (int k = 0; k < dimension; ++k)
      members.values[m * static_cast<long>(dimension) + k] =
          static_cast<double>((codebook.Book[i].Vector[k] - offset) >> shift);
    ++m;
  }
  return members;
}

void ReleaseMembers(Members& members) {
  deallocate(members.group);
  deallocate(members.values);
  deallocate(members.index);
}

// The squared distance of two translated rows.
std::int64_t RowDistance(const std::int64_t* a, const std::int64_t* b, int dimension) {
  std::int64_t sum = 0;
  for (int k = 0; k < dimension; ++k) sum += Square(a[k] - b[k]);
  return sum;
}

// The rounded mean of rows.
void Mean(const std::int64_t* rows, int count, int dimension, std::int64_t* centre) {
  for (int k = 0; k < dimension; ++k) {
    double sum = 0;
    for (int r = 0; r < count; ++r)
      sum += static_cast<double>(rows[r * static_cast<long>(dimension) + k]);
    centre[k] = std::llround(sum / count);
  }
}

// The squared distance from the centre to the farthest of the rows.
std::int64_t Radius(const std::int64_t* rows, int count, int dimension,
                    const std::int64_t* centre) {
  std::int64_t radius = 0;
  for (int r = 0; r < count; ++r)
    radius =
        std::max(radius, RowDistance(rows + r * static_cast<long>(dimension), centre, dimension));
  return radius;
}

// Orders the rows of a group into tight blocks of eight: the row farthest
// from the group's centre with the rows nearest to it, then again among the
// rest.  `order` receives row numbers block after block.
void OrderIntoBlocks(const std::int64_t* rows, int count, int dimension, const std::int64_t* centre,
                     int* order) {
  bool* taken = allocate_array<bool>(count);
  std::int64_t* distance = allocate_array<std::int64_t>(count);
  std::fill(taken, taken + count, false);
  const long d = dimension;
  for (int placed = 0; placed < count;) {
    int seed = -1;
    std::int64_t farthest = -1;
    for (int r = 0; r < count; ++r) {
      if (taken[r]) continue;
      const std::int64_t a = RowDistance(rows + r * d, centre, dimension);
      if (a > farthest) farthest = a, seed = r;
    }
    for (int r = 0; r < count; ++r)
      distance[r] = taken[r] ? MAXDIST : RowDistance(rows + r * d, rows + seed * d, dimension);
    for (int j = 0; j < kLanes && placed < count; ++j) {
      const int next = static_cast<int>(std::min_element(distance, distance + count) - distance);
      taken[next] = true;
      distance[next] = MAXDIST;
      order[placed++] = next;
    }
  }
  deallocate(distance);
  deallocate(taken);
}

// The rows of the group `g` in their block order, with their indices.
struct GroupRows {
  int count = 0;
  std::int64_t* rows;
  int* ids;
};

// Packs group u: its members, the centres and reaches of its blocks, its own
// reach.  `centre` is the group's centre.
void PackGroup(SearchIndex& index, int u, const GroupRows& group, const std::int64_t* centre,
               std::int64_t* ordered, int* orderedIds, std::int64_t* blockCentres) {
  const int d = index.dimension;
  int* order = allocate_array<int>(group.count);
  OrderIntoBlocks(group.rows, group.count, d, centre, order);
  for (int r = 0; r < group.count; ++r) {
    std::copy(group.rows + order[r] * static_cast<long>(d),
              group.rows + (order[r] + 1) * static_cast<long>(d),
              ordered + r * static_cast<long>(d));
    orderedIds[r] = group.ids[order[r]];
  }
  deallocate(order);
  index.groupRadius[u] = Radius(ordered, group.count, d, centre);
  PackRows(index, index.blocks, ordered, orderedIds, group.count, index.groupBlocks[u]);

  const int blocks = BlockCount(group.count);
  int* blockIds = allocate_array<int>(blocks);
  for (int b = 0; b < blocks; ++b) {
    const int first = b * kLanes;
    const int members = std::min(kLanes, group.count - first);
    const std::int64_t* rows = ordered + first * static_cast<long>(d);
    std::int64_t* blockCentre = blockCentres + b * static_cast<long>(d);
    Mean(rows, members, d, blockCentre);
    index.blockRadius[index.groupBlocks[u] + b] = Radius(rows, members, d, blockCentre);
    blockIds[b] = b;
  }
  PackRows(index, index.blockCentres, blockCentres, blockIds, blocks, index.groupCentreBlocks[u]);
  deallocate(blockIds);
}

void AllocateBlocks(SearchIndex& index, long blocks, long centreBlocks, long blockCentreBlocks) {
  const long words = BlockWords(index.pairs);
  index.blocks = allocate_array<std::uint32_t>(blocks * words);
  index.groupCentres = allocate_array<std::uint32_t>(centreBlocks * words);
  index.blockCentres = allocate_array<std::uint32_t>(blockCentreBlocks * words);
  index.blockRadius = allocate_array<std::int64_t>(blocks);
}

// The number of groups for the members: about the square root of their
// number, a few times more for long vectors, whose distances cost enough to
// repay the centres of smaller groups, and fewer for few training vectors,
// whose searches would not repay the grouping.
int GroupCount(const SearchIndex& index, int members) {
  if (members < kSmallestGroupedCodebook) return 1;
  const double perRoot = index.pairs >= kSmallestTestedPairs ? index.groupsPerRoot : 1.0;
  const int groups = static_cast<int>(perRoot * std::sqrt(static_cast<double>(members)));
  return std::max(1, std::min(groups, index.vectors / (4 * kGroupingRounds)));
}

// Groups the members, then packs the groups with their centres.
void PackCodebook(SearchIndex& index, Members& members, int threads) {
  const int d = index.dimension;
  const int groups = GroupCount(index, members.count);
  std::int64_t* centres = allocate_array<std::int64_t>(groups * static_cast<long>(d));
  const int used = GroupMembers(index, members, groups, centres, threads);
  int* sizes = allocate_array<int>(used);
  std::fill(sizes, sizes + used, 0);
  for (int m = 0; m < members.count; ++m) ++sizes[members.group[m]];
  int largest = 0;
  index.groupCount = used;
  index.groupBlocks = allocate_array<int>(used + 1);
  index.groupCentreBlocks = allocate_array<int>(used + 1);
  index.groupRadius = allocate_array<std::int64_t>(used);
  index.groupBlocks[0] = 0;
  index.groupCentreBlocks[0] = 0;
  for (int u = 0; u < used; ++u) {
    index.groupBlocks[u + 1] = index.groupBlocks[u] + BlockCount(sizes[u]);
    index.groupCentreBlocks[u + 1] = index.groupCentreBlocks[u] + BlockCount(BlockCount(sizes[u]));
    largest = std::max(largest, BlockCount(sizes[u]));
  }
  index.largestGroupBlocks = largest;
  AllocateBlocks(index, index.groupBlocks[used], BlockCount(used), index.groupCentreBlocks[used]);

  GroupRows group;
  group.rows = allocate_array<std::int64_t>(members.count * static_cast<long>(d));
  group.ids = allocate_array<int>(members.count);
  std::int64_t* ordered = allocate_array<std::int64_t>(members.count * static_cast<long>(d));
  int* orderedIds = allocate_array<int>(members.count);
  std::int64_t* blockCentres = allocate_array<std::int64_t>(largest * static_cast<long>(d));
  int* centreIds = allocate_array<int>(used);
  // The members group by group, each group's in member order: one pass, not
  // one per group, which large codebooks with many groups could not afford.
  int* byGroup = allocate_array<int>(members.count);
  int* firstOf = allocate_array<int>(used + 1);
  firstOf[0] = 0;
  for (int u = 0; u < used; ++u) firstOf[u + 1] = firstOf[u] + sizes[u];
  std::fill(sizes, sizes + used, 0);
  for (int m = 0; m < members.count; ++m) {
    const int u = members.group[m];
    byGroup[firstOf[u] + sizes[u]++] = m;
  }
  for (int u = 0; u < used; ++u) {
    group.count = 0;
    for (int j = firstOf[u]; j < firstOf[u + 1]; ++j) {
      const int m = byGroup[j];
      for (long k = 0; k < d; ++k)
        group.rows[group.count * d + k] = std::llround(members.values[m * d + k]);
      group.ids[group.count++] = members.index[m];
    }
    PackGroup(index, u, group, centres + u * d, ordered, orderedIds, blockCentres);
    centreIds[u] = u;
  }
  PackRows(index, index.groupCentres, centres, centreIds, used, 0);
  deallocate(firstOf);
  deallocate(byGroup);
  deallocate(centreIds);
  deallocate(blockCentres);
  deallocate(orderedIds);
  deallocate(ordered);
  deallocate(group.ids);
  deallocate(group.rows);
  deallocate(sizes);
  deallocate(centres);
}

// Translates and packs the vector into the scratch.
PackedVector LoadVector(const SearchIndex& index, SearchScratch& scratch, const int* vector,
                        int slot = 0) {
  const std::int64_t offset = index.offset;
  const int shift = index.shift;
  std::uint32_t* words = scratch.words + static_cast<long>(slot) * index.pairs;
  const std::uint32_t norm =
      PackWords([=](int k) { return (vector[k] - offset) >> shift; }, index.dimension, index.pairs,
                [words](int p, std::uint32_t word) { words[p] = word; });
  return {words, index.pairs, norm};
}

// The group whose centre is nearest to the vector, lowest first among ties;
// its distances to every centre are left in the scratch.
int NearestGroup(const SearchIndex& index, SearchScratch& scratch, const PackedVector& x) {
  if (index.groupCount == 1) return 0;
  const std::int64_t* a = scratch.centreDistanceSq;
  index.kernels->distances(index.groupCentres, BlockCount(index.groupCount), x,
                           scratch.centreDistanceSq);
  return static_cast<int>(std::min_element(a, a + index.groupCount) - a);
}

// The nearest member to the vector by the kernels, searched from group `first`.
NearestMember SearchWithKernels(const SearchIndex& index, SearchScratch& scratch, const int* vector,
                                const PackedVector& x, int first, bool exhaustive) {
  const GroupView groups{.blocks = index.blocks,
                         .blockCentres = index.blockCentres,
                         .groupBlocks = index.groupBlocks,
                         .groupCentreBlocks = index.groupCentreBlocks,
                         .groupRadius = index.groupRadius,
                         .blockRadius = index.blockRadius,
                         .centreDistanceSq = scratch.centreDistanceSq,
                         .blockCentreDistanceSq = scratch.blockCentreDistanceSq,
                         .groupCount = index.groupCount,
                         .first = first,
                         .testBlocks = index.pairs >= kSmallestTestedPairs,
                         .exhaustive = exhaustive};
  if (index.shift == 0) return index.kernels->nearest(groups, x, index.keyBits);
  CoarseCheck check{index.codebook, vector, index.dimension, index.coarseScale, index.coarseSlack};
  index.kernels->coarseNearest(groups, x, check);
  return check.best;
}

}  // namespace

ValueRange SearchValueRange(const CODEBOOK& trainingSet, const CODEBOOK& codebook, int threads) {
  const int d = VectorDimension(codebook);
  // The training set in parallel: minima and maxima combine exactly in any
  // order.
  auto* ranges = allocate_array<ValueRange>(threads);
  std::fill(ranges, ranges + threads, ValueRange{});
  ForChunks(trainingSet.CodebookSize, threads, [&](int worker, int begin, int end) {
    for (int i = begin; i < end; ++i) AddToRange(ranges[worker], trainingSet.Book[i].Vector, d);
  });
  ValueRange range;
  for (int t = 0; t < threads; ++t) {
    range.low = std::min(range.low, ranges[t].low);
    range.high = std::max(range.high, ranges[t].high);
  }
  deallocate(ranges);
  for (int i = 0; i < codebook.CodebookSize; ++i)
    if (codebook.Book[i].Freq >= 1) AddToRange(range, codebook.Book[i].Vector, d);
  return range;
}

// The second grouping costs a build of about groups x code vectors x
// dimension per round; it is offered only where each thread's share of the
// search is many times that, so that it cannot cost much of the call.
constexpr double kSmallestShareForSecondGrouping = 16.0;

int GroupChoices(const CODEBOOK& codebook, double vectorsPerThread) {
  if ((VectorDimension(codebook) + 1) / 2 < kSmallestTestedPairs) return 1;
  const double groups = kLongVectorGroupsPerRoot * std::sqrt(codebook.CodebookSize);
  return vectorsPerThread >= kSmallestShareForSecondGrouping * groups * (kGroupingRounds + 1) ? 2
                                                                                              : 1;
}

SearchIndex* BuildSearchIndex(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                              const Kernels* kernels, const ValueRange& range, int threads,
                              int groupChoice) {
  const int d = VectorDimension(codebook);
  if (kernels == nullptr || d < 1) return nullptr;
  const std::int64_t span = std::max<std::int64_t>(range.high - range.low, 0);
  const bool exact = FitsKernels(span, d);
  const int shift = exact ? 0 : CoarseShift(span, d);
  if (!exact && shift < 0) return nullptr;

  auto* index = static_cast<SearchIndex*>(allocate(sizeof(SearchIndex)));
  *index = SearchIndex{};
  index->codebook = &codebook;
  index->kernels = kernels;
  index->shift = shift;
  index->keyBits = exact ? KeyBits(span, d, codebook.CodebookSize) : 0;
  index->groupsPerRoot = groupChoice == 0 ? kLongVectorGroupsPerRoot : kFewGroupsPerRoot;
  index->coarseScale = std::ldexp(1.0, shift);
  index->coarseSlack =
      (index->coarseScale - 1) * std::sqrt(static_cast<double>(d)) * kRoundingMargin;
  index->dimension = d;
  index->vectors = trainingSet.CodebookSize;
  index->pairs = (d + 1) / 2;
  index->offset = range.low <= range.high ? range.low + (span + 1) / 2 : 0;
  Members members = CollectMembers(codebook, d, index->offset, index->shift);
  if (members.count > 0) PackCodebook(*index, members, threads);
  ReleaseMembers(members);
  return index;
}

void ReleaseSearchIndex(SearchIndex* index) {
  if (index == nullptr) return;
  deallocate(index->groupBlocks);
  deallocate(index->groupRadius);
  deallocate(index->groupCentreBlocks);
  deallocate(index->blockRadius);
  deallocate(index->blockCentres);
  deallocate(index->blocks);
  deallocate(index->groupCentres);
  deallocate(index);
}

// Scratch buffers of different threads may lie next to each other in the
// heap; each is padded by two cache lines on both sides so that no line holds
// the writes of two threads.
constexpr long kScratchPadBytes = 128;

template <typename T>
T* AllocateScratch(long count) {
  constexpr long pad = kScratchPadBytes / static_cast<long>(sizeof(T));
  return allocate_array<T>(count + 2 * pad) + pad;
}

template <typename T>
void ReleaseScratch(T* buffer) {
  if (buffer != nullptr) deallocate(buffer - kScratchPadBytes / static_cast<long>(sizeof(T)));
}

SearchScratch CreateSearchScratch(const SearchIndex* index) {
  SearchScratch scratch;
  if (index == nullptr || index->groupCount == 0) return scratch;  // no search reaches the kernels
  scratch.words = AllocateScratch<std::uint32_t>(index->pairs * static_cast<long>(kTileVectors));
  scratch.centreDistanceSq =
      AllocateScratch<std::int64_t>(BlockCount(index->groupCount) * static_cast<long>(kLanes));
  scratch.blockCentreDistanceSq = AllocateScratch<std::int64_t>(
      BlockCount(index->largestGroupBlocks) * static_cast<long>(kLanes));
  return scratch;
}

void ReleaseSearchScratch(SearchScratch& scratch) {
  ReleaseScratch(scratch.blockCentreDistanceSq);
  ReleaseScratch(scratch.centreDistanceSq);
  ReleaseScratch(scratch.words);
  scratch = SearchScratch{};
}

namespace {

// The seed rule: the start takes a tie when it is eligible.
int TakeSeed(const SearchIndex& index, const int* vector, NearestMember best,
             std::int64_t& distance, int start) {
  const CODEBOOK& codebook = *index.codebook;
  if (best.index != -1 && start != best.index && start >= 0 && start < codebook.CodebookSize &&
      codebook.Book[start].Freq >= 1 &&
      ExactDistance(vector, codebook.Book[start].Vector, index.dimension) == best.distance)
    best.index = start;
  distance = best.distance;
  return best.index;
}

}  // namespace

int FindNearestIndexed(const SearchIndex& index, SearchScratch& scratch, const int* vector,
                       std::int64_t& distance, int start, GroupSearch mode) {
  NearestMember best;
  if (index.groupCount > 0) {
    const PackedVector x = LoadVector(index, scratch, vector);
    const bool exhaustive = mode == GroupSearch::Exhaustive;
    best = SearchWithKernels(index, scratch, vector, x,
                             exhaustive ? 0 : NearestGroup(index, scratch, x), exhaustive);
  }
  return TakeSeed(index, vector, best, distance, start);
}

void FindNearestIndexedRange(const SearchIndex& index, SearchScratch& scratch,
                             const CODEBOOK& trainingSet, const int* start, int fallback, int begin,
                             int end, GroupSearch mode, int* nearest, std::int64_t* distance) {
  int i = begin;
  // The kernels' tile search where they have one: exact distances only (the
  // coarse search checks its candidates one vector at a time).
  if (mode == GroupSearch::Exhaustive && index.groupCount > 0 && index.shift == 0 &&
      index.kernels->nearestTile != nullptr) {
    const int blocks = index.groupBlocks[index.groupCount];
    for (; i < end; i += kTileVectors) {
      const int count = std::min(kTileVectors, end - i);
      // A short tile repeats its last vector.
      PackedVector x[kTileVectors];
      for (int r = 0; r < kTileVectors; ++r)
        x[r] = LoadVector(index, scratch, trainingSet.Book[i + std::min(r, count - 1)].Vector, r);
      NearestMember best[kTileVectors];
      index.kernels->nearestTile(index.blocks, blocks, x, index.keyBits, best);
      for (int r = 0; r < count; ++r)
        nearest[i + r] = TakeSeed(index, trainingSet.Book[i + r].Vector, best[r], distance[i + r],
                                  start != nullptr ? start[i + r] : fallback);
    }
    return;
  }
  for (; i < end; ++i)
    nearest[i] = FindNearestIndexed(index, scratch, trainingSet.Book[i].Vector, distance[i],
                                    start != nullptr ? start[i] : fallback, mode);
}

}  // namespace talivo::detail
