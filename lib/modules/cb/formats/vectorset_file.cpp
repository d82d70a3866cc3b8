// The vector set file: versions 0 and 1 read, version 2 read and written.
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "cb/internal.h"
#include "file/stream_buffer.h"

namespace talivo {

namespace {

// Sizes of the fixed parts of an entry.
constexpr int kFreqBytes = 4;     // version 2, big-endian
constexpr int kOldFreqBytes = 2;  // versions 0 and 1, little-endian

// The header fields that size the records must describe something that can
// exist: no negative count and a dimension within the int range.
void CheckShape(const CODEBOOK& codebook) {
  const std::pair<const char*, int> sizes[] = {{"BlockSizeX", codebook.BlockSizeX},
                                               {"BlockSizeY", codebook.BlockSizeY},
                                               {"CodebookSize", codebook.CodebookSize}};
  for (const auto& [field, value] : sizes)
    if (value < 0) ErrorExit("ERROR: Header field %s is negative (%d).\n", field, value);
  const std::int64_t dimension =
      static_cast<std::int64_t>(codebook.BlockSizeX) * codebook.BlockSizeY;
  if (dimension > std::numeric_limits<int>::max())
    ErrorExit(
        "ERROR: Header fields BlockSizeX x BlockSizeY give a dimension too large (%d x %d).\n",
        codebook.BlockSizeX, codebook.BlockSizeY);
}

// The three header numbers that every version begins with, checked at once.
void ReadShape(std::FILE* file, CODEBOOK& codebook) {
  codebook.BlockSizeX = detail::ReadHeaderInteger(file, "BlockSizeX");
  codebook.BlockSizeY = detail::ReadHeaderInteger(file, "BlockSizeY");
  codebook.CodebookSize = detail::ReadHeaderInteger(file, "CodebookSize");
  CheckShape(codebook);
}

// The smallest number of bytes one entry takes in the file.
std::int64_t SmallestEntry(const CODEBOOK& codebook, int version) {
  const std::int64_t dimension = VectorDimension(codebook);
  if (version < 2) return dimension + kOldFreqBytes;
  return 1 + dimension * std::max(codebook.BytesPerElement, 0) + kFreqBytes;
}

// A header must not announce more entries than the rest of a regular file
// can hold, and the records must fit the machine: checked before anything is
// allocated, so that a corrupt header cannot make the reader allocate
// gigabytes.
void CheckRoomForEntries(std::FILE* file, const CODEBOOK& codebook, int version) {
  const std::int64_t left = BytesLeftInFile(file);
  const std::int64_t entry = SmallestEntry(codebook, version);
  if (left >= 0 && codebook.CodebookSize > left / entry)
    ErrorExit("ERROR: premature end of file\n");
  const std::int64_t n = codebook.CodebookSize;
  const std::int64_t vector = blockcost(std::int64_t{sizeof(int)} * VectorDimension(codebook));
  std::int64_t vectors;
  if (__builtin_mul_overflow(n, vector, &vectors)) vectors = MAXDIST;
  ensurememory(detail::SaturatingAdd(blockcost(n * std::int64_t{sizeof(BOOKNODE)}), vectors));
}

// The vectors of a stream of unknown size that get slots before any entry
// has arrived: about a mebibyte of them, at least one.  Each growth then at
// most doubles the slots of the entries that did arrive.
constexpr std::int64_t kFirstStreamBytes = std::int64_t{1} << 20;

int FirstStreamSlots(const CODEBOOK& codebook) {
  const std::int64_t vector =
      std::max<std::int64_t>(1, std::int64_t{sizeof(int)} * VectorDimension(codebook));
  return static_cast<int>(std::min<std::int64_t>(
      codebook.CodebookSize, std::max<std::int64_t>(1, kFirstStreamBytes / vector)));
}

// Grows Book to n slots, each new one with a fresh vector; the entries move
// to the new array as they are, and CodebookSize follows.
void GrowBook(CODEBOOK& codebook, int n) {
  BOOKNODE* book = allocate_array<BOOKNODE>(n);
  std::copy(codebook.Book, codebook.Book + codebook.AllocatedSize, book);
  for (int i = codebook.AllocatedSize; i < n; ++i)
    book[i] = CreateEmptyNode(VectorDimension(codebook));
  deallocate(codebook.Book);
  codebook.Book = book;
  codebook.AllocatedSize = n;
  codebook.CodebookSize = n;
}

// Takes a name whose NUL lies within its first 80 bytes straight from the
// stream buffer; false (and nothing taken) when the buffer does not show one.
bool ReadBufferedName(std::FILE* file, BOOKNODE& node) {
  const std::span<const unsigned char> in = BufferedInput(file);
  const std::size_t window = std::min(in.size(), std::size_t{kTextFieldSize});
  if (window == 0) return false;
  const void* nul = std::memchr(in.data(), '\0', window);
  if (nul == nullptr) return false;
  const auto length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - in.data());
  if (length > 0) {
    char name[kTextFieldSize];
    std::memcpy(name, in.data(), length);
    name[length] = '\0';
    ChangeVectorName(node, name);
  }
  SkipBufferedInput(file, length + 1);
  return true;
}

void ReadName(std::FILE* file, BOOKNODE& node) {
  if (ReadBufferedName(file, node)) return;
  // The name runs past the buffer, is too long, or the file ends: byte by byte.
  char name[kTextFieldSize + 1];
  int count = 0;
  for (int c; (c = std::getc(file)) != '\0';) {
    if (c == EOF) ErrorExit("ERROR: premature end of file\n");
    name[count++] = static_cast<char>(c);
    if (count == kTextFieldSize) {
      name[count] = '\0';
      ErrorExit("ERROR: Too long vector name:\n%*s\nMaximum is %d characters.\n", kTextFieldSize,
                name, kTextFieldSize);
    }
  }
  name[count] = '\0';
  if (count > 0) ChangeVectorName(node, name);
}

void ReadEntry(std::FILE* file, const CODEBOOK& codebook, int version, BOOKNODE& node) {
  const int dimension = VectorDimension(codebook);
  if (version == 2) {
    ReadName(file, node);
    ReadIntegersFromFile(file, codebook.BytesPerElement, node.Vector, dimension);
    node.Freq = ReadIntegerFromFile(file, kFreqBytes);
  } else {
    ReadLittleEndianIntegersFromFile(file, codebook.BytesPerElement, node.Vector, dimension);
    node.Freq = ReadLittleEndianIntegerFromFile(file, kOldFreqBytes);
  }
}

void WriteEntry(std::FILE* file, const CODEBOOK& codebook, const BOOKNODE& node) {
  if (node.Name != nullptr) WriteBytes(file, node.Name, std::strlen(node.Name));
  WriteByte(file, '\0');
  WriteIntegersToFile(file, node.Vector, VectorDimension(codebook), codebook.BytesPerElement);
  WriteIntegerToFile(file, node.Freq, kFreqBytes);
}

}  // namespace

