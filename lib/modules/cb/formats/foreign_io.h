// Private to modules/cb/formats: what the readers and writers of the foreign
// formats (foreign_text.cpp, foreign_npy.cpp, foreign_vecs.cpp,
// foreign_labels.cpp) share: buffered input and output and the growth of
// the set being read.
#ifndef TALIVO_CB_FORMATS_FOREIGN_IO_H
#define TALIVO_CB_FORMATS_FOREIGN_IO_H

#include <talivo/cb.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace talivo::detail {

// The fixed buffer of every foreign reader and writer.
inline constexpr std::size_t kForeignBufferSize = std::size_t{1} << 20;

// An input read in pieces.  A text line longer than the buffer grows it to
// the line's length.
struct CHUNKINPUT {
  std::FILE* File;
  const char* Name;
  char* Buffer;
  std::size_t Capacity;
  std::size_t Begin;  // first byte not yet taken
  std::size_t End;    // end of the bytes read
  bool AtEnd;         // the file has delivered its last byte
};

void OpenChunkInput(CHUNKINPUT& input, const std::string& name);
void CloseChunkInput(CHUNKINPUT& input);
// Back to the first byte of the file (a regular file only).
void RewindChunkInput(CHUNKINPUT& input);
// The bytes of the file after the read position, or -1 when it is not a
// regular file.
std::int64_t BytesLeft(const CHUNKINPUT& input);
// The next line without its line feed; false at the end of the file.
bool NextLine(CHUNKINPUT& input, const char*& line, std::size_t& length);
// Up to `size` next bytes into `data`; returns how many there were.
std::size_t ReadChunk(CHUNKINPUT& input, char* data, std::size_t size);

// An output written in pieces through the fixed buffer.
struct CHUNKOUTPUT {
  std::FILE* File;
  char* Buffer;
  std::size_t Used;
};

void OpenChunkOutput(CHUNKOUTPUT& output, const std::string& name, int overwrite);
// Room for `size` more bytes at Buffer + Used (size at most the buffer).
char* OutputRoom(CHUNKOUTPUT& output, std::size_t size);
void PutBytes(CHUNKOUTPUT& output, const char* data, std::size_t size);
void CloseChunkOutput(CHUNKOUTPUT& output);

// Creates the training set that a reader fills: `count` slots (at least one)
// of the dimension, after checking that the records fit in memory.
void StartForeignSet(CODEBOOK& set, std::int64_t count, int dimension);
// Makes sure slot `index` exists, doubling the slots when it does not (only
// for inputs whose size was not known in advance).
void ReserveSlot(CODEBOOK& set, int index);
// Sets CodebookSize, TotalFreq and BytesPerElement of a filled set; a set
// without vectors, or whose frequencies sum beyond the int range, ends the
// process.
void FinishForeignSet(CODEBOOK& set, int count, const char* name);

// What becomes of a number quantized with decimal places (see
// kMostDecimalPlaces).
enum class SCALED { Value, NotFinite, OutOfRange };
SCALED ScaleToInteger(double x, int places, int& value);
// Ends the process unless the places are -1 or 0 to kMostDecimalPlaces.
void CheckDecimalPlaces(int places);

}  // namespace talivo::detail

#endif  // TALIVO_CB_FORMATS_FOREIGN_IO_H
