// Private to modules/cb: the collective steps of a run on several processes
// (see <talivo/cluster.h>).  Alone (no communicator), every step is the
// identity, so that code written with them is the one-process code.
#ifndef TALIVO_CB_CLUSTER_CLUSTER_H
#define TALIVO_CB_CLUSTER_CLUSTER_H

#include <talivo/cb.h>
#include <talivo/cluster.h>

#include <cstdint>

namespace talivo::detail {

__extension__ typedef unsigned __int128 ClusterWide;

// The first entry of process `rank`'s share of `total` entries on `size`
// processes: total x rank / size.
std::int64_t ShareStart(std::int64_t total, int rank, int size);

// Whether a communicator is set (of any size, one included).
bool Distributed();
int ProcessRank();   // 0 alone
int ProcessCount();  // 1 alone

// Sums over the processes, in place, exact modulo 2^64 and 2^128.
void SumWords(std::uint64_t* values, long count);
void SumWide(ClusterWide* values, long count);
std::int64_t SumOver(std::int64_t value);
ClusterWide SumOver(ClusterWide value);
std::int64_t LargestOver(std::int64_t value);

// The step that partition totals, chosen vectors and the like share on
// several processes: `rows` rows of `width` words in `words`, each filled by
// pack(row, slot), summed over the processes, and read back by
// unpack(row, slot).  Alone nothing is packed, summed or read.
template <typename Pack, typename Unpack>
void SumRows(std::uint64_t* words, long rows, long width, Pack pack, Unpack unpack) {
  if (!Distributed()) return;
  for (long row = 0; row < rows; ++row) pack(row, words + row * width);
  SumWords(words, rows * width);
  for (long row = 0; row < rows; ++row)
    unpack(row, static_cast<const std::uint64_t*>(words + row * width));
}

// A number as a word of those sums, and back; an int comes back to 32 bits,
// wrapping as the records' own int totals do.
inline std::uint64_t ToWord(std::int64_t value) { return static_cast<std::uint64_t>(value); }
inline int IntOfWord(std::uint64_t word) {
  return static_cast<int>(static_cast<std::uint32_t>(word));
}
inline std::int64_t Int64OfWord(std::uint64_t word) { return static_cast<std::int64_t>(word); }

// A 128-bit sum in the words of those sums: four 32-bit limbs, whose sums
// stay below 2^64 for fewer than 2^32 processes, their carries taken after.
constexpr int kWideWords = 4;
inline void PackWide(ClusterWide value, std::uint64_t* words) {
  for (int l = 0; l < kWideWords; ++l)
    words[l] = static_cast<std::uint64_t>(value >> (32 * l)) & 0xFFFFFFFFu;
}
inline ClusterWide UnpackWide(const std::uint64_t* words) {
  ClusterWide sum = 0;
  for (int l = 0; l < kWideWords; ++l) sum += static_cast<ClusterWide>(words[l]) << (32 * l);
  return sum;
}

// The totals of a partition (Freq, then the `dimension` element sums) in
// 1 + dimension words, and back.
inline void PackTotals(const CENTROIDSUM& totals, int dimension, std::uint64_t* slot) {
  slot[0] = ToWord(totals.Freq);
  for (int e = 0; e < dimension; ++e) slot[1 + e] = ToWord(totals.Sum[e]);
}
inline void UnpackTotals(const std::uint64_t* slot, int dimension, CENTROIDSUM& totals) {
  totals.Freq = IntOfWord(slot[0]);
  for (int e = 0; e < dimension; ++e) totals.Sum[e] = Int64OfWord(slot[1 + e]);
}
std::int64_t SmallestOver(std::int64_t value);

// The lowest rank for which `has` is true, or -1.
int FirstProcessWith(bool has);

// Every process's `bytes` bytes, in rank order.
void GatherBytes(const void* mine, long bytes, void* all);
void BroadcastBytes(void* data, long bytes, int root);
// Ordered messages between two processes of a run (not collective).
void SendBytes(int to, const void* data, long bytes);
void ReceiveBytes(int from, void* data, long bytes);

// The sum of `value` over the processes before this one.
std::int64_t SumBefore(std::int64_t value);
ClusterWide SumBefore(ClusterWide value);

// An error that the processes found alike by a collective step: process
// `reporter` reports it, the others wait for the run to end.
[[noreturn]] void CollectiveError(int reporter, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace talivo::detail

#endif  // TALIVO_CB_CLUSTER_CLUSTER_H
