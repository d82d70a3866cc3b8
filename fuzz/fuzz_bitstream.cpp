// Fuzz target: the bit stream reader, checked against the writer.
//
// Input layout: byte 0 (low 6 bits) gives the number of steps, the next
// bytes one step each: -128 flushes the input, any other value, taken as a
// signed byte, reads that many bits (nothing for zero or less).  The rest of
// the input is the file read.  The values read are then written with the
// same widths and flushes and read back, which must give the same values.
#include <talivo/file.h>

#include <cstdio>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr int kFlush = -128;

std::vector<int> ReadSteps(const std::string& path, const std::vector<int>& steps) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) talivo::fuzz::Fail("cannot open %s\n", path.c_str());
  talivo::BITSTREAM stream{};
  talivo::InitializeBitStream(stream, file);
  std::vector<int> values;
  for (const int step : steps) {
    if (step == kFlush) {
      talivo::FlushInput(stream);
      continue;
    }
    values.push_back(talivo::InputValue(stream, step));
    if (stream.BitCount < 0 || stream.BitCount > 7)
      talivo::fuzz::Fail("BitCount %d after reading\n", stream.BitCount);
  }
  std::fclose(file);
  return values;
}

}  // namespace

void FuzzSetUp() { talivo::fuzz::ClearWorkDir(); }

int FuzzOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fz = talivo::fuzz;
  if (size == 0) return 0;
  const std::size_t count = std::min<std::size_t>(data[0] & 63, size - 1);
  std::vector<int> steps;
  for (std::size_t i = 1; i <= count; ++i) steps.push_back(static_cast<signed char>(data[i]));
  const std::string in = fz::InWorkDir("in.bits");
  fz::WriteFileBytes(
      in, std::string_view(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count));
  const std::vector<int> values = ReadSteps(in, steps);

  const std::string out = fz::InWorkDir("out.bits");
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (file == nullptr) fz::Fail("cannot create %s\n", out.c_str());
  talivo::BITSTREAM stream{};
  talivo::InitializeBitStream(stream, file);
  std::size_t next = 0;
  long bits = 0;
  for (const int step : steps) {
    if (step == kFlush) {
      talivo::FlushOutput(stream);
      bits = (bits + 7) / 8 * 8;
      continue;
    }
    talivo::OutputValue(stream, values[next++], step);
    if (step > 0) bits += step;
    if (stream.BitCount < 0 || stream.BitCount > 7)
      fz::Fail("BitCount %d after writing\n", stream.BitCount);
  }
  talivo::FlushOutput(stream);
  std::fclose(file);
  const std::string written = fz::ReadFileBytes(out);
  if (static_cast<long>(written.size()) != (bits + 7) / 8)
    fz::Fail("%zu bytes written for %ld bits\n", written.size(), bits);
  const std::vector<int> again = ReadSteps(out, steps);
  for (std::size_t k = 0; k < values.size(); ++k)
    if (again[k] != values[k])
      fz::Fail("value %zu read back as %d, written as %d\n", k, again[k], values[k]);
  fz::ClearWorkDir();
  return 0;
}
