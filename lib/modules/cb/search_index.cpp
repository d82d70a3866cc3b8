// The index of the exact search: value range, groups, packed blocks, and the
// search of one training vector through them.
#include "modules/cb/search_index.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "memctrl/memctrl.h"
#include "modules/cb/cb.h"
#include "modules/cb/internal.h"
#include "modules/cb/search_groups.h"

namespace talivo::detail {

struct SearchIndex {
  const CODEBOOK* codebook;
  const Kernels* kernels;
  bool wide;
  int dimension;
  int vectors;          // training vectors to be searched
  int pairs;            // words of a narrow vector
  std::int64_t offset;  // subtracted from every element
  int groupCount;
  int* groupBlocks;    // group g owns blocks groupBlocks[g] .. groupBlocks[g + 1] - 1
  double* groupReach;  // bound of the distance of the farthest member from the centre
  std::uint32_t* narrowBlocks;
  std::uint32_t* narrowCentres;
  double* wideBlocks;
  double* wideCentres;
  std::uint32_t* narrowVector;  // the translated vector being searched
  double* wideVector;
  std::int64_t* centreDistances;
};

namespace {

// Iterations of the grouping of the code vectors.  The groups only steer the
// search; more iterations make them tighter but cost time per call.
constexpr int kGroupingRounds = 5;

// Below this many eligible code vectors one group serves best.
constexpr int kSmallestGroupedCodebook = 64;

int BlockCount(int members) { return (members + kLanes - 1) / kLanes; }

std::int64_t Square(std::int64_t v) { return v * v; }

// Smallest and largest element of the vectors the search will meet.
struct ValueRange {
  std::int64_t low = INT_MAX;
  std::int64_t high = INT_MIN;
  void Add(const int* vector, int dimension) {
    for (int k = 0; k < dimension; ++k) {
      low = std::min<std::int64_t>(low, vector[k]);
      high = std::max<std::int64_t>(high, vector[k]);
    }
  }
};

// Every distance of the range below 2^32 - 1 (a lane's "no candidate" value).
bool FitsNarrow(std::int64_t span, int dimension) {
  if (span > 65535) return false;
  const auto largest =
      static_cast<std::uint64_t>(dimension) * static_cast<std::uint64_t>(span * span);
  return largest <= 0xFFFFFFFEu;
}

// Every norm, dot product and distance of the translated range below 2^53.
bool FitsWide(std::int64_t span, int dimension) {
  const auto radius = static_cast<long double>(span / 2 + 1);
  return 4.0L * dimension * radius * radius < 0x1p53L;
}

// The eligible code vectors translated, one row of `dimension` doubles each.
struct Members {
  int count = 0;
  int* index = nullptr;      // code vector of each member
  double* values = nullptr;  // translated elements
  int* group = nullptr;      // group of each member
};

// Groups the members around centres by a few rounds of nearest-centre
// assignment and averaging, started from members spread over the order of
// their element sums.  Leaves the integer centres in `centres`.
void GroupMembers(Members& members, int dimension, int groups, std::int64_t* centres) {
  const long d = dimension;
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
    for (int m = 0; m < members.count; ++m) {
      double best = HUGE_VAL;
      for (int g = 0; g < groups; ++g) {
        double sum = 0;
        for (long k = 0; k < d; ++k) {
          const double diff = members.values[m * d + k] - means[g * d + k];
          sum += diff * diff;
        }
        if (sum < best) {
          best = sum;
          members.group[m] = g;
        }
      }
    }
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
  // A mean lies between the smallest and largest member element, and so does
  // its rounding: the centres stay inside the translated value range.
  for (long i = 0; i < groups * d; ++i) centres[i] = std::llround(means[i]);
  deallocate(sizes);
  deallocate(totals);
  deallocate(means);
  deallocate(order);
  deallocate(sums);
}

std::uint32_t NarrowWord(std::int64_t low, std::int64_t high) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
         static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16;
}

// Writes lane `lane` of a narrow block from translated elements.
void PutNarrowLane(std::uint32_t* block, int lane, const std::int64_t* values, int dimension,
                   int pairs, int index) {
  std::uint32_t norm = 0;
  for (int p = 0; p < pairs; ++p) {
    const std::int64_t low = values[2 * p];
    const std::int64_t high = 2 * p + 1 < dimension ? values[2 * p + 1] : 0;
    block[p * kLanes + lane] = NarrowWord(low, high);
    norm += static_cast<std::uint32_t>(low * low + high * high);
  }
  block[pairs * kLanes + lane] = norm;
  block[(pairs + 1) * kLanes + lane] = static_cast<std::uint32_t>(index);
}

void PutWideLane(double* block, int lane, const std::int64_t* values, int dimension, int index) {
  std::int64_t norm = 0;
  for (int k = 0; k < dimension; ++k) {
    block[k * kLanes + lane] = static_cast<double>(values[k]);
    norm += values[k] * values[k];
  }
  block[dimension * kLanes + lane] = static_cast<double>(norm);
  block[(dimension + 1) * kLanes + lane] = index;
}

// Packs `count` translated rows into blocks, padding the last block with
// copies of the last row, which can only give the answer that row gives.
void PackRows(SearchIndex& index, const std::int64_t* rows, const int* indices, int count,
              long firstBlock, bool centres) {
  const int d = index.dimension;
  for (int r = 0; r < BlockCount(count) * kLanes; ++r) {
    const int row = std::min(r, count - 1);
    const int lane = r % kLanes;
    const long block = firstBlock + r / kLanes;
    if (index.wide) {
      double* base = (centres ? index.wideCentres : index.wideBlocks) + block * (d + 2) * kLanes;
      PutWideLane(base, lane, rows + row * static_cast<long>(d), d, indices[row]);
    } else {
      std::uint32_t* base =
          (centres ? index.narrowCentres : index.narrowBlocks) + block * (index.pairs + 2) * kLanes;
      PutNarrowLane(base, lane, rows + row * static_cast<long>(d), d, index.pairs, indices[row]);
    }
  }
}

long BlockWords(const SearchIndex& index) {
  return (index.wide ? index.dimension + 2 : index.pairs + 2) * static_cast<long>(kLanes);
}

void AllocateBlocks(SearchIndex& index, long blocks, long centreBlocks) {
  if (index.wide) {
    index.wideBlocks = allocate_array<double>(blocks * BlockWords(index));
    index.wideCentres = allocate_array<double>(centreBlocks * BlockWords(index));
    index.wideVector = allocate_array<double>(index.dimension);
  } else {
    index.narrowBlocks = allocate_array<std::uint32_t>(blocks * BlockWords(index));
    index.narrowCentres = allocate_array<std::uint32_t>(centreBlocks * BlockWords(index));
    index.narrowVector = allocate_array<std::uint32_t>(index.pairs);
  }
  index.centreDistances = allocate_array<std::int64_t>(centreBlocks * kLanes);
}

// Takes the members of the eligible code vectors, groups them and packs the
// groups and their centres.
void PackCodebook(SearchIndex& index, Members& members) {
  const int d = index.dimension;
  int groups = 1;
  if (members.count >= kSmallestGroupedCodebook)
    groups = static_cast<int>(std::sqrt(static_cast<double>(members.count)));
  // Grouping costs members x groups x rounds distances, the searches about
  // vectors x members: a few vectors are not worth many groups.
  groups = std::max(1, std::min<int>(groups, index.vectors / (4 * kGroupingRounds)));
  std::int64_t* centres = allocate_array<std::int64_t>(groups * static_cast<long>(d));
  GroupMembers(members, d, groups, centres);

  // Members in group order, each group in index order.
  int* sizes = allocate_array<int>(groups);
  std::fill(sizes, sizes + groups, 0);
  for (int m = 0; m < members.count; ++m) ++sizes[members.group[m]];
  int used = 0;
  int* renumber = allocate_array<int>(groups);
  for (int g = 0; g < groups; ++g) renumber[g] = sizes[g] > 0 ? used++ : -1;

  index.groupCount = used;
  index.groupBlocks = allocate_array<int>(used + 1);
  index.groupReach = allocate_array<double>(used);
  long blocks = 0;
  for (int g = 0; g < groups; ++g) {
    if (renumber[g] < 0) continue;
    index.groupBlocks[renumber[g]] = static_cast<int>(blocks);
    blocks += BlockCount(sizes[g]);
  }
  index.groupBlocks[used] = static_cast<int>(blocks);
  AllocateBlocks(index, blocks, BlockCount(used));

  std::int64_t* rows = allocate_array<std::int64_t>(members.count * static_cast<long>(d));
  int* ids = allocate_array<int>(members.count);
  std::int64_t* usedCentres = allocate_array<std::int64_t>(used * static_cast<long>(d));
  int* centreIds = allocate_array<int>(used);
  for (int g = 0; g < groups; ++g) {
    const int u = renumber[g];
    if (u < 0) continue;
    int count = 0;
    std::int64_t radius = 0;
    for (int m = 0; m < members.count; ++m) {
      if (members.group[m] != g) continue;
      std::int64_t distance = 0;
      for (long k = 0; k < d; ++k) {
        rows[count * d + k] = std::llround(members.values[m * d + k]);
        distance += Square(rows[count * d + k] - centres[g * d + k]);
      }
      radius = std::max(radius, distance);
      ids[count++] = members.index[m];
    }
    index.groupReach[u] = RootAbove(radius);
    PackRows(index, rows, ids, count, index.groupBlocks[u], false);
    std::copy(centres + g * d, centres + (g + 1) * d, usedCentres + u * d);
    centreIds[u] = u;
  }
  PackRows(index, usedCentres, centreIds, used, 0, true);
  deallocate(centreIds);
  deallocate(usedCentres);
  deallocate(ids);
  deallocate(rows);
  deallocate(renumber);
  deallocate(sizes);
  deallocate(centres);
}

// The members: every eligible code vector, translated.
Members CollectMembers(const CODEBOOK& codebook, int dimension, std::int64_t offset) {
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
          static_cast<double>(codebook.Book[i].Vector[k] - offset);
    ++m;
  }
  return members;
}

