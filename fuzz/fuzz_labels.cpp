// Fuzz target: the label reader, against the fixed training set of three
// vectors.
//
// Byte 0: bit 0 base 1 (else 0), bit 1 a .npy file (else text); then the
// file.  A partitioning that was read must have every vector in one
// partition of a valid number and come back unchanged after writing its
// labels.
#include <talivo/cb.h>
#include <talivo/foreign.h>

#include "fuzz_support.h"

namespace {

void CheckMap(const talivo::PARTITIONING& pa, const talivo::CODEBOOK& ts, const char* what) {
  namespace fz = talivo::fuzz;
  if (pa.TSsize != ts.CodebookSize) fz::Fail("%s: TSsize %d\n", what, pa.TSsize);
  if (pa.PartitionCount < 1 || pa.PartitionCount > ts.CodebookSize)
    fz::Fail("%s: %d partitions\n", what, pa.PartitionCount);
  int sizes = 0;
  for (int p = 0; p < pa.PartitionCount; ++p) sizes += pa.PartitionSize[p];
  if (sizes != pa.TSsize) fz::Fail("%s: partition sizes add up to %d\n", what, sizes);
  for (int v = 0; v < pa.TSsize; ++v)
    if (pa.Map[v] < 0 || pa.Map[v] >= pa.PartitionCount)
      fz::Fail("%s: vector %d in partition %d\n", what, v, pa.Map[v]);
}

}  // namespace

void FuzzSetUp() { talivo::fuzz::SmallTrainingSet(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  if (size < 1) return 0;
  fz::ClearWorkDir();
  const int base = data[0] & 1;
  const bool npy = (data[0] & 2) != 0;
  const std::string in = fz::InWorkDir(npy ? "in.npy" : "in.txt");
  fz::WriteFileBytes(in, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  fz::MarkBalance();

  const talivo::CODEBOOK& ts = fz::SmallTrainingSet();
  talivo::PARTITIONING pa{};
  talivo::ReadLabels(in, pa, ts, base);
  CheckMap(pa, ts, "read");
  const std::string out = fz::InWorkDir(npy ? "copy.npy" : "copy.txt");
  talivo::WriteLabels(out, pa, base, talivo::kNpySmallest, 1);
  talivo::PARTITIONING copy{};
  talivo::ReadLabels(out, copy, ts, base);
  CheckMap(copy, ts, "copy");
  for (int v = 0; v < pa.TSsize; ++v)
    if (copy.Map[v] != pa.Map[v]) fz::Fail("round trip changed the label of vector %d\n", v);
  talivo::FreePartitioning(copy);
  talivo::FreePartitioning(pa);
  fz::CheckBalance("labels");
  fz::ClearWorkDir();
  return 0;
}
