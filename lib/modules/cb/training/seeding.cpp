// The weighted k-means++ seeding of the training.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>

#include "cb/internal.h"
#include "cb/training/training.h"
#include "memctrl/fault_hooks.h"

namespace talivo::detail {

namespace {

// Draws per code vector after the first: 2 + floor(ln K), taken from the
// smallest integers at or above e^1, e^2, ... so that no logarithm of the
// C library decides it.
int DrawsPerCodeVector(int codebookSize) {
  static constexpr int kPowersOfE[] = {3,      8,       21,      55,      149,      404,
                                       1097,   2981,    8104,    22027,   59875,    162755,
                                       442414, 1202605, 3269018, 8886111, 24154953, 65659970};
  int draws = 2;
  for (int power : kPowersOfE)
    if (codebookSize >= power) ++draws;
  return draws;
}

// The training vector at which the running sum of `weight` first exceeds
// `target` (target below the total).
template <typename Weight>
int VectorAtWeight(const CODEBOOK& trainingSet, Weight weight, WideSum target) {
  WideSum running = 0;
  for (int v = 0; v < trainingSet.CodebookSize; ++v) {
    running += weight(v);
    if (running > target) return v;
  }
  return trainingSet.CodebookSize - 1;  // not reached: target is below the total
}

WideSum Weighted(std::int64_t distance, int freq) {
  return freq > 0 ? static_cast<WideSum>(distance) * static_cast<unsigned>(freq) : 0;
}

}  // namespace

int PassParts(int n, int shortest) {
  if (fault::SmallestParallelWork() == 0) return std::max(1, std::min(ThreadLimit(), n));
  return std::max(1, std::min(ThreadLimit(), n / shortest));
}

bool NarrowElements(const CODEBOOK& set) {
  const int dimension = VectorDimension(set);
  for (int v = 0; v < set.CodebookSize; ++v)
    for (int k = 0; k < dimension; ++k)
      if (set.Book[v].Vector[k] < -32768 || set.Book[v].Vector[k] > 32767) return false;
  return true;
}

void SeedCodebook(const CODEBOOK& trainingSet, CODEBOOK& codebook, RANDOMSTATE& random,
                  int* nearest, std::int64_t* distance, const TRAININGOPTIONS& options) {
  const int n = trainingSet.CodebookSize;
  const int k = codebook.CodebookSize;
  const int dimension = VectorDimension(trainingSet);
  const BOOKNODE* book = trainingSet.Book;
  auto freqOf = [book](int v) { return book[v].Freq > 0 ? book[v].Freq : 0; };
  const bool narrow = NarrowElements(trainingSet);

  // The first code vector in proportion to Freq.
  WideSum totalFreq = 0;
  for (int v = 0; v < n; ++v) totalFreq += static_cast<unsigned>(freqOf(v));
  int chosen = VectorAtWeight(
      trainingSet, [&](int v) { return static_cast<WideSum>(freqOf(v)); },
      RandomBelowWide(random, totalFreq));
  CopyVector(book[chosen].Vector, codebook.Book[0].Vector, dimension);
  codebook.Book[0].Freq = book[chosen].Freq;
  const int parts = PassParts(n);
  ForEachPart(n, parts, [&](int begin, int end, int) {
    for (int v = begin; v < end; ++v) {
      nearest[v] = 0;
      distance[v] =
          TrainingDistance(book[v].Vector, codebook.Book[0].Vector, dimension, narrow, MAXDIST);
    }
  });

  const int draws = DrawsPerCodeVector(k);
  int* candidates = allocate_array<int>(draws);
  WideSum* targets = allocate_array<WideSum>(draws);
  // The gains of the candidates, per part of the pass.
  WideSum* partGains = allocate_array<WideSum>(static_cast<long>(parts) * draws);
  // Distances from each candidate to the code vectors chosen so far.
  std::int64_t* toChosen = allocate_array<std::int64_t>(static_cast<long>(draws) * k);

  // A vector whose nearest code vector a lies at least twice its distance
  // from a candidate (4 d(v, a) <= d(c, a) in squares) is no nearer to the
  // candidate: by the triangle inequality |v c| >= |c a| - |v a| >= |v a|.
  auto provenNoNearer = [&](int v, const std::int64_t* fromCandidate) {
    return distance[v] <= fromCandidate[nearest[v]] / 4;
  };

  WideSum total = 0;
  for (int v = 0; v < n; ++v) total += Weighted(distance[v], freqOf(v));
  for (int m = 1; m < k; ++m) {
    if (total == 0)
      ErrorExit("ERROR: The seeding found no vector apart from the %d code vectors chosen.\n", m);
    if (options.Report != nullptr)
      options.Report(TRAININGPROGRESS{kPhaseSeedingStep, m, k, 0, 0, 0}, options.Context);

    // The draws, taken in order of their targets in one pass.
    for (int d = 0; d < draws; ++d) targets[d] = RandomBelowWide(random, total);
    int order[32];
    for (int d = 0; d < draws; ++d) order[d] = d;
    std::sort(order, order + draws, [&](int a, int b) { return targets[a] < targets[b]; });
    {
      WideSum running = 0;
      int d = 0;
      for (int v = 0; v < n && d < draws; ++v) {
        running += Weighted(distance[v], freqOf(v));
        while (d < draws && running > targets[order[d]]) candidates[order[d++]] = v;
      }
    }
    for (int d = 0; d < draws; ++d)
      for (int a = 0; a < m; ++a)
        toChosen[static_cast<long>(d) * k + a] = TrainingDistance(
            book[candidates[d]].Vector, codebook.Book[a].Vector, dimension, narrow, MAXDIST);

    // The gain of every candidate, in one pass over the training set.
    ForEachPart(n, parts, [&](int begin, int end, int part) {
      WideSum* gains = partGains + static_cast<long>(part) * draws;
      for (int d = 0; d < draws; ++d) gains[d] = 0;
      for (int v = begin; v < end; ++v) {
        for (int d = 0; d < draws; ++d) {
          if (provenNoNearer(v, toChosen + static_cast<long>(d) * k)) continue;
          const std::int64_t e = TrainingDistance(book[v].Vector, book[candidates[d]].Vector,
                                                  dimension, narrow, distance[v]);
          if (e < distance[v]) gains[d] += Weighted(distance[v] - e, freqOf(v));
        }
      }
    });
    // The candidate that leaves the smallest weighted error (the largest
    // gain); the first of equals.
    int best = 0;
    WideSum bestGain = 0;
    for (int d = 0; d < draws; ++d) {
      WideSum gain = 0;
      for (int part = 0; part < parts; ++part)
        gain += partGains[static_cast<long>(part) * draws + d];
      if (d == 0 || gain > bestGain) {
        best = d;
        bestGain = gain;
      }
    }

    const int c = candidates[best];
    const std::int64_t* fromBest = toChosen + static_cast<long>(best) * k;
    CopyVector(book[c].Vector, codebook.Book[m].Vector, dimension);
    codebook.Book[m].Freq = book[c].Freq;
    total -= bestGain;
    ForEachPart(n, parts, [&](int begin, int end, int) {
      for (int v = begin; v < end; ++v) {
        if (provenNoNearer(v, fromBest)) continue;
        const std::int64_t e = TrainingDistance(book[v].Vector, codebook.Book[m].Vector, dimension,
                                                narrow, distance[v]);
        if (e < distance[v]) {
          distance[v] = e;
          nearest[v] = m;
        }
      }
    });
  }
  deallocate(partGains);
  deallocate(candidates);
  deallocate(targets);
  deallocate(toChosen);
}

}  // namespace talivo::detail
