// Buffered input and output of the foreign formats, the growth of the set
// being read, and the rules the foreign formats share.
#include "cb/formats/foreign_io.h"

#include <talivo/cb.h>
#include <talivo/file.h>
#include <talivo/foreign.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "cb/internal.h"

namespace talivo {

namespace detail {

// Moves foreign files through one large buffer in each direction and manages the set that a reader
// fills. On input, Begin and End bound the bytes read but not yet taken; NextLine and ReadChunk
// take from that window and call Refill when it runs short. On output, Used counts the bytes
// waiting, and OutputRoom flushes them when the next piece would not fit. A reader calls
// StartForeignSet, then ReserveSlot where the size was unknown, and FinishForeignSet last. The
// input keeps only a pointer to the name's characters, so that string must stay alive and
// unchanged while the input is open.
void OpenChunkInput(CHUNKINPUT& input, const std::string& name) {
  input.File = OpenFile(name, kModeRead, 0);
  input.Name = name.c_str();
  input.Buffer = allocate_array<char>(static_cast<long>(kForeignBufferSize));
  input.Capacity = kForeignBufferSize;
  input.Begin = 0;
  input.End = 0;
  input.AtEnd = false;
}

void CloseChunkInput(CHUNKINPUT& input) {
  CloseFile(input.File);
  deallocate(input.Buffer);
  input.File = nullptr;
  input.Buffer = nullptr;
}

void RewindChunkInput(CHUNKINPUT& input) {
  if (std::fseek(input.File, 0, SEEK_SET) != 0)
    ErrorExit("ERROR: Cannot read the file: %s\n", input.Name);
  // The buffered bytes belong to the old position and must be dropped, or they would be delivered
  // again before the start of the file.
  input.Begin = 0;
  input.End = 0;
  input.AtEnd = false;
}

std::int64_t BytesLeft(const CHUNKINPUT& input) {
  const std::int64_t left = BytesLeftInFile(input.File);
  // Bytes already buffered lie behind the file position but are not yet taken, so they count too.
  // With 60 bytes unread in the file and 30 waiting in the buffer, the result is 90.
  return left < 0 ? left : left + static_cast<std::int64_t>(input.End - input.Begin);
}

namespace {

// Moves the bytes not yet taken to the front and reads more behind them.
void Refill(CHUNKINPUT& input) {
  const std::size_t rest = input.End - input.Begin;
  std::memmove(input.Buffer, input.Buffer + input.Begin, rest);
  input.Begin = 0;
  input.End = rest;
  // A full buffer after the move means a single unfinished piece fills it. Doubling leaves room to
  // read; without it fread would be asked for 0 bytes and its 0 taken for the end of the file.
  if (input.End == input.Capacity) {
    const std::size_t grown = input.Capacity * 2;
    char* buffer = allocate_array<char>(static_cast<long>(grown));
    std::memcpy(buffer, input.Buffer, input.End);
    deallocate(input.Buffer);
    input.Buffer = buffer;
    input.Capacity = grown;
  }
  const std::size_t got =
      std::fread(input.Buffer + input.End, 1, input.Capacity - input.End, input.File);
  if (got == 0) {
    if (std::ferror(input.File) != 0) ErrorExit("ERROR: Cannot read the file: %s\n", input.Name);
    input.AtEnd = true;
  }
  input.End += got;
}

}  // namespace

// The line points into the buffer and has no terminating null. It holds only until the next call
// on this input, since a refill may move the bytes or free the buffer. An empty line returns true
// with length 0.
bool NextLine(CHUNKINPUT& input, const char*& line, std::size_t& length) {
  for (;;) {
    const char* begin = input.Buffer + input.Begin;
    const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', input.End - input.Begin));
    if (feed != nullptr) {
      line = begin;
      length = static_cast<std::size_t>(feed - begin);
      input.Begin += length + 1;
      return true;
    }
    if (input.AtEnd) {
      // A last line without a line feed is still delivered; the end is reported only when nothing
      // is left.
      if (input.Begin == input.End) return false;
      line = begin;
      length = input.End - input.Begin;
      input.Begin = input.End;
      return true;
    }
    Refill(input);
  }
}

std::size_t ReadChunk(CHUNKINPUT& input, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (input.Begin == input.End) {
      if (input.AtEnd) break;
      Refill(input);
      continue;
    }
    const std::size_t take = std::min(size - done, input.End - input.Begin);
    std::memcpy(data + done, input.Buffer + input.Begin, take);
    input.Begin += take;
    done += take;
  }
  return done;
}

void OpenChunkOutput(CHUNKOUTPUT& output, const std::string& name, int overwrite) {
  // The buffer comes first, so running out of memory ends the call before the output file is
  // opened.
  output.Buffer = allocate_array<char>(static_cast<long>(kForeignBufferSize));
  output.File = OpenFile(name, kModeWrite, overwrite);
  output.Used = 0;
}

// Does not advance Used: the caller adds what it really wrote, which may be less than it asked
// for. The pointer is good until the next flush or close.
char* OutputRoom(CHUNKOUTPUT& output, std::size_t size) {
  if (output.Used + size > kForeignBufferSize) {
    WriteBytes(output.File, output.Buffer, output.Used);
    output.Used = 0;
  }
  return output.Buffer + output.Used;
}

void PutBytes(CHUNKOUTPUT& output, const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t take = std::min(size, kForeignBufferSize);
    std::memcpy(OutputRoom(output, take), data, take);
    output.Used += take;
    data += take;
    size -= take;
  }
}

