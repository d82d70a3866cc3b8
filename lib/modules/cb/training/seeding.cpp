// The weighted k-means++ seeding of the training.
#include <talivo/cb.h>
#include <talivo/cluster.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <climits>
#include <span>

#include "cb/cluster/cluster.h"
#include "cb/internal.h"
#include "cb/pool/parallel.h"
#include "cb/training/training.h"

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
  if (ForcedParallelWork() == 0) return std::max(1, std::min(ThreadLimit(), n));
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

// The weighted error of this process's vectors, as its parts left it, over
// every process in one gather: their total.
WideSum GatherPartWeights(Seeding& seeding) {
  WideSum mine = 0;
  for (int part = 0; part < seeding.parts; ++part) mine += seeding.partWeights[part];
  return GatherLocals(seeding, mine);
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
std::int64_t ChooseFirst(Seeding& seeding, RANDOMSTATE& random) {
  WideSum localFreq = 0;
  for (int v = 0; v < seeding.n; ++v) localFreq += static_cast<unsigned>(FreqOf(seeding, v));
  // The vector count of each process rides in the high bits of the gather of
  // the Freq sums (below 2^62 each), so that no step of its own is needed.
  const WideSum packed = localFreq | static_cast<WideSum>(seeding.n) << 64;
  GatherBytes(&packed, sizeof packed, seeding.locals);
  std::int64_t vectors = 0;
  WideSum freqs = 0;
  for (int r = 0; r < seeding.processes; ++r) {
    vectors += static_cast<std::int64_t>(seeding.locals[r] >> 64);
    seeding.locals[r] &= ~static_cast<std::uint64_t>(0);
    freqs += seeding.locals[r];
  }
  const WideSum target = RandomBelowWide(random, freqs);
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
  seeding.total = GatherPartWeights(seeding);
  return vectors;
}

// The training vectors at `draws` targets of the whole set's running sum of
// weighted errors, in order of their targets: each part of this process
// finds those in its range, and every process gets them all in one step
// (`held[d]`: drawn here; `words` draws x (1 + dimension) in transit).
void FindDrawn(Seeding& seeding, const WideSum* targets, int* order, int draws, bool* held,
               int* vectors, int* freqs, std::uint64_t* words) {
  for (int d = 0; d < draws; ++d) order[d] = d;
  std::sort(order, order + draws, [&](int a, int b) { return targets[a] < targets[b]; });
  const WideSum mineFrom = LocalsBefore(seeding);
  const WideSum local = seeding.locals[seeding.rank];
  for (int d = 0; d < draws; ++d) held[d] = targets[d] >= mineFrom && targets[d] - mineFrom < local;
  seeding.partStarts[0] = mineFrom;
  for (int part = 1; part < seeding.parts; ++part)
    seeding.partStarts[part] = seeding.partStarts[part - 1] + seeding.partWeights[part - 1];
  const int dimension = seeding.dimension;
  ForEachPart(seeding.n, seeding.parts, [&](int begin, int end, int part) {
    WideSum running = seeding.partStarts[part];
    const WideSum stop = running + seeding.partWeights[part];
    int d = 0;
    while (d < draws && targets[order[d]] < running) ++d;
    for (int v = begin; v < end && d < draws && targets[order[d]] < stop; ++v) {
      running += Weighted(seeding.distance[v], FreqOf(seeding, v));
      for (; d < draws && running > targets[order[d]]; ++d) {
        CopyVector(VectorOf(seeding, v), vectors + static_cast<long>(order[d]) * dimension,
                   dimension);
        freqs[order[d]] = seeding.set->Book[v].Freq;
      }
    }
  });
  ShareChosen(draws, dimension, held, vectors, freqs, words);
}

// The candidates for code vector m, each drawn in proportion to the
// weighted error over the whole training set; then their distances to the
// code vectors chosen so far.
void DrawCandidates(Seeding& seeding, RANDOMSTATE& random, int m) {
  const int draws = seeding.draws;
  WideSum* targets = seeding.targets;
  for (int d = 0; d < draws; ++d) targets[d] = RandomBelowWide(random, seeding.total);
  int order[32];
  FindDrawn(seeding, targets, order, draws, seeding.held, seeding.candidateVectors,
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

// ---- Rounds for large sets ----
//
// One code vector at a time costs the whole set a pass and the processes two
// collective steps per code vector.  A large set is seeded in rounds instead
// (k-means||): each round draws kRoundDraws x K training vectors at once in
// proportion to Freq times the squared distance to the nearest drawn so far,
// with the same draws over global running sums as above; the pool of drawn
// vectors, each weighted by the Freq of the training vectors nearest to it,
// is then seeded locally, every process alike, by the same weighted
// k-means++ as a whole set.  The costs are a few passes over the set and two
// collective steps a round.

constexpr int kRounds = 5;
constexpr int kRoundDraws = 2;  // per code vector, in each round
// From this many vectors of the whole set, and this many per code vector,
// the rounds pay.
constexpr std::int64_t kSmallestForRounds = 100000;
constexpr std::int64_t kVectorsPerCodeVector = 64;

bool SeedsInRounds(std::int64_t vectors, int k) {
  return vectors >= kSmallestForRounds && vectors >= kVectorsPerCodeVector * k;
}

// The pool of the rounds: its vectors and their Freq, the weight each
// gathers, and the buffers of a round's search.
struct Pool {
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    deallocate(vectors);
    deallocate(freqs);
    deallocate(held);
    deallocate(words);
    deallocate(targets);
    deallocate(order);
    deallocate(partWeights);
    deallocate(weights);
    deallocate(nodes);
    deallocate(start);
    deallocate(found);
    deallocate(foundDistance);
  }
  int capacity = 0;
  int size = 0;
  int perRound = 0;
  int* vectors = nullptr;               // capacity x dimension
  int* freqs = nullptr;                 // capacity
  bool* held = nullptr;                 // perRound: drawn on this process
  std::uint64_t* words = nullptr;       // perRound x (1 + dimension), or capacity
  WideSum* targets = nullptr;           // perRound
  int* order = nullptr;                 // perRound
  std::int64_t* partWeights = nullptr;  // parts x capacity
  std::int64_t* weights = nullptr;      // capacity
  // A round's search of the vectors' nearest among the new pool vectors.
  BOOKNODE* nodes = nullptr;              // perRound, over the pool's vectors
  int* start = nullptr;                   // n zeros
  int* found = nullptr;                   // n
  std::int64_t* foundDistance = nullptr;  // n
};

void BeginPool(Pool& pool, const Seeding& seeding) {
  pool.perRound = kRoundDraws * seeding.k;
  pool.capacity = 1 + kRounds * pool.perRound;
  const long capacity = pool.capacity;
  const long perRound = pool.perRound;
  pool.vectors = allocate_array<int>(capacity * seeding.dimension);
  pool.freqs = allocate_array<int>(capacity);
  pool.held = allocate_array<bool>(perRound);
  pool.words =
      allocate_array<std::uint64_t>(std::max(perRound * (1 + seeding.dimension), capacity));
  pool.targets = allocate_array<WideSum>(perRound);
  pool.order = allocate_array<int>(perRound);
  pool.partWeights = allocate_array<std::int64_t>(seeding.parts * capacity);
  pool.weights = allocate_array<std::int64_t>(capacity);
  pool.nodes = allocate_array<BOOKNODE>(perRound);
  pool.start = allocate_array<int>(seeding.n);
  std::fill_n(pool.start, seeding.n, 0);
  pool.found = allocate_array<int>(seeding.n);
  pool.foundDistance = allocate_array<std::int64_t>(seeding.n);
}

int* PoolVector(const Pool& pool, const Seeding& seeding, int c) {
  return pool.vectors + static_cast<long>(c) * seeding.dimension;
}

// The first pool vector: the first code vector, which ChooseFirst has drawn;
// every vector is at its distance from it already.
void StartPool(Pool& pool, const Seeding& seeding) {
  CopyVector(seeding.codebook->Book[0].Vector, PoolVector(pool, seeding, 0), seeding.dimension);
  pool.freqs[0] = seeding.codebook->Book[0].Freq;
  pool.size = 1;
}

// One round: perRound draws over the whole set's running sum (each part
// finds those in its range, as DrawCandidates does), shared in one step;
// every vector then at its nearest pool vector, and the errors of every
// process in a second step.
void DrawRound(Pool& pool, Seeding& seeding, RANDOMSTATE& random) {
  const int draws = pool.perRound;
  const int base = pool.size;
  for (int d = 0; d < draws; ++d) pool.targets[d] = RandomBelowWide(random, seeding.total);
  int* drawn = PoolVector(pool, seeding, base);
  FindDrawn(seeding, pool.targets, pool.order, draws, pool.held, drawn, pool.freqs + base,
            pool.words);
  pool.size = base + draws;
  // Each vector's nearest among the new pool vectors, by the library's
  // search (ties to the lowest index); it moves there when that is nearer
  // than its nearest so far, which keeps the lowest pool index among equals.
  CODEBOOK drawnSet = *seeding.set;
  drawnSet.CodebookSize = draws;
  drawnSet.AllocatedSize = draws;
  drawnSet.Book = pool.nodes;
  for (int d = 0; d < draws; ++d)
    pool.nodes[d] = BOOKNODE{drawn + static_cast<long>(d) * seeding.dimension, 1, nullptr};
  const auto size = static_cast<std::size_t>(seeding.n);
  FindNearestVectors(*seeding.set, drawnSet, std::span<const int>(pool.start, size),
                     std::span<int>(pool.found, size),
                     std::span<std::int64_t>(pool.foundDistance, size));
  ForEachPart(seeding.n, seeding.parts, [&](int begin, int end, int part) {
    WideSum sum = 0;
    for (int v = begin; v < end; ++v) {
      if (pool.foundDistance[v] < seeding.distance[v]) {
        seeding.distance[v] = pool.foundDistance[v];
        seeding.nearest[v] = base + pool.found[v];
      }
      sum += Weighted(seeding.distance[v], FreqOf(seeding, v));
    }
    seeding.partWeights[part] = sum;
  });
  seeding.total = GatherPartWeights(seeding);
}

// The weight of every pool vector: the Freq of the training vectors nearest
// to it, over every process in one step.
void WeighPool(Pool& pool, const Seeding& seeding) {
  const long capacity = pool.capacity;
  ForEachPart(seeding.n, seeding.parts, [&](int begin, int end, int part) {
    std::int64_t* weights = pool.partWeights + part * capacity;
    std::fill_n(weights, pool.size, 0);
    for (int v = begin; v < end; ++v) weights[seeding.nearest[v]] += FreqOf(seeding, v);
  });
  for (int c = 0; c < pool.size; ++c) {
    std::int64_t sum = 0;
    for (int part = 0; part < seeding.parts; ++part) sum += pool.partWeights[part * capacity + c];
    pool.weights[c] = sum;
  }
  SumRows(
      pool.words, pool.size, 1,
      [&](long c, std::uint64_t* slot) { *slot = ToWord(pool.weights[c]); },
      [&](long c, const std::uint64_t* slot) {
        pool.weights[c] = static_cast<std::int64_t>(*slot);
      });
}

// While it lives, this process works alone (its communicator set aside).
class LoneProcess {
 public:
  LoneProcess() : joined_(GetCommunicator()) { SetCommunicator(nullptr); }
  ~LoneProcess() { SetCommunicator(joined_); }
  LoneProcess(const LoneProcess&) = delete;
  LoneProcess& operator=(const LoneProcess&) = delete;

 private:
  const COMMUNICATOR* joined_;
};

// The pool as a training set of its own, every vector with its weight, in
// the counted blocks of a record that borrows the pool's vectors.
struct PoolSet {
  PoolSet(const Pool& pool, const Seeding& seeding) {
    record = *seeding.set;
    record.CodebookSize = pool.size;
    record.AllocatedSize = pool.size;
    record.Book = allocate_array<BOOKNODE>(pool.size);
    for (int c = 0; c < pool.size; ++c)
      record.Book[c] =
          BOOKNODE{PoolVector(pool, seeding, c),
                   static_cast<int>(std::min<std::int64_t>(pool.weights[c], INT_MAX)), nullptr};
  }
  ~PoolSet() { deallocate(record.Book); }
  PoolSet(const PoolSet&) = delete;
  PoolSet& operator=(const PoolSet&) = delete;
  CODEBOOK record{};
};

// The code vectors from the pool, by the weighted k-means++ of a whole set
// on one process; each takes the Freq of the training vector it came from.
// Returns how many it found (fewer than K when the pool holds fewer
// distinct vectors of weight).
int SeedFromPool(const Pool& pool, const Seeding& seeding, RANDOMSTATE& random,
                 const TRAININGOPTIONS& options) {
  const PoolSet set(pool, seeding);
  // Every process seeds the same pool alike: alone, with no collective step.
  const LoneProcess alone;
  int* nearest = allocate_array<int>(pool.size);
  std::int64_t* distance = allocate_array<std::int64_t>(pool.size);
  Seeding local;
  Begin(local, set.record, *seeding.codebook, nearest, distance);
  ChooseFirst(local, random);
  int m = 1;
  for (; m < local.k && local.total != 0; ++m) {
    if (options.Report != nullptr)
      options.Report(TRAININGPROGRESS{kPhaseSeedingStep, m, local.k, 0, 0, 0, 0}, options.Context);
    DrawCandidates(local, random, m);
    Take(local, m, BestCandidate(local));
  }
  deallocate(nearest);
  deallocate(distance);
  // The Freq of each code vector: that of the training vector it came from.
  for (int j = 0; j < m; ++j) {
    const int* vector = seeding.codebook->Book[j].Vector;
    for (int c = 0; c < pool.size; ++c)
      if (std::equal(vector, vector + seeding.dimension, PoolVector(pool, seeding, c))) {
        seeding.codebook->Book[j].Freq = pool.freqs[c];
        break;
      }
  }
  return m;
}

// Every vector of this process at its nearest of the first `m` code
// vectors, the lowest index among equals (`zeros`: n zeros, the searches'
// start), and the errors of every process.
void AssignToSeeds(Seeding& seeding, int m, const int* zeros) {
  CODEBOOK seeds = *seeding.codebook;
  seeds.CodebookSize = m;
  const auto size = static_cast<std::size_t>(seeding.n);
  FindNearestVectors(*seeding.set, seeds, std::span<const int>(zeros, size),
                     std::span<int>(seeding.nearest, size),
                     std::span<std::int64_t>(seeding.distance, size));
  ForEachPart(seeding.n, seeding.parts, [&](int begin, int end, int part) {
    WideSum sum = 0;
    for (int v = begin; v < end; ++v) sum += Weighted(seeding.distance[v], FreqOf(seeding, v));
    seeding.partWeights[part] = sum;
  });
  seeding.total = GatherPartWeights(seeding);
}

// The rounds, then the seeding of the pool; returns the code vectors found.
int SeedInRounds(Seeding& seeding, RANDOMSTATE& random, const TRAININGOPTIONS& options) {
  Pool pool;
  BeginPool(pool, seeding);
  StartPool(pool, seeding);
  for (int round = 0; round < kRounds && seeding.total != 0; ++round) {
    if (options.Report != nullptr)
      options.Report(TRAININGPROGRESS{kPhaseSeedingStep, 0, seeding.k, 0, 0, 0, 0},
                     options.Context);
    DrawRound(pool, seeding, random);
  }
  WeighPool(pool, seeding);
  const int found = SeedFromPool(pool, seeding, random, options);
  AssignToSeeds(seeding, found, pool.start);
  return found;
}

}  // namespace

WideSum SeedCodebook(const CODEBOOK& trainingSet, CODEBOOK& codebook, RANDOMSTATE& random,
                     int* nearest, std::int64_t* distance, const TRAININGOPTIONS& options) {
  Seeding seeding;
  Begin(seeding, trainingSet, codebook, nearest, distance);
  const std::int64_t vectors = ChooseFirst(seeding, random);
  const int k = seeding.k;
  int m = 1;
  if (k > 1 && SeedsInRounds(vectors, k)) m = SeedInRounds(seeding, random, options);
  // One code vector at a time: a smaller set, or what the pool lacked.
  for (; m < k; ++m) {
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
