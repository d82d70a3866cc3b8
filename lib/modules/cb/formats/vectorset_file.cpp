// The vector set file: versions 0 and 1 read, version 2 read and written.
#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "cb/boundary.h"
#include "cb/formats/header_text.h"
#include "cb/formats/parts.h"
#include "cb/internal.h"
#include "cb/pool/parallel.h"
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
  detail::CheckEntriesFit(file, codebook, version);
  detail::EnsureRoomForEntries(codebook, codebook.CodebookSize);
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

// ---- Regular files: blocks of entries decoded on threads ----
//
// The entries pass through a window of the file: one scan on the calling
// thread finds where each entry lies (the names, copied there as the serial
// reader copies them, are the only variable part), then the elements and
// frequencies of a batch of entries are decoded on threads.  The scan meets
// every fault of the file in entry order and reports it on the calling thread
// after the entries before it are decoded, with the serial reader's message.

constexpr std::size_t kWindowBytes = std::size_t{1} << 22;
constexpr int kBatchEntries = 1 << 17;

// A thread decodes at least the bytes that repay its start: the search's
// cut-off for its work, scaled down to bytes.
constexpr std::int64_t kWorkPerByte = detail::kSmallestParallelWork >> 18;

// The fixed part of an entry (elements and frequency) in the file.
struct EntryLayout {
  int version = 2;
  int width = 0;  // bytes per element
  int dimension = 0;
  std::size_t elements = 0;  // dimension x width
  std::size_t fixed = 0;     // elements and frequency
  bool nameless = false;     // every name of a version 2 file must be empty
};

EntryLayout LayoutOf(const CODEBOOK& codebook, int version) {
  EntryLayout layout;
  layout.version = version;
  layout.width = codebook.BytesPerElement;
  layout.dimension = VectorDimension(codebook);
  layout.elements = static_cast<std::size_t>(layout.dimension) *
                    static_cast<std::size_t>(std::max(layout.width, 0));
  layout.fixed = layout.elements + (version < 2 ? kOldFreqBytes : kFreqBytes);
  return layout;
}

// Whether a window holds several of the largest entries; files of wider
// entries are read entry by entry from the stream.
bool FitsWindow(const CODEBOOK& codebook) {
  const std::int64_t elements =
      std::int64_t{VectorDimension(codebook)} * std::max<std::int64_t>(codebook.BytesPerElement, 0);
  return elements + kTextFieldSize + kFreqBytes <= static_cast<std::int64_t>(kWindowBytes / 4);
}

// kNamed: a name where the caller expects none.
enum class Scan { kEntry, kMore, kCut, kLongName, kNamed };

struct Found {
  Scan status = Scan::kEntry;
  std::size_t name = 0;  // bytes of the name and its NUL, when it is whole
};

// The entry at the window's front: whole, not yet whole in the window, or
// the fault that the serial reader meets in it.
Found ScanEntry(const detail::FileWindow& window, const EntryLayout& layout) {
  const unsigned char* at = window.bytes + window.begin;
  const std::size_t available = window.end - window.begin;
  const Scan short_ = window.unread > 0 ? Scan::kMore : Scan::kCut;
  std::size_t name = 0;
  if (layout.version == 2 && layout.nameless) {
    if (available == 0) return {short_, 0};
    if (at[0] != '\0') return {Scan::kNamed, 0};
    name = 1;
  } else if (layout.version == 2) {
    const std::size_t look = std::min(available, std::size_t{kTextFieldSize});
    const void* nul = look > 0 && at[0] == '\0' ? at : std::memchr(at, '\0', look);
    if (nul == nullptr) return {available >= kTextFieldSize ? Scan::kLongName : short_, 0};
    name = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - at) + 1;
  }
  if (available - name < layout.fixed) return {short_, short_ == Scan::kCut ? name : 0};
  return {Scan::kEntry, name};
}

[[noreturn]] void ReportLongName(const detail::FileWindow& window) {
  char name[kTextFieldSize + 1];
  std::memcpy(name, window.bytes + window.begin, kTextFieldSize);
  name[kTextFieldSize] = '\0';
  ErrorExit("ERROR: Too long vector name:\n%*s\nMaximum is %d characters.\n", kTextFieldSize, name,
            kTextFieldSize);
}

