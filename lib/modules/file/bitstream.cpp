// Values of any bit width, one bit at a time through a one-byte buffer.
#include <talivo/file.h>
#include <talivo/memctrl.h>

#include <cstdint>

namespace talivo {

void InitializeBitStream(BITSTREAM& stream, std::FILE* file) {
  stream.File = file;
  stream.BitCount = 0;
  stream.ByteBuffer = 0;
}

void OutputValue(BITSTREAM& stream, int value, int n) {
  for (int i = 0; i < n; ++i) {
    stream.ByteBuffer = stream.ByteBuffer * 2 + (value & 1);
    if (++stream.BitCount == 8) {
      WriteByte(stream.File, stream.ByteBuffer & 0xFF);
      stream.BitCount = 0;
      stream.ByteBuffer = 0;
    }
    value >>= 1;  // arithmetic: a negative value goes on supplying 1 bits
  }
}

void FlushOutput(BITSTREAM& stream) {
  if (stream.BitCount == 0) return;
  WriteByte(stream.File, (stream.ByteBuffer << (8 - stream.BitCount)) & 0xFF);
  stream.BitCount = 0;
  stream.ByteBuffer = 0;
}

int InputValue(BITSTREAM& stream, int n) {
  std::uint32_t result = 0;
  std::uint32_t weight = 1;  // becomes 0 after the 32nd bit: later bits are dropped
  for (int i = 0; i < n; ++i) {
    if (stream.BitCount == 0) {
      const int byte = std::getc(stream.File);
      if (byte != EOF) {
        stream.ByteBuffer = byte;
        stream.BitCount = 8;
      }
    }
    bool bit = true;  // a bit beyond the end of the file reads as 1
    if (stream.BitCount == 0) {
      Warning("Unexpected EOF in input file.\n");
    } else {
      bit = ((stream.ByteBuffer >> 7) & 1) != 0;
      stream.ByteBuffer <<= 1;
      --stream.BitCount;
    }
    if (bit) result += weight;
    weight <<= 1;
  }
  return static_cast<int>(result);
}

void FlushInput(BITSTREAM& stream) { stream.BitCount = 0; }

}  // namespace talivo
