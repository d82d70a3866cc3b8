// Random swap trials that touch only what a swap changes.
//
// Every vector keeps its distance to its code vector and every partition its
// weighted error.  A trial moves a code vector onto a training vector; its
// old members look for their nearest among the code vectors near the old
// place, and a vector of another partition is compared with the new place
// only when the triangle inequality leaves it room (its code vector within
// twice its distance of the new place).  Two local k-means iterations follow:
// only the code vectors whose centroid moved are compared, with their own
// members and with the vectors of other partitions that they could take.
// The error of the trial is the sum of the errors of the partitions it
// touched; a trial that does not lower the total is undone from its log.
// Each step is one pass over flat arrays in training-set order.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <bit>

#include "cb/cluster/cluster.h"
#include "cb/internal.h"
#include "cb/records/lists.h"
#include "cb/training/training.h"

namespace talivo::detail {

namespace {

// Signed, for the differences of partition errors.
__extension__ typedef __int128 WideDifference;

// The drawn places whose elements travel with the marks of the draws.
constexpr int kPlacesCarried = 4;

// The most entries of the per-pass tables (moved code vectors x K) kept;
// beyond them a pass compares without the sorted lists.
constexpr long kMostTableEntries = long{1} << 22;

// One change of a vector, as it was before.
struct LogEntry {
  int v;
  int partition;
  std::int64_t own;
};

// The state of the trials.  It owns its counted arrays (not `own` and
// `changes`, which are the caller's) and releases them when it goes.
struct Swap {
  Swap() = default;
  Swap(const Swap&) = delete;
  Swap& operator=(const Swap&) = delete;
  ~Swap() {
    deallocate(previous);
    deallocate(error);
    deallocate(log);
    deallocate(touched);
    deallocate(touchedList);
    deallocate(savedVectors);
    deallocate(savedFreq);
    deallocate(savedError);
    deallocate(dirty);
    deallocate(dirtyList);
    deallocate(moved);
    deallocate(movedIndex);
    deallocate(between);
    deallocate(gap);
    deallocate(scratch);
    deallocate(keys);
    deallocate(changeCount);
    deallocate(words);
    deallocate(wholeFreq);
  }

