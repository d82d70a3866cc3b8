// The partitioning file: one text line per training vector.
#include "memctrl/memctrl.h"
#include "modules/cb/cb.h"
#include "modules/cb/internal.h"
#include "modules/file/file.h"

namespace talivo {

namespace {

[[noreturn]] void NotForThisTrainingSet(int count, const CODEBOOK& trainingSet) {
  ErrorExit("ERROR: Partitioning is not for this training set (%d != %d).\n", count,
            trainingSet.CodebookSize);
}

// A partition count must give a record that can hold the training set (every
// vector starts in partition 0) and that fits the machine.
void CheckPartitionCount(int n, const CODEBOOK& trainingSet) {
  // Zero partitions pass only when the training set is empty as well.
  if (n < 0 || (n < 1 && trainingSet.CodebookSize > 0))
    ErrorExit("ERROR: Invalid number of partitions (%d).\n", n);
  // Per partition: two ints, a CENTROIDSUM and a block of 64-bit sums, one per dimension (128
  // bytes for dimension 16, before blockcost). The 64-bit operands keep the product with n out of
  // int arithmetic.
  const std::int64_t perPartition =
      2 * std::int64_t{sizeof(int)} + std::int64_t{sizeof(CENTROIDSUM)} +
      blockcost(std::int64_t{sizeof(std::int64_t)} * VectorDimension(trainingSet));
  ensurememory(perPartition * n +
               2 * blockcost(std::int64_t{sizeof(int)} * trainingSet.CodebookSize));
}

}  // namespace

void WritePartitioning(const std::string& name, const PARTITIONING& partitioning,
                       const CODEBOOK& trainingSet, int overwrite) {
  // Checked before the file is opened, so a misfit ends the operation with no output begun.
  if (partitioning.TSsize != trainingSet.CodebookSize)
    NotForThisTrainingSet(partitioning.TSsize, trainingSet);
  std::FILE* file = OpenFile(name, kModeWrite, overwrite);
  WriteFormatted(file, "%s\n%i\n%i\n", partitioning.Versionstr, partitioning.PartitionCount,
                 partitioning.TSsize);
  // An empty description gets no line at all; the reader detects that by finding the separator's
  // '-' next.
  if (partitioning.Description[0] != '\0') WriteFormatted(file, "%s\n", partitioning.Description);
  WriteFormatted(file, "%s\n", detail::kSeparatorLine);
  for (int v = 0; v < partitioning.TSsize; ++v) {
    // 1-based; a vector in no partition (-1) is written as 0.
    WriteFormatted(file, "%lld", static_cast<long long>(partitioning.Map[v]) + 1);
    const char* vectorName = trainingSet.Book[v].Name;
    // The name is only for people reading the file: ReadPartitioning skips whatever follows the
    // index.
    if (vectorName != nullptr && vectorName[0] != '\0') WriteFormatted(file, " %s", vectorName);
    WriteByte(file, '\n');
  }
  CloseFile(file);
}

void ReadPartitioningFileHeader(std::FILE* file, PARTITIONING& partitioning,
                                const CODEBOOK& trainingSet) {
  // The version line is read but not kept: the record gets the standard one.
  detail::ReadHeaderLine(file, partitioning.Versionstr);
  const int n = detail::ReadHeaderInteger(file, "PartitionCount");
  CheckPartitionCount(n, trainingSet);
  // Needs the count just read, and comes before TSsize and Description are read because both are
  // stored in the record created here.
  CreateNewPartitioning(partitioning, trainingSet, n);
  partitioning.TSsize = detail::ReadHeaderInteger(file, "TSsize");
  // The file's own vector count has replaced the one set at creation, so a file made for a
  // training set of another size stops here, before any index is read.
  if (partitioning.TSsize != trainingSet.CodebookSize)
    NotForThisTrainingSet(partitioning.TSsize, trainingSet);
  detail::ReadDescriptionAndSeparator(file, partitioning.Description);
}

void ReadPartitioning(const std::string& name, PARTITIONING& partitioning,
                      const CODEBOOK& trainingSet) {
  std::FILE* file = OpenFile(name, kModeRead, 0);
  ReadPartitioningFileHeader(file, partitioning, trainingSet);
  for (int v = 0; v < trainingSet.CodebookSize; ++v) {
    // Lines carry no vector number: the line's position alone ties an index to vector v, so the
    // training set must be in the order used for writing.
    const detail::ScannedInteger k = detail::ScanInteger(file);
    if (!k.found) ErrorExit("ERROR reading partitioning.\n");
    detail::SkipLine(file);
    if (k.value < 1 || k.value > partitioning.PartitionCount)
      ErrorExit("ERROR: Invalid partition index (%d) found.\n", k.value);
    // Creation put v into partition 0; this moves it to the partition read, turning the 1-based
    // index into a 0-based one (3 in the file is partition 2).
    ChangePartition(trainingSet, partitioning, k.value - 1, v);
  }
  CloseFile(file);
}

}  // namespace talivo
