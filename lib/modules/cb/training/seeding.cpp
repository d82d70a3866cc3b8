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

namespace {

// The state of the seeding on this process.  It owns its counted arrays and
// releases them when it goes; `nearest` and `distance` are the caller's.
struct Seeding {
  Seeding() = default;
  Seeding(const Seeding&) = delete;
  Seeding& operator=(const Seeding&) = delete;
  ~Seeding() {
    deallocate(candidateVectors);
    deallocate(candidateFreqs);
    deallocate(words);
    deallocate(locals);
    deallocate(partWeights);
    deallocate(partStarts);
    deallocate(targets);
    deallocate(partGains);
    deallocate(gains);
    deallocate(processGains);
    deallocate(toChosen);
  }

  const CODEBOOK* set = nullptr;
  CODEBOOK* codebook = nullptr;
  int n = 0;
  int k = 0;
  int dimension = 0;
  bool narrow = false;
  int draws = 0;
  int parts = 1;
  int processes = 1;
  int rank = 0;
  int* nearest = nullptr;            // n: the nearest code vector chosen so far
  std::int64_t* distance = nullptr;  // n: the distance to it
  // The candidates of a step, copied from the process that holds them, and
  // whether this process holds each.
  int* candidateVectors = nullptr;  // draws x dimension
  int* candidateFreqs = nullptr;    // draws
  bool held[32] = {};
  std::uint64_t* words = nullptr;  // draws x (1 + dimension) in transit
  // Every process's weighted error, so that each knows where its range of
  // the running sum begins without a step of its own; and the whole set's.
  WideSum* locals = nullptr;  // processes
  WideSum total = 0;
  // The weighted error of each part of this process's vectors, kept up to
  // date by every pass, and where each part's range begins.
  WideSum* partWeights = nullptr;  // parts
  WideSum* partStarts = nullptr;   // parts
  WideSum* targets = nullptr;      // draws
  // The gains of the candidates, per part of the pass, in all, and of every
  // process in rank order: their sums are the gains, and each process's
  // error after the choice is its error less its own gain (the update pass
  // lowers exactly the distances the gain pass counted).
  WideSum* partGains = nullptr;     // parts x draws
  WideSum* gains = nullptr;         // draws
  WideSum* processGains = nullptr;  // processes x draws
  // Distances from each candidate to the code vectors chosen so far.
  std::int64_t* toChosen = nullptr;  // draws x k
};

int FreqOf(const Seeding& seeding, int v) {
  const int freq = seeding.set->Book[v].Freq;
  return freq > 0 ? freq : 0;
}

const int* VectorOf(const Seeding& seeding, int v) { return seeding.set->Book[v].Vector; }

int* Candidate(const Seeding& seeding, int d) {
  return seeding.candidateVectors + static_cast<long>(d) * seeding.dimension;
}

std::int64_t Distance(const Seeding& seeding, const int* a, const int* b, std::int64_t bound) {
  return TrainingDistance(a, b, seeding.dimension, seeding.narrow, bound);
}

// A vector whose nearest code vector a lies at least twice its distance
// from a candidate (4 d(v, a) <= d(c, a) in squares) is no nearer to the
// candidate: by the triangle inequality |v c| >= |c a| - |v a| >= |v a|.
bool ProvenNoNearer(const Seeding& seeding, int v, const std::int64_t* fromCandidate) {
  return seeding.distance[v] <= fromCandidate[seeding.nearest[v]] / 4;
}

// Made apart from the construction, so that the owner releases what it has
// whatever allocation fails.
void Begin(Seeding& seeding, const CODEBOOK& trainingSet, CODEBOOK& codebook, int* nearest,
           std::int64_t* distance) {
  seeding.set = &trainingSet;
  seeding.codebook = &codebook;
  seeding.n = trainingSet.CodebookSize;
  seeding.k = codebook.CodebookSize;
  seeding.dimension = VectorDimension(trainingSet);
  seeding.narrow = NarrowElements(trainingSet);
  seeding.draws = DrawsPerCodeVector(seeding.k);
  seeding.nearest = nearest;
  seeding.distance = distance;
  const long draws = seeding.draws;
  seeding.candidateVectors = allocate_array<int>(draws * seeding.dimension);
  seeding.candidateFreqs = allocate_array<int>(draws);
  seeding.words = allocate_array<std::uint64_t>(draws * (1 + seeding.dimension));
  seeding.processes = ProcessCount();
  seeding.rank = ProcessRank();
  seeding.locals = allocate_array<WideSum>(seeding.processes);
  seeding.parts = PassParts(seeding.n);
  seeding.partWeights = allocate_array<WideSum>(seeding.parts);
  seeding.partStarts = allocate_array<WideSum>(seeding.parts);
  seeding.targets = allocate_array<WideSum>(draws);
  seeding.partGains = allocate_array<WideSum>(seeding.parts * draws);
  seeding.gains = allocate_array<WideSum>(draws);
  seeding.processGains = allocate_array<WideSum>(seeding.processes * draws);
  seeding.toChosen = allocate_array<std::int64_t>(draws * seeding.k);
}

// Every process's weighted error in one gather: their total.
WideSum GatherLocals(Seeding& seeding, WideSum mine) {
  GatherBytes(&mine, sizeof mine, seeding.locals);
  WideSum sum = 0;
  for (int r = 0; r < seeding.processes; ++r) sum += seeding.locals[r];
  return sum;
}

// Where this process's range of the running sum begins.
WideSum LocalsBefore(const Seeding& seeding) {
  WideSum sum = 0;
  for (int r = 0; r < seeding.rank; ++r) sum += seeding.locals[r];
  return sum;
}

// The first code vector in proportion to Freq, drawn over the whole
// training set (the process whose range of the running sum holds the target
// finds it); every vector then at its distance from it.
void ChooseFirst(Seeding& seeding, RANDOMSTATE& random) {
  WideSum localFreq = 0;
  for (int v = 0; v < seeding.n; ++v) localFreq += static_cast<unsigned>(FreqOf(seeding, v));
  const WideSum target = RandomBelowWide(random, GatherLocals(seeding, localFreq));
  const WideSum before = LocalsBefore(seeding);
  seeding.held[0] = target >= before && target - before < localFreq;
  if (seeding.held[0]) {
    const int chosen = VectorAtWeight(
        *seeding.set, [&](int v) { return static_cast<WideSum>(FreqOf(seeding, v)); },
        target - before);
    CopyVector(VectorOf(seeding, chosen), Candidate(seeding, 0), seeding.dimension);
    seeding.candidateFreqs[0] = seeding.set->Book[chosen].Freq;
  }
  ShareChosen(1, seeding.dimension, seeding.held, seeding.candidateVectors, seeding.candidateFreqs,
              seeding.words);
  BOOKNODE& first = seeding.codebook->Book[0];
  CopyVector(Candidate(seeding, 0), first.Vector, seeding.dimension);
  first.Freq = seeding.candidateFreqs[0];
  ForEachPart(seeding.n, seeding.parts, [&](int begin, int end, int part) {
    WideSum sum = 0;
    for (int v = begin; v < end; ++v) {
      seeding.nearest[v] = 0;
      seeding.distance[v] = Distance(seeding, VectorOf(seeding, v), first.Vector, MAXDIST);
      sum += Weighted(seeding.distance[v], FreqOf(seeding, v));
    }
    seeding.partWeights[part] = sum;
  });
  WideSum local = 0;
  for (int part = 0; part < seeding.parts; ++part) local += seeding.partWeights[part];
  seeding.total = GatherLocals(seeding, local);
}

// The candidates for code vector m, each drawn in proportion to the
// weighted error over the whole training set, in order of their targets:
// each part finds those that fall in its range of the running sum; then
// their distances to the code vectors chosen so far.
void DrawCandidates(Seeding& seeding, RANDOMSTATE& random, int m) {
  const int draws = seeding.draws;
  WideSum* targets = seeding.targets;
  for (int d = 0; d < draws; ++d) targets[d] = RandomBelowWide(random, seeding.total);
  int order[32];
  for (int d = 0; d < draws; ++d) order[d] = d;
  std::sort(order, order + draws, [&](int a, int b) { return targets[a] < targets[b]; });
  const WideSum mineFrom = LocalsBefore(seeding);
  const WideSum local = seeding.locals[seeding.rank];
  for (int d = 0; d < draws; ++d)
    seeding.held[d] = targets[d] >= mineFrom && targets[d] - mineFrom < local;
  seeding.partStarts[0] = mineFrom;
  for (int part = 1; part < seeding.parts; ++part)
    seeding.partStarts[part] = seeding.partStarts[part - 1] + seeding.partWeights[part - 1];
  ForEachPart(seeding.n, seeding.parts, [&](int begin, int end, int part) {
    WideSum running = seeding.partStarts[part];
    const WideSum stop = running + seeding.partWeights[part];
    int d = 0;
    while (d < draws && targets[order[d]] < running) ++d;
    for (int v = begin; v < end && d < draws && targets[order[d]] < stop; ++v) {
      running += Weighted(seeding.distance[v], FreqOf(seeding, v));
      for (; d < draws && running > targets[order[d]]; ++d) {
        CopyVector(VectorOf(seeding, v), Candidate(seeding, order[d]), seeding.dimension);
        seeding.candidateFreqs[order[d]] = seeding.set->Book[v].Freq;
      }
    }
  });
  ShareChosen(draws, seeding.dimension, seeding.held, seeding.candidateVectors,
              seeding.candidateFreqs, seeding.words);
  for (int d = 0; d < draws; ++d)
    for (int a = 0; a < m; ++a)
      seeding.toChosen[static_cast<long>(d) * seeding.k + a] =
          Distance(seeding, Candidate(seeding, d), seeding.codebook->Book[a].Vector, MAXDIST);
}

// The gain of every candidate over the whole training set, in one pass over
// this process's vectors and one gather; returns the candidate that leaves
// the smallest weighted error (the largest gain), the first of equals.
int BestCandidate(Seeding& seeding) {
  const int draws = seeding.draws;
  ForEachPart(seeding.n, seeding.parts, [&](int begin, int end, int part) {
    WideSum* partial = seeding.partGains + static_cast<long>(part) * draws;
    for (int d = 0; d < draws; ++d) partial[d] = 0;
    for (int v = begin; v < end; ++v) {
      const std::int64_t own = seeding.distance[v];
      for (int d = 0; d < draws; ++d) {
        if (ProvenNoNearer(seeding, v, seeding.toChosen + static_cast<long>(d) * seeding.k))
          continue;
        const std::int64_t e = Distance(seeding, VectorOf(seeding, v), Candidate(seeding, d), own);
        if (e < own) partial[d] += Weighted(own - e, FreqOf(seeding, v));
      }
    }
  });
  WideSum* gains = seeding.gains;
  for (int d = 0; d < draws; ++d) {
    gains[d] = 0;
    for (int part = 0; part < seeding.parts; ++part)
      gains[d] += seeding.partGains[static_cast<long>(part) * draws + d];
  }
  GatherBytes(gains, static_cast<long>(sizeof(WideSum)) * draws, seeding.processGains);
  for (int d = 0; d < draws; ++d) {
    gains[d] = 0;
    for (int r = 0; r < seeding.processes; ++r)
      gains[d] += seeding.processGains[static_cast<long>(r) * draws + d];
  }
  int best = 0;
  for (int d = 1; d < draws; ++d)
    if (gains[d] > gains[best]) best = d;
  return best;
}

// Candidate `best` becomes code vector m: the errors of every process less
// their gains, and the vectors nearer to it than to their code vector move.
void Take(Seeding& seeding, int m, int best) {
  const int draws = seeding.draws;
  const std::int64_t* fromBest = seeding.toChosen + static_cast<long>(best) * seeding.k;
  BOOKNODE& chosen = seeding.codebook->Book[m];
  CopyVector(Candidate(seeding, best), chosen.Vector, seeding.dimension);
  chosen.Freq = seeding.candidateFreqs[best];
  seeding.total -= seeding.gains[best];
  for (int r = 0; r < seeding.processes; ++r)
    seeding.locals[r] -= seeding.processGains[static_cast<long>(r) * draws + best];
  ForEachPart(seeding.n, seeding.parts, [&](int begin, int end, int part) {
    WideSum sum = 0;
    for (int v = begin; v < end; ++v) {
      if (!ProvenNoNearer(seeding, v, fromBest)) {
        const std::int64_t e =
            Distance(seeding, VectorOf(seeding, v), chosen.Vector, seeding.distance[v]);
        if (e < seeding.distance[v]) {
          seeding.distance[v] = e;
          seeding.nearest[v] = m;
        }
      }
      sum += Weighted(seeding.distance[v], FreqOf(seeding, v));
    }
    seeding.partWeights[part] = sum;
  });
}

}  // namespace

WideSum SeedCodebook(const CODEBOOK& trainingSet, CODEBOOK& codebook, RANDOMSTATE& random,
                     int* nearest, std::int64_t* distance, const TRAININGOPTIONS& options) {
  Seeding seeding;
  Begin(seeding, trainingSet, codebook, nearest, distance);
  ChooseFirst(seeding, random);
  const int k = seeding.k;
  for (int m = 1; m < k; ++m) {
    if (seeding.total == 0)
      CollectiveError(
          0, "ERROR: The seeding found no vector apart from the %d code vectors chosen.\n", m);
    if (options.Report != nullptr)
      options.Report(TRAININGPROGRESS{kPhaseSeedingStep, m, k, 0, 0, 0, 0}, options.Context);
    DrawCandidates(seeding, random, m);
    Take(seeding, m, BestCandidate(seeding));
  }
  return seeding.total;
}

}  // namespace talivo::detail
