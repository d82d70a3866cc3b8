// Fixed-width integers and checked output.  Runs of integers are decoded
// from, and encoded into, the stream buffer in place; an integer that the
// buffer holds only in part goes byte by byte, which refills or flushes it.
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "file/stream_buffer.h"

namespace talivo {

namespace {

int ReadByte(std::FILE* file) {
  const int byte = getc_unlocked(file);
  if (byte == EOF) ErrorExit("ERROR: premature end of file\n");
  return byte;
}

std::uint32_t BigEndianAt(const unsigned char* bytes, int width) {
  std::uint32_t value = 0;
  for (int k = 0; k < width; ++k) value = value << 8 | bytes[k];
  return value;
}

// Decodes `count` big-endian integers of `width` (1 or more) bytes.  The
// common widths get loops of their own so that the compiler can unroll them.
void DecodeBigEndian(const unsigned char* bytes, int width, int* values, std::size_t count) {
  switch (width) {
    case 1:
      for (std::size_t i = 0; i < count; ++i) values[i] = bytes[i];
      return;
    case 2:
      for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<int>(BigEndianAt(bytes + 2 * i, 2));
      return;
    case 4:
      for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<int>(BigEndianAt(bytes + 4 * i, 4));
      return;
    default: {
      // Only the last four bytes of a wide integer are left after the shifts.
      const int skipped = std::max(width - 4, 0);
      const auto stride = static_cast<std::size_t>(width);
      for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<int>(BigEndianAt(bytes + stride * i + skipped, width - skipped));
    }
  }
}

void DecodeLittleEndian(const unsigned char* bytes, int width, int* values, std::size_t count) {
  const int kept = std::min(width, 4);  // only the first four bytes count
  const auto stride = static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value = 0;
    for (int k = kept - 1; k >= 0; --k)
      value = value << 8 | bytes[stride * i + static_cast<std::size_t>(k)];
    values[i] = static_cast<int>(value);
  }
}

// Whether the value fits `width` bytes: at widths 0 to 3 a positive value may
// not have bits above them; negative values and wider fields always pass.
bool Fits(int value, int width) {
  return !(width >= 0 && width <= 3 && (value >> (8 * width)) > 0);
}

// Byte k (0 the most significant) of a value written in `width` bytes: the
// bytes above its 32 bits are `fill`, which repeats the sign so that reading
// the last four bytes back gives the value.
unsigned char ByteAt(std::uint32_t bits, std::uint32_t fill, int width, int k) {
  const long shift = 8L * (width - 1 - k);
  return static_cast<unsigned char>(shift >= 32 ? fill : (bits >> shift) & 0xFF);
}

void EncodeAt(std::uint32_t bits, std::uint32_t fill, int width, unsigned char* out) {
  for (int k = 0; k < width; ++k) out[k] = ByteAt(bits, fill, width, k);
}

// Encodes values into `bytes` while they fit; returns how many were encoded.
// The common widths get loops of their own, as in DecodeBigEndian.
template <int kWidth>
std::size_t EncodeFixed(const int* values, std::size_t count, unsigned char* bytes) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!Fits(values[i], kWidth)) return i;
    EncodeAt(static_cast<std::uint32_t>(values[i]), 0, kWidth, bytes + kWidth * i);
  }
  return count;
}

std::size_t EncodeBigEndian(const int* values, std::size_t count, int width, unsigned char* bytes) {
  switch (width) {
    case 1:
      return EncodeFixed<1>(values, count, bytes);
    case 2:
      return EncodeFixed<2>(values, count, bytes);
    case 4:
      return EncodeFixed<4>(values, count, bytes);
    default:
      break;
  }
  const auto stride = static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < count; ++i) {
    if (!Fits(values[i], width)) return i;
    const std::uint32_t fill = values[i] < 0 ? 0xFF : 0x00;
    EncodeAt(static_cast<std::uint32_t>(values[i]), fill, width, bytes + stride * i);
  }
  return count;
}

