// The stream's own buffer, several bytes at a time.
//
// The C library's inline getc and putc take a byte from, or put one into, the
// stream buffer through the stream's read and write pointers, and call into
// the library only when the buffer is used up or full.  Taking a run of bytes
// from those same pointers does exactly what that many getc or putc calls
// would do, so the files are read and written in the same blocks, with the
// same failures at the same bytes, only without a call per byte.  Where the
// pointers are not known, the buffer looks empty and every byte goes the
// ordinary way.
#include "file/stream_buffer.h"

#include <talivo/file.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace talivo {

#if defined(__GLIBC__) && !defined(TALIVO_BYTEWISE_STREAMS)

std::span<const unsigned char> BufferedInput(std::FILE* file) {
  if (file->_IO_read_ptr == nullptr || file->_IO_read_ptr >= file->_IO_read_end) return {};
  return {reinterpret_cast<const unsigned char*>(file->_IO_read_ptr),
          static_cast<std::size_t>(file->_IO_read_end - file->_IO_read_ptr)};
}

void SkipBufferedInput(std::FILE* file, std::size_t count) {
  assert(count <= BufferedInput(file).size());
  file->_IO_read_ptr += count;
}

std::span<unsigned char> BufferedOutputRoom(std::FILE* file) {
  if (file->_IO_write_ptr == nullptr || file->_IO_write_ptr >= file->_IO_write_end) return {};
  return {reinterpret_cast<unsigned char*>(file->_IO_write_ptr),
          static_cast<std::size_t>(file->_IO_write_end - file->_IO_write_ptr)};
}

void CommitBufferedOutput(std::FILE* file, std::size_t count) {
  assert(count <= BufferedOutputRoom(file).size());
  file->_IO_write_ptr += count;
}

#else

std::span<const unsigned char> BufferedInput(std::FILE*) { return {}; }
void SkipBufferedInput(std::FILE*, [[maybe_unused]] std::size_t count) { assert(count == 0); }
std::span<unsigned char> BufferedOutputRoom(std::FILE*) { return {}; }
void CommitBufferedOutput(std::FILE*, [[maybe_unused]] std::size_t count) { assert(count == 0); }

#endif

void WriteBytes(std::FILE* file, const char* data, std::size_t size) {
  while (size > 0) {
    const std::span<unsigned char> room = BufferedOutputRoom(file);
    if (room.empty()) {
      // The buffer is full (or not set up yet): this byte flushes it.
      WriteByte(file, static_cast<unsigned char>(*data));
      ++data;
      --size;
      continue;
    }
    const std::size_t count = std::min(size, room.size());
    std::memcpy(room.data(), data, count);
    CommitBufferedOutput(file, count);
    data += count;
    size -= count;
  }
}

}  // namespace talivo