  const CODEBOOK* set = nullptr;
  CODEBOOK* codebook = nullptr;
  PARTITIONING* partitioning = nullptr;
  int n = 0;
  int k = 0;
  int dimension = 0;
  bool narrow = false;
  int* previous = nullptr;      // n: predecessors in the member lists
  std::int64_t* own = nullptr;  // n: distance to the own code vector
  WideSum* error = nullptr;     // k: weighted error of the partition
  // What a trial changed, to undo it.
  LogEntry* log = nullptr;
  long logSize = 0;
  long logCapacity = 0;
  bool* touched = nullptr;  // k
  int* touchedList = nullptr;
  int touchedCount = 0;
  int* savedVectors = nullptr;  // k x dimension
  int* savedFreq = nullptr;
  WideSum* savedError = nullptr;
  // The partitions whose members changed since their centroid was made.
  bool* dirty = nullptr;  // k
  int* dirtyList = nullptr;
  int dirtyCount = 0;
  // The code vectors moved by the last centroid step, and their index in
  // that list (-1: not moved).
  int* moved = nullptr;  // k
  int* movedIndex = nullptr;
  // Scratch.
  std::int64_t* between = nullptr;  // k
  std::int64_t* gap = nullptr;      // k: distance to the nearest moved code vector
  int* scratch = nullptr;           // dimension
  std::uint64_t* keys = nullptr;    // k: distances and indices, sorted together
  // The changes a pass decides on, each part in its own range of n slots.
  int parts = 1;
  SwapBuffers changes;
  int* changeCount = nullptr;  // parts
  // On several processes: the partition totals of the dirty partitions in
  // transit, and the whole set's weight of each partition as the last
  // centroid step found it.
  std::uint64_t* words = nullptr;  // k x (2 + dimension), or a drawn place's
  int* wholeFreq = nullptr;        // k
};

const int* VectorOf(const Swap& swap, int v) { return swap.set->Book[v].Vector; }
int* CodeVector(const Swap& swap, int a) { return swap.codebook->Book[a].Vector; }
int FreqOf(const Swap& swap, int v) { return swap.set->Book[v].Freq; }

std::int64_t Distance(const Swap& swap, const int* a, const int* b, std::int64_t bound) {
  return TrainingDistance(a, b, swap.dimension, swap.narrow, bound);
}

// Whether d (a squared distance between code vectors) leaves room for a
// vector at squared distance `own` from the first to be nearer the second:
// |a b| < 2 |v a|.
bool WithinReach(std::int64_t d, std::int64_t own) {
  return static_cast<WideSum>(d) < static_cast<WideSum>(own) * 4;
}

void Touch(Swap& swap, int p) {
  if (swap.touched[p]) return;
  swap.touched[p] = true;
  swap.touchedList[swap.touchedCount++] = p;
  CopyVector(CodeVector(swap, p), swap.savedVectors + static_cast<long>(p) * swap.dimension,
             swap.dimension);
  swap.savedFreq[p] = swap.codebook->Book[p].Freq;
  swap.savedError[p] = swap.error[p];
}

void MarkDirty(Swap& swap, int p) {
  if (swap.dirty[p]) return;
  swap.dirty[p] = true;
  swap.dirtyList[swap.dirtyCount++] = p;
}

void Log(Swap& swap, int v) {
  if (swap.logSize == swap.logCapacity) {
    const long capacity = std::max<long>(1024, swap.logCapacity * 2);
    auto* grown = allocate_array<LogEntry>(capacity);
    std::copy_n(swap.log, swap.logSize, grown);
    deallocate(swap.log);
    swap.log = grown;
    swap.logCapacity = capacity;
  }
  swap.log[swap.logSize++] = LogEntry{v, swap.partitioning->Map[v], swap.own[v]};
}

// Vector v to partition `target` at distance d.
void MoveTo(Swap& swap, int v, int target, std::int64_t d) {
  const int from = swap.partitioning->Map[v];
  Log(swap, v);
  Touch(swap, from);
  Touch(swap, target);
  MarkDirty(swap, from);
  MarkDirty(swap, target);
  const int freq = FreqOf(swap, v);
  swap.error[from] -= Weighted(swap.own[v], freq);
  swap.error[target] += Weighted(d, freq);
  ChangePartition(*swap.set, *swap.partitioning, target, v, swap.previous);
  swap.own[v] = d;
}

// Vector v at distance d from its own code vector, which moved.
void SetOwn(Swap& swap, int v, std::int64_t d) {
  if (d == swap.own[v]) return;
  const int p = swap.partitioning->Map[v];
  Log(swap, v);
  const int freq = FreqOf(swap, v);
  swap.error[p] -= Weighted(swap.own[v], freq);
  swap.error[p] += Weighted(d, freq);
  swap.own[v] = d;
}

// The words of a partition in swap.words after UniteDirty: its totals
// over every process (Freq, then the sums), then whether it is dirty.
long TotalsWidth(const Swap& swap) { return 2 + swap.dimension; }

// On several processes, in one collective step: a partition is dirty when
// its members changed on any of them (the list in partition order on all),
// and the totals of every partition over all of them, in swap.words, for the
// centroid step that follows.  Which partitions are dirty is known only
// after the step, so all are summed.
void UniteDirty(Swap& swap) {
  const int dimension = swap.dimension;
  SumRows(
      swap.words, swap.k, TotalsWidth(swap),
      [&swap, dimension](long p, std::uint64_t* slot) {
        PackTotals(swap.partitioning->CC[p], dimension, slot);
        slot[1 + dimension] = swap.dirty[p] ? 1 : 0;
      },
      [&swap, dimension](long p, const std::uint64_t* slot) {
        swap.dirty[p] = slot[1 + dimension] != 0;
      });
  swap.dirtyCount = 0;
  for (int p = 0; p < swap.k; ++p)
    if (swap.dirty[p]) swap.dirtyList[swap.dirtyCount++] = p;
}

// One pass over the vectors: decide(v, target, own) says, for every vector
// at once on the parts' threads, whether it goes to partition `target` at
// distance `own` (its own partition: only the distance changes).  The
// changes are then made in training-set order, whatever the parts.  A pass
// that moves vectors ends, on several processes, with the union of the
// dirty partitions and the totals.
template <typename Decide>
void Pass(Swap& swap, bool moves, Decide decide) {
  ForEachPart(swap.n, swap.parts, [&swap, &decide](int begin, int end, int part) {
    const SwapBuffers& out = swap.changes;
    int count = begin;
    for (int v = begin; v < end; ++v) {
      int target = 0;
      std::int64_t own = 0;
      if (!decide(v, target, own)) continue;
      out.changeVector[count] = v;
      out.changeTarget[count] = target;
      out.changeOwn[count++] = own;
    }
    count -= begin;
    swap.changeCount[part] = count;
  });
  for (int part = 0; part < swap.parts; ++part) {
    const auto begin = static_cast<int>(static_cast<std::int64_t>(swap.n) * part / swap.parts);
    for (int i = 0; i < swap.changeCount[part]; ++i) {
      const int v = swap.changes.changeVector[begin + i];
      const int target = swap.changes.changeTarget[begin + i];
      const std::int64_t own = swap.changes.changeOwn[begin + i];
      if (target == swap.partitioning->Map[v])
        SetOwn(swap, v, own);
      else
        MoveTo(swap, v, target, own);
    }
  }
  if (moves && Distributed()) UniteDirty(swap);
}

// The code vectors other than `except` by their distance from `from`,
// nearest first, the lower index first among equals: `order` and `sorted`
// (k - 1 entries).
void SortFrom(Swap& swap, const int* from, int except, int* order, std::int64_t* sorted) {
  int count = 0;
  std::int64_t largest = 0;
  for (int b = 0; b < swap.k; ++b) {
    if (b == except) continue;
    swap.between[b] = Distance(swap, from, CodeVector(swap, b), MAXDIST);
    largest = std::max(largest, swap.between[b]);
    order[count++] = b;
  }
  // Most often each distance leaves room for the index below it in one
  // word: words sort in the same order, faster than indices compared
  // through their distances.
  const int indexBits = std::bit_width(static_cast<unsigned>(swap.k));
  if (largest < std::int64_t{1} << (63 - indexBits)) {
    for (int i = 0; i < count; ++i)
      swap.keys[i] = static_cast<std::uint64_t>(swap.between[order[i]]) << indexBits |
                     static_cast<unsigned>(order[i]);
    std::sort(swap.keys, swap.keys + count);
    const std::uint64_t mask = (std::uint64_t{1} << indexBits) - 1;
    for (int i = 0; i < count; ++i) {
      order[i] = static_cast<int>(swap.keys[i] & mask);
      sorted[i] = static_cast<std::int64_t>(swap.keys[i] >> indexBits);
    }
    return;
  }
  std::sort(order, order + count, [&swap](int a, int b) {
    return swap.between[a] != swap.between[b] ? swap.between[a] < swap.between[b] : a < b;
  });
  for (int i = 0; i < count; ++i) sorted[i] = swap.between[order[i]];
}

// The centroids of the dirty partitions; the code vectors that moved are
// listed in swap.moved.  Returns their number, or -1 when a partition has
// lost its weight.
int CentroidStep(Swap& swap) {
  for (int m = 0; m < swap.k && swap.moved[m] >= 0; ++m) {
    swap.movedIndex[swap.moved[m]] = -1;
    swap.moved[m] = -1;
  }
  const bool whole = Distributed();
  int count = 0;
  for (int i = 0; i < swap.dirtyCount; ++i) {
    const int p = swap.dirtyList[i];
    swap.dirty[p] = false;
    const std::uint64_t* totals = swap.words + p * TotalsWidth(swap);
    const int freq = whole ? IntOfWord(totals[0]) : swap.partitioning->CC[p].Freq;
    if (freq < 1) {
      for (int r = i + 1; r < swap.dirtyCount; ++r) swap.dirty[swap.dirtyList[r]] = false;
      swap.dirtyCount = 0;
      return -1;
    }
    Touch(swap, p);
    BOOKNODE& entry = swap.codebook->Book[p];
    CopyVector(entry.Vector, swap.scratch, swap.dimension);
    if (whole) {
      for (int e = 0; e < swap.dimension; ++e)
        entry.Vector[e] = CentroidRounding(Int64OfWord(totals[1 + e]), freq);
      entry.Freq = freq;
      swap.wholeFreq[p] = freq;
    } else {
      PartitionCentroid(*swap.partitioning, p, entry);
    }
    if (CompareVectors(swap.scratch, entry.Vector, swap.dimension) != 0) {
      swap.movedIndex[p] = count;
      swap.moved[count++] = p;
    }
  }
  swap.dirtyCount = 0;
  return count;
}

// The distances of the members of moved code vectors to them, without
// moving any vector.
void Remeasure(Swap& swap) {
  const int* map = swap.partitioning->Map;
  // Only distances change: no partition becomes dirty.
  Pass(swap, false, [&swap, map](int v, int& target, std::int64_t& own) {
    const int a = map[v];
    if (a < 0 || swap.movedIndex[a] < 0) return false;
    target = a;
    own = Distance(swap, VectorOf(swap, v), CodeVector(swap, a), MAXDIST);
    return own != swap.own[v];
  });
}

// The partitioning step after `count` code vectors moved: a member of a moved
// one is compared with every code vector within twice its distance, a vector
// of another partition with the moved code vectors within its reach.  Ties
// keep the partition; among equal others the lowest index.
void RepartitionAfterMoves(Swap& swap, int count) {
  const int k = swap.k;
  const bool tables = static_cast<long>(count) * k <= kMostTableEntries;
  int* order = nullptr;
  std::int64_t* sorted = nullptr;
  std::int64_t* between = nullptr;  // k x count: code vector to moved code vector
  if (tables) {
    order = allocate_array<int>(static_cast<long>(count) * k);
    sorted = allocate_array<std::int64_t>(static_cast<long>(count) * k);
    between = allocate_array<std::int64_t>(static_cast<long>(count) * k);
    for (int m = 0; m < count; ++m) {
      const long row = static_cast<long>(m) * k;
      SortFrom(swap, CodeVector(swap, swap.moved[m]), swap.moved[m], order + row, sorted + row);
    }
    for (int a = 0; a < k; ++a) {
      std::int64_t nearest = MAXDIST;
      for (int m = 0; m < count; ++m) {
        const std::int64_t d =
            Distance(swap, CodeVector(swap, a), CodeVector(swap, swap.moved[m]), MAXDIST);
        between[static_cast<long>(a) * count + m] = d;
        if (swap.moved[m] != a) nearest = std::min(nearest, d);
      }
      swap.gap[a] = nearest;
    }
  }
  const int* map = swap.partitioning->Map;
  Pass(swap, true, [&](int v, int& target, std::int64_t& best) {
    const int a = map[v];
    if (a < 0) return false;
    const int* vector = VectorOf(swap, v);
    const int m = swap.movedIndex[a];
    target = a;
    if (m >= 0) {
      const std::int64_t own = Distance(swap, vector, CodeVector(swap, a), MAXDIST);
      best = own;
      for (int r = 0; r < k - 1; ++r) {
        const long slot = static_cast<long>(m) * k + r;
        if (tables && !WithinReach(sorted[slot], own)) break;
        const int b = tables ? order[slot] : r + (r >= a ? 1 : 0);
        const std::int64_t d = Distance(swap, vector, CodeVector(swap, b), best);
        if (d < best || (d == best && target != a && b < target)) {
          best = d;
          target = b;
        }
      }
      return target != a || own != swap.own[v];
    }
    const std::int64_t own = swap.own[v];
    if (tables && !WithinReach(swap.gap[a], own)) return false;
    best = own;
    for (int i = 0; i < count; ++i) {
      if (tables && !WithinReach(between[static_cast<long>(a) * count + i], own)) continue;
      const int b = swap.moved[i];
      const std::int64_t d = Distance(swap, vector, CodeVector(swap, b), best);
      if (d < best || (d == best && target != a && b < target)) {
        best = d;
        target = b;
      }
    }
    return target != a;
  });
  deallocate(order);
  deallocate(sorted);
  deallocate(between);
}

// Code vector j onto training vector y (its elements): its old members to their nearest
// code vector (j's new place among them), and the vectors nearer to the new
// place than to their own to j.
void Replace(Swap& swap, int j, const int* y) {
  const int k = swap.k;
  Touch(swap, j);
  MarkDirty(swap, j);
  const int* oldPlace = swap.savedVectors + static_cast<long>(j) * swap.dimension;
  int* order = allocate_array<int>(k);
  std::int64_t* sorted = allocate_array<std::int64_t>(k);
  SortFrom(swap, oldPlace, j, order, sorted);
  CopyVector(y, CodeVector(swap, j), swap.dimension);
  const int* place = CodeVector(swap, j);
  for (int a = 0; a < k; ++a)
    swap.gap[a] = a == j ? 0 : Distance(swap, CodeVector(swap, a), place, MAXDIST);
  const int* map = swap.partitioning->Map;
  Pass(swap, true, [&](int v, int& target, std::int64_t& best) {
    const int a = map[v];
    if (a < 0) return false;
    const int* vector = VectorOf(swap, v);
    const std::int64_t own = swap.own[v];
    if (a != j) {
      if (!WithinReach(swap.gap[a], own)) return false;
      best = Distance(swap, vector, place, own);
      target = j;
      return best < own;
    }
    best = Distance(swap, vector, place, MAXDIST);
    target = j;
    // A code vector b is nearer than the best so far only when
    // |old b| < |v old| + |v best|, below 2 (own + best) in squares.
    const WideSum limit = (static_cast<WideSum>(own) + static_cast<WideSum>(best)) * 2;
    for (int r = 0; r < k - 1 && static_cast<WideSum>(sorted[r]) <= limit; ++r) {
      const int b = order[r];
      const std::int64_t d = Distance(swap, vector, CodeVector(swap, b), best);
      if (d < best) {
        best = d;
        target = b;
      }
    }
    return true;
  });
  deallocate(order);
  deallocate(sorted);
}

void Undo(Swap& swap) {
  for (long i = swap.logSize - 1; i >= 0; --i) {
    const LogEntry& entry = swap.log[i];
    if (swap.partitioning->Map[entry.v] != entry.partition)
      ChangePartition(*swap.set, *swap.partitioning, entry.partition, entry.v, swap.previous);
    swap.own[entry.v] = entry.own;
  }
  for (int t = 0; t < swap.touchedCount; ++t) {
    const int p = swap.touchedList[t];
    CopyVector(swap.savedVectors + static_cast<long>(p) * swap.dimension, CodeVector(swap, p),
               swap.dimension);
    swap.codebook->Book[p].Freq = swap.savedFreq[p];
    swap.error[p] = swap.savedError[p];
  }
}

void EndTrial(Swap& swap) {
  for (int t = 0; t < swap.touchedCount; ++t) swap.touched[swap.touchedList[t]] = false;
  swap.touchedCount = 0;
  for (int i = 0; i < swap.dirtyCount; ++i) swap.dirty[swap.dirtyList[i]] = false;
  swap.dirtyCount = 0;
  for (int m = 0; m < swap.k && swap.moved[m] >= 0; ++m) {
    swap.movedIndex[swap.moved[m]] = -1;
    swap.moved[m] = -1;
  }
  swap.logSize = 0;
}

// One trial; returns whether it was kept, and in `summed` the change of the
// error over every process that it made or would have made.
bool Trial(Swap& swap, int j, const int* y, WideDifference& summed) {
  Replace(swap, j, y);
  bool failed = false;
  constexpr int kIterations = 2;
  for (int i = 0; i < kIterations && !failed; ++i) {
    const int count = CentroidStep(swap);
    failed = count < 0;
    if (count > 0) RepartitionAfterMoves(swap, count);
  }
  if (!failed) {
    failed = CentroidStep(swap) < 0;
    if (!failed) Remeasure(swap);
  }
  // The change of the error over every process; the weights of the
  // partitions are those of the whole set (on several processes, as the
  // last centroid step found them: every touched partition was dirty then).
  WideDifference change = 0;
  for (int t = 0; t < swap.touchedCount && !failed; ++t) {
    const int p = swap.touchedList[t];
    const int freq = Distributed() ? swap.wholeFreq[p] : swap.partitioning->CC[p].Freq;
    if (freq < 1) failed = true;
    change += static_cast<WideDifference>(swap.error[p]) -
              static_cast<WideDifference>(swap.savedError[p]);
  }
  if (Distributed()) {
    ClusterWide sums[2] = {static_cast<ClusterWide>(change), failed ? 1u : 0u};
    SumWide(sums, 2);
    change = static_cast<WideDifference>(sums[0]);
    failed = sums[1] != 0;
  }
  const bool keep = !failed && change < 0;
  if (!keep) Undo(swap);
  EndTrial(swap);
  summed = change;
  return keep;
}

// The training vector a trial moves a code vector onto: the first of up to
// kDrawsForVector draws over the whole training set (`all` vectors, this
// process's from number `first`) with a weight of 1 or more.  The draws are
// looked at all at once, each process marking those it holds with weight;
// the generator then advances past the draws that one look at a time takes.
// Its elements go to `place`; false when no draw has weight.
bool DrawPlace(Swap& swap, RANDOMSTATE& random, std::uint64_t all, std::int64_t first, int* place) {
  constexpr int kDrawsForVector = 64;
  RANDOMSTATE ahead = random;
  std::int64_t drawn[kDrawsForVector];
  std::uint64_t weighted = 0;
  for (int draw = 0; draw < kDrawsForVector; ++draw) {
    drawn[draw] = static_cast<std::int64_t>(RandomBelow(ahead, all)) - first;
    if (drawn[draw] >= 0 && drawn[draw] < swap.n &&
        FreqOf(swap, static_cast<int>(drawn[draw])) >= 1)
      weighted |= std::uint64_t{1} << draw;
  }
  // Each draw is marked by one process at most; the elements of the first
  // few travel with the marks (the process that holds a weighted one gives
  // them, the others zeros), so that one step finds the place unless the
  // first draws all lack weight.
  const int dimension = swap.dimension;
  auto mine = [&swap](std::int64_t y) { return y >= 0 && y < swap.n; };
  SumRows(
      swap.words, 1, 1 + kPlacesCarried * static_cast<long>(dimension),
      [&](long, std::uint64_t* slot) {
        slot[0] = weighted;
        for (int draw = 0; draw < kPlacesCarried; ++draw) {
          const bool given = ((weighted >> draw) & 1) != 0 && mine(drawn[draw]);
          for (int e = 0; e < dimension; ++e)
            slot[1 + draw * dimension + e] =
                given ? ToWord(VectorOf(swap, static_cast<int>(drawn[draw]))[e]) : 0;
        }
      },
      [&](long, const std::uint64_t* slot) { weighted = slot[0]; });
  const int taken = weighted == 0 ? kDrawsForVector : std::countr_zero(weighted) + 1;
  for (int draw = 0; draw < taken; ++draw) RandomBits(random);
  if (weighted == 0) return false;
  const std::int64_t y = drawn[taken - 1];
  if (Distributed() && taken <= kPlacesCarried) {
    for (int e = 0; e < dimension; ++e)
      place[e] = IntOfWord(swap.words[1 + (taken - 1) * dimension + e]);
    return true;
  }
  for (int e = 0; e < dimension; ++e)
    place[e] = mine(y) ? VectorOf(swap, static_cast<int>(y))[e] : 0;
  SumRows(
      swap.words, dimension, 1, [place](long e, std::uint64_t* slot) { *slot = ToWord(place[e]); },
      [place](long e, const std::uint64_t* slot) { place[e] = IntOfWord(*slot); });
  return true;
}

// The state of the trials from a partitioning of the codebook (the
// buffers the caller's): every distance and partition error counted afresh.
// Made apart from the construction, so that the owner releases what it has
// whatever allocation fails.
void Begin(Swap& swap, const CODEBOOK& set, CODEBOOK& codebook, PARTITIONING& partitioning,
           const SwapBuffers& buffers) {
  swap.set = &set;
  swap.codebook = &codebook;
  swap.partitioning = &partitioning;
  swap.n = set.CodebookSize;
  swap.k = codebook.CodebookSize;
  swap.dimension = VectorDimension(set);
  swap.narrow = NarrowElements(set);
  swap.previous = BuildPredecessors(partitioning);
  swap.own = buffers.own;
  swap.error = allocate_array<WideSum>(swap.k);
  swap.touched = allocate_array<bool>(swap.k);
  swap.touchedList = allocate_array<int>(swap.k);
  swap.savedVectors = allocate_array<int>(static_cast<long>(swap.k) * swap.dimension);
  swap.savedFreq = allocate_array<int>(swap.k);
  swap.savedError = allocate_array<WideSum>(swap.k);
  swap.dirty = allocate_array<bool>(swap.k);
  swap.dirtyList = allocate_array<int>(swap.k);
  swap.moved = allocate_array<int>(swap.k);
  swap.movedIndex = allocate_array<int>(swap.k);
  swap.between = allocate_array<std::int64_t>(swap.k);
  swap.gap = allocate_array<std::int64_t>(swap.k);
  swap.scratch = allocate_array<int>(swap.dimension);
  swap.keys = allocate_array<std::uint64_t>(swap.k);
  // Most vectors of a pass cost a comparison or two: parts of 65536 or more.
  swap.parts = PassParts(swap.n, 65536);
  swap.changes = buffers;
  swap.changeCount = allocate_array<int>(swap.parts);
  swap.words = allocate_array<std::uint64_t>(
      std::max<long>(static_cast<long>(swap.k) * TotalsWidth(swap),
                     1 + kPlacesCarried * static_cast<long>(swap.dimension)));
  swap.wholeFreq = allocate_array<int>(swap.k);
  std::fill_n(swap.touched, swap.k, false);
  std::fill_n(swap.dirty, swap.k, false);
  std::fill_n(swap.moved, swap.k, -1);
  std::fill_n(swap.movedIndex, swap.k, -1);
  std::fill_n(swap.error, swap.k, 0);
  for (int v = 0; v < swap.n; ++v) {
    const int p = partitioning.Map[v];
    swap.own[v] = p < 0 ? 0 : Distance(swap, VectorOf(swap, v), CodeVector(swap, p), MAXDIST);
    if (p >= 0) swap.error[p] += Weighted(swap.own[v], FreqOf(swap, v));
  }
}

}  // namespace

WideSum RandomSwapTrials(const CODEBOOK& set, CODEBOOK& codebook, PARTITIONING& partitioning,
                         RANDOMSTATE& random, int trials, const SwapBuffers& buffers,
                         SwapReport report, void* context) {
  Swap swap;
  Begin(swap, set, codebook, partitioning, buffers);
  const int n = swap.n;
  const int k = swap.k;
  WideSum total = 0;
  for (int p = 0; p < k; ++p) total += swap.error[p];
  total = SumOver(total);

  const auto all = static_cast<std::uint64_t>(SumOver(std::int64_t{n}));
  const std::int64_t first = SumBefore(std::int64_t{n});
  int* place = allocate_array<int>(swap.dimension);
  int kept = 0;
  for (int trial = 1; trial <= trials; ++trial) {
    const int j = static_cast<int>(RandomBelow(random, static_cast<std::uint64_t>(k)));
    // A kept trial changes the error of every process together by the
    // change it summed, exactly: no step of its own for the new total.
    WideDifference change = 0;
    if (DrawPlace(swap, random, all, first, place) && Trial(swap, j, place, change)) {
      ++kept;
      total += static_cast<WideSum>(change);
    }
    if (report != nullptr) report(context, trial, trials, kept, total);
  }
  deallocate(place);
  return total;
}

bool MoveAndRepartition(const CODEBOOK& set, CODEBOOK& codebook, PARTITIONING& partitioning, int j,
                        const int* place, int iterations, const SwapBuffers& buffers) {
  Swap swap;
  Begin(swap, set, codebook, partitioning, buffers);
  Replace(swap, j, place);
  bool held = true;
  for (int i = 0; i < iterations && held; ++i) {
    const int count = CentroidStep(swap);
    held = count >= 0;
    if (count > 0) RepartitionAfterMoves(swap, count);
  }
  EndTrial(swap);
  return held;
}

}  // namespace talivo::detail
