// Private to the library (modules/file and the file formats of modules/cb):
// direct access to the C library's stream buffer, which no caller outside the
// library may rely on, and the decoding of integers from memory.
#ifndef TALIVO_FILE_STREAM_BUFFER_H
#define TALIVO_FILE_STREAM_BUFFER_H

#include <cstddef>
#include <cstdio>
#include <span>

namespace talivo {

// The bytes the stream's buffer holds ahead of the read position (empty when
// the buffer is used up: the next byte read refills it).  Taking them and
// skipping them with SkipBufferedInput is the same as reading them one by
// one, without the call per byte.
std::span<const unsigned char> BufferedInput(std::FILE* file);
void SkipBufferedInput(std::FILE* file, std::size_t count);

// The room left in the stream's buffer for output (empty when it is full:
// the next byte written flushes it).  Bytes put there and committed with
// CommitBufferedOutput are written as WriteByte would write them.
std::span<unsigned char> BufferedOutputRoom(std::FILE* file);
void CommitBufferedOutput(std::FILE* file, std::size_t count);

// Runs of integers of `width` bytes decoded from memory, as
// ReadIntegersFromFile and ReadLittleEndianIntegersFromFile decode them from
// a stream (a width of 0 or less gives zeros): for the readers that take
// whole blocks of a file at once and decode them on threads.
void DecodeIntegers(const unsigned char* bytes, int width, int* values, std::size_t count);
void DecodeLittleEndianIntegers(const unsigned char* bytes, int width, int* values,
                                std::size_t count);

}  // namespace talivo

#endif  // TALIVO_FILE_STREAM_BUFFER_H
