// Fuzz target: the vector set reader, versions 0, 1 and 2.
//
// The input is the whole file.  A record that was read must be consistent;
// a version 2 record must come back unchanged after writing and reading it
// again (when its description and element width allow an exact copy).
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <cstring>

#include "fuzz_support.h"

namespace {

using talivo::CODEBOOK;
using talivo::fuzz::Fail;

int VersionDigit(const char* line) {
  for (const char* c = line; *c != '\0'; ++c)
    if (*c >= '0' && *c <= '9') return *c - '0';
  return -1;
}

void CheckRecord(const CODEBOOK& set, const char* what) {
  if (set.CodebookSize < 0 || set.BlockSizeX < 0 || set.BlockSizeY < 0)
    Fail("%s: negative size in the record\n", what);
  if (set.AllocatedSize != set.CodebookSize)
    Fail("%s: AllocatedSize %d differs from CodebookSize %d\n", what, set.AllocatedSize,
         set.CodebookSize);
  if (std::memchr(set.Versionstr, '\0', sizeof set.Versionstr) == nullptr ||
      std::memchr(set.Description, '\0', sizeof set.Description) == nullptr)
    Fail("%s: text field not terminated\n", what);
  std::uint32_t sum = 0;
  for (int i = 0; i < set.CodebookSize; ++i) {
    const talivo::BOOKNODE& node = set.Book[i];
    if (node.Vector == nullptr) Fail("%s: entry %d has no vector\n", what, i);
    if (node.Name != nullptr) {
      const std::size_t length = std::strlen(node.Name);
      if (length == 0 || length > 79)
        Fail("%s: entry %d has a name of %zu bytes\n", what, i, length);
    }
    sum += static_cast<std::uint32_t>(node.Freq);
  }
  if (set.TotalFreq != static_cast<int>(sum))
    Fail("%s: TotalFreq %d but the entries sum to %d\n", what, set.TotalFreq,
         static_cast<int>(sum));
}

void CheckSame(const CODEBOOK& a, const CODEBOOK& b) {
  if (std::strcmp(a.Versionstr, b.Versionstr) != 0 || a.BlockSizeX != b.BlockSizeX ||
      a.BlockSizeY != b.BlockSizeY || a.CodebookSize != b.CodebookSize ||
      a.TotalFreq != b.TotalFreq || a.BytesPerElement != b.BytesPerElement ||
      a.Attribute1 != b.Attribute1 || a.Attribute2 != b.Attribute2 ||
      a.Attribute3 != b.Attribute3 || std::strcmp(a.Description, b.Description) != 0)
    Fail("round trip changed the header\n");
  const int dimension = talivo::VectorDimension(a);
  for (int i = 0; i < a.CodebookSize; ++i) {
    const talivo::BOOKNODE& x = a.Book[i];
    const talivo::BOOKNODE& y = b.Book[i];
    if (x.Freq != y.Freq) Fail("round trip changed the frequency of entry %d\n", i);
    if ((x.Name == nullptr) != (y.Name == nullptr) ||
        (x.Name != nullptr && std::strcmp(x.Name, y.Name) != 0))
      Fail("round trip changed the name of entry %d\n", i);
    for (int k = 0; k < dimension; ++k)
      if (x.Vector[k] != y.Vector[k])
        Fail("round trip changed element %d of entry %d (%d to %d)\n", k, i, x.Vector[k],
             y.Vector[k]);
  }
}

}  // namespace

void FuzzSetUp() { talivo::fuzz::ClearWorkDir(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  fz::ClearWorkDir();
  const std::string in = fz::InWorkDir("set.cb");
  fz::WriteFileBytes(in, std::string_view(reinterpret_cast<const char*>(data), size));
  fz::MarkBalance();

  CODEBOOK set{};
  talivo::ReadCodebook(in, set);
  CheckRecord(set, "read");
  // Old versions are written in the new layout under their old version line,
  // and descriptions of 79 characters or more do not read back whole: only
  // the exact cases are copied.
  const bool exactCopy = VersionDigit(set.Versionstr) == 2 && std::strlen(set.Description) < 79 &&
                         set.BytesPerElement >= 1 && set.BytesPerElement <= 4;
  if (exactCopy) {
    const std::string out = fz::InWorkDir("copy.cb");
    talivo::WriteCodebook(out, set, 1);
    CODEBOOK copy{};
    talivo::ReadCodebook(out, copy);
    CheckRecord(copy, "copy");
    CheckSame(set, copy);
    talivo::FreeCodebook(copy);
  }
  talivo::FreeCodebook(set);
  fz::CheckBalance("vector set");
  fz::ClearWorkDir();
  return 0;
}
