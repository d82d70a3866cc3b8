// The codebook step of k-means: the partition totals of the whole training
// set, the optimal codebook, and the refill of the partitions left without
// weight.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>

#include "cb/cluster/cluster.h"
#include "cb/internal.h"
#include "cb/records/lists.h"
#include "cb/training/kmeans.h"
#include "cb/training/training.h"

namespace talivo::detail {

// The partitioning with the partition totals of the whole training set: the
// record itself on one process; on several, a view of it whose totals are
// the sums of every process's.
PARTITIONING WholeTotals(const PARTITIONING& partitioning, Work& work) {
  PARTITIONING view = partitioning;
  if (work.totals == nullptr) return view;
  view.CC = work.totals;
  if (work.totalsFresh) {
    work.totalsFresh = false;
    return view;
  }
  const int dimension = partitioning.Dimension;
  SumRows(
      work.packed, partitioning.PartitionCount, dimension + 1,
      [&](long p, std::uint64_t* slot) { PackTotals(partitioning.CC[p], dimension, slot); },
      [&](long p, const std::uint64_t* slot) { UnpackTotals(slot, dimension, work.totals[p]); });
  return view;
}

namespace {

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

}  // namespace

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

}  // namespace talivo::detail
