// The weighted k-means++ seeding of the training.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>

#include "cb/cluster/cluster.h"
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

// The chosen training vectors, `count` of them, to every process: vectors[c]
// (and freqs[c]) is filled by the process that holds it and summed with the
// zeros of the others, which leaves it unchanged.  `held[c]` is whether this
// process holds it.  `words` has count x (1 + dimension) slots.
void ShareChosen(int count, int dimension, const bool* held, int* vectors, int* freqs,
                 std::uint64_t* words) {
  SumRows(
      words, count, 1 + dimension,
      [&](long c, std::uint64_t* slot) {
        const int* vector = vectors + c * dimension;
        slot[0] = held[c] ? ToWord(freqs[c]) : 0;
        for (int e = 0; e < dimension; ++e) slot[1 + e] = held[c] ? ToWord(vector[e]) : 0;
      },
      [&](long c, const std::uint64_t* slot) {
        int* vector = vectors + c * dimension;
        freqs[c] = IntOfWord(slot[0]);
        for (int e = 0; e < dimension; ++e) vector[e] = IntOfWord(slot[1 + e]);
      });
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

WideSum SeedCodebook(const CODEBOOK& trainingSet, CODEBOOK& codebook, RANDOMSTATE& random,
                     int* nearest, std::int64_t* distance, const TRAININGOPTIONS& options) {
  const int n = trainingSet.CodebookSize;
  const int k = codebook.CodebookSize;
  const int dimension = VectorDimension(trainingSet);
  const BOOKNODE* book = trainingSet.Book;
  auto freqOf = [book](int v) { return book[v].Freq > 0 ? book[v].Freq : 0; };
  const bool narrow = NarrowElements(trainingSet);
  const int draws = DrawsPerCodeVector(k);
  // The candidates of a step, copied from the process that holds them.
  int* candidateVectors = allocate_array<int>(static_cast<long>(draws) * dimension);
  int* candidateFreqs = allocate_array<int>(draws);
  bool held[32];
  auto* words = allocate_array<std::uint64_t>(static_cast<long>(draws) * (1 + dimension));
  auto candidate = [&](int d) { return candidateVectors + static_cast<long>(d) * dimension; };

  // The first code vector in proportion to Freq, drawn over the whole
  // training set: the process whose range of the running sum holds the
  // target finds it.
  // Every process's weighted error in one gather (here its weight), so
  // that each knows where its range of the running sum begins and the whole
  // set's total without steps of their own.
  const int processes = ProcessCount();
  const int rank = ProcessRank();
  WideSum* locals = allocate_array<WideSum>(processes);
  auto gatherLocals = [&](WideSum mine) {
    GatherBytes(&mine, sizeof mine, locals);
    WideSum sum = 0;
    for (int r = 0; r < processes; ++r) sum += locals[r];
    return sum;
  };
  auto localsBefore = [&] {
    WideSum sum = 0;
    for (int r = 0; r < rank; ++r) sum += locals[r];
    return sum;
  };
  WideSum localFreq = 0;
  for (int v = 0; v < n; ++v) localFreq += static_cast<unsigned>(freqOf(v));
  const WideSum target = RandomBelowWide(random, gatherLocals(localFreq));
  const WideSum before = localsBefore();
  held[0] = target >= before && target - before < localFreq;
  if (held[0]) {
    const int chosen = VectorAtWeight(
        trainingSet, [&](int v) { return static_cast<WideSum>(freqOf(v)); }, target - before);
    CopyVector(book[chosen].Vector, candidate(0), dimension);
    candidateFreqs[0] = book[chosen].Freq;
  }
  ShareChosen(1, dimension, held, candidateVectors, candidateFreqs, words);
  CopyVector(candidate(0), codebook.Book[0].Vector, dimension);
  codebook.Book[0].Freq = candidateFreqs[0];
  // The weighted error of each part of this process's vectors, kept up to
  // date by every pass.
  const int parts = PassParts(n);
  WideSum* partWeights = allocate_array<WideSum>(parts);
  WideSum* partStarts = allocate_array<WideSum>(parts);
  ForEachPart(n, parts, [&](int begin, int end, int part) {
    WideSum sum = 0;
    for (int v = begin; v < end; ++v) {
      nearest[v] = 0;
      distance[v] =
          TrainingDistance(book[v].Vector, codebook.Book[0].Vector, dimension, narrow, MAXDIST);
      sum += Weighted(distance[v], freqOf(v));
    }
    partWeights[part] = sum;
  });
  // The weighted error of this process's vectors: its parts together.
  auto partsTogether = [&] {
    WideSum sum = 0;
    for (int part = 0; part < parts; ++part) sum += partWeights[part];
    return sum;
  };

  WideSum* targets = allocate_array<WideSum>(draws);
  // The gains of the candidates, per part of the pass, and in all.
  WideSum* partGains = allocate_array<WideSum>(static_cast<long>(parts) * draws);
  WideSum* gains = allocate_array<WideSum>(draws);
  // The gains of every process, gathered in rank order: their sums are the
  // gains, and each process's error after the choice is its error less its
  // own gain (the update pass lowers exactly the distances the gain pass
  // counted), so that no step is needed for the ranges of the next draw.
  WideSum* processGains = allocate_array<WideSum>(static_cast<long>(processes) * draws);
  // Distances from each candidate to the code vectors chosen so far.
  std::int64_t* toChosen = allocate_array<std::int64_t>(static_cast<long>(draws) * k);

  // A vector whose nearest code vector a lies at least twice its distance
  // from a candidate (4 d(v, a) <= d(c, a) in squares) is no nearer to the
  // candidate: by the triangle inequality |v c| >= |c a| - |v a| >= |v a|.
  auto provenNoNearer = [&](int v, const std::int64_t* fromCandidate) {
    return distance[v] <= fromCandidate[nearest[v]] / 4;
  };

  WideSum local = partsTogether();
  WideSum total = gatherLocals(local);
  for (int m = 1; m < k; ++m) {
    if (total == 0)
      CollectiveError(
          0, "ERROR: The seeding found no vector apart from the %d code vectors chosen.\n", m);
    if (options.Report != nullptr)
      options.Report(TRAININGPROGRESS{kPhaseSeedingStep, m, k, 0, 0, 0}, options.Context);

    // The draws, in order of their targets: each part finds those that fall
    // in its range of the running sum over the whole training set.
    for (int d = 0; d < draws; ++d) targets[d] = RandomBelowWide(random, total);
    int order[32];
    for (int d = 0; d < draws; ++d) order[d] = d;
    std::sort(order, order + draws, [&](int a, int b) { return targets[a] < targets[b]; });
    const WideSum mineFrom = localsBefore();
    for (int d = 0; d < draws; ++d)
      held[d] = targets[d] >= mineFrom && targets[d] - mineFrom < local;
    partStarts[0] = mineFrom;
    for (int part = 1; part < parts; ++part)
      partStarts[part] = partStarts[part - 1] + partWeights[part - 1];
    ForEachPart(n, parts, [&](int begin, int end, int part) {
      WideSum running = partStarts[part];
      const WideSum stop = running + partWeights[part];
      int d = 0;
      while (d < draws && targets[order[d]] < running) ++d;
      for (int v = begin; v < end && d < draws && targets[order[d]] < stop; ++v) {
        running += Weighted(distance[v], freqOf(v));
        for (; d < draws && running > targets[order[d]]; ++d) {
          CopyVector(book[v].Vector, candidate(order[d]), dimension);
          candidateFreqs[order[d]] = book[v].Freq;
        }
      }
    });
    ShareChosen(draws, dimension, held, candidateVectors, candidateFreqs, words);
    for (int d = 0; d < draws; ++d)
      for (int a = 0; a < m; ++a)
        toChosen[static_cast<long>(d) * k + a] =
            TrainingDistance(candidate(d), codebook.Book[a].Vector, dimension, narrow, MAXDIST);

    // The gain of every candidate, in one pass over the training set.
    ForEachPart(n, parts, [&](int begin, int end, int part) {
      WideSum* partial = partGains + static_cast<long>(part) * draws;
      for (int d = 0; d < draws; ++d) partial[d] = 0;
      for (int v = begin; v < end; ++v) {
        for (int d = 0; d < draws; ++d) {
          if (provenNoNearer(v, toChosen + static_cast<long>(d) * k)) continue;
          const std::int64_t e =
              TrainingDistance(book[v].Vector, candidate(d), dimension, narrow, distance[v]);
          if (e < distance[v]) partial[d] += Weighted(distance[v] - e, freqOf(v));
        }
      }
    });
    for (int d = 0; d < draws; ++d) {
      gains[d] = 0;
      for (int part = 0; part < parts; ++part)
        gains[d] += partGains[static_cast<long>(part) * draws + d];
    }
    GatherBytes(gains, static_cast<long>(sizeof(WideSum)) * draws, processGains);
    for (int d = 0; d < draws; ++d) {
      gains[d] = 0;
      for (int r = 0; r < processes; ++r)
        gains[d] += processGains[static_cast<long>(r) * draws + d];
    }
    // The candidate that leaves the smallest weighted error (the largest
    // gain); the first of equals.
    int best = 0;
    for (int d = 1; d < draws; ++d)
      if (gains[d] > gains[best]) best = d;

    const std::int64_t* fromBest = toChosen + static_cast<long>(best) * k;
    CopyVector(candidate(best), codebook.Book[m].Vector, dimension);
    codebook.Book[m].Freq = candidateFreqs[best];
    total -= gains[best];
    for (int r = 0; r < processes; ++r)
      locals[r] -= processGains[static_cast<long>(r) * draws + best];
    ForEachPart(n, parts, [&](int begin, int end, int part) {
      WideSum sum = 0;
      for (int v = begin; v < end; ++v) {
        if (!provenNoNearer(v, fromBest)) {
          const std::int64_t e = TrainingDistance(book[v].Vector, codebook.Book[m].Vector,
                                                  dimension, narrow, distance[v]);
          if (e < distance[v]) {
            distance[v] = e;
            nearest[v] = m;
          }
        }
        sum += Weighted(distance[v], freqOf(v));
      }
      partWeights[part] = sum;
    });
    local = locals[rank];
  }
  deallocate(partGains);
  deallocate(processGains);
  deallocate(locals);
  deallocate(partWeights);
  deallocate(partStarts);
  deallocate(gains);
  deallocate(candidateVectors);
  deallocate(candidateFreqs);
  deallocate(words);
  deallocate(targets);
  deallocate(toChosen);
  return total;
}

}  // namespace talivo::detail