void ReleaseMembers(Members& members) {
  deallocate(members.group);
  deallocate(members.values);
  deallocate(members.index);
}

// Translates the vector into the index's buffer; returns its squared norm
// (modulo 2^32 for the narrow kernels).
std::int64_t LoadVector(SearchIndex& index, const int* vector) {
  const int d = index.dimension;
  if (index.wide) {
    std::int64_t norm = 0;
    for (int k = 0; k < d; ++k) {
      const std::int64_t t = vector[k] - index.offset;
      index.wideVector[k] = static_cast<double>(t);
      norm += t * t;
    }
    return norm;
  }
  std::uint32_t norm = 0;
  for (int p = 0; p < index.pairs; ++p) {
    const std::int64_t low = vector[2 * p] - index.offset;
    const std::int64_t high = 2 * p + 1 < d ? vector[2 * p + 1] - index.offset : 0;
    index.narrowVector[p] = NarrowWord(low, high);
    norm += static_cast<std::uint32_t>(low * low + high * high);
  }
  return norm;
}

// The squared distance of two vectors of the index's value range, in which no
// sum can leave 64 bits.
std::int64_t RangeDistance(const int* a, const int* b, int dimension) {
  std::int64_t sum = 0;
  for (int k = 0; k < dimension; ++k) sum += Square(static_cast<std::int64_t>(a[k]) - b[k]);
  return sum;
}