// Decodes the fixed parts of entries first .. first + count - 1, which lie at
// the offsets `at` of the window.
void DecodeBatch(CODEBOOK& codebook, const EntryLayout& layout, const unsigned char* bytes,
                 const std::uint32_t* at, int first, int count, int threads) {
  const auto dimension = static_cast<std::size_t>(std::max(layout.dimension, 0));
  detail::ForChunks(count, threads, [&](int /*worker*/, int begin, int end) {
    for (int k = begin; k < end; ++k) {
      BOOKNODE& node = codebook.Book[first + k];
      const unsigned char* entry = bytes + at[k];
      if (layout.version == 2) {
        DecodeIntegers(entry, layout.width, node.Vector, dimension);
        DecodeIntegers(entry + layout.elements, kFreqBytes, &node.Freq, 1);
      } else {
        DecodeLittleEndianIntegers(entry, layout.width, node.Vector, dimension);
        DecodeLittleEndianIntegers(entry + layout.elements, kOldFreqBytes, &node.Freq, 1);
      }
    }
  });
}

// Scans entries from `first` on until the batch is full, the window needs
// more bytes or a fault is met; returns what stopped it and the count found.
Scan ScanBatch(CODEBOOK& codebook, const EntryLayout& layout, detail::FileWindow& window, int first,
               std::uint32_t* at, int& count) {
  count = 0;
  const int wanted = std::min(codebook.CodebookSize - first, kBatchEntries);
  while (count < wanted) {
    const Found found = ScanEntry(window, layout);
    if (found.name > 1)
      ChangeVectorName(codebook.Book[first + count],
                       reinterpret_cast<const char*>(window.bytes + window.begin));
    if (found.status != Scan::kEntry) return found.status;
    at[count++] = static_cast<std::uint32_t>(window.begin + found.name);
    window.begin += found.name + layout.fixed;
  }
  return Scan::kEntry;
}

// The window and the entry offsets: scratch memory that the reader can do
// without, so it comes from the C library's heap, outside the counted
// blocks of the records (as the stream's own buffer does).  Without it the
// entries are read one by one from the stream.
struct Scratch {
  Scratch()
      : bytes(static_cast<unsigned char*>(std::malloc(kWindowBytes))),
        at(static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) * kBatchEntries))) {}
  ~Scratch() {
    std::free(bytes);
    std::free(at);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  unsigned char* bytes;
  std::uint32_t* at;
};

// Reads the entries of a regular file with `left` bytes after the header;
// false when a name is met where `nameless` wants none.
bool ReadEntriesInWindows(std::FILE* file, CODEBOOK& codebook, int version, std::int64_t left,
                          bool nameless, const Scratch& scratch) {
  EntryLayout layout = LayoutOf(codebook, version);
  layout.nameless = nameless;
  const int n = codebook.CodebookSize;
  const int threads =
      detail::SearchThreads(static_cast<std::int64_t>(layout.fixed) * n * kWorkPerByte, n);
  detail::FileWindow window;
  window.bytes = scratch.bytes;
  window.capacity = kWindowBytes;
  window.unread = left;
  for (int i = 0; i < n;) {
    int count = 0;
    const Scan stop = ScanBatch(codebook, layout, window, i, scratch.at, count);
    DecodeBatch(codebook, layout, window.bytes, scratch.at, i, count, threads);
    i += count;
    if (stop == Scan::kCut) ErrorExit("ERROR: premature end of file\n");
    if (stop == Scan::kLongName) ReportLongName(window);
    if (stop == Scan::kNamed) return false;
    if (stop == Scan::kMore) detail::RefillWindow(file, window);
  }
  return true;
}

// The entries one by one from the stream; false as ReadEntriesInWindows.
bool ReadEntriesOneByOne(std::FILE* file, CODEBOOK& codebook, int version, int n, bool nameless) {
  for (int i = 0; i < n; ++i) {
    if (i == codebook.AllocatedSize)
      GrowBook(codebook, static_cast<int>(std::min<std::int64_t>(n, 2 * std::int64_t{i})));
    if (nameless) {
      const int c = std::getc(file);
      if (c == EOF) ErrorExit("ERROR: premature end of file\n");
      if (c != '\0') return false;
      std::ungetc(c, file);
    }
    ReadEntry(file, codebook, version, codebook.Book[i]);
  }
  return true;
}

// The file offset of the window's front.
std::int64_t WindowOffset(std::int64_t start, std::int64_t left, const detail::FileWindow& window) {
  return start + (left - window.unread) - static_cast<std::int64_t>(window.end - window.begin);
}

