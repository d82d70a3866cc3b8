// Private to modules/cb/training: the steps of the codebook training shared by
// its files.
#ifndef TALIVO_CB_TRAINING_TRAINING_H
#define TALIVO_CB_TRAINING_TRAINING_H

#include <talivo/cb.h>

#include <algorithm>
#include <cstdint>

#include "cb/pool/pool.h"

namespace talivo::detail {

// Exact sums of weighted distances: a distance below 2^63 times a frequency
// below 2^31, summed over fewer than 2^31 vectors, stays below 2^125.
__extension__ typedef unsigned __int128 WideSum;

// A distance times a frequency, exactly; a frequency below 1 weighs nothing.
inline WideSum Weighted(std::int64_t distance, int freq) {
  return freq > 0 ? static_cast<WideSum>(distance) * static_cast<unsigned>(freq) : 0;
}

// A number in 0 .. n-1 (n >= 1) from the generator: one draw when n fits in
// 64 bits, else the leading 64 bits of n scaled and the rest from a second
// draw.
WideSum RandomBelowWide(RANDOMSTATE& random, WideSum n);

// Whether every element of the set lies in -32768 .. 32767.  Then so do the
// rounded centroids of its vectors, and the squared distance of any two such
// vectors, below dimension x 2^32, never saturates.
bool NarrowElements(const CODEBOOK& set);

// The squared distance of two vectors of a narrow set, exact, with no
// early stop: each difference is below 2^16 in magnitude, so its square is
// exact in 32 unsigned bits.
inline std::int64_t NarrowDistance(const int* a, const int* b, int dimension) {
  std::uint64_t sum = 0;
  for (int k = 0; k < dimension; ++k) {
    const auto difference = static_cast<std::uint32_t>(a[k]) - static_cast<std::uint32_t>(b[k]);
    sum += static_cast<std::uint32_t>(difference * difference);
  }
  return static_cast<std::int64_t>(sum);
}

// The squared distance as VectorDistance gives it with the bound, or, for a
// narrow set, the complete distance: the same whenever it is below the bound.
inline std::int64_t TrainingDistance(const int* a, const int* b, int dimension, bool narrow,
                                     std::int64_t bound) {
  return narrow ? NarrowDistance(a, b, dimension) : VectorDistance(a, b, dimension, bound, 0);
}

// The parts a pass over n vectors is cut into: as many as threads may run,
// but none shorter than `shortest` vectors.  The test builds, asked for
// threads at any work (TALIVO_TEST_PARALLEL_WORK=0), cut small sets too.
int PassParts(int n, int shortest = 4096);

// Calls work(begin, end, part) for `parts` contiguous ranges that cover
// 0 .. n-1, on the threads of the shared pool.  The caller combines what the
// parts leave, in part order, so that the result does not depend on the
// number of parts whenever the combination is exact.
template <typename Work>
void ForEachPart(int n, int parts, Work work) {
  auto range = [n, parts](int part) {
    return static_cast<int>(static_cast<std::int64_t>(n) * part / parts);
  };
  if (parts <= 1) {
    work(0, n, 0);
    return;
  }
  RunTasks(parts, [&](int part) { work(range(part), range(part + 1), part); });
}

// The weighted k-means++ seeding: code vectors 0 .. CodebookSize-1 of
// `codebook` become training vectors, each drawn with a probability
// proportional to Freq times its squared distance to the nearest code vector
// chosen so far (the first in proportion to Freq), the best of a few draws
// kept; a set of 100,000 vectors or more is seeded in rounds (the pool of a
// few rounds of draws, seeded alike on every process).  `nearest` and
// `distance` (TSsize entries) receive the nearest code
// vector of every training vector, the lowest index among equals, and its
// distance.  Before each code vector after the first, the report function of
// `options` gets a kPhaseSeedingStep report.  Returns the weighted error of
// the whole training set against the seeds.
WideSum SeedCodebook(const CODEBOOK& trainingSet, CODEBOOK& codebook, RANDOMSTATE& random,
                     int* nearest, std::int64_t* distance, const TRAININGOPTIONS& options);

// The report of the swap trials: after every trial, the trials so far and
// in all, those kept and the weighted error.
using SwapReport = void (*)(void* context, int trial, int trials, int kept, WideSum error);

// `trials` random swap trials from a k-means result on `set` (the
// partitioning that of the codebook's nearest code vectors, every partition
// with weight): each moves a random code vector onto a random training
// vector of weight, repairs the partitioning where the move changes it, runs
// two k-means iterations on the partitions that change and keeps the result
// only when the weighted error fell.  Returns the weighted error of the
// partitioning against the codebook; every code vector kept then has the
// weight of its partition.
// The buffers of the trials, n entries each, whose contents they replace:
// the caller's, so that the k-means buffers serve them too.
struct SwapBuffers {
  std::int64_t* own;  // each vector's distance to its code vector
  int* changeVector;  // the changes of a pass
  int* changeTarget;
  std::int64_t* changeOwn;
};

WideSum RandomSwapTrials(const CODEBOOK& set, CODEBOOK& codebook, PARTITIONING& partitioning,
                         RANDOMSTATE& random, int trials, const SwapBuffers& buffers,
                         SwapReport report, void* context);

// The steps of one trial without its judgement, for the checks of the
// tests: code vector j onto `place`, then `iterations` times the centroids of
// the partitions that changed and the repartitioning after those that moved.
// Each vector is then at its nearest code vector, its distance in
// buffers.own; false when a partition lost its weight on the way (the
// partitioning is then left between two steps).
bool MoveAndRepartition(const CODEBOOK& set, CODEBOOK& codebook, PARTITIONING& partitioning, int j,
                        const int* place, int iterations, const SwapBuffers& buffers);

}  // namespace talivo::detail

#endif  // TALIVO_CB_TRAINING_TRAINING_H
