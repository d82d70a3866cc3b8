// Private to modules/cb/formats: the entries of vector set files and the
// lines of partitioning files, for the readers and writers of whole files
// and of shares.
#ifndef TALIVO_CB_FORMATS_PARTS_H
#define TALIVO_CB_FORMATS_PARTS_H

#include <talivo/cb.h>

#include <cstdint>
#include <cstdio>
#include <span>

namespace talivo::detail {

// The rest of a regular file can hold the entries the header announces.
void CheckEntriesFit(std::FILE* file, const CODEBOOK& header, int version);

// The records of n entries of the header's shape fit the machine.
void EnsureRoomForEntries(const CODEBOOK& header, std::int64_t n);

// Reads n entries from the file's position into the record's slots (all n
// of them when `left`, the bytes up to the end of the file, is known; else
// the slots grow as entries arrive, -1).  With `nameless`, every entry of a
// version 2 file must have the empty name: false when one has another (the
// entries read are then of no use).  Faults end the process with the
// messages of ReadCodebook.
bool ReadEntries(std::FILE* file, CODEBOOK& codebook, int version, int n, std::int64_t left,
                 bool nameless);

// The bytes of an entry without a name (with its NUL in version 2).
std::int64_t FixedEntryBytes(const CODEBOOK& header, int version);

// Scans the header's CodebookSize entries from the file's position, with
// `left` bytes up to the end, and gives the file offsets of the entries
// whose numbers `wanted` lists (ascending, up to CodebookSize, which is the
// end of the last).  A fault ends the process with ReadCodebook's message.
void LocateEntries(std::FILE* file, const CODEBOOK& header, int version, std::int64_t left,
                   std::span<const std::int64_t> wanted, std::span<std::int64_t> offsets);

// ---- Partitioning files ----

// The lines first .. first + count - 1 of a partitioning file, whose
// partition numbers (0-based) go to values[0 .. count-1].
struct LineRange {
  int first = 0;
  int count = 0;
  int* values = nullptr;
};

// Reads the header of a partitioning of `whole` training vectors, and makes
// the record for `trainingSet` with every vector in no partition.
void ReadPartitioningHeaderFor(std::FILE* file, PARTITIONING& partitioning,
                               const CODEBOOK& trainingSet, int whole);

// Reads and checks all `whole` vector lines after the header, keeping those
// of the range.  Faults end the process with ReadPartitioning's messages.
void ReadPartitioningLines(std::FILE* file, int partitions, int whole, const LineRange& range);

// The header of a partitioning file of `whole` training vectors.
void WritePartitioningHeader(std::FILE* file, const PARTITIONING& partitioning, int whole);

// The vector lines of the record's vectors, whose names the training set
// holds.
void WriteVectorLines(std::FILE* file, const PARTITIONING& partitioning,
                      const CODEBOOK& trainingSet);

}  // namespace talivo::detail

#endif  // TALIVO_CB_FORMATS_PARTS_H
