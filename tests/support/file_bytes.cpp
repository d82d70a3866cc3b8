/*
 * Builds the bytes of vector set and partitioning files in memory. A vector set is a text header
 * closed by the separator line, followed by one binary record per entry: name, elements,
 * frequency. The training set and codebook builders differ only in the type word they pass on,
 * while a partitioning file is text throughout.
 */
#include "support/file_bytes.h"

#include <cstdint>
#include <stdexcept>

namespace talivo::testing {

namespace {

// The value in `width` bytes, most significant first: the low bytes of its
// 32-bit two's complement form.
void AppendBigEndian(std::string& bytes, int value, int width) {
  const auto bits = static_cast<std::uint32_t>(value);
  // With width 2, -2 gives FF FE; with width 5 it gives 00 FF FF FF FE. The test k < 4 also keeps
  // the shift below 32 bits, beyond which it would be undefined.
  for (int k = width - 1; k >= 0; --k)
    bytes.push_back(static_cast<char>(k < 4 ? (bits >> (8 * k)) & 0xFFu : 0u));
}

}  // namespace

std::string VectorSetFile(const std::string& typeWord, const SetHeader& header,
                          const std::vector<SetEntry>& entries) {
  std::uint32_t sum = 0;  // wraps as the 32-bit total of the format does
  for (const SetEntry& entry : entries) sum += static_cast<std::uint32_t>(entry.freq);
  const int count = static_cast<int>(entries.size());
  // A given total is written as it stands, even if it contradicts the entries, so headers with a
  // wrong total can be built. A computed sum above the int range comes out negative.
  const int totalFreq = header.totalFreq.value_or(static_cast<int>(sum));

  std::string bytes = typeWord + " 2.0\n";
  for (const int number :
       {header.blockSizeX, header.blockSizeY, count, totalFreq, header.bytesPerElement,
        header.attribute1, header.attribute2, header.attribute3})
    bytes += std::to_string(number) + "\n";
  if (!header.description.empty()) bytes += header.description + "\n";
  bytes += kSeparatorLine;
  const std::size_t dimension =
      static_cast<std::size_t>(header.blockSizeX) * static_cast<std::size_t>(header.blockSizeY);
  for (const SetEntry& entry : entries) {
    // The records carry no length of their own, so a vector of another size would shift everything
    // after it.
    if (entry.vector.size() != dimension)
      throw std::invalid_argument("vector set entry of " + std::to_string(entry.vector.size()) +
                                  " elements in a file of dimension " + std::to_string(dimension));
    bytes += entry.name;
    // The zero byte ends the name, so an entry without a name still takes this one byte.
    bytes.push_back('\0');
    for (const int element : entry.vector) AppendBigEndian(bytes, element, header.bytesPerElement);
    // The frequency takes four bytes whatever bytesPerElement is.
    AppendBigEndian(bytes, entry.freq, 4);
  }
  return bytes;
}

std::string TrainingSetFile(const SetHeader& header, const std::vector<SetEntry>& entries) {
  return VectorSetFile("VQ TRAINING SET", header, entries);
}

std::string CodebookFile(const SetHeader& header, const std::vector<SetEntry>& entries) {
  return VectorSetFile("VQ CODEBOOK", header, entries);
}

std::string PartitioningFile(int partitions, const std::vector<std::string>& lines,
                             const std::string& description) {
  std::string text = "VQ PARTITIONING 2.0\n" + std::to_string(partitions) + "\n" +
                     std::to_string(lines.size()) + "\n";
  if (!description.empty()) text += description + "\n";
  text += kSeparatorLine;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace talivo::testing
