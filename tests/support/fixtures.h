// Records built in memory for the tests, and checks of their invariants.
#ifndef TALIVO_TESTS_SUPPORT_FIXTURES_H
#define TALIVO_TESTS_SUPPORT_FIXTURES_H

#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace talivo::testing {

// One entry of a fixture: elements, frequency and an optional name.
struct Entry {
  std::vector<int> vector;
  int freq = 1;
  const char* name = nullptr;
};

// A version 2 training set of dimension blockSizeX x blockSizeY holding the
// entries, with TotalFreq their frequency sum.
CODEBOOK MakeTrainingSet(int blockSizeX, int blockSizeY, const std::vector<Entry>& entries);

// The same as a codebook (version line "VQ CODEBOOK 2.0").
CODEBOOK MakeCodebook(int blockSizeX, int blockSizeY, const std::vector<Entry>& entries);

// The elements of an entry as a std::vector.
std::vector<int> Elements(const BOOKNODE& node, int dimension);

// Map, the members of partition p in list order, and the sums of p.
std::vector<int> MapOf(const PARTITIONING& partitioning);
std::vector<int> Members(const PARTITIONING& partitioning, int p);
std::vector<std::int64_t> Sums(const PARTITIONING& partitioning, int p);

// Recomputes every view of the partitioning from Map and reports the first
// inconsistency as a failure message; empty when all invariants hold.
std::string CheckInvariants(const CODEBOOK& trainingSet, const PARTITIONING& partitioning);

// A partitioning of the training set with n partitions and vector i in
// partition map[i] (-1: in no partition).
PARTITIONING MakePartitioning(const CODEBOOK& trainingSet, int n, const std::vector<int>& map);

// Writes a text into a record's 80-byte text field.
void SetText(char (&field)[kTextFieldSize], const char* text);

// Allocations and releases made since the counter was constructed.
class CallCounter {
 public:
  std::uint32_t Allocations() const { return _nallocated - allocated_; }
  std::uint32_t Releases() const { return _ndeallocated - released_; }

 private:
  std::uint32_t allocated_ = _nallocated;
  std::uint32_t released_ = _ndeallocated;
};

// Outstanding counted blocks: allocations minus releases.
inline std::int64_t Outstanding() {
  return static_cast<std::int64_t>(_nallocated) - static_cast<std::int64_t>(_ndeallocated);
}

}  // namespace talivo::testing

#endif  // TALIVO_TESTS_SUPPORT_FIXTURES_H
