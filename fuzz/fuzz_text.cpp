// Fuzz target: the text reader of vectors.
//
// Byte 0: bit 0 a name column, bit 1 a frequency column, bit 2 the name
// ".csv" (else ".txt"), bit 3 numbers quantized with bits 4-7 (mod 10) as
// the decimal places; then the file.  A set that was read must be
// consistent and must come back unchanged, names, frequencies and
// description included, after writing it in the same format.
#include <talivo/cb.h>
#include <talivo/foreign.h>

#include "fuzz_foreign.h"
#include "fuzz_support.h"

void FuzzSetUp() { talivo::fuzz::ClearWorkDir(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  if (size < 1) return 0;
  fz::ClearWorkDir();
  const bool csv = (data[0] & 4) != 0;
  const std::string in = fz::InWorkDir(csv ? "in.csv" : "in.txt");
  fz::WriteFileBytes(in, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  fz::MarkBalance();

  talivo::TEXTFORMAT format = talivo::TextFormatOfName(in);
  format.NameColumn = (data[0] & 1) != 0;
  format.FrequencyColumn = (data[0] & 2) != 0;
  if ((data[0] & 8) != 0) format.DecimalPlaces = (data[0] >> 4) % 10;
  talivo::CODEBOOK set;
  talivo::ReadTextVectors(in, set, format);
  // The integers written back read as themselves, with no factor again.
  format.DecimalPlaces = -1;
  fz::CheckForeignSet(set, "read");
  const std::string out = fz::InWorkDir(csv ? "copy.csv" : "copy.txt");
  talivo::WriteTextVectors(out, set, format, 1);
  talivo::CODEBOOK copy;
  talivo::ReadTextVectors(out, copy, format);
  fz::CheckForeignSet(copy, "copy");
  fz::CheckSameVectors(set, copy, true);
  talivo::FreeCodebook(copy);
  talivo::FreeCodebook(set);
  fz::CheckBalance("text");
  fz::ClearWorkDir();
  return 0;
}
