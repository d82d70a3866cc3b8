// Fixed-width integers, byte by byte through the buffered stream, and checked
// output.
#include <cstdarg>
#include <cstdint>

#include "memctrl/memctrl.h"
#include "modules/file/file.h"

namespace talivo {

namespace {

int ReadByte(std::FILE* file) {
  const int byte = getc_unlocked(file);
  if (byte == EOF) ErrorExit("ERROR: premature end of file\n");
  return byte;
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
  if (width >= 0 && width <= 3 && (value >> (8 * width)) > 0)
    ErrorExit("ERROR: Vector element value is too big (%d). Increase bytes/elem ratio.\n", value);
  const auto bits = static_cast<std::uint32_t>(value);
  const int signFill = value < 0 ? 0xFF : 0x00;
  for (int k = 0; k < width; ++k) {
    // Bytes above the 32 bits of the value repeat its sign, so that reading
    // the last four bytes back gives the value.
    const long shift = 8L * (width - 1 - k);
    WriteByte(file, shift >= 32 ? signFill : static_cast<int>((bits >> shift) & 0xFF));
  }
}

}  // namespace talivo
