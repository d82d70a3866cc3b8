// Fuzz target: the partitioning reader, against a fixed training set of
// three vectors.
//
// The input is the whole partitioning file.  A record that was read must be
// consistent (map, member lists, sizes and running sums agree) and must come
// back unchanged after writing and reading it again.
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

using talivo::CODEBOOK;
using talivo::PARTITIONING;
using talivo::fuzz::Fail;

const CODEBOOK& TrainingSet() { return talivo::fuzz::SmallTrainingSet(); }

// Walks each partition's member list through First and Next, recomputes its size, frequency and
// weighted sums from the training set, and compares them with the stored ones. If the small set's
// vectors (1,2), (3,4) and (5,6), with frequencies 2, 1 and 3, all lie in one partition, the
// frequency is 6 and the sums are 1*2 + 3*1 + 5*3 = 20 and 2*2 + 4*1 + 6*3 = 26.
void CheckRecord(const PARTITIONING& pa, const CODEBOOK& ts, const char* what) {
  if (pa.TSsize != ts.CodebookSize) Fail("%s: TSsize %d\n", what, pa.TSsize);
  if (pa.PartitionCount < 1 || pa.PartitionCount > pa.AllocatedPartitions)
    Fail("%s: PartitionCount %d of %d allocated\n", what, pa.PartitionCount,
         pa.AllocatedPartitions);
  const int dimension = talivo::VectorDimension(ts);
  std::vector<int> seen(static_cast<std::size_t>(pa.TSsize), 0);
  for (int p = 0; p < pa.PartitionCount; ++p) {
    int members = 0;
    std::int64_t freq = 0;
    std::vector<std::int64_t> sums(static_cast<std::size_t>(dimension), 0);
    for (int v = pa.First[p]; v != -1; v = pa.Next[v]) {
      // The range check must come before v indexes seen, Map or Next; a negative value other than
      // the end mark -1 fails here too.
      if (v < 0 || v >= pa.TSsize) Fail("%s: list of partition %d holds %d\n", what, p, v);
      // The counts span all partitions, so this also ends a list that loops: its first repeated
      // vector fails.
      if (seen[static_cast<std::size_t>(v)]++ != 0) Fail("%s: vector %d listed twice\n", what, v);
      if (pa.Map[v] != p) Fail("%s: vector %d listed in %d, mapped to %d\n", what, v, p, pa.Map[v]);
      ++members;
      freq += ts.Book[v].Freq;
      for (int k = 0; k < dimension; ++k)
        sums[static_cast<std::size_t>(k)] += std::int64_t{ts.Book[v].Freq} * ts.Book[v].Vector[k];
    }
    if (members != pa.PartitionSize[p])
      Fail("%s: partition %d has %d members, size says %d\n", what, p, members,
           pa.PartitionSize[p]);
    if (freq != pa.CC[p].Freq) Fail("%s: partition %d frequency\n", what, p);
    for (int k = 0; k < dimension; ++k)
      if (sums[static_cast<std::size_t>(k)] != pa.CC[p].Sum[k])
        Fail("%s: partition %d sum of element %d\n", what, p, k);
  }
  // A second visit has failed already, so what is left to find here is a count of zero.
  for (int v = 0; v < pa.TSsize; ++v)
    if (seen[static_cast<std::size_t>(v)] != 1) Fail("%s: vector %d in no list\n", what, v);
  if (std::memchr(pa.Description, '\0', sizeof pa.Description) == nullptr)
    Fail("%s: description not terminated\n", what);
}

}  // namespace

// The set has to be loaded before the first input: its first use empties the work directory, which
// would delete in.pa if it happened inside FuzzOneInput, and its blocks are kept, so they must be
// obtained before MarkBalance.
void FuzzSetUp() { TrainingSet(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  fz::ClearWorkDir();
  const std::string in = fz::InWorkDir("in.pa");
  fz::WriteFileBytes(in, std::string_view(reinterpret_cast<const char*>(data), size));
  fz::MarkBalance();

  const CODEBOOK& ts = TrainingSet();
  PARTITIONING pa{};
  talivo::ReadPartitioning(in, pa, ts);
  CheckRecord(pa, ts, "read");
  // A description of 79 characters or more does not read back whole.
  if (std::strlen(pa.Description) < 79) {
    const std::string out = fz::InWorkDir("copy.pa");
    talivo::WritePartitioning(out, pa, ts, 1);
    PARTITIONING copy{};
    talivo::ReadPartitioning(out, copy, ts);
    // CheckRecord ties both records to ts.CodebookSize vectors, so the loop below can index
    // copy.Map up to pa.TSsize.
    CheckRecord(copy, ts, "copy");
    if (copy.PartitionCount != pa.PartitionCount) Fail("round trip changed PartitionCount\n");
    if (std::strcmp(copy.Description, pa.Description) != 0)
      Fail("round trip changed the description\n");
    for (int v = 0; v < pa.TSsize; ++v)
      if (copy.Map[v] != pa.Map[v]) Fail("round trip changed the partition of vector %d\n", v);
    talivo::FreePartitioning(copy);
  }
  talivo::FreePartitioning(pa);
  fz::CheckBalance("partitioning");
  fz::ClearWorkDir();
  return 0;
}
