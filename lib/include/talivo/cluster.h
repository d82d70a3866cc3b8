// Training and conversion on several processes at once.
//
// Every process of a run holds one contiguous share of the training set's
// entries, the processes in rank order: process r the entries
// N * r / R .. N * (r + 1) / R - 1 of the N in the file.  The code vectors
// and every decision about them are the same on all processes; what each
// process finds in its share is combined by exact integer sums, and every
// random choice is made from global entry numbers, so that a run on any
// number of processes gives the bytes of a run on one.
//
// The library knows no transport: the caller joins the processes with a
// COMMUNICATOR (the programs' MPI build gives one over MPI_COMM_WORLD).
// Every function of the record is collective (all processes call it, in the
// same order) except Send and Receive.  Without a communicator, or after
// SetCommunicator(nullptr), the process works alone, as without this header.
#ifndef TALIVO_CLUSTER_H
#define TALIVO_CLUSTER_H

#include <talivo/cb.h>

#include <cstdint>
#include <string>

namespace talivo {

struct COMMUNICATOR {
  int Rank;  // this process, 0 .. Size-1
  int Size;  // processes of the run
  void* Context;
  // Every process adds its `count` values; all receive the sums modulo 2^64
  // in place.
  void (*Sum)(void* context, std::uint64_t* values, long count);
  // Every process gives `bytes` bytes; all receive the bytes of every
  // process in rank order (Size x bytes) in `all`.
  void (*Gather)(void* context, const void* mine, long bytes, void* all);
  // The `bytes` bytes of process `root` to all, in place.
  void (*Broadcast)(void* context, void* data, long bytes, int root);
  // Ordered output: `bytes` bytes to process `to`, and from process `from`.
  void (*Send)(void* context, int to, const void* data, long bytes);
  void (*Receive)(void* context, int from, void* data, long bytes);
};

// Joins this process to a run (the record must outlive it), or, with null,
// leaves it alone again.
void SetCommunicator(const COMMUNICATOR* communicator);
const COMMUNICATOR* GetCommunicator();

// True while the error being reported is met by every process of the run
// alike (a bad header, a bad line of a file that each process reads whole, a
// check of combined sums): an error handler then reports it on rank 0 only,
// and the other processes wait for the end of the run.  False for an error
// met by one process alone (its share, its memory), which that process
// reports.
bool EveryProcessMeetsThisError();

// While one lives, EveryProcessMeetsThisError() is true: for the steps that
// every process takes alike on the same input (its command line, a file
// that each reads whole).
class SameErrorEverywhere {
 public:
  SameErrorEverywhere() noexcept;
  ~SameErrorEverywhere();
  SameErrorEverywhere(const SameErrorEverywhere&) = delete;
  SameErrorEverywhere& operator=(const SameErrorEverywhere&) = delete;

 private:
  bool outer_;
};

// The first entry of this process's share of `total` entries, and its length.
std::int64_t ShareFirst(std::int64_t total);
int ShareLength(std::int64_t total);

// Reads this process's share of a vector set file: the header on every
// process, the entries of its share alone (by their fixed size when the file
// has no names, else from the boundaries that one scan by rank 0 finds).  The
// record is that of the share: CodebookSize its length, TotalFreq the sum of
// the whole file's frequencies.  Alone, the same as ReadCodebook.
void ReadTrainingSetShare(const std::string& name, CODEBOOK& share);

// Reads the lines of this process's share from a partitioning file of the
// whole training set: the record covers the share (TSsize its length), its
// partition totals those of the share's vectors.
void ReadPartitioningShare(const std::string& name, PARTITIONING& partitioning,
                           const CODEBOOK& share);

// Writes the partitioning of the whole training set from the shares, in
// entry order: the header and the lines of rank 0, then those of every
// other process in rank order, through rank 0, into one file that is put in
// place only when it is complete (as WritePartitioning does alone).
void WritePartitioningShare(const std::string& name, const PARTITIONING& partitioning,
                            const CODEBOOK& share, int overwrite);

// TrainCodebook on several processes: every process passes its share as the
// training set and the same options (and start codebook); all of them
// receive the same codebook, and each the partitioning of its share (TSsize
// its length, Map in its entries' order, the totals those of its vectors).
// Every count, weight and error it checks or reports is that of the whole
// training set, and a fault of it (a negative frequency, too few distinct
// vectors) is reported once: by the process that holds the first faulty
// entry, or by rank 0 for the whole set, while the others wait for the end.

// The partition totals of the shares summed over the processes, in place:
// afterwards every process holds those of the whole training set (and
// GenerateOptimalCodebook gives the same codebook on each).
void SumPartitionTotals(PARTITIONING& partitioning);

}  // namespace talivo

#endif  // TALIVO_CLUSTER_H
