// Private to modules/cb/training: the buffers of the k-means iterations and
// the steps that the phases of the training share.
#ifndef TALIVO_CB_TRAINING_KMEANS_H
#define TALIVO_CB_TRAINING_KMEANS_H

#include <talivo/cb.h>

#include <cstdint>

#include "cb/cluster/cluster.h"
#include "cb/training/training.h"

namespace talivo::detail {

// Neighbours of a code vector listed and scanned before a vector is left to
// the whole-set search, and the most changed code vectors that a vector of
// an unchanged one is compared with.
constexpr int kScanLimit = 48;
constexpr int kMostRivals = 64;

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
  // K x (1 + dimension) words in transit, and those of the step's results.
  std::uint64_t* packed = nullptr;
  std::int64_t first = 0;
  // On several processes the partitioning step sums, in the one collective
  // step it takes, the totals, the hash of the partitioning it leaves and
  // its error and moved count: the totals and the hash are then fresh until
  // the next step takes them.
  bool totalsFresh = false;
  bool hashFresh = false;
  std::uint64_t hash = 0;
};

// The buffers for `trainingSet`, this process's share, whose first vector
// has the global number `first`.
Work CreateWork(const CODEBOOK& trainingSet, int codebookSize, long double divisor,
                std::int64_t first);
void FreeWork(Work& work);

// Remembers the codebook that the partitioning is now the nearest-vector
// partitioning of.
void RememberCodebook(const CODEBOOK& codebook, Work& work);

// The words that follow the totals in Work::packed: the error's limbs, the
// moved count and the hash.
constexpr int kStepResultWords = kWideWords + 2;

// On several processes, the partition totals and the hash of the
// partitioning made fresh in one collective step, where no partitioning
// step left them; alone, nothing.
void FreshenTotals(const PARTITIONING& partitioning, Work& work);

// The hash of the partitioning that no number of processes changes, on this
// process: a sum over its vectors of a mix of each vector's global number
// and partition.
std::uint64_t PartitioningHash(const PARTITIONING& partitioning, Work& work);

// The weighted error of the partitioning against the codebook, over every
// process.
WideSum ErrorSum(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                 const PARTITIONING& partitioning, Work& work);

// The optimal partitioning step of k-means: every training vector goes to
// its nearest code vector, ties to its own partition (`lowestTies` false) or
// as GenerateOptimalPartitioning from partition 0 breaks them (true).
// Returns the number of vectors that moved on every process; `errorSum`
// receives the weighted error of the distances to their new code vectors.
int NearestPartitionStep(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                         PARTITIONING& partitioning, Work& work, bool lowestTies,
                         WideSum& errorSum);

// The partitioning with the partition totals of the whole training set: the
// record itself on one process; on several, a view of it whose totals are
// the sums of every process's.
PARTITIONING WholeTotals(const PARTITIONING& partitioning, Work& work);

// The optimal codebook step and the refilling of the partitions it leaves
// without weight.  Returns the number of partitions refilled.
int CodebookStep(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
                 Work& work);

// What the checks of the input found: the number of code vectors and the
// number and weight of the training vectors over every process.
struct TrainingInput {
  int codebookSize;
  std::int64_t vectors;
  std::int64_t weight;
};

// The checks of the options, the start and the training set that end the
// run (on every process alike) before anything is made.
TrainingInput CheckTrainingInput(const CODEBOOK& trainingSet, const TRAININGOPTIONS& options);

// The fraction bits of the fixed point code vectors: as many as keep every
// element of the training set (and of the start) within 16 signed bits, so
// that distances stay narrow and the searches' kernels exact, at most 8; 0
// for a set that is not narrow to begin with.
int FractionBits(const CODEBOOK& trainingSet, const CODEBOOK* start);

// The training set in fixed point: every element times 2^bits, no names,
// the vectors in one block.
struct ScaledSet {
  CODEBOOK set;
  int* elements = nullptr;
};

void ScaledCopy(const CODEBOOK& trainingSet, int bits, ScaledSet& scaled);
void FreeScaled(ScaledSet& scaled);

}  // namespace talivo::detail

#endif  // TALIVO_CB_TRAINING_KMEANS_H