void SearchGroups(const SearchIndex& index, int first, std::int64_t norm, LaneMinimum& best) {
  const GroupView groups{index.groupBlocks, index.groupReach, index.centreDistances,
                         index.groupCount, first};
  if (index.wide) {
    index.kernels->wideNearest(groups, index.wideBlocks, index.dimension, index.wideVector,
                               static_cast<double>(norm), best);
  } else {
    index.kernels->narrowNearest(groups, index.narrowBlocks, index.pairs, index.narrowVector,
                                 static_cast<std::uint32_t>(norm), best);
  }
}

void MeasureCentres(const SearchIndex& index, std::int64_t norm) {
  const int blocks = BlockCount(index.groupCount);
  if (index.wide) {
    index.kernels->wideDistances(index.wideCentres, blocks, index.dimension, index.wideVector,
                                 static_cast<double>(norm), index.centreDistances);
  } else {
    index.kernels->narrowDistances(index.narrowCentres, blocks, index.pairs, index.narrowVector,
                                   static_cast<std::uint32_t>(norm), index.centreDistances);
  }
}

}  // namespace

SearchIndex* BuildSearchIndex(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                              const Kernels* kernels) {
  const int d = VectorDimension(codebook);
  if (kernels == nullptr || d < 1) return nullptr;
  ValueRange range;
  for (int i = 0; i < trainingSet.CodebookSize; ++i) range.Add(trainingSet.Book[i].Vector, d);
  for (int i = 0; i < codebook.CodebookSize; ++i)
    if (codebook.Book[i].Freq >= 1) range.Add(codebook.Book[i].Vector, d);
  const std::int64_t span = std::max<std::int64_t>(range.high - range.low, 0);
  const bool narrow = FitsNarrow(span, d);
  if (!narrow && !FitsWide(span, d)) return nullptr;

  auto* index = static_cast<SearchIndex*>(allocate(sizeof(SearchIndex)));
  *index = SearchIndex{};
  index->codebook = &codebook;
  index->kernels = kernels;
  index->wide = !narrow;
  index->dimension = d;
  index->vectors = trainingSet.CodebookSize;
  index->pairs = (d + 1) / 2;
  index->offset = range.low <= range.high ? range.low + (span + 1) / 2 : 0;
  Members members = CollectMembers(codebook, d, index->offset);
  if (members.count > 0) PackCodebook(*index, members);
  ReleaseMembers(members);
  return index;
}