void CloseChunkOutput(CHUNKOUTPUT& output) {
  // Writes the bytes still waiting in the buffer; without this step the tail of the output would
  // be lost.
  WriteBytes(output.File, output.Buffer, output.Used);
  CloseFile(output.File);
  deallocate(output.Buffer);
  output.Buffer = nullptr;
  output.File = nullptr;
}

void StartForeignSet(CODEBOOK& set, std::int64_t count, int dimension) {
  count = std::max<std::int64_t>(count, 1);
  if (count > INT_MAX) ErrorExit("ERROR: More than %d vectors.\n", INT_MAX);
  const std::int64_t vector = static_cast<std::int64_t>(dimension) * sizeof(int);
  // Checked before any slot is created, so a huge count taken from a file header ends in the
  // out-of-memory report and not halfway through building the set.
  ensurememory(count * (blockcost(vector) + static_cast<std::int64_t>(sizeof(BOOKNODE))));
  CreateNewTrainingSet(set, static_cast<int>(count), dimension, 1, 4, 0, 0, 0, "");
}

void ReserveSlot(CODEBOOK& set, int index) {
  if (index < set.AllocatedSize) return;
  if (index == INT_MAX) ErrorExit("ERROR: More than %d vectors.\n", INT_MAX);
  set.CodebookSize = index;
  // Doubling in 64 bits avoids int overflow, and the cap keeps the size in range. A set of 4 slots
  // asked for index 4 grows to 8. The INT_MAX test above keeps index + 1 valid.
  const std::int64_t grown = std::min<std::int64_t>(std::int64_t{set.AllocatedSize} * 2, INT_MAX);
  IncreaseCodebookSize(set, static_cast<int>(std::max<std::int64_t>(grown, index + 1)));
}

void FinishForeignSet(CODEBOOK& set, int count, const char* name) {
  if (count == 0) ErrorExit("ERROR: %s holds no vectors.\n", name);
  // Must precede SmallestElementWidth, which scans CodebookSize vectors.
  set.CodebookSize = count;
  std::int64_t total = 0;
  for (int i = 0; i < count; ++i) total += set.Book[i].Freq;
  if (total > INT_MAX)
    ErrorExit("ERROR: %s: the frequencies add up to more than %d.\n", name, INT_MAX);
  set.TotalFreq = static_cast<int>(total);
  set.BytesPerElement = SmallestElementWidth(set);
}

SCALED ScaleToInteger(double x, int places, int& value) {
  if (!std::isfinite(x)) return SCALED::NotFinite;
  // 10^n is exact in a double for every n allowed, so that the one rounding
  // of the product decides.
  double power = 1;
  for (int k = 0; k < places; ++k) power *= 10;
  const double rounded = std::round(x * power);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return SCALED::OutOfRange;
  value = static_cast<int>(rounded);
  return SCALED::Value;
}

void CheckDecimalPlaces(int places) {
  if (places < -1 || places > kMostDecimalPlaces)
    ErrorExit("ERROR: %d decimal places; 0 to %d can be kept.\n", places, kMostDecimalPlaces);
}

}  // namespace detail

int SmallestElementWidth(const CODEBOOK& set) {
  const int dimension = VectorDimension(set);
  // Both extremes start at 0, so a set without elements gets width 1. A largest value of 255 needs
  // 1 byte and 256 needs 2, while a single negative value forces 4.
  int smallest = 0;
  int largest = 0;
  for (int i = 0; i < set.CodebookSize; ++i) {
    const int* v = set.Book[i].Vector;
    for (int k = 0; k < dimension; ++k) {
      smallest = std::min(smallest, v[k]);
      largest = std::max(largest, v[k]);
    }
  }
  if (smallest < 0) return 4;
  if (largest <= 0xFF) return 1;
  if (largest <= 0xFFFF) return 2;
  if (largest <= 0xFFFFFF) return 3;
  return 4;
}

int HasExtension(const std::string& name, const char* extension) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a directory: "a.npy/data" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
  return EqualFileNames(std::string_view(name).substr(dot + 1), extension);
}

}  // namespace talivo