int ReadCodebookFileHeader(std::FILE* file, CODEBOOK& codebook) {
  detail::ReadHeaderLine(file, codebook.Versionstr);
  const char* text = codebook.Versionstr;
  const char* digit =
      std::find_if(text, text + std::strlen(text), [](char c) { return c >= '0' && c <= '9'; });
  if (*digit == '\0') ErrorExit("ERROR: No version number found in header.\n");
  const int version = *digit - '0';
  if (version > 2) ErrorExit("ERROR: Unknown file version number (%d).\n", version);
  if (version < 2)
    ReadOldCodebookFileHeader(file, codebook);
  else
    ReadNewCodebookFileHeader(file, codebook);
  return version;
}

void ReadNewCodebookFileHeader(std::FILE* file, CODEBOOK& codebook) {
  ReadShape(file, codebook);
  codebook.TotalFreq = detail::ReadHeaderInteger(file, "TotalFreq");
  codebook.BytesPerElement = detail::ReadHeaderInteger(file, "BytesPerElement");
  codebook.Attribute1 = detail::ReadHeaderInteger(file, "Attribute1");
  codebook.Attribute2 = detail::ReadHeaderInteger(file, "Attribute2");
  codebook.Attribute3 = detail::ReadHeaderInteger(file, "Attribute3");
  detail::ReadDescriptionAndSeparator(file, codebook.Description);
}