void ReleaseSearchIndex(SearchIndex* index) {
  if (index == nullptr) return;
  deallocate(index->groupBlocks);
  deallocate(index->groupReach);
  deallocate(index->narrowBlocks);
  deallocate(index->narrowCentres);
  deallocate(index->wideBlocks);
  deallocate(index->wideCentres);
  deallocate(index->narrowVector);
  deallocate(index->wideVector);
  deallocate(index->centreDistances);
  deallocate(index);
}

int FindNearestIndexed(SearchIndex& index, const int* vector, std::int64_t& distance, int start) {
  LaneMinimum best;
  if (index.groupCount > 0) {
    const std::int64_t norm = LoadVector(index, vector);
    int nearestGroup = 0;
    if (index.groupCount > 1) {
      MeasureCentres(index, norm);
      const std::int64_t* a = index.centreDistances;
      nearestGroup = static_cast<int>(std::min_element(a, a + index.groupCount) - a);
    }
    SearchGroups(index, nearestGroup, norm, best);
  }
  const CODEBOOK& codebook = *index.codebook;
  if (best.index != -1 && start != best.index && start >= 0 && start < codebook.CodebookSize &&
      codebook.Book[start].Freq >= 1 &&
      RangeDistance(vector, codebook.Book[start].Vector, index.dimension) == best.distance)
    best.index = start;
  distance = best.distance;
  return best.index;
}

void SearchTrainingSet(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                       const Kernels* kernels, std::span<const int> start, std::span<int> nearest,
                       std::span<std::int64_t> distance) {
  SearchIndex* index = BuildSearchIndex(trainingSet, codebook, kernels);
  for (int i = 0; i < trainingSet.CodebookSize; ++i) {
    const auto k = static_cast<std::size_t>(i);
    nearest[k] = FindNearestWith(index, trainingSet.Book[i], codebook, distance[k], start[k]);
  }
  ReleaseSearchIndex(index);
}

}  // namespace talivo::detail
