// Fuzz target: the reader of packed images.
//
// The input is the whole file.  What was read must fit its header (every
// partition number below K, every element within the maxval), the size must
// be the documented one, and writing it again and reading that gives the
// same geometry, code vectors and partition numbers.
#include <talivo/memctrl.h>

#include "fuzz_image.h"

namespace {

using talivo::CODEBOOK;
using talivo::fuzz::Fail;
using talivo::image::Geometry;

void Check(const Geometry& g, const CODEBOOK& codebook, const std::vector<int>& codes) {
  if (static_cast<std::int64_t>(codes.size()) != talivo::image::BlockCount(g))
    Fail("%zu partition numbers for %lld blocks\n", codes.size(),
         static_cast<long long>(talivo::image::BlockCount(g)));
  for (const int code : codes)
    if (code < 0 || code >= codebook.CodebookSize) Fail("partition number %d out of range\n", code);
  const int dimension = talivo::VectorDimension(codebook);
  if (dimension != g.blockX * g.blockY * g.channels) Fail("dimension %d\n", dimension);
  for (int i = 0; i < codebook.CodebookSize; ++i)
    for (int k = 0; k < dimension; ++k)
      if (codebook.Book[i].Vector[k] < 0 || codebook.Book[i].Vector[k] > g.maxval)
        Fail("element %d of code vector %d out of range\n", k, i);
}

}  // namespace

void FuzzSetUp() { talivo::fuzz::ClearWorkDir(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  fz::ClearWorkDir();
  const std::string in = fz::InWorkDir("in.vqi");
  fz::WriteFileBytes(in, std::string_view(reinterpret_cast<const char*>(data), size));
  fz::MarkBalance();

  Geometry g;
  CODEBOOK codebook{};
  std::vector<int> codes;
  talivo::image::ReadPacked(in, g, codebook, codes);
  Check(g, codebook, codes);
  const std::string out = fz::InWorkDir("copy.vqi");
  const std::int64_t written = talivo::image::WritePacked(out, g, codebook, codes, 1);
  if (written != static_cast<std::int64_t>(size))
    Fail("%zu bytes read, %lld written\n", size, static_cast<long long>(written));
  Geometry g2;
  CODEBOOK copy{};
  std::vector<int> codes2;
  talivo::image::ReadPacked(out, g2, copy, codes2);
  if (talivo::image::GeometryText(g) != talivo::image::GeometryText(g2) || codes != codes2 ||
      copy.CodebookSize != codebook.CodebookSize)
    Fail("round trip changed the packed image\n");
  for (int i = 0; i < copy.CodebookSize; ++i)
    if (talivo::CompareVectors(copy.Book[i].Vector, codebook.Book[i].Vector,
                               talivo::VectorDimension(copy)) != 0)
      Fail("round trip changed code vector %d\n", i);
  talivo::FreeCodebook(codebook);
  talivo::FreeCodebook(copy);
  fz::CheckBalance("packed image");
  fz::ClearWorkDir();
  return 0;
}
