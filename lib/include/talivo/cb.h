// Vector sets, partitionings and the clustering operations on them.
//
// Records are plain storage of the caller.  A create operation fills a record
// and allocates what it owns through the counted allocator (memctrl); the
// matching release operation gives every block back.  Vector, entry and
// partition indices are 0-based ints with -1 for "none".  Every error prints
// a message beginning with "ERROR" on standard output and ends the process
// with status -1, unless the caller installed an error handler
// (<talivo/memctrl.h>).
//
// When the handler throws, an operation leaves its records as follows, and
// every counted block it allocated for itself is released:
//   - the records an operation creates or reads own nothing afterwards
//     (Book, Map and the other arrays null, the counts 0), so that they may
//     be freed or created again: CreateNewCodebook, CreateNewTrainingSet,
//     CreateNewPartitioning, ReadCodebook, ReadPartitioning,
//     ReadPartitioningFileHeader, and both outputs of TrainCodebook;
//   - every other record is unchanged: the operations check their arguments
//     and obtain their memory before they change anything (IncreaseCodebookSize,
//     IncreaseNumberOfPartitions, CopyNode, ChangeVectorName and CopyCodebook
//     allocate first, and the searches, repartitionings and error measures
//     build their indices first).  WriteCodebook has set TotalFreq.
//     ReadCodebookFileHeader leaves the header fields it read.
//   - an output file being written is removed; the output name keeps what it
//     held.  A file that the operation opened is closed.
// An exception thrown by the report function of TRAININGOPTIONS leaves
// TrainCodebook the same way.
#ifndef TALIVO_CB_H
#define TALIVO_CB_H

#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <string>

