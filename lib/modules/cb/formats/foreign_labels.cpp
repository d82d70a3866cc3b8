// Partitionings as labels: one integer per training vector, its partition
// counted from a base of 0 or 1.
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/foreign.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <charconv>

#include "cb/boundary.h"
#include "cb/formats/foreign_io.h"
#include "cb/internal.h"
#include "cb/records/lists.h"

namespace talivo {

// Converts between a partitioning and a list of integers, one per training vector, with the
// extension choosing NPY or text. Reading loads the labels as a set of one-dimensional vectors,
// checks each of them and only then builds the partitioning, so a bad label ends the call before
// CreateNewPartitioning. Writing adds the base to each mapped partition and sends the values out
// through the NPY writer or the chunked text output.
void ReadLabels(const std::string& name, PARTITIONING& partitioning, const CODEBOOK& trainingSet,
                int base) {
  const detail::Boundary boundary(partitioning);
  CODEBOOK labels;
  if (HasExtension(name, "npy") != 0) {
    ReadNpyVectors(name, labels);
  } else {
    TEXTFORMAT format = TextFormatOfName(name);
    ReadTextVectors(name, labels, format);
  }
  if (VectorDimension(labels) != 1)
    ErrorExit("ERROR: %s holds %d values per vector; a label file holds one.\n", name.c_str(),
              VectorDimension(labels));
  if (labels.CodebookSize != trainingSet.CodebookSize)
    ErrorExit("ERROR: %s holds %d labels, but the training set has %d vectors.\n", name.c_str(),
              labels.CodebookSize, trainingSet.CodebookSize);
  // More partitions than training vectors would only be empty ones; the
  // bound keeps a small file from asking for gigabytes.
  const int most = std::max(trainingSet.CodebookSize, 1);
  int partitions = 1;
  for (int v = 0; v < labels.CodebookSize; ++v) {
    const int label = labels.Book[v].Vector[0];
    if (label < base)
      ErrorExit("ERROR: %s label %d: %d is below the base %d.\n", name.c_str(), v + 1, label, base);
    // Reached only for labels not below the base, so with a base of 0 or 1 the subtraction cannot
    // overflow.
    if (label - base >= most)
      ErrorExit("ERROR: %s label %d: %d asks for more partitions than the %d training vectors.\n",
                name.c_str(), v + 1, label, most);
    // The highest label sets the count, and numbers that do not occur become empty partitions.
    // Labels 1, 3, 3 with base 1 give 3 partitions, the second without vectors.
    partitions = std::max(partitions, label - base + 1);
  }
  CreateNewPartitioning(partitioning, trainingSet, partitions);
  for (int v = 0; v < labels.CodebookSize; ++v)
    ChangePartition(trainingSet, partitioning, labels.Book[v].Vector[0] - base, v);
  FreeCodebook(labels);
}

void WriteLabels(const std::string& name, const PARTITIONING& partitioning, int base, NPYTYPE type,
                 int overwrite) {
  const detail::Boundary boundary;
  // A shifted copy leaves the partitioning itself unchanged and gives the NPY writer one
  // contiguous array.
  int* values = allocate_array<int>(partitioning.TSsize);
  for (int v = 0; v < partitioning.TSsize; ++v) values[v] = partitioning.Map[v] + base;
  if (HasExtension(name, "npy") != 0) {
    WriteNpyValues(name, values, partitioning.TSsize, type, overwrite);
  } else {
    detail::CHUNKOUTPUT output{};
    detail::OpenChunkOutput(output, name, overwrite);
    // The longest int, -2147483648, takes 11 characters, and the line feed makes 12. With this
    // room to_chars cannot run out of space, so its error code needs no check.
    constexpr std::size_t kRoom = 12;
    for (int v = 0; v < partitioning.TSsize; ++v) {
      char* room = detail::OutputRoom(output, kRoom);
      char* end = std::to_chars(room, room + kRoom, values[v]).ptr;
      *end++ = '\n';
      output.Used += static_cast<std::size_t>(end - room);
    }
    detail::CloseChunkOutput(output);
  }
  deallocate(values);
}

}  // namespace talivo