// Runs a bulk step over `count` integers of `width` bytes: `step(done, n)`
// handles n integers from index done that lie whole in the buffer and returns
// how many it handled; `single(done)` handles one integer the ordinary way.
template <typename Room, typename Step, typename Single>
void InRuns(int width, int count, Room room, Step step, Single single) {
  int done = 0;
  while (done < count) {
    const std::size_t whole = room().size() / static_cast<std::size_t>(width);
    if (whole == 0) {
      single(done++);
      continue;
    }
    const auto n = std::min(whole, static_cast<std::size_t>(count - done));
    const std::size_t handled = step(done, n);
    done += static_cast<int>(handled);
    if (handled < n) single(done++);
  }
}

}  // namespace

void WriteByte(std::FILE* file, int byte) {
  if (putc_unlocked(byte, file) == EOF) WriteError(file);
}

void WriteFormatted(std::FILE* file, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int written = std::vfprintf(file, format, args);
  va_end(args);
  if (written < 0) WriteError(file);
}

int ReadIntegerFromFile(std::FILE* file, int width) {
  std::uint32_t value = 0;
  for (int k = 0; k < width; ++k) value = value << 8 | static_cast<std::uint32_t>(ReadByte(file));
  return static_cast<int>(value);
}

int ReadLittleEndianIntegerFromFile(std::FILE* file, int width) {
  std::uint32_t value = 0;
  for (int k = 0; k < width; ++k) {
    const auto byte = static_cast<std::uint32_t>(ReadByte(file));
    if (k < 4) value |= byte << (8 * k);
  }
  return static_cast<int>(value);
}

void WriteIntegerToFile(std::FILE* file, int value, int width) {
  if (!Fits(value, width))
    ErrorExit("ERROR: Vector element value is too big (%d). Increase bytes/elem ratio.\n", value);
  const auto bits = static_cast<std::uint32_t>(value);
  const std::uint32_t fill = value < 0 ? 0xFF : 0x00;
  for (int k = 0; k < width; ++k) WriteByte(file, ByteAt(bits, fill, width, k));
}

// `count` values of `width` bytes: decoded in runs where the stream buffer
// holds them whole, one by one with `readOne` where a value crosses its end.
template <typename Decode, typename ReadOne>
void ReadRuns(std::FILE* file, int width, int* values, int count, Decode decode, ReadOne readOne) {
  if (width <= 0) {
    std::fill_n(values, std::max(count, 0), 0);
    return;
  }
  InRuns(
      width, count, [file] { return BufferedInput(file); },
      [&](int done, std::size_t n) {
        decode(BufferedInput(file).data(), width, values + done, n);
        SkipBufferedInput(file, n * static_cast<std::size_t>(width));
        return n;
      },
      [&](int i) { values[i] = readOne(file, width); });
}

void DecodeIntegers(const unsigned char* bytes, int width, int* values, std::size_t count) {
  if (width <= 0)
    std::fill_n(values, count, 0);
  else
    DecodeBigEndian(bytes, width, values, count);
}

void DecodeLittleEndianIntegers(const unsigned char* bytes, int width, int* values,
                                std::size_t count) {
  if (width <= 0)
    std::fill_n(values, count, 0);
  else
    DecodeLittleEndian(bytes, width, values, count);
}

void ReadIntegersFromFile(std::FILE* file, int width, int* values, int count) {
  ReadRuns(file, width, values, count, DecodeBigEndian, ReadIntegerFromFile);
}

void ReadLittleEndianIntegersFromFile(std::FILE* file, int width, int* values, int count) {
  ReadRuns(file, width, values, count, DecodeLittleEndian, ReadLittleEndianIntegerFromFile);
}

void WriteIntegersToFile(std::FILE* file, const int* values, int count, int width) {
  if (width <= 0) {
    // Nothing to write; the single-value path still refuses what does not fit.
    for (int i = 0; i < count; ++i) WriteIntegerToFile(file, values[i], width);
    return;
  }
  // A value that does not fit is handed to the single-value path after the
  // values before it are committed, so that it is refused after their bytes.
  InRuns(
      width, count, [file] { return BufferedOutputRoom(file); },
      [&](int done, std::size_t n) {
        const std::size_t encoded =
            EncodeBigEndian(values + done, n, width, BufferedOutputRoom(file).data());
        CommitBufferedOutput(file, encoded * static_cast<std::size_t>(width));
        return encoded;
      },
      [&](int i) { WriteIntegerToFile(file, values[i], width); });
}

}  // namespace talivo
