// The bit stream: bit order and padding on both sides, the end of the file,
// reads wider than 32 bits, and a random round trip.
#include <gtest/gtest.h>
#include <talivo/file.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace talivo {
namespace {

using namespace std::string_literals;
using testing::ChildResult;
using testing::ReadBytes;
using testing::RunInChild;
using testing::TempDir;
using testing::WriteBytes;

// A step of a writer or a reader: a value of `bits` bits, or a flush.
inline constexpr int kFlush = -1000;

struct Step {
  int value;
  int bits;
};

const std::string kEof = "Unexpected EOF in input file.\n";

TEST(BitStream, WriterPacksLowestBitFirstFromTheTopOfEachByte) {
  struct Case {
    const char* label;
    std::vector<Step> steps;
    std::string bytes;
  };
  const Case cases[] = {
      {"FiveInThreeThenOneInTwo", {{5, 3}, {1, 2}, {0, kFlush}}, "\xB0"},
      {"OneInEight", {{1, 8}}, "\x80"},
      {"HighBitInEight", {{0x80, 8}}, "\x01"},
      {"MinusOneInTwelve", {{-1, 12}, {0, kFlush}}, "\xFF\xF0"},
      {"OnlyLowBitsOfTheValue", {{0x7FFFFF05, 3}, {-4, 2}, {0, kFlush}}, "\xA0"},
      {"FlushAfterWholeBytesWritesNothing",
       {{0xAB, 8}, {3, 8}, {0, kFlush}, {0, kFlush}},
       "\xD5\xC0"},
      {"FlushPadsEachByte", {{1, 1}, {0, kFlush}, {1, 1}, {0, kFlush}}, "\x80\x80"},
      {"ZeroAndNegativeBitsWriteNothing", {{7, 0}, {7, -3}, {0, kFlush}}, ""},
      {"UnflushedBitsAreLost", {{5, 3}}, ""},
      {"NegativeValueGoesOnWithOneBits", {{-1, 40}, {0, kFlush}}, "\xFF\xFF\xFF\xFF\xFF"},
      {"SignBitRepeatsBeyond32Bits", {{INT32_MIN, 33}, {0, kFlush}}, "\x00\x00\x00\x01\x80"s},
      {"PositiveValueGoesOnWithZeroBits", {{1, 40}, {0, kFlush}}, "\x80\x00\x00\x00\x00"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string name = dir / "bits";
    std::FILE* file = OpenFile(name, kModeWrite, 0);
    BITSTREAM stream{nullptr, 5, 0x5A};  // leftovers that the initialisation must clear
    InitializeBitStream(stream, file);
    for (const Step& step : c.steps) {
      if (step.bits == kFlush) {
        FlushOutput(stream);
      } else {
        OutputValue(stream, step.value, step.bits);
      }
    }
    CloseFile(file);
    EXPECT_EQ(ReadBytes(name), c.bytes);
  }
}

// The reader runs in a child that prints every value as "[v]", so that the
// end-of-file messages show up in their place among the values.
TEST(BitStream, ReaderDeliversBitsInTheSameOrder) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<int> steps;  // bits to read, or kFlush
    std::string out;
  };
  const Case cases[] = {
      {"ThreeThenTwoBits", "\xB0", {3, 2}, "[5][1]"},
      {"FlushSkipsTheRestOfTheByte", "\xE0\x01", {3, kFlush, 8}, "[7][128]"},
      {"FlushAtByteBoundarySkipsNothing", "\x01\x80", {8, kFlush, 8}, "[128][1]"},
      {"FlushDropsPaddingBits", "\xFF\xF0", {12, kFlush, 1}, "[4095]" + kEof + "[1]"},
      {"EmptyFile", "", {4}, kEof + kEof + kEof + kEof + "[15]"},
      {"EndInsideAValueAndAgain", "\x80", {10, 1}, kEof + kEof + "[769]" + kEof + "[1]"},
      {"ZeroBitsReadNothing", "\x80", {0, 8, 0, -2}, "[0][1][0][0]"},
      {"ThirtyTwoBitsFillTheSignBit", "\x7F\xFF\xFF\xFF", {32}, "[-2]"},
      // Bit 32 is the sign bit; bit 33 (the first of 0xC0) is consumed and dropped.
      {"OnlyThe32FirstBitsCount", "\x00\x00\x00\x01\xC0"s, {33, 1, 6}, "[-2147483648][1][0]"},
      {"FortyBitsConsumeFiveBytes", "\xFF\xFF\xFF\xFF\xFF\x00"s, {40, 8}, "[-1][0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string name = dir / "bits";
    WriteBytes(name, c.bytes);
    const ChildResult result = RunInChild([&] {
      std::FILE* file = OpenFile(name, kModeRead, 0);
      BITSTREAM stream{nullptr, 3, 0x7F};
      InitializeBitStream(stream, file);
      for (const int step : c.steps) {
        if (step == kFlush) {
          FlushInput(stream);
        } else {
          std::printf("[%d]", InputValue(stream, step));
        }
      }
      CloseFile(file);
    });
    EXPECT_EQ(result.status, testing::kReturnedNormally);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

// Values of every width from 1 to 32, negative ones included, with flushes at
// random places on both sides: the reader gives back the low bits of every
// value and the file holds exactly the bytes the bits need.
TEST(BitStream, RandomValuesRoundTrip) {
  struct Item {
    int value;
    int bits;
    bool flushAfter;
  };
  std::mt19937 engine(20240611u);
  std::uniform_int_distribution<int> width(1, 32);
  std::uniform_int_distribution<std::uint32_t> word;
  std::vector<Item> items;
  std::size_t expectedBytes = 0;
  int pendingBits = 0;
  for (int i = 0; i < 20000; ++i) {
    const Item item{static_cast<int>(word(engine)), width(engine), engine() % 16 == 0};
    items.push_back(item);
    pendingBits += item.bits;
    expectedBytes += static_cast<std::size_t>(pendingBits / 8);
    pendingBits %= 8;
    if (item.flushAfter && pendingBits != 0) {
      ++expectedBytes;
      pendingBits = 0;
    }
  }
  items.back().flushAfter = true;
  if (pendingBits != 0) ++expectedBytes;

  TempDir dir;
  const std::string name = dir / "bits";
  std::FILE* file = OpenFile(name, kModeWrite, 0);
  BITSTREAM writer{};
  InitializeBitStream(writer, file);
  for (const Item& item : items) {
    OutputValue(writer, item.value, item.bits);
    if (item.flushAfter) FlushOutput(writer);
  }
  CloseFile(file);
  EXPECT_EQ(ReadBytes(name).size(), expectedBytes);

  file = OpenFile(name, kModeRead, 0);
  BITSTREAM reader{};
  InitializeBitStream(reader, file);
  std::size_t mismatches = 0;
  for (const Item& item : items) {
    const auto mask = item.bits == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << item.bits) - 1;
    const auto expected = static_cast<int>(static_cast<std::uint32_t>(item.value) & mask);
    const int got = InputValue(reader, item.bits);
    if (got != expected && ++mismatches <= 5)
      ADD_FAILURE() << "value " << item.value << " in " << item.bits << " bits read back as "
                    << got;
    if (item.flushAfter) FlushInput(reader);
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(std::getc(file), EOF);
  CloseFile(file);
}

}  // namespace
}  // namespace talivo