namespace talivo {

// ---------------------------------------------------------------------------
// Shared constants
// ---------------------------------------------------------------------------

// Size of the text fields of the records: at most 79 characters and a NUL.
inline constexpr int kTextFieldSize = 80;

// The largest signed 64-bit value: "no bound" for a distance computation and
// "no candidate" for a search result.  Distances too large to represent
// saturate at this value.
inline constexpr std::int64_t MAXDIST = std::numeric_limits<std::int64_t>::max();

// File type codes, recognised from the version line that opens every file.
enum FILETYPE : int {
  kFileTypeNone = 0,
  kFileTypeTrainingSet = 1,
  kFileTypeCodebook = 2,
  kFileTypePartitioning = 3,
};

// Type words of the version line and the version this system writes.
inline constexpr const char* kTrainingSetWord = "VQ TRAINING SET";
inline constexpr const char* kCodebookWord = "VQ CODEBOOK";
inline constexpr const char* kPartitioningWord = "VQ PARTITIONING";
inline constexpr const char* kVersionNumber = "2.0";

// ---------------------------------------------------------------------------
// Vector set record
// ---------------------------------------------------------------------------

// One entry of a vector set.
struct BOOKNODE {
  int* Vector;  // owned array of dimension elements
  int Freq;     // weight: occurrences of a training vector, or summed frequency of a code vector
  char* Name;   // owned NUL-terminated copy, or null
};

// A vector set: a training set or a codebook.  Its dimension is
// BlockSizeX * BlockSizeY; every slot of Book, spare ones included, owns a
// vector of that dimension.
struct CODEBOOK {
  char Versionstr[kTextFieldSize];  // version line, without its line feed
  int BlockSizeX;
  int BlockSizeY;
  int CodebookSize;  // entries in use: Book[0] .. Book[CodebookSize-1]
  int TotalFreq;     // sum of Freq, as maintained by the file reader and writer
  int BytesPerElement;
  int Attribute1;
  int Attribute2;
  int Attribute3;
  char Description[kTextFieldSize];  // empty when there is none
  BOOKNODE* Book;                    // owned array of AllocatedSize slots
  int AllocatedSize;
};

// The vector dimension of a record, BlockSizeX * BlockSizeY.
int VectorDimension(const CODEBOOK& codebook);

// Fills `codebook` as a version 2 codebook of n entries shaped like
// `trainingSet` (dimension, element width, attributes and TotalFreq copied;
// Description empty).  Fresh slots have zero elements, Freq 0 and no name.
void CreateNewCodebook(CODEBOOK& codebook, int n, const CODEBOOK& trainingSet);

// Fills `trainingSet` as a version 2 training set of n entries with the given
// header values, TotalFreq 0 and the description text (cut to 79 characters).
void CreateNewTrainingSet(CODEBOOK& trainingSet, int n, int blockSizeX, int blockSizeY,
                          int bytesPerElement, int attribute1, int attribute2, int attribute3,
                          const char* description);

// Releases everything the record owns, spare slots included.
void FreeCodebook(CODEBOOK& codebook);

// Makes sure the record has at least n slots.  Entries in use keep their
// contents (in new storage); slots from CodebookSize on are fresh.
void IncreaseCodebookSize(CODEBOOK& codebook, int n);

// A new entry with a fresh (zeroed) vector of the dimension, Freq 0, no name.
BOOKNODE CreateEmptyNode(int dimension);

// Releases the entry's vector and name.
void FreeNode(BOOKNODE node);

// Copies `dimension` elements, Freq and the name (as a new copy) from source
// to destination.
void CopyNode(const BOOKNODE& source, BOOKNODE& destination, int dimension);

// Replaces the entry's name by a private copy of `name`, or by null.
void ChangeVectorName(BOOKNODE& node, const char* name);

// Copies the header fields; Book and AllocatedSize of the destination stay.
void CopyCodebookHeader(const CODEBOOK& source, CODEBOOK& destination);

// Copies the header and every entry in use into a destination with enough
// slots; the destination's spare slots are not touched.
void CopyCodebook(const CODEBOOK& source, CODEBOOK& destination);

// ---------------------------------------------------------------------------
// Vector and string utilities
// ---------------------------------------------------------------------------

// A new vector of `dimension` ints (zeroed); a dimension below 1 gives an
// empty block.
int* CreateEmptyVector(int dimension);

// Releases a vector; null is ignored.
void FreeVector(int* vector);

// Copies elements 0 .. dimension-1; both vectors must exist.
void CopyVector(const int* source, int* destination, int dimension);

// Prints rows x columns elements as "%3i " fields on one line, then "\n".
void PrintVector(const int* vector, int rows, int columns);

// 1, -1 or 0: the order of a and b at their first differing element.
int CompareVectors(const int* a, const int* b, int dimension);

// The number of entries in use that have an equal vector later in the set:
// CodebookSize minus the number of distinct vectors.
int DuplicatesInCodebook(const CODEBOOK& codebook);

// Makes the text empty.
void ClearString(char* text);

// Appends `text` to `destination`, keeping at most `max` characters (the
// destination has room for max + 1 bytes).  A text longer than max ends the
// process.
void AddString(char* destination, const char* text, int max);

// ---------------------------------------------------------------------------
// Version lines
// ---------------------------------------------------------------------------

// The file type of a version line by its type word: "VQ CODEBOOK" (2), then
// "VQ TRAINING SET" (1), then "VQ PARTITIONING" (3), else 0.
int RecognizeVersionstr(const char* text);

// Writes the version line of file type 1, 2 or 3 ("type word 2.0") into a
// buffer of at least 20 bytes; any other type ends the process.
void SetVerString(char* buffer, int type);

// ---------------------------------------------------------------------------
// Partitioning record
// ---------------------------------------------------------------------------

// Running totals of one partition.
struct CENTROIDSUM {
  std::int64_t* Sum;  // owned: per element, the sum of Freq(v) * element over the members v
  int Freq;           // sum of Freq over the members
};

// The assignment of the vectors of one training set to partitions.
struct PARTITIONING {
  char Versionstr[kTextFieldSize];
  int PartitionCount;  // partitions in use: 0 .. PartitionCount-1
  int TSsize;          // training vectors covered
  int* Map;            // owned, TSsize: partition of each vector, or -1
  int* First;          // owned, AllocatedPartitions: first member, or -1
  int* Next;           // owned, TSsize: next member in the same list, or -1
  CENTROIDSUM* CC;     // owned, AllocatedPartitions
  int* PartitionSize;  // owned, AllocatedPartitions: members per partition
  int Dimension;
  char Description[kTextFieldSize];
  int AllocatedPartitions;
};

// A new partitioning of the training set with n partitions and every vector
// in partition 0, listed in index order.  Needs n >= 1 when there are vectors.
void CreateNewPartitioning(PARTITIONING& partitioning, const CODEBOOK& trainingSet, int n);

// Releases everything the record owns, spare slots included.
void FreePartitioning(PARTITIONING& partitioning);

// Moves vector v from its current partition (if any) to the head of the list
// of `target` (if target is not -1), keeping map, lists and totals exact.
void ChangePartition(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int target, int v);

// Merges partition b into a, then moves the last partition into the gap left
// by b; PartitionCount falls by one.  a and b differ.
void JoinPartitions(const CODEBOOK& trainingSet, PARTITIONING& partitioning, int a, int b);

// Grows the partition slots to exactly n when fewer are allocated; the new
// partitions are empty and PartitionCount becomes n.  Otherwise nothing
// changes.
void IncreaseNumberOfPartitions(PARTITIONING& partitioning, int n);

// Puts every training vector alone into the partition of its own index.
void PutAllInOwnPartition(const CODEBOOK& trainingSet, PARTITIONING& partitioning);

// Copies the assignment and all totals into a destination made for the same
// training set with enough partition slots.
void CopyPartitioning(const PARTITIONING& source, PARTITIONING& destination);

// ---------------------------------------------------------------------------
// Centroids and empty-partition filling
// ---------------------------------------------------------------------------

// The centroid element: sum / freq + 1/2 in extended precision, truncated
// toward zero (halves of non-negative means round up; negative means are
// truncated after adding the half).  Saturates at the int range.  freq > 0.
int CentroidRounding(std::int64_t sum, int freq);

// Writes the centroid of partition p and its total frequency into `entry`.
// A partition with total frequency 0 or below ends the process.
void PartitionCentroid(const PARTITIONING& partitioning, int p, BOOKNODE& entry);

// Gives every partition with total frequency 0 one of the training vectors
// with the largest weighted distance (distance x Freq, saturating at the
// 64-bit range) to their code vector, and recomputes the code vectors
// concerned.  With more empty partitions than candidates, the highest-numbered
// empty partitions stay empty.  Vectors in no partition are no candidates.
void FillEmptyPartitions(const CODEBOOK& trainingSet, CODEBOOK& codebook,
                         PARTITIONING& partitioning);

// ---------------------------------------------------------------------------
// Distance and nearest-vector search
// ---------------------------------------------------------------------------

// Squared Euclidean distance of a and b over `dimension` elements, evaluated
// with an early stop: the first partial sum that reaches `bound` is returned.
// Exact in 64 bits; a sum too large to represent saturates at MAXDIST.
// The metric code must be 0.
std::int64_t VectorDistance(const int* a, const int* b, int dimension, std::int64_t bound,
                            int metric);

// The index of the eligible code vector (Freq >= 1) nearest to the vector, or
// -1 when there is none; `distance` receives its complete distance, or
// MAXDIST.  Ties go to `start` when it is eligible, otherwise to the lowest
// index.
int FindNearestVectorEuclideanSq(const BOOKNODE& vector, const CODEBOOK& codebook,
                                 std::int64_t& distance, int start);

// As FindNearestVectorEuclideanSq for metric code 0; any other code ends the
// process.
int FindNearestVector(const BOOKNODE& vector, const CODEBOOK& codebook, std::int64_t& distance,
                      int start, int metric);

// Threads of the searches of whole training sets.  Every result is the same
// for any number of threads.
//
// Reads the environment variable TALIVO_THREADS (unset, empty or 0: no limit;
// n >= 1: at most n threads).  Any other value prints an "ERROR" message that
// names the variable and ends the process with status -1.  Programs call it
// once at start, before any work.
void ApplyThreadEnvironment();

// Limits the searches to at most n threads (0: no limit of the caller's own;
// TALIVO_THREADS and the CPUs the process may use still apply).  For programs
// that map an option onto it, and for callers: the limit is that of the
// current context (<talivo/memctrl.h>).
void SetThreadLimit(int n);

// The number of threads a whole-set search may use now (at least 1).
int ThreadLimit();

// The ways of searching a whole training set.  Every path gives the results of
// FindNearestVectorEuclideanSq exactly; they differ only in speed.
//   Plain     one FindNearestVectorEuclideanSq per training vector;
//   Portable  the indexed exact search with kernels for any x86-64 (or other) CPU;
//   Avx2      the indexed exact search with AVX2 kernels;
//   Avx512    the indexed exact search with AVX-512 kernels (F, BW, VL and
//             VNNI);
//   Automatic the fastest path this machine runs (the default).
enum class SearchPath { Automatic, Plain, Portable, Avx2, Avx512 };

// Whether this machine can run the path.
bool SearchPathAvailable(SearchPath path);

// Makes the searches of whole training sets (FindNearestVectors,
// GenerateOptimalPartitioning and AverageErrorCBFast) use the path, for the
// operations of the current context (<talivo/memctrl.h>; the programs use the
// default one).  Returns false and changes nothing when the path is not
// available.
bool SelectSearchPath(SearchPath path);

// The path that the searches of whole training sets use now (never Automatic).
SearchPath SelectedSearchPath();

// For every training vector i: nearest[i] and distance[i] receive what
// FindNearestVectorEuclideanSq(trainingSet.Book[i], codebook, distance, start[i])
// gives.  The three spans hold CodebookSize of the training set entries.
void FindNearestVectors(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                        std::span<const int> start, std::span<int> nearest,
                        std::span<std::int64_t> distance);

// ---------------------------------------------------------------------------
// Optimal partitioning and codebook, repartitioning
// ---------------------------------------------------------------------------

// Moves every training vector into the partition of its nearest code vector
// and returns the mean squared error per element of the result.  A tie goes
// to the vector's current partition when its code vector is eligible (Freq
// >= 1), else to the lowest index among the nearest; so a vector moves only
// when it must, and the membership lists change in training-set order.  The error is
// 0 when the divisor (dimension x TotalFreq) is 0 and +infinity when the
// codebook has no eligible code vector.
long double GenerateOptimalPartitioning(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                                        PARTITIONING& partitioning);

// Sets every code vector whose partition has total frequency >= 1 to the
// rounded centroid of the partition; any other gets Freq 0 and keeps its
// elements.  The training set is not looked at.
void GenerateOptimalCodebook(const CODEBOOK& trainingSet, CODEBOOK& codebook,
                             const PARTITIONING& partitioning);

// Moves each member of partition p to its nearest code vector.
void LocalRepartitioning(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                         PARTITIONING& partitioning, int p);

// Moves to code vector p every training vector that is strictly nearer to it
// than to its current code vector; a vector in no partition joins p.
void RepartitionDueToNewVector(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                               PARTITIONING& partitioning, int p);

// ---------------------------------------------------------------------------
// Error measures (mean squared error per element)
// ---------------------------------------------------------------------------
//
// Each measure divides a weighted error sum by dimension x TotalFreq (or x
// CodebookSize), formed without overflow.  A zero divisor gives 0; a search
// against a codebook without an eligible code vector gives +infinity.
// Training vectors in no partition add nothing.

// Every training vector measured against the code vector of its partition.
long double AverageErrorForSolutionMSE(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                                       const PARTITIONING& partitioning);
long double AverageErrorForSolution(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                                    const PARTITIONING& partitioning, int errorFunction);

// Every training vector measured against the rounded centroid of its
// partition.
double AverageErrorForPartitioningMSE(const CODEBOOK& trainingSet,
                                      const PARTITIONING& partitioning);
double AverageErrorForPartitioning(const CODEBOOK& trainingSet, const PARTITIONING& partitioning,
                                   int errorFunction);

// Every training vector measured against its nearest code vector.  The
// frequencies weigh only when the two records are of different kinds.  The
// partitioning (or null) only seeds the searches.
long double AverageErrorCBFast(const CODEBOOK& trainingSet, const CODEBOOK& codebook,
                               const PARTITIONING* partitioning, int errorFunction);

// The error per vector instead of per element when Attribute2 is 1.
double PrintableError(double error, const CODEBOOK& codebook);

// ---------------------------------------------------------------------------
// Vector set files
// ---------------------------------------------------------------------------
//
// A few text lines (version line, eight header numbers, an optional
// description, a line of dashes) and then the entries as raw bytes: in
// version 2 the name and a NUL byte, the elements in BytesPerElement bytes
// each and Freq in 4 bytes, most significant byte first; in versions 0 and 1
// no name, one byte per element and Freq in 2 bytes, least significant first.
// A header that is not made of valid numbers, describes a negative size or a
// dimension beyond the int range, or announces more entries than the file can
// hold is refused before anything is allocated.
//
// Version 2 (read and written), in file order:
//
//   line/field    width                  meaning
//   1             text, LF               "VQ TRAINING SET 2.0" or "VQ CODEBOOK 2.0"
//   2 .. 9        decimal text, LF each  BlockSizeX, BlockSizeY, CodebookSize,
//                                        TotalFreq, BytesPerElement, Attribute1,
//                                        Attribute2, Attribute3
//   10            text, LF               Description; only when not empty
//   11            37 '-', LF             separator
//   entries       CodebookSize entries back to back, no alignment:
//     Name        0..79 bytes, then NUL  no name: the NUL byte alone
//     Vector[k]   BytesPerElement bytes  k = 0 .. BlockSizeX * BlockSizeY - 1,
//                                        big-endian; unsigned for widths 1 to 3,
//                                        two's complement for width 4
//     Freq        4 bytes                big-endian, two's complement
//
// Versions 0 and 1 (read only), in file order:
//
//   line/field    width                  meaning
//   1             text, LF               first decimal digit '0' or '1'
//   2, 3, 4       decimal text, LF each  BlockSizeX, BlockSizeY, CodebookSize
//   5             decimal text, LF       Attribute3
//   6, 7, 8       decimal text, LF each  read and ignored
//   9             decimal text, LF       Attribute2
//   10            text, LF               Description; only in codebooks
//   11            run of '-', LF         separator
//   entries       CodebookSize entries back to back:
//     Vector[k]   1 byte                 unsigned, 0 .. 255
//     Freq        2 bytes                little-endian, unsigned
//
// The version is the first decimal digit of line 1.  Header numbers are read
// as "%i" reads them (sign, octal after 0, hexadecimal after 0x) with any
// white space around them.

// Reads the version line and the rest of the header of an open file into the
// record; returns the version (0, 1 or 2) and leaves the file at the first
// entry.
int ReadCodebookFileHeader(std::FILE* file, CODEBOOK& codebook);

// The header after the version line: versions 0 and 1, and version 2.
void ReadOldCodebookFileHeader(std::FILE* file, CODEBOOK& codebook);
void ReadNewCodebookFileHeader(std::FILE* file, CODEBOOK& codebook);

// Fills a record that owns nothing with the whole file; TotalFreq becomes the
// sum of the entries' Freq (a version 2 header that says otherwise gets a
// warning).
void ReadCodebook(const std::string& name, CODEBOOK& codebook);

// Writes the record as a version 2 file after setting its TotalFreq to the sum
// of the entries' Freq.  An existing file is replaced only when `overwrite`
// is 1.
void WriteCodebook(const std::string& name, CODEBOOK& codebook, int overwrite);

// ---------------------------------------------------------------------------
// Partitioning files
// ---------------------------------------------------------------------------
//
// Text: the version line, the number of partitions, the number of training
// vectors, an optional description, a line of dashes, and one line per
// training vector with its 1-based partition number and its name, if any.
//
//   line          content                  as written
//   1             version line             "VQ PARTITIONING 2.0"
//   2             PartitionCount           decimal
//   3             TSsize                   decimal; the training set's CodebookSize
//   4             Description              only when not empty
//   next          separator                37 '-'
//   one per training vector, in index order:
//                 partition number         Map[v] + 1 in decimal (0: in no partition)
//                 " " and the name         only when the vector has a name
//
// Every line ends with one LF.  The reader takes numbers as "%i" reads them,
// any run of '-' as the separator, and ignores the rest of a vector line.

// Writes the partitioning of the training set.  An existing file is replaced
// only when `overwrite` is 1.
void WritePartitioning(const std::string& name, const PARTITIONING& partitioning,
                       const CODEBOOK& trainingSet, int overwrite);

// Creates the record from the file, for the training set.
void ReadPartitioning(const std::string& name, PARTITIONING& partitioning,
                      const CODEBOOK& trainingSet);

// The number of training vectors a partitioning file's header gives, read
// and checked as ReadPartitioning reads it: for a caller that has no
// training set, such as a conversion to labels, which can then read the file
// against a set of that many vectors of its own.
int ReadPartitioningVectorCount(const std::string& name);

// Reads the header, creates the record with CreateNewPartitioning and leaves
// the stream at the first vector line.
void ReadPartitioningFileHeader(std::FILE* file, PARTITIONING& partitioning,
                                const CODEBOOK& trainingSet);

// ---------------------------------------------------------------------------
// File type detection
// ---------------------------------------------------------------------------

// Finds the file `name` names and returns its type from its first line.  The
// name as given is tried first, then, for each decimal digit of `order` from
// the left, the name with the default extension of that kind (1 "ts",
// 2 "cb", 3 "pa") when it has none.  The first candidate of a known type
// wins and its name replaces `name`.  0 when none is found; a digit other
// than 1, 2 or 3 ends the process when it is reached.
int DetermineCBFileTypeConsideringOrder(std::string& name, int order);

// ---------------------------------------------------------------------------
// Training codebooks
// ---------------------------------------------------------------------------
//
// Every random choice of the training comes from one generator with a fixed
// sequence, so that a seed gives the same codebook on every machine, with
// every standard library and for any number of threads.

// splitmix64: each draw adds 0x9E3779B97F4A7C15 to the state (modulo 2^64)
// and returns z ^ (z >> 31) of z = (y ^ (y >> 27)) * 0x94D049BB133111EB,
// y = (s ^ (s >> 30)) * 0xBF58476D1CE4E5B9, s the new state.
struct RANDOMSTATE {
  std::uint64_t State;
};

// The state starts at the seed itself.
void InitializeRandom(RANDOMSTATE& random, std::uint64_t seed);

// The next 64 bits of the sequence.
std::uint64_t RandomBits(RANDOMSTATE& random);

// A number in 0 .. n-1 from one draw: the high 64 bits of the 128-bit
// product of the draw and n (0 when n is 0).
std::uint64_t RandomBelow(RANDOMSTATE& random, std::uint64_t n);

// Training methods.
//   kTrainKMeans      weighted k-means++ seeding, then k-means (optimal
//                     partitioning and codebook, empty partitions refilled)
//                     until no vector moves;
//   kTrainRandomSwap  the k-means result, then trials that replace a random
//                     code vector by a random training vector, repair the
//                     partitioning locally, run two k-means iterations and
//                     keep the result only when the error falls.
inline constexpr int kTrainKMeans = 0;
inline constexpr int kTrainRandomSwap = 1;

// Phases that a training reports.
inline constexpr int kPhaseSeeding = 0;
inline constexpr int kPhaseKMeans = 1;  // an iteration of k-means
inline constexpr int kPhaseSwap = 2;    // a trial of random swap
inline constexpr int kPhaseDone = 3;    // the final codebook
// A code vector of the seeding is about to be chosen: Step code vectors of
// Steps are chosen, Error is not measured (0).  For callers that poll for an
// interruption; an exception of the report function leaves the training.
inline constexpr int kPhaseSeedingStep = 4;

// What the report function of a training receives after each step.
struct TRAININGPROGRESS {
  int Phase;
  int Step;           // iteration or trial, from 1 (0 for seeding and the end)
  int Steps;          // trials planned (swap), else 0
  int Moved;          // vectors that changed partition (k-means)
  int Kept;           // swap trials kept so far
  long double Error;  // mean squared error per element after the step
  // 1 for the first k-means iteration on the code vectors rounded from the
  // fixed point (its error is that of integer code vectors and may be above
  // the iteration's before it), else 0.
  int Rounded;
};

struct TRAININGOPTIONS {
  int CodebookSize;    // code vectors to train, >= 1
  std::uint64_t Seed;  // seed of every random choice
  int Method;          // kTrainKMeans or kTrainRandomSwap
  int Trials;          // random swap trials; 0: TrainingTrials of the training set
  // Called after every step when not null; `context` is passed through.  A
  // report function may throw: the training is then left as an error leaves
  // it (see TrainCodebook).
  void (*Report)(const TRAININGPROGRESS& progress, void* context);
  void* Context;
  // When not null: the code vectors the training starts from instead of the
  // seeding (its CodebookSize replaces CodebookSize; every entry is a code
  // vector, whatever its Freq); of the training set's dimension.
  const CODEBOOK* Start;
};

// The defaults: 256 code vectors, seed 1, random swap with the trials of
// TrainingTrials, no report, the seeding as the start.
TRAININGOPTIONS DefaultTrainingOptions();

// The random swap trials of a default run on n training vectors: about the
// same work for any n, 50,000,000 / n trials, but at least 100 and at most
// 5000.
int TrainingTrials(int n);

// The number of distinct vectors with Freq >= 1 in the set.
int DistinctWeightedVectors(const CODEBOOK& trainingSet);

// Trains a codebook of options.CodebookSize code vectors on the training set
// and fills `codebook` (a version 2 codebook shaped like the training set)
// and `partitioning`, two records that own nothing, with one fixed point:
// the partitioning is the one GenerateOptimalPartitioning gives for the
// codebook from every vector in partition 0, every code vector is the
// rounded centroid of its partition and its Freq the partition's weight, and
// no partition has weight 0.  (Negative elements can keep k-means from a
// fixed point: their centroids round toward zero, so k-means may come back
// to a partitioning it left.  It then stops there, with the partitioning
// GenerateOptimalPartitioning gives for the codebook and every code vector
// with its partition's weight, which may be 0.)  All arithmetic is exact; the result depends on
// the training set and the options alone.  A training set without vectors,
// with a negative frequency, without a vector of Freq >= 1 or with fewer such
// distinct vectors than code vectors asked for ends the process.
void TrainCodebook(const CODEBOOK& trainingSet, CODEBOOK& codebook, PARTITIONING& partitioning,
                   const TRAININGOPTIONS& options);

}  // namespace talivo

#endif  // TALIVO_CB_H