void ReadOldCodebookFileHeader(std::FILE* file, CODEBOOK& codebook) {
  ReadShape(file, codebook);
  codebook.Attribute3 = detail::ReadHeaderInteger(file, "Attribute3");
  for (const char* unused : {"Unused1", "Unused2", "Unused3"})
    detail::ReadHeaderInteger(file, unused);
  codebook.Attribute2 = detail::ReadHeaderInteger(file, "Attribute2");
  // Old codebooks always have a description line, old training sets never.
  if (RecognizeVersionstr(codebook.Versionstr) == kFileTypeCodebook)
    detail::ReadHeaderLine(file, codebook.Description);
  else
    ClearString(codebook.Description);
  detail::SkipSeparator(file);
  codebook.TotalFreq = 0;
  codebook.BytesPerElement = 1;
  codebook.Attribute1 = 0;
}

void ReadCodebook(const std::string& name, CODEBOOK& codebook) {
  const detail::Boundary boundary(codebook);
  std::FILE* file = OpenFile(name, kModeRead, 0);
  const int version = ReadCodebookFileHeader(file, codebook);
  CheckRoomForEntries(file, codebook, version);
  const int n = codebook.CodebookSize;
  // A stream of unknown size may end long before the count its header
  // claims: its entries get their slots as they arrive, so that the memory
  // follows the data.  The record ends the same either way.
  const bool sizeKnown = BytesLeftInFile(file) >= 0;
  detail::AllocateBook(codebook, sizeKnown ? n : FirstStreamSlots(codebook));
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    if (i == codebook.AllocatedSize)
      GrowBook(codebook, static_cast<int>(std::min<std::int64_t>(n, 2 * std::int64_t{i})));
    ReadEntry(file, codebook, version, codebook.Book[i]);
    sum = detail::WrappingAdd(sum, codebook.Book[i].Freq);
  }
  if (version == 2 && codebook.TotalFreq != sum)
    Warning("WARNING: TotalFreq header field = %d but calculated totalfreq = %d.\n",
            codebook.TotalFreq, sum);
  codebook.TotalFreq = sum;
  CloseFile(file);
}

void WriteCodebook(const std::string& name, CODEBOOK& codebook, int overwrite) {
  const detail::Boundary boundary;
  int sum = 0;
  for (int i = 0; i < codebook.CodebookSize; ++i)
    sum = detail::WrappingAdd(sum, codebook.Book[i].Freq);
  codebook.TotalFreq = sum;

  std::FILE* file = OpenFile(name, kModeWrite, overwrite);
  WriteFormatted(file, "%s\n", codebook.Versionstr);
  for (const int value :
       {codebook.BlockSizeX, codebook.BlockSizeY, codebook.CodebookSize, codebook.TotalFreq,
        codebook.BytesPerElement, codebook.Attribute1, codebook.Attribute2, codebook.Attribute3})
    WriteFormatted(file, "%i\n", value);
  if (codebook.Description[0] != '\0') WriteFormatted(file, "%s\n", codebook.Description);
  WriteFormatted(file, "%s\n", detail::kSeparatorLine);
  for (int i = 0; i < codebook.CodebookSize; ++i) WriteEntry(file, codebook, codebook.Book[i]);
  CloseFile(file);
}

}  // namespace talivo
