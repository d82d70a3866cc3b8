// The bytes of the files the program reads and writes, built from their
// parts, so that every input and every expected output is spelled out in the
// terms of its format instead of as raw bytes.  Shared by the tests, the fuzz
// targets and their seed corpus; it needs no test framework.
#ifndef TALIVO_TESTS_SUPPORT_FILE_BYTES_H
#define TALIVO_TESTS_SUPPORT_FILE_BYTES_H

#include <optional>
#include <string>
#include <vector>

namespace talivo::testing {

// The separator line of both formats, with its line feed.
inline constexpr char kSeparatorLine[] = "-------------------------------------\n";

// One entry of a vector set file.  (Every member has a default, so that
// designated initializers may leave any of them out.)
struct SetEntry {
  std::vector<int> vector = {};  // BlockSizeX * BlockSizeY elements
  int freq = 1;
  std::string name = {};  // "" for an entry without a name
};

// The header of a version 2 vector set file, apart from the version line and
// CodebookSize (which is the number of entries).
struct SetHeader {
  int blockSizeX = 1;
  int blockSizeY = 1;
  int bytesPerElement = 1;
  int attribute1 = 0;
  int attribute2 = 0;
  int attribute3 = 0;
  std::string description = {};       // "" for none: no description line
  std::optional<int> totalFreq = {};  // the header's TotalFreq; the entries' sum when not given
};

// A version 2 vector set file whose version line is the type word and " 2.0".
// Each element takes bytesPerElement bytes, most significant first: the low
// bytes of its 32-bit two's complement form, zeros above them.  An entry whose
// vector is not of the header's dimension throws std::invalid_argument.
std::string VectorSetFile(const std::string& typeWord, const SetHeader& header,
                          const std::vector<SetEntry>& entries);
std::string TrainingSetFile(const SetHeader& header, const std::vector<SetEntry>& entries);
std::string CodebookFile(const SetHeader& header, const std::vector<SetEntry>& entries);

// A partitioning file of `partitions` partitions with one vector line per
// element of `lines` (each given without its line feed, e.g. "2 name").
std::string PartitioningFile(int partitions, const std::vector<std::string>& lines,
                             const std::string& description = "");

}  // namespace talivo::testing

#endif  // TALIVO_TESTS_SUPPORT_FILE_BYTES_H
