// The workloads of the benchmarks: training sets and codebooks made with the
// project's own seeded generator (tests/support/random.h), so that every
// machine and every standard library gets the same files.
//
// A workload directory holds, for every training set NAME and every case
// CASE (a training set with one codebook):
//   NAME.ts             the training set (vector set file)
//   NAME.ts.npy         its vectors as a little-endian int32 matrix
//   CASE.cb             the codebook (vector set file)
//   CASE.cb.npy         its vectors as a little-endian int32 matrix
//   CASE.cb.freq.npy    its frequencies (int32; code vectors below 1 are
//                       never chosen by the search)
//   CASE.exact.npy      the plain search of every training vector with the
//                       program's start entry 0: nearest code vector and its
//                       squared distance, an int64 matrix of two columns
//   workloads.tsv       one line per case: files, shape and record sizes
// Finished files are marked by a NAME.done / CASE.done stamp and are not
// made again.
#ifndef TALIVO_BENCH_WORKLOADS_H
#define TALIVO_BENCH_WORKLOADS_H

#include <talivo/cb.h>

#include <cstdint>
#include <span>
#include <string>

namespace talivo::bench {

enum class Kind { Image, Gaussian, Uniform };

// A training set of the benchmarks.
struct TrainingSetPlan {
  const char* name;
  Kind kind;
  int vectors;
  int blockSizeX;
  int blockSizeY;
  int bytesPerElement;
  int clusters;  // Gaussian: number of cluster centres
  int spread;    // Gaussian: typical standard deviation of a cluster, per element
  std::uint64_t seed;
};

// A training set with one of its codebooks.
struct CasePlan {
  const char* name;
  const char* trainingSet;
  int codeVectors;
  int rounds;  // partitioning + centroid rounds after sampling the training set
};

std::span<const TrainingSetPlan> TrainingSets();
std::span<const CasePlan> Cases();
const TrainingSetPlan& TrainingSetOf(const CasePlan& plan);

std::string TrainingSetPath(const std::string& directory, const TrainingSetPlan& plan);
std::string CodebookPath(const std::string& directory, const CasePlan& plan);

// Fills a record that owns nothing with the generated training set.
void MakeTrainingSet(const TrainingSetPlan& plan, CODEBOOK& trainingSet);

// Fills a record that owns nothing with the codebook of the case: sampled
// training vectors, then the given number of rounds of partitioning,
// centroids and refilling of empty partitions.
void MakeCodebook(const CasePlan& plan, const CODEBOOK& trainingSet, CODEBOOK& codebook);

// Heap bytes of the records as the counted allocator obtains them.
std::int64_t VectorSetBytes(std::int64_t entries, int dimension);
std::int64_t PartitioningBytes(std::int64_t vectors, int partitions, int dimension);

// Makes every file of the directory that is missing (the directory is
// created when needed) and rewrites workloads.tsv.  Progress goes to
// standard error.
void EnsureWorkloads(const std::string& directory);

}  // namespace talivo::bench

#endif  // TALIVO_BENCH_WORKLOADS_H
