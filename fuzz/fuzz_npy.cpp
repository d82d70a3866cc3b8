// Fuzz target: the .npy reader.
//
// The input is the whole file.  A set that was read must be consistent and
// must come back unchanged, block shape included, after writing it with the
// smallest element type.
#include <talivo/cb.h>
#include <talivo/foreign.h>

#include "fuzz_foreign.h"
#include "fuzz_support.h"

void FuzzSetUp() { talivo::fuzz::ClearWorkDir(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  fz::ClearWorkDir();
  const std::string in = fz::InWorkDir("in.npy");
  fz::WriteFileBytes(in, std::string_view(reinterpret_cast<const char*>(data), size));
  fz::MarkBalance();

  talivo::CODEBOOK set;
  talivo::ReadNpyVectors(in, set);
  fz::CheckForeignSet(set, "read");
  const std::string out = fz::InWorkDir("copy.npy");
  talivo::WriteNpyVectors(out, set, talivo::kNpySmallest, 1);
  talivo::CODEBOOK copy;
  talivo::ReadNpyVectors(out, copy);
  fz::CheckForeignSet(copy, "copy");
  fz::CheckSameVectors(set, copy, false);
  talivo::FreeCodebook(copy);
  talivo::FreeCodebook(set);
  fz::CheckBalance("npy");
  fz::ClearWorkDir();
  return 0;
}