void LocateInWindows(std::FILE* file, const EntryLayout& layout, int n, std::int64_t start,
                     std::int64_t left, std::span<const std::int64_t> wanted,
                     std::span<std::int64_t> offsets, const Scratch& scratch) {
  detail::FileWindow window;
  window.bytes = scratch.bytes;
  window.capacity = kWindowBytes;
  window.unread = left;
  std::size_t next = 0;
  for (int i = 0; i < n;) {
    for (; next < wanted.size() && wanted[next] == i; ++next)
      offsets[next] = WindowOffset(start, left, window);
    const Found found = ScanEntry(window, layout);
    if (found.status == Scan::kEntry) {
      window.begin += found.name + layout.fixed;
      ++i;
      continue;
    }
    if (found.status == Scan::kCut) ErrorExit("ERROR: premature end of file\n");
    if (found.status == Scan::kLongName) ReportLongName(window);
    detail::RefillWindow(file, window);
  }
  for (; next < wanted.size(); ++next) offsets[next] = WindowOffset(start, left, window);
}

void LocateOneByOne(std::FILE* file, const EntryLayout& layout, int n, std::int64_t start,
                    std::int64_t left, std::span<const std::int64_t> wanted,
                    std::span<std::int64_t> offsets) {
  const std::int64_t end = start + left;
  std::int64_t at = start;
  std::size_t next = 0;
  BOOKNODE node{nullptr, 0, nullptr};
  for (int i = 0; i < n; ++i) {
    for (; next < wanted.size() && wanted[next] == i; ++next) offsets[next] = at;
    if (layout.version == 2) {
      ReadName(file, node);
      ChangeVectorName(node, nullptr);
      at = ::ftello64(file);
    }
    if (at < 0 || end - at < static_cast<std::int64_t>(layout.fixed))
      ErrorExit("ERROR: premature end of file\n");
    at += static_cast<std::int64_t>(layout.fixed);
    if (::fseeko64(file, at, SEEK_SET) != 0) ErrorExit("ERROR: premature end of file\n");
  }
  for (; next < wanted.size(); ++next) offsets[next] = at;
}

void WriteEntry(std::FILE* file, const CODEBOOK& codebook, const BOOKNODE& node) {
  if (node.Name != nullptr) WriteBytes(file, node.Name, std::strlen(node.Name));
  WriteByte(file, '\0');
  WriteIntegersToFile(file, node.Vector, VectorDimension(codebook), codebook.BytesPerElement);
  WriteIntegerToFile(file, node.Freq, kFreqBytes);
}

}  // namespace

namespace detail {

void CheckEntriesFit(std::FILE* file, const CODEBOOK& header, int version) {
  const std::int64_t left = BytesLeftInFile(file);
  const std::int64_t entry = SmallestEntry(header, version);
  if (left >= 0 && header.CodebookSize > left / entry) ErrorExit("ERROR: premature end of file\n");
}

void EnsureRoomForEntries(const CODEBOOK& header, std::int64_t n) {
  const std::int64_t vector = blockcost(std::int64_t{sizeof(int)} * VectorDimension(header));
  std::int64_t vectors;
  if (__builtin_mul_overflow(n, vector, &vectors)) vectors = MAXDIST;
  ensurememory(SaturatingAdd(blockcost(n * std::int64_t{sizeof(BOOKNODE)}), vectors));
}

bool ReadEntries(std::FILE* file, CODEBOOK& codebook, int version, int n, std::int64_t left,
                 bool nameless) {
  const Scratch scratch;
  if (left >= 0 && FitsWindow(codebook) && scratch.bytes != nullptr && scratch.at != nullptr)
    return ReadEntriesInWindows(file, codebook, version, left, nameless, scratch);
  return ReadEntriesOneByOne(file, codebook, version, n, nameless);
}

std::int64_t FixedEntryBytes(const CODEBOOK& header, int version) {
  return static_cast<std::int64_t>(LayoutOf(header, version).fixed) + (version == 2 ? 1 : 0);
}

void LocateEntries(std::FILE* file, const CODEBOOK& header, int version, std::int64_t left,
                   std::span<const std::int64_t> wanted, std::span<std::int64_t> offsets) {
  const EntryLayout layout = LayoutOf(header, version);
  const std::int64_t start = ::ftello64(file);
  const Scratch scratch;
  if (FitsWindow(header) && scratch.bytes != nullptr)
    LocateInWindows(file, layout, header.CodebookSize, start, left, wanted, offsets, scratch);
  else
    LocateOneByOne(file, layout, header.CodebookSize, start, left, wanted, offsets);
}

}  // namespace detail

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
  const std::int64_t left = BytesLeftInFile(file);
  const bool sizeKnown = left >= 0;
  detail::AllocateBook(codebook, sizeKnown ? n : FirstStreamSlots(codebook));
  detail::ReadEntries(file, codebook, version, n, left, false);
  int sum = 0;
  for (int i = 0; i < n; ++i) sum = detail::WrappingAdd(sum, codebook.Book[i].Freq);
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
