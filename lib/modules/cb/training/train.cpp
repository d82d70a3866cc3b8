// The codebook training: k-means from a weighted k-means++ seeding, random
// swap, and the fixed point that ends every method.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "cb/cluster/cluster.h"
#include "cb/internal.h"
#include "cb/training/training.h"

namespace talivo {

namespace {

using detail::ForEachPart;

// Neighbours of a code vector listed and scanned before a vector is left to
// the whole-set search, and the most changed code vectors that a vector of
// an unchanged one is compared with.
constexpr int kScanLimit = 48;
constexpr int kMostRivals = 64;
using detail::WideSum;

WideSum Weighted(std::int64_t distance, int freq) {
  return freq > 0 ? static_cast<WideSum>(distance) * static_cast<unsigned>(freq) : 0;
}

// The buffers of the k-means steps, made once for the training set.
struct Work {
  int n = 0;
  int parts = 1;
  std::int64_t* kept = nullptr;  // n: distance to the own code vector, or -1
  WideSum* partSums = nullptr;   // parts
  long double divisor = 0;       // dimension x the weight of the training set
  bool narrow = false;           // detail::NarrowElements of the training set
  int* target = nullptr;         // n: the partition each vector goes to
  // The codebook of the last partitioning step (K x dimension elements and
  // whether each code vector was eligible), valid while the partitioning is
  // the nearest-vector partitioning of it; and the code vectors changed since.
  int* previous = nullptr;
  bool* previousEligible = nullptr;
  bool previousValid = false;
  int* changed = nullptr;     // K
  bool* isChanged = nullptr;  // K
  // For each unchanged code vector, the changed ones nearest first, with
  // their squared distances: up to maxChanged of them per code vector.
  int maxChanged = 0;
  int* rivals = nullptr;
  std::int64_t* rivalDistance = nullptr;
  int* rivalCount = nullptr;  // K
  // For each code vector to be scanned, every other eligible one nearest
  // first, with their squared distances: K - 1 slots per code vector.
  int* neighbours = nullptr;
  std::int64_t* neighbourDistance = nullptr;
  int* neighbourCount = nullptr;  // K: neighbours listed
  bool* neighbourAll = nullptr;   // K: whether they are all the eligible ones
  // After every partitioning step: the partition of each vector and its
  // distance to that partition's code vector, as the remembered codebook
  // has it (own partition -2: not known).
  std::int64_t* own = nullptr;  // n
  int* ownPartition = nullptr;  // n
  // On several processes: the partition totals of the whole training set
  // (K entries, their sums in one block), and the global number of vector 0.
  CENTROIDSUM* totals = nullptr;
  std::int64_t* totalSums = nullptr;
  std::uint64_t* packed = nullptr;  // K x (1 + dimension) words in transit
  std::int64_t first = 0;
};

Work CreateWork(const CODEBOOK& trainingSet, int codebookSize, long double divisor) {
  Work work;
  work.n = trainingSet.CodebookSize;
  work.parts = detail::PassParts(work.n);
  work.kept = allocate_array<std::int64_t>(work.n);
  work.partSums = allocate_array<WideSum>(work.parts);
  work.divisor = divisor;
  work.narrow = detail::NarrowElements(trainingSet);
  work.target = allocate_array<int>(work.n);
  work.previous =
      allocate_array<int>(static_cast<long>(codebookSize) * VectorDimension(trainingSet));
  work.previousEligible = allocate_array<bool>(codebookSize);
  work.changed = allocate_array<int>(codebookSize);
  work.isChanged = allocate_array<bool>(codebookSize);
  work.maxChanged = std::clamp(codebookSize / 8, 8, kMostRivals);
  const long rivalSlots = static_cast<long>(codebookSize) * work.maxChanged;
  work.rivals = allocate_array<int>(rivalSlots);
  work.rivalDistance = allocate_array<std::int64_t>(rivalSlots);
  work.rivalCount = allocate_array<int>(codebookSize);
  const long neighbourSlots = static_cast<long>(codebookSize) * kScanLimit;
  work.neighbours = allocate_array<int>(neighbourSlots);
  work.neighbourDistance = allocate_array<std::int64_t>(neighbourSlots);
  work.neighbourCount = allocate_array<int>(codebookSize);
  work.neighbourAll = allocate_array<bool>(codebookSize);
  work.own = allocate_array<std::int64_t>(work.n);
  work.ownPartition = allocate_array<int>(work.n);
  for (int v = 0; v < work.n; ++v) work.ownPartition[v] = -2;
  if (detail::Distributed()) {
    const int dimension = VectorDimension(trainingSet);
    work.totals = allocate_array<CENTROIDSUM>(codebookSize);
    work.totalSums = allocate_array<std::int64_t>(static_cast<long>(codebookSize) * dimension);
    work.packed = allocate_array<std::uint64_t>(static_cast<long>(codebookSize) * (dimension + 1));
    for (int p = 0; p < codebookSize; ++p)
      work.totals[p] = CENTROIDSUM{work.totalSums + static_cast<long>(p) * dimension, 0};
  }
  work.first = detail::SumBefore(std::int64_t{work.n});
  return work;
}

void FreeWork(Work& work) {
  deallocate(work.kept);
  deallocate(work.partSums);
  deallocate(work.target);
  deallocate(work.previous);
  deallocate(work.previousEligible);
  deallocate(work.changed);
  deallocate(work.isChanged);
  deallocate(work.rivals);
  deallocate(work.rivalDistance);
  deallocate(work.rivalCount);
  deallocate(work.neighbours);
  deallocate(work.neighbourDistance);
  deallocate(work.neighbourCount);
  deallocate(work.neighbourAll);
  deallocate(work.own);
  deallocate(work.ownPartition);
  deallocate(work.totals);
  deallocate(work.totalSums);
  deallocate(work.packed);
}

// The partitioning with the partition totals of the whole training set: the
// record itself on one process; on several, a view of it whose totals are
// the sums of every process's.
PARTITIONING WholeTotals(const PARTITIONING& partitioning, Work& work) {
  PARTITIONING view = partitioning;
  if (work.totals == nullptr) return view;
  const int k = partitioning.PartitionCount;
  const int dimension = partitioning.Dimension;
  const long width = dimension + 1;
  for (int p = 0; p < k; ++p) {
    std::uint64_t* words = work.packed + p * width;
    words[0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(partitioning.CC[p].Freq));
    for (int e = 0; e < dimension; ++e)
      words[1 + e] = static_cast<std::uint64_t>(partitioning.CC[p].Sum[e]);
  }
  detail::SumWords(work.packed, k * width);
  for (int p = 0; p < k; ++p) {
    const std::uint64_t* words = work.packed + p * width;
    work.totals[p].Freq = static_cast<int>(static_cast<std::uint32_t>(words[0]));
    for (int e = 0; e < dimension; ++e)
      work.totals[p].Sum[e] = static_cast<std::int64_t>(words[1 + e]);
  }
  view.CC = work.totals;
  return view;
}

// The neighbour list of code vector a: the kScanLimit eligible code vectors
// nearest to it, nearest first (the lower index first among equals), and
// whether that is all of them.
void ListNeighbours(const CODEBOOK& codebook, Work& work, int a) {
  const int dimension = VectorDimension(codebook);
  const int k = codebook.CodebookSize;
  int* neighbours = work.neighbours + static_cast<long>(a) * kScanLimit;
  std::int64_t* distances = work.neighbourDistance + static_cast<long>(a) * kScanLimit;
  int count = 0;
  int eligible = 0;
  for (int b = 0; b < k; ++b) {
    if (b == a || codebook.Book[b].Freq < 1) continue;
    ++eligible;
    const std::int64_t d = detail::TrainingDistance(
        codebook.Book[a].Vector, codebook.Book[b].Vector, dimension, work.narrow, MAXDIST);
    if (count == kScanLimit && d >= distances[count - 1]) continue;
    int position = count < kScanLimit ? count++ : count - 1;
    for (; position > 0 && distances[position - 1] > d; --position) {
      distances[position] = distances[position - 1];
      neighbours[position] = neighbours[position - 1];
    }
    distances[position] = d;
    neighbours[position] = b;
  }
  work.neighbourCount[a] = count;
  work.neighbourAll[a] = eligible == count;
}

// The rival lists of the unchanged code vectors among the `changed` ones.
void ListRivals(const CODEBOOK& codebook, Work& work, int changed) {
  const int dimension = VectorDimension(codebook);
  for (int a = 0; a < codebook.CodebookSize; ++a) {
    work.rivalCount[a] = 0;
    if (work.isChanged[a] || codebook.Book[a].Freq < 1) continue;
    int* rivals = work.rivals + static_cast<long>(a) * work.maxChanged;
    std::int64_t* distances = work.rivalDistance + static_cast<long>(a) * work.maxChanged;
    int count = 0;
    for (int c = 0; c < changed; ++c) {
      const int b = work.changed[c];
      if (codebook.Book[b].Freq < 1) continue;
      const std::int64_t d = detail::TrainingDistance(
          codebook.Book[a].Vector, codebook.Book[b].Vector, dimension, work.narrow, MAXDIST);
      int position = count++;
      for (; position > 0 && distances[position - 1] > d; --position) {
        rivals[position] = rivals[position - 1];
        distances[position] = distances[position - 1];
      }
      rivals[position] = b;
      distances[position] = d;
    }
    work.rivalCount[a] = count;
  }
}

// Remembers the codebook that the partitioning is now the nearest-vector
// partitioning of.
void RememberCodebook(const CODEBOOK& codebook, Work& work) {
  const int dimension = VectorDimension(codebook);
  for (int a = 0; a < codebook.CodebookSize; ++a) {
    CopyVector(codebook.Book[a].Vector, work.previous + static_cast<long>(a) * dimension,
               dimension);
    work.previousEligible[a] = codebook.Book[a].Freq >= 1;
  }
  work.previousValid = true;
}

// The code vectors that differ from the remembered ones, in index order.
int ChangedCodeVectors(const CODEBOOK& codebook, Work& work) {
  const int dimension = VectorDimension(codebook);
  int count = 0;
  for (int a = 0; a < codebook.CodebookSize; ++a) {
    const bool eligible = codebook.Book[a].Freq >= 1;
    work.isChanged[a] =
        eligible != work.previousEligible[a] ||
        CompareVectors(codebook.Book[a].Vector, work.previous + static_cast<long>(a) * dimension,
                       dimension) != 0;
    if (work.isChanged[a]) work.changed[count++] = a;
  }
  return count;
}

long double MeanOf(const Work& work, WideSum sum) {
  return work.divisor == 0 ? 0.0L : static_cast<long double>(sum) / work.divisor;
}

// The weighted error of the partitioning against the codebook.
WideSum ErrorSum(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                 const PARTITIONING& partitioning, Work& work) {
  const int dimension = VectorDimension(trainingSet);
  ForEachPart(work.n, work.parts, [&](int begin, int end, int part) {
    WideSum sum = 0;
    for (int v = begin; v < end; ++v) {
      const int p = partitioning.Map[v];
      const BOOKNODE& entry = trainingSet.Book[v];
      sum += Weighted(detail::TrainingDistance(entry.Vector, codebook.Book[p].Vector, dimension,
                                               work.narrow, MAXDIST),
                      entry.Freq);
    }
    work.partSums[part] = sum;
  });
  WideSum total = 0;
  for (int part = 0; part < work.parts; ++part) total += work.partSums[part];
  return detail::SumOver(total);
}

// The whole-set search of the `count` vectors that the lists left open
// (kept -1): their targets and distances.  Returns their weighted error.
WideSum SearchTheRest(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                      const PARTITIONING& partitioning, Work& work, bool lowestTies, int count) {
  int* searched = allocate_array<int>(count);
  int* start = allocate_array<int>(count);
  int* found = allocate_array<int>(count);
  std::int64_t* distance = allocate_array<std::int64_t>(count);
  CODEBOOK view = trainingSet;  // the searched vectors only; owns nothing
  view.Book = allocate_array<BOOKNODE>(count);
  view.CodebookSize = count;
  view.AllocatedSize = count;
  for (int v = 0, j = 0; v < work.n; ++v) {
    if (work.kept[v] >= 0) continue;
    searched[j] = v;
    view.Book[j] = trainingSet.Book[v];
    start[j] = lowestTies ? 0 : partitioning.Map[v];
    ++j;
  }
  const auto size = static_cast<std::size_t>(count);
  FindNearestVectors(view, codebook, std::span<const int>(start, size), std::span<int>(found, size),
                     std::span<std::int64_t>(distance, size));
  WideSum sum = 0;
  for (int j = 0; j < count; ++j) {
    const int v = searched[j];
    work.target[v] = found[j];
    work.own[v] = distance[j];
    work.ownPartition[v] = found[j] >= 0 ? found[j] : -2;
    if (found[j] >= 0) sum += Weighted(distance[j], trainingSet.Book[v].Freq);
  }
  deallocate(view.Book);
  deallocate(searched);
  deallocate(start);
  deallocate(found);
  deallocate(distance);
  return sum;
}

// The optimal partitioning step: every training vector goes to its nearest
// code vector, ties to its own partition (`lowestTies` false) or as
// GenerateOptimalPartitioning from partition 0 breaks them (true).
//
// Most vectors need no search.  When the partitioning is the nearest-vector
// partitioning of the remembered codebook and few code vectors changed since,
// a vector whose code vector did not change can only move to a changed one,
// strictly nearer: it is compared with those alone.  Any other vector is
// compared with the neighbours of its code vector, nearest first, until the
// triangle inequality proves the rest no nearer.  The vectors that would
// need long scans go through the library's whole-set search.  Returns the number of vectors that
// moved; `errorSum` receives the weighted error of the distances to their new code vectors.
int PartitionStep(const CODEBOOK& trainingSet, const CODEBOOK& codebook, PARTITIONING& partitioning,
                  Work& work, bool lowestTies, WideSum& errorSum) {
  const int dimension = VectorDimension(trainingSet);
  const int k = codebook.CodebookSize;
  const bool remembered = work.previousValid && !lowestTies;
  const int changed = remembered ? ChangedCodeVectors(codebook, work) : k;
  const bool fewChanged = remembered && changed <= work.maxChanged;
  if (fewChanged) ListRivals(codebook, work, changed);
  for (int a = 0; a < k; ++a)
    if (codebook.Book[a].Freq >= 1 && (!fewChanged || work.isChanged[a]))
      ListNeighbours(codebook, work, a);

  ForEachPart(work.n, work.parts, [&](int begin, int end, int) {
    for (int v = begin; v < end; ++v) {
      const int a = partitioning.Map[v];
      work.kept[v] = -1;
      work.target[v] = a;
      if (a < 0 || codebook.Book[a].Freq < 1) continue;
      const int* vector = trainingSet.Book[v].Vector;
      // The distance of the last step still holds while the code vector is
      // the same.
      const bool known = fewChanged && !work.isChanged[a] && work.ownPartition[v] == a;
      std::int64_t best = known ? work.own[v]
                                : detail::TrainingDistance(vector, codebook.Book[a].Vector,
                                                           dimension, work.narrow, MAXDIST);
      if (fewChanged && !work.isChanged[a]) {
        // A rival b with d(a, b) >= 4 d(v, a) (in squares) is no nearer to
        // v than a: |v b| >= |a b| - |v a| >= |v a|.  The rivals come nearest
        // first, so the first such one ends the list; among equally near
        // rivals the lowest index wins, as in the search.
        const std::int64_t own = best;
        const int* rivals = work.rivals + static_cast<long>(a) * work.maxChanged;
        const std::int64_t* distances = work.rivalDistance + static_cast<long>(a) * work.maxChanged;
        for (int r = 0; r < work.rivalCount[a] && own > distances[r] / 4; ++r) {
          const int b = rivals[r];
          const std::int64_t d = detail::TrainingDistance(vector, codebook.Book[b].Vector,
                                                          dimension, work.narrow, best);
          if (d < best || (d == best && work.target[v] != a && b < work.target[v])) {
            best = d;
            work.target[v] = b;
          }
        }
        work.kept[v] = best;
      } else {
        // The neighbours of a, nearest first, until one is proven no nearer
        // (d(a, b) >= 4 d(v, a), or > for the tie rule of the lowest index,
        // which must also see the equally near); a long scan is left to the
        // search.
        const std::int64_t own = best;
        const int* neighbours = work.neighbours + static_cast<long>(a) * kScanLimit;
        const std::int64_t* distances = work.neighbourDistance + static_cast<long>(a) * kScanLimit;
        const WideSum reach = static_cast<WideSum>(own) * 4;
        const int count = work.neighbourCount[a];
        bool proven = work.neighbourAll[a];  // once every neighbour is looked at
        for (int r = 0; r < count; ++r) {
          const auto between = static_cast<WideSum>(distances[r]);
          if (lowestTies ? reach < between : reach <= between) {
            proven = true;
            break;
          }
          const int b = neighbours[r];
          const std::int64_t d = detail::TrainingDistance(vector, codebook.Book[b].Vector,
                                                          dimension, work.narrow, best);
          const int current = work.target[v];
          if (d < best || (d == best && b < current && (lowestTies || current != a))) {
            best = d;
            work.target[v] = b;
          }
        }
        if (proven) {
          work.kept[v] = best;
        } else {
          work.target[v] = a;  // searched instead
        }
      }
    }
  });

  int count = 0;
  WideSum sum = 0;
  for (int v = 0; v < work.n; ++v) {
    if (work.kept[v] < 0) {
      ++count;
      continue;
    }
    sum += Weighted(work.kept[v], trainingSet.Book[v].Freq);
    work.own[v] = work.kept[v];
    work.ownPartition[v] = work.target[v];
  }
  if (count > 0) sum += SearchTheRest(trainingSet, codebook, partitioning, work, lowestTies, count);

  // The moves, in training-set order.  A few are cheaper as walks along the
  // lists than with the predecessors of every vector.
  int moved = 0;
  for (int v = 0; v < work.n; ++v)
    if (work.target[v] != partitioning.Map[v]) ++moved;
  if (moved > 0) {
    int* previous = moved >= k / 2 ? detail::BuildPredecessors(partitioning) : nullptr;
    for (int v = 0; v < work.n; ++v) {
      if (work.target[v] == partitioning.Map[v]) continue;
      if (previous != nullptr)
        detail::ChangePartition(trainingSet, partitioning, work.target[v], v, previous);
      else
        detail::MoveVector(trainingSet, partitioning, work.target[v], v);
    }
    deallocate(previous);
  }
  RememberCodebook(codebook, work);
  errorSum = detail::SumOver(sum);
  return static_cast<int>(detail::SumOver(std::int64_t{moved}));
}

// A training vector offered to an empty partition, in words: its weighted
// distance to its code vector, its global number, its partition, its Freq
// and its elements.  Offers travel between the processes as they are.
constexpr int kOfferHead = 4;

struct Offers {
  std::int64_t* words = nullptr;
  int width = 0;  // kOfferHead + dimension
  int count = 0;
  std::int64_t* at(int i) const { return words + static_cast<long>(i) * width; }
};

void MakeOffer(const CODEBOOK& set, const PARTITIONING& partitioning, const Work& work, int v,
               std::int64_t weight, std::int64_t* offer) {
  const int dimension = VectorDimension(set);
  offer[0] = weight;
  offer[1] = work.first + v;
  offer[2] = partitioning.Map[v];
  offer[3] = set.Book[v].Freq;
  for (int e = 0; e < dimension; ++e) offer[kOfferHead + e] = set.Book[v].Vector[e];
}

// Whether offer a goes before offer b: the larger weight first, the lower
// number among equals (the order of one scan in entry order that keeps the
// first of equals).
bool OfferBefore(const std::int64_t* a, const std::int64_t* b) {
  return a[0] != b[0] ? a[0] > b[0] : a[1] < b[1];
}

// The best `most` offers of all processes together, from `mine` (each
// process's best `most`, in order): the same list as one scan of the whole
// training set keeps.
void BestOffers(Offers& mine, int most) {
  const int processes = detail::ProcessCount();
  if (processes == 1) return;
  const long slot = static_cast<long>(most) * mine.width;
  for (int i = mine.count; i < most; ++i) mine.at(i)[0] = -1;  // no offer
  auto* all = allocate_array<std::int64_t>(slot * processes);
  detail::GatherBytes(mine.words, slot * static_cast<long>(sizeof(std::int64_t)), all);
  // A merge of the processes' lists, each in order, in rank (entry) order.
  int* next = allocate_array<int>(processes);
  std::fill_n(next, processes, 0);
  mine.count = 0;
  while (mine.count < most) {
    int from = -1;
    for (int r = 0; r < processes; ++r) {
      if (next[r] >= most) continue;
      const std::int64_t* offer = all + r * slot + static_cast<long>(next[r]) * mine.width;
      if (offer[0] < 0) continue;
      if (from < 0 ||
          OfferBefore(offer, all + from * slot + static_cast<long>(next[from]) * mine.width))
        from = r;
    }
    if (from < 0) break;
    std::copy_n(all + from * slot + static_cast<long>(next[from]++) * mine.width, mine.width,
                mine.at(mine.count++));
  }
  deallocate(next);
  deallocate(all);
}

// Moves the offered vector into partition `target`: on the process that
// holds it, and in the whole-set totals of the view.
void MoveOffered(const CODEBOOK& set, PARTITIONING& partitioning, PARTITIONING& view,
                 const Work& work, const std::int64_t* offer, int target) {
  const std::int64_t v = offer[1] - work.first;
  if (v >= 0 && v < work.n) detail::MoveVector(set, partitioning, target, static_cast<int>(v));
  if (view.CC == partitioning.CC) return;
  const auto old = static_cast<int>(offer[2]);
  const auto freq = static_cast<int>(offer[3]);
  for (int e = 0; e < view.Dimension; ++e) {
    const std::int64_t term = freq * offer[kOfferHead + e];
    view.CC[old].Sum[e] = detail::WrappingSub(view.CC[old].Sum[e], term);
    view.CC[target].Sum[e] = detail::WrappingAdd(view.CC[target].Sum[e], term);
  }
  view.CC[old].Freq = detail::WrappingSub(view.CC[old].Freq, freq);
  view.CC[target].Freq = detail::WrappingAdd(view.CC[target].Freq, freq);
}

void TakeOffer(const std::int64_t* offer, BOOKNODE& entry, int dimension) {
  for (int e = 0; e < dimension; ++e) entry.Vector[e] = static_cast<int>(offer[kOfferHead + e]);
}

// The offers of FillEmptyPartitions: the `empty` vectors of the largest
// weighted distance to their code vector.
Offers WorstRepresented(const CODEBOOK& set, const CODEBOOK& codebook,
                        const PARTITIONING& partitioning, const Work& work, int empty) {
  const int dimension = VectorDimension(set);
  Offers offers;
  offers.width = kOfferHead + dimension;
  offers.words = allocate_array<std::int64_t>(static_cast<long>(empty + 1) * offers.width);
  for (int v = 0; v < work.n; ++v) {
    const int p = partitioning.Map[v];
    if (p < 0) continue;
    const std::int64_t w = detail::WeightedDistance(
        VectorDistance(set.Book[v].Vector, codebook.Book[p].Vector, dimension, MAXDIST, 0),
        set.Book[v].Freq);
    if (offers.count == empty && w <= offers.at(empty - 1)[0]) continue;
    int position = offers.count;
    while (position > 0 && w > offers.at(position - 1)[0]) {
      std::copy_n(offers.at(position - 1), offers.width, offers.at(position));
      --position;
    }
    MakeOffer(set, partitioning, work, v, w, offers.at(position));
    if (offers.count < empty) ++offers.count;
  }
  BestOffers(offers, empty);
  return offers;
}

// Whether the offers serve every empty partition with a vector of positive
// weight without leaving the partition they come from without weight.
bool FillIsSafe(const PARTITIONING& view, const Offers& offers, int empty) {
  bool safe = offers.count == empty;
  int* left = allocate_array<int>(view.PartitionCount);
  for (int p = 0; p < view.PartitionCount; ++p) left[p] = view.CC[p].Freq;
  for (int s = 0; safe && s < offers.count; ++s) {
    const std::int64_t* offer = offers.at(s);
    const auto from = static_cast<int>(offer[2]);
    left[from] -= static_cast<int>(offer[3]);
    safe = offer[0] > 0 && left[from] >= 1;
  }
  deallocate(left);
  return safe;
}

// FillEmptyPartitions on the shares: the lowest-numbered empty partition
// takes the worst represented vector, and so on.
void FillFromOffers(const CODEBOOK& set, CODEBOOK& codebook, PARTITIONING& partitioning,
                    PARTITIONING& view, const Work& work, const Offers& offers) {
  const int dimension = VectorDimension(set);
  int next = 0;
  for (int p = 0; next < offers.count && p < view.PartitionCount; ++p) {
    if (view.CC[p].Freq != 0) continue;
    const std::int64_t* offer = offers.at(next++);
    const auto old = static_cast<int>(offer[2]);
    TakeOffer(offer, codebook.Book[p], dimension);
    codebook.Book[p].Freq = static_cast<int>(offer[3]);
    MoveOffered(set, partitioning, view, work, offer, p);
    PartitionCentroid(view, old, codebook.Book[old]);
  }
}

// Serves the empty partitions one at a time, lowest first, each with the
// vector of the largest weighted distance whose partition keeps a weight.
void FillOneByOne(const CODEBOOK& set, CODEBOOK& codebook, PARTITIONING& partitioning,
                  PARTITIONING& view, const Work& work) {
  const int dimension = VectorDimension(set);
  Offers best;
  best.width = kOfferHead + dimension;
  best.words = allocate_array<std::int64_t>(best.width);
  for (int p = 0; p < view.PartitionCount; ++p) {
    if (view.CC[p].Freq != 0) continue;
    int found = -1;
    std::int64_t bestWeight = 0;
    for (int v = 0; v < work.n; ++v) {
      const int o = partitioning.Map[v];
      const BOOKNODE& entry = set.Book[v];
      if (o < 0 || o == p || entry.Freq < 1 || view.CC[o].Freq - entry.Freq < 1) continue;
      const std::int64_t w = detail::WeightedDistance(
          VectorDistance(entry.Vector, codebook.Book[o].Vector, dimension, MAXDIST, 0), entry.Freq);
      if (w > bestWeight) {
        found = v;
        bestWeight = w;
      }
    }
    best.count = found < 0 ? 0 : 1;
    if (found >= 0) MakeOffer(set, partitioning, work, found, bestWeight, best.at(0));
    BestOffers(best, 1);
    if (best.count == 0) continue;  // every partition is down to equal vectors: none to give
    const std::int64_t* offer = best.at(0);
    const auto old = static_cast<int>(offer[2]);
    TakeOffer(offer, codebook.Book[p], dimension);
    MoveOffered(set, partitioning, view, work, offer, p);
    PartitionCentroid(view, p, codebook.Book[p]);
    PartitionCentroid(view, old, codebook.Book[old]);
  }
  deallocate(best.words);
}

// The optimal codebook step and the refilling of the partitions it leaves
// without weight.  Returns the number of partitions refilled.
int CodebookStep(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
                 Work& work) {
  PARTITIONING view = WholeTotals(partitioning, work);
  GenerateOptimalCodebook(trainingSet, codebook, view);
  int empty = 0;
  for (int p = 0; p < view.PartitionCount; ++p)
    if (view.CC[p].Freq == 0) ++empty;
  if (empty == 0) return 0;
  Offers offers = WorstRepresented(trainingSet, codebook, partitioning, work, empty);
  if (FillIsSafe(view, offers, empty))
    FillFromOffers(trainingSet, codebook, partitioning, view, work, offers);
  else
    FillOneByOne(trainingSet, codebook, partitioning, view, work);
  deallocate(offers.words);
  return empty;
}

void Report(const TRAININGOPTIONS& options, int phase, int step, int steps, int moved, int kept,
            long double error) {
  if (options.Report == nullptr) return;
  const TRAININGPROGRESS progress{phase, step, steps, moved, kept, error};
  options.Report(progress, options.Context);
}

// Centroids round half up after truncation toward zero, which moves a
// negative centroid away from its members (-5 alone becomes -4): k-means then
// need not lower the error and may come back to a partitioning it left, and
// would go round for ever.  The partitionings seen last, as hashes that no
// number of processes changes (a sum over the vectors of a mix of each
// vector's global number and partition), tell when it has.
class SeenPartitionings {
 public:
  bool Repeats(const PARTITIONING& partitioning, Work& work, bool lowestTies) {
    const std::int64_t first = work.first;
    ForEachPart(work.n, work.parts, [&](int begin, int end, int part) {
      std::uint64_t sum = 0;
      for (int v = begin; v < end; ++v)
        sum += Mix((static_cast<std::uint64_t>(first + v) << 32) ^
                   static_cast<std::uint32_t>(partitioning.Map[v] + 1));
      work.partSums[part] = sum;
    });
    std::uint64_t hash = lowestTies ? 1 : 0;
    for (int part = 0; part < work.parts; ++part)
      hash += static_cast<std::uint64_t>(work.partSums[part]);
    detail::SumWords(&hash, 1);
    const int remembered = std::min(count_, kRemembered);
    const bool seen = std::find(seen_, seen_ + remembered, hash) != seen_ + remembered;
    seen_[count_++ % kRemembered] = hash;
    return seen;
  }

