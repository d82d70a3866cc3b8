// Fuzz target: the .bvecs and .ivecs reader.
//
// Byte 0: bit 0 .ivecs (else .bvecs); then the file.  A set that was read
// must be consistent and come back unchanged after writing it again.
#include <talivo/cb.h>
#include <talivo/foreign.h>

#include "fuzz_foreign.h"
#include "fuzz_support.h"

void FuzzSetUp() { talivo::fuzz::ClearWorkDir(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  if (size < 1) return 0;
  fz::ClearWorkDir();
  const int width = (data[0] & 1) != 0 ? 4 : 1;
  const std::string in = fz::InWorkDir(width == 4 ? "in.ivecs" : "in.bvecs");
  fz::WriteFileBytes(in, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  fz::MarkBalance();

  talivo::CODEBOOK set;
  talivo::ReadVecsVectors(in, set, width);
  fz::CheckForeignSet(set, "read");
  const std::string out = fz::InWorkDir(width == 4 ? "copy.ivecs" : "copy.bvecs");
  talivo::WriteVecsVectors(out, set, width, 1);
  if (fz::ReadFileBytes(out) != fz::ReadFileBytes(in)) fz::Fail("the copy has other bytes\n");
  talivo::FreeCodebook(set);
  fz::CheckBalance("vecs");
  fz::ClearWorkDir();
  return 0;
}