 private:
  static constexpr int kRemembered = 64;
  static std::uint64_t Mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  std::uint64_t seen_[kRemembered] = {};
  int count_ = 0;
};

// The end of a k-means that went round: the partitioning of the codebook as
// GenerateOptimalPartitioning makes it, every code vector with its
// partition's weight.
void EndRound(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
              Work& work) {
  WideSum unused = 0;
  PartitionStep(trainingSet, codebook, partitioning, work, true, unused);
  const PARTITIONING view = WholeTotals(partitioning, work);
  for (int p = 0; p < codebook.CodebookSize; ++p) codebook.Book[p].Freq = view.CC[p].Freq;
}

// k-means from a partitioning until no vector moves, then once more with the
// tie rule of a partitioning made from scratch, until that moves nothing
// either: the codebook is then the centroids of the partitioning, and the
// partitioning the one GenerateOptimalPartitioning makes of the codebook.
void KMeansToFixedPoint(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
                        Work& work, const TRAININGOPTIONS& options, int& iteration) {
  bool lowestTies = false;
  SeenPartitionings seen;
  for (;;) {
    if (seen.Repeats(partitioning, work, lowestTies)) {
      EndRound(trainingSet, codebook, partitioning, work);
      return;
    }
    CodebookStep(trainingSet, codebook, partitioning, work);
    WideSum error = 0;
    const int moved = PartitionStep(trainingSet, codebook, partitioning, work, lowestTies, error);
    ++iteration;
    Report(options, kPhaseKMeans, iteration, 0, moved, 0, MeanOf(work, error));
    if (moved == 0) {
      if (lowestTies) return;
      lowestTies = true;
      WideSum unused = 0;
      if (PartitionStep(trainingSet, codebook, partitioning, work, true, unused) == 0) return;
    } else {
      lowestTies = false;
    }
  }
}

// k-means in fixed point until at most `enough` vectors move in an
// iteration (the tail gains little; the integer k-means that follows the
// rounding goes to the end).  The codebook is then the centroids of the
// partitioning.
void KMeansInFixedPoint(const CODEBOOK& set, CODEBOOK& codebook, PARTITIONING& partitioning,
                        Work& work, const TRAININGOPTIONS& options, int& iteration, int enough) {
  SeenPartitionings seen;
  while (!seen.Repeats(partitioning, work, false)) {
    CodebookStep(set, codebook, partitioning, work);
    WideSum error = 0;
    const int moved = PartitionStep(set, codebook, partitioning, work, false, error);
    ++iteration;
    Report(options, kPhaseKMeans, iteration, 0, moved, 0, MeanOf(work, error));
    if (moved <= enough) break;
  }
  CodebookStep(set, codebook, partitioning, work);
}

// Random swap from a k-means fixed point.  The k-means steps after it
// start from a partitioning made afresh.
void RandomSwap(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
                Work& work, RANDOMSTATE& random, const TRAININGOPTIONS& options, int trials) {
  struct Context {
    const TRAININGOPTIONS* options;
    const Work* work;
  } context{&options, &work};
  // The k-means buffers are free during the trials: the steps after them
  // start afresh.
  const detail::SwapBuffers buffers{work.own, work.ownPartition, work.target, work.kept};
  detail::RandomSwapTrials(
      trainingSet, codebook, partitioning, random, trials, buffers,
      [](void* opaque, int trial, int all, int kept, WideSum error) {
        const auto& c = *static_cast<Context*>(opaque);
        Report(*c.options, kPhaseSwap, trial, all, 0, kept, MeanOf(*c.work, error));
      },
      &context);
  work.previousValid = false;
  for (int v = 0; v < work.n; ++v) work.ownPartition[v] = -2;
}

int CompareIndexedVectors(const CODEBOOK& set, int a, int b) {
  return CompareVectors(set.Book[a].Vector, set.Book[b].Vector, VectorDimension(set));
}

}  // namespace

TRAININGOPTIONS DefaultTrainingOptions() {
  return {256, 1, kTrainRandomSwap, 0, nullptr, nullptr, nullptr};
}

int TrainingTrials(int n) {
  constexpr int kWork = 50000000;
  constexpr int kFewest = 100;
  constexpr int kMost = 5000;
  return n <= 0 ? kMost : std::clamp(kWork / n, kFewest, kMost);
}

namespace {

// The distinct vectors of Freq >= 1, one entry of each in `order`
// (CodebookSize slots), in the order of CompareVectors; returns their number.
int DistinctInOrder(const CODEBOOK& trainingSet, int* order) {
  int count = 0;
  for (int v = 0; v < trainingSet.CodebookSize; ++v)
    if (trainingSet.Book[v].Freq >= 1) order[count++] = v;
  std::sort(order, order + count,
            [&trainingSet](int a, int b) { return CompareIndexedVectors(trainingSet, a, b) < 0; });
  int distinct = 0;
  for (int i = 0; i < count; ++i)
    if (i == 0 || CompareIndexedVectors(trainingSet, order[i - 1], order[i]) != 0)
      order[distinct++] = order[i];
  return distinct;
}

}  // namespace

int DistinctWeightedVectors(const CODEBOOK& trainingSet) {
  const detail::Boundary boundary;
  int* order = allocate_array<int>(trainingSet.CodebookSize);
  const int distinct = DistinctInOrder(trainingSet, order);
  deallocate(order);
  return distinct;
}

namespace {

// The largest number of fraction bits of the code vectors during the
// training.
constexpr int kMostFractionBits = 8;

// k-means in fixed point ends when at most one vector in this many moves.
constexpr int kFewMovedPart = 4096;

// One swap trial in this many runs on the rounded codebook.
constexpr int kIntegerTrialPart = 4;

// The fraction bits of the fixed point code vectors: as many as keep every
// element of the training set (and of the start) within 16 signed bits, so
// that distances stay narrow and the searches' kernels exact, at most
// kMostFractionBits; 0 for a set that is not narrow to begin with.
int FractionBits(const CODEBOOK& trainingSet, const CODEBOOK* start) {
  const int dimension = VectorDimension(trainingSet);
  std::int64_t low = 0;
  std::int64_t high = 0;
  auto cover = [&](const CODEBOOK& set) {
    for (int v = 0; v < set.CodebookSize; ++v)
      for (int e = 0; e < dimension; ++e) {
        low = std::min<std::int64_t>(low, set.Book[v].Vector[e]);
        high = std::max<std::int64_t>(high, set.Book[v].Vector[e]);
      }
  };
  cover(trainingSet);
  if (start != nullptr) cover(*start);
  low = detail::SmallestOver(low);
  high = detail::LargestOver(high);
  for (int bits = kMostFractionBits; bits > 0; --bits) {
    const std::int64_t scaledLow = low * (std::int64_t{1} << bits);
    const std::int64_t scaledHigh = high * (std::int64_t{1} << bits);
    const std::int64_t span = scaledHigh - scaledLow;
    if (scaledLow >= -32768 && scaledHigh <= 32767 &&
        static_cast<std::uint64_t>(dimension) * static_cast<std::uint64_t>(span * span) <=
            0xFFFFFFFEu)
      return bits;
  }
  return 0;
}

// The training set in fixed point: every element times 2^bits, no names,
// the vectors in one block.
struct ScaledSet {
  CODEBOOK set;
  int* elements = nullptr;
};

void ScaledCopy(const CODEBOOK& trainingSet, int bits, ScaledSet& scaled) {
  const int n = trainingSet.CodebookSize;
  const int dimension = VectorDimension(trainingSet);
  CreateNewCodebook(scaled.set, 0, trainingSet);  // the shape alone
  deallocate(scaled.set.Book);
  scaled.set.Book = allocate_array<BOOKNODE>(n);
  scaled.set.CodebookSize = n;
  scaled.set.AllocatedSize = n;
  scaled.elements = allocate_array<int>(static_cast<long>(n) * dimension);
  for (int v = 0; v < n; ++v) {
    int* vector = scaled.elements + static_cast<long>(v) * dimension;
    for (int e = 0; e < dimension; ++e) vector[e] = trainingSet.Book[v].Vector[e] * (1 << bits);
    scaled.set.Book[v] = BOOKNODE{vector, trainingSet.Book[v].Freq, nullptr};
  }
}

void FreeScaled(ScaledSet& scaled) {
  deallocate(scaled.set.Book);
  deallocate(scaled.elements);
}

// Moves every vector v into partition map[v] of a new partitioning.
void PlaceVectors(const CODEBOOK& trainingSet, PARTITIONING& partitioning, const int* map) {
  int* previous = detail::BuildPredecessors(partitioning);
  for (int v = 0; v < trainingSet.CodebookSize; ++v)
    if (map[v] != partitioning.Map[v])
      detail::ChangePartition(trainingSet, partitioning, map[v], v, previous);
  deallocate(previous);
}

// The start of the iteration on `set` (the training set in fixed point with
// `bits` fraction bits): the seeding, made on the training set itself, or the
// given code vectors, each a candidate; every vector then in the partition of
// its nearest code vector, the lowest index among equals.
void Start(const CODEBOOK& trainingSet, const CODEBOOK& set, int bits, CODEBOOK& codebook,
           PARTITIONING& partitioning, Work& work, RANDOMSTATE& random,
           const TRAININGOPTIONS& options) {
  const int n = trainingSet.CodebookSize;
  const int dimension = VectorDimension(trainingSet);
  const int k = codebook.CodebookSize;
  int* found = allocate_array<int>(n);
  std::int64_t* distance = allocate_array<std::int64_t>(n);
  if (options.Start == nullptr) {
    detail::SeedCodebook(trainingSet, codebook, random, found, distance, options);
    for (int v = 0; v < n; ++v) distance[v] *= std::int64_t{1} << (2 * bits);
    for (int a = 0; a < k; ++a)
      for (int e = 0; e < dimension; ++e) codebook.Book[a].Vector[e] *= 1 << bits;
  } else {
    for (int a = 0; a < k; ++a) {
      for (int e = 0; e < dimension; ++e)
        codebook.Book[a].Vector[e] = options.Start->Book[a].Vector[e] * (1 << bits);
      codebook.Book[a].Freq = 1;
    }
    int* start = allocate_array<int>(n);
    std::fill_n(start, n, 0);
    const auto size = static_cast<std::size_t>(n);
    FindNearestVectors(set, codebook, std::span<const int>(start, size),
                       std::span<int>(found, size), std::span<std::int64_t>(distance, size));
    deallocate(start);
  }
  WideSum error = 0;
  for (int v = 0; v < n; ++v) {
    error += Weighted(distance[v], trainingSet.Book[v].Freq);
    work.own[v] = distance[v];
    work.ownPartition[v] = found[v];
  }
  error = detail::SumOver(error);
  PlaceVectors(set, partitioning, found);
  deallocate(found);
  deallocate(distance);
  RememberCodebook(codebook, work);
  Report(options, kPhaseSeeding, 0, 0, 0, 0, MeanOf(work, error));
}

// The first training vector of a negative frequency, in entry order over
// the processes, ends the run; the process that holds it reports it.
void RefuseNegativeFrequency(const CODEBOOK& trainingSet) {
  const int n = trainingSet.CodebookSize;
  int bad = 0;
  while (bad < n && trainingSet.Book[bad].Freq >= 0) ++bad;
  const std::int64_t first = detail::SumBefore(std::int64_t{n});
  const int reporter = detail::FirstProcessWith(bad < n);
  if (reporter < 0) return;
  if (reporter != detail::ProcessRank()) detail::CollectiveError(reporter, "%s", "");
  ErrorExit("ERROR: Training vector %lld has the negative frequency %d.\n",
            static_cast<long long>(first + bad + 1), trainingSet.Book[bad].Freq);
}

// The largest total weight a training set may have: every code vector
// carries its partition's weight in a signed 32-bit Freq, as do the
// partition totals, so a larger weight could wrap in one partition or
// another.  Below it no element sum of a partition (weights times elements
// below 2^31) can pass 2^62 either.
constexpr int kMostWeight = std::numeric_limits<int>::max();

// The sum of the frequencies (none negative) over every process, exact and
// no more than kMostWeight + 1: each process's sum stops there, so that no
// number of vectors or processes can wrap the total.
std::int64_t TotalWeight(const CODEBOOK& trainingSet) {
  constexpr std::int64_t kPast = std::int64_t{kMostWeight} + 1;
  std::int64_t local = 0;
  for (int v = 0; v < trainingSet.CodebookSize && local < kPast; ++v)
    local += trainingSet.Book[v].Freq;
  return std::min(detail::SumOver(std::min(local, kPast)), kPast);
}

// The distinct vectors of Freq >= 1 of the whole training set when they are
// fewer than `most`, else `most` or more.  On several processes each gives
// its own first `most` distinct vectors: when one has `most`, so has the
// whole set; when none has, their union is the whole set's.
int DistinctUpTo(const CODEBOOK& trainingSet, int most) {
  if (!detail::Distributed()) return DistinctWeightedVectors(trainingSet);
  const int dimension = VectorDimension(trainingSet);
  int* order = allocate_array<int>(trainingSet.CodebookSize);
  const int distinct = DistinctInOrder(trainingSet, order);
  if (detail::LargestOver(distinct) >= most) {
    deallocate(order);
    return most;
  }
  // Every process has fewer than `most`: their lists, gathered and merged.
  const int processes = detail::ProcessCount();
  const long slot = 1 + static_cast<long>(most) * dimension;
  auto* mine = allocate_array<int>(slot);
  std::fill_n(mine, slot, 0);
  mine[0] = distinct;
  for (int i = 0; i < distinct; ++i)
    CopyVector(trainingSet.Book[order[i]].Vector, mine + 1 + static_cast<long>(i) * dimension,
               dimension);
  deallocate(order);
  auto* all = allocate_array<int>(slot * processes);
  detail::GatherBytes(mine, slot * static_cast<long>(sizeof(int)), all);
  deallocate(mine);
  const long total = processes * static_cast<long>(most);
  auto* vectors = allocate_array<const int*>(total);
  long listed = 0;
  for (int r = 0; r < processes; ++r)
    for (int i = 0; i < all[r * slot]; ++i)
      vectors[listed++] = all + r * slot + 1 + static_cast<long>(i) * dimension;
  std::sort(vectors, vectors + listed, [dimension](const int* a, const int* b) {
    return CompareVectors(a, b, dimension) < 0;
  });
  int union_ = 0;
  for (long i = 0; i < listed; ++i)
    if (i == 0 || CompareVectors(vectors[i - 1], vectors[i], dimension) != 0) ++union_;
  deallocate(vectors);
  deallocate(all);
  return union_;
}

}  // namespace

void TrainCodebook(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
                   const TRAININGOPTIONS& options) {
  const detail::Boundary boundary(codebook, partitioning);
  const CODEBOOK* start = options.Start;
  const int k = start != nullptr ? start->CodebookSize : options.CodebookSize;
  // The options and the start are the same on every process, and so are
  // their faults.
  if (k < 1)
    detail::CollectiveError(0, "ERROR: The number of code vectors must be 1 or more, not %d.\n", k);
  if (options.Method != kTrainKMeans && options.Method != kTrainRandomSwap)
    detail::CollectiveError(0, "ERROR: Unknown training method %d.\n", options.Method);
  const int n = trainingSet.CodebookSize;
  const std::int64_t all = detail::SumOver(std::int64_t{n});
  if (all == 0) detail::CollectiveError(0, "ERROR: The training set has no vectors.\n");
  if (start != nullptr && VectorDimension(*start) != VectorDimension(trainingSet))
    detail::CollectiveError(
        0,
        "ERROR: The dimension of the start codebook (%d x %d) differs from that of the training "
        "set (%d x %d).\n",
        start->BlockSizeX, start->BlockSizeY, trainingSet.BlockSizeX, trainingSet.BlockSizeY);
  RefuseNegativeFrequency(trainingSet);
  const std::int64_t weight = TotalWeight(trainingSet);
  if (weight == 0)
    detail::CollectiveError(
        0, "ERROR: The training set has no vector with a frequency of 1 or more.\n");
  if (weight > kMostWeight)
    detail::CollectiveError(0, "ERROR: The frequencies of the training set sum to more than %d.\n",
                            kMostWeight);
  const int distinct = DistinctUpTo(trainingSet, k);
  if (distinct < k)
    detail::CollectiveError(
        0,
        "ERROR: The training set has %d distinct vectors with a frequency of 1 or more, fewer "
        "than the %d code vectors asked for.\n",
        distinct, k);

  RANDOMSTATE random;
  InitializeRandom(random, options.Seed);
  const long double divisor =
      static_cast<long double>(VectorDimension(trainingSet)) * static_cast<long double>(weight);
  int iteration = 0;

  // The iteration in fixed point, on the training set scaled by 2^bits.
  const int bits = FractionBits(trainingSet, start);
  ScaledSet scaled;
  if (bits > 0) ScaledCopy(trainingSet, bits, scaled);
  const CODEBOOK& set = bits > 0 ? scaled.set : trainingSet;
  CreateNewCodebook(codebook, k, set);
  CreateNewPartitioning(partitioning, set, k);
  Work work = CreateWork(set, k, std::ldexp(divisor, 2 * bits));
  Start(trainingSet, set, bits, codebook, partitioning, work, random, options);
  // In fixed point the iteration ends when few vectors move; in integers
  // (no fraction bits) it goes to the fixed point.
  const int enough = bits > 0 ? static_cast<int>(all / kFewMovedPart) : 0;
  // Most trials in fixed point, the rest (with fraction bits) on the
  // rounded codebook, where they lower the error that is written.
  const int trials = options.Trials > 0 ? options.Trials : TrainingTrials(static_cast<int>(all));
  const int integerTrials = bits > 0 ? trials / kIntegerTrialPart : 0;
  const int fixedTrials = trials - integerTrials;
  KMeansInFixedPoint(set, codebook, partitioning, work, options, iteration, enough);
  if (options.Method == kTrainRandomSwap) {
    RandomSwap(set, codebook, partitioning, work, random, options, fixedTrials);
    KMeansInFixedPoint(set, codebook, partitioning, work, options, iteration, enough);
  }

  // Rounded: the partitions on the training set itself, and the integer
  // k-means from their centroids to its own fixed point.
  if (bits > 0) {
    int* map = allocate_array<int>(n);
    std::copy_n(partitioning.Map, n, map);
    FreeWork(work);
    FreePartitioning(partitioning);
    FreeCodebook(codebook);
    FreeScaled(scaled);
    CreateNewCodebook(codebook, k, trainingSet);
    CreateNewPartitioning(partitioning, trainingSet, k);
    PlaceVectors(trainingSet, partitioning, map);
    deallocate(map);
    work = CreateWork(trainingSet, k, divisor);
    KMeansToFixedPoint(trainingSet, codebook, partitioning, work, options, iteration);
    if (options.Method == kTrainRandomSwap && integerTrials > 0) {
      RandomSwap(trainingSet, codebook, partitioning, work, random, options, integerTrials);
      KMeansToFixedPoint(trainingSet, codebook, partitioning, work, options, iteration);
    }
  }
  for (int i = 0; i < k; ++i) ChangeVectorName(codebook.Book[i], nullptr);
  Report(options, kPhaseDone, 0, 0, 0, 0,
         MeanOf(work, ErrorSum(trainingSet, codebook, partitioning, work)));
  FreeWork(work);
}

}  // namespace talivo
