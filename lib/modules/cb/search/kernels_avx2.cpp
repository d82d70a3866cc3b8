// The distance kernels of the indexed search with AVX2 instructions.
//
// Everything after the target pragma is compiled for AVX2 and runs only where
// CpuHasAvx2() says so; the headers before it are compiled as usual, so that
// no shared inline code is built for AVX2 and reaches other callers.
#include <climits>
#include <cmath>
#include <cstdint>

#include "cb/search/index.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "cb/search/group_loop.h"

#define TALIVO_INLINE inline __attribute__((always_inline))

namespace talivo::detail {

namespace {

TALIVO_INLINE __m256i Load(const std::uint32_t* words) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
}

TALIVO_INLINE __m256i Broadcast(std::uint32_t word) {
  return _mm256_set1_epi32(static_cast<int>(word));
}

// The smallest of eight signed 32-bit lanes, in every lane.
TALIVO_INLINE __m256i LaneMin(__m256i v) {
  v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// The vector's words, each in all eight lanes.  kPairs > 0 fixes the count at
// compile time, so that the words stay in registers over every block.
template <int kPairs>
struct NarrowVector {
  static constexpr int kCount = kPairs > 0 ? kPairs : 1;
  __m256i words[kCount];
  const std::uint32_t* memory;
  int pairs;
  TALIVO_INLINE NarrowVector(const std::uint32_t* vector, int n) : memory(vector), pairs(n) {
    if constexpr (kPairs > 0)
      for (int p = 0; p < kPairs; ++p) words[p] = Broadcast(vector[p]);
  }
  TALIVO_INLINE int Pairs() const { return kPairs > 0 ? kPairs : pairs; }
  TALIVO_INLINE __m256i Word(int p) const {
    if constexpr (kPairs > 0) return words[p];
    return Broadcast(memory[p]);
  }
};

// Distances modulo 2^32 of the vector to the eight lanes of a narrow block.
template <int kPairs>
TALIVO_INLINE __m256i NarrowDistance(const std::uint32_t* block, const NarrowVector<kPairs>& x,
                                     __m256i norm) {
  const int pairs = x.Pairs();
  __m256i even = _mm256_setzero_si256();
  __m256i odd = _mm256_setzero_si256();
  int p = 0;
  for (; p + 1 < pairs; p += 2) {
    even = _mm256_add_epi32(even, _mm256_madd_epi16(Load(block + p * kLanes), x.Word(p)));
    odd = _mm256_add_epi32(odd, _mm256_madd_epi16(Load(block + (p + 1) * kLanes), x.Word(p + 1)));
  }
  if (p < pairs)
    even = _mm256_add_epi32(even, _mm256_madd_epi16(Load(block + p * kLanes), x.Word(p)));
  const __m256i dot = _mm256_add_epi32(even, odd);
  return _mm256_sub_epi32(_mm256_add_epi32(norm, Load(block + pairs * kLanes)),
                          _mm256_slli_epi32(dot, 1));
}

// Lane by lane nearest member over narrow blocks.  Distances are kept with
// the sign bit flipped, which turns their unsigned order into signed order.
template <int kPairs>
struct NarrowLanes {
  const std::uint32_t* blocks;
  const std::uint32_t* centres;
  NarrowVector<kPairs> x;
  __m256i norm;
  __m256i flip = _mm256_set1_epi32(INT_MIN);
  __m256i best = _mm256_set1_epi32(INT_MAX);
  __m256i bestIndex = _mm256_set1_epi32(INT_MAX);

  TALIVO_INLINE NarrowLanes(const std::uint32_t* b, const std::uint32_t* c, int pairs,
                            const std::uint32_t* vector, std::uint32_t n)
      : blocks(b), centres(c), x(vector, pairs), norm(Broadcast(n)) {}

  TALIVO_INLINE long Words() const { return (x.Pairs() + 2) * static_cast<long>(kLanes); }

  TALIVO_INLINE void Measure(int first, int count, std::int64_t* out) const {
    for (int c = 0; c < count; ++c) {
      const __m256i d = NarrowDistance(centres + (first + c) * Words(), x, norm);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * kLanes),
                          _mm256_cvtepu32_epi64(_mm256_castsi256_si128(d)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * kLanes + 4),
                          _mm256_cvtepu32_epi64(_mm256_extracti128_si256(d, 1)));
    }
  }

  TALIVO_INLINE void Add(int b) {
    const std::uint32_t* block = blocks + b * Words();
    const __m256i d = _mm256_xor_si256(NarrowDistance(block, x, norm), flip);
    const __m256i index = Load(block + (x.Pairs() + 1) * kLanes);
    const __m256i nearer = _mm256_cmpgt_epi32(best, d);
    const __m256i tiedLower =
        _mm256_and_si256(_mm256_cmpeq_epi32(best, d), _mm256_cmpgt_epi32(bestIndex, index));
    best = _mm256_min_epi32(best, d);
    bestIndex = _mm256_blendv_epi8(bestIndex, index, _mm256_or_si256(nearer, tiedLower));
  }
  TALIVO_INLINE std::int64_t Bound() const {
    return static_cast<std::uint32_t>(_mm256_cvtsi256_si32(LaneMin(best)) ^ INT_MIN);
  }
  TALIVO_INLINE LaneMinimum Nearest() const {
    const __m256i smallest = LaneMin(best);
    const __m256i atSmallest = _mm256_cmpeq_epi32(best, smallest);
    const __m256i candidates =
        _mm256_blendv_epi8(_mm256_set1_epi32(INT_MAX), bestIndex, atSmallest);
    return {static_cast<std::uint32_t>(_mm256_cvtsi256_si32(smallest) ^ INT_MIN),
            _mm256_cvtsi256_si32(LaneMin(candidates))};
  }
};

// Lane by lane nearest member through keys: distance << bits | index, whose
// unsigned order is the order of the search (smallest distance, then lowest
// index), so that one minimum per block keeps the nearest.  For value ranges
// and codebooks whose keys fit 32 bits.
template <int kPairs>
struct KeyedLanes : NarrowLanes<kPairs> {
  int bits;
  __m256i keys = _mm256_set1_epi32(-1);
  TALIVO_INLINE KeyedLanes(const std::uint32_t* b, const std::uint32_t* c, int pairs,
                           const std::uint32_t* vector, std::uint32_t n, int keyBits)
      : NarrowLanes<kPairs>(b, c, pairs, vector, n), bits(keyBits) {}

  TALIVO_INLINE void Add(int b) {
    const std::uint32_t* block = this->blocks + b * this->Words();
    const __m256i d = NarrowDistance(block, this->x, this->norm);
    const __m256i index = Load(block + (this->x.Pairs() + 1) * kLanes);
    keys = _mm256_min_epu32(keys,
                            _mm256_or_si256(_mm256_sll_epi32(d, _mm_cvtsi32_si128(bits)), index));
  }
  TALIVO_INLINE std::uint32_t Smallest() const {
    __m256i v = _mm256_min_epu32(keys, _mm256_permute2x128_si256(keys, keys, 1));
    v = _mm256_min_epu32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm256_min_epu32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm256_cvtsi256_si32(v));
  }
  TALIVO_INLINE std::int64_t Bound() const { return Smallest() >> bits; }
  TALIVO_INLINE LaneMinimum Nearest() const {
    const std::uint32_t key = Smallest();
    return {key >> bits, static_cast<int>(key & ((1u << bits) - 1))};
  }
};

// The coarse search: the lanes only pass candidates on to the exact check,
// which is rarely needed once a near candidate has set the threshold.
template <int kPairs>
struct CoarseLanes : NarrowLanes<kPairs> {
  CoarseCheck& check;
  TALIVO_INLINE CoarseLanes(const std::uint32_t* b, const std::uint32_t* c, int pairs,
                            const std::uint32_t* vector, std::uint32_t n, CoarseCheck& k)
      : NarrowLanes<kPairs>(b, c, pairs, vector, n), check(k) {}

  TALIVO_INLINE void Add(int b) {
    const std::uint32_t* block = this->blocks + b * this->Words();
    const __m256i d = NarrowDistance(block, this->x, this->norm);
    const __m256i passing = _mm256_cmpeq_epi32(_mm256_min_epu32(d, Broadcast(check.threshold)), d);
    int mask = _mm256_movemask_ps(_mm256_castsi256_ps(passing));
    if (mask == 0) return;
    alignas(32) std::uint32_t distances[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(distances), d);
    const std::uint32_t* indices = block + (this->x.Pairs() + 1) * kLanes;
    for (; mask != 0; mask &= mask - 1) {
      const int l = __builtin_ctz(static_cast<unsigned>(mask));
      if (distances[l] <= check.threshold) Consider(check, static_cast<int>(indices[l]));
    }
  }
  TALIVO_INLINE std::int64_t Bound() const { return check.threshold; }
  TALIVO_INLINE LaneMinimum Nearest() const { return check.best; }
};

template <int kPairs>
void CoarseNearestOf(const GroupView& groups, const std::uint32_t* blocks,
                     const std::uint32_t* blockCentres, int pairs, const std::uint32_t* vector,
                     std::uint32_t norm, CoarseCheck& check) {
  CoarseLanes<kPairs> lanes(blocks, blockCentres, pairs, vector, norm, check);
  LaneMinimum unused;
  SearchGroups(lanes, groups, unused);
}

void CoarseNearest(const GroupView& groups, const std::uint32_t* blocks,
                   const std::uint32_t* blockCentres, int pairs, const std::uint32_t* vector,
                   std::uint32_t norm, CoarseCheck& check) {
  switch (pairs) {
    case 4:
      return CoarseNearestOf<4>(groups, blocks, blockCentres, pairs, vector, norm, check);
    case 8:
      return CoarseNearestOf<8>(groups, blocks, blockCentres, pairs, vector, norm, check);
    case 16:
      return CoarseNearestOf<16>(groups, blocks, blockCentres, pairs, vector, norm, check);
    case 32:
      return CoarseNearestOf<32>(groups, blocks, blockCentres, pairs, vector, norm, check);
    default:
      return CoarseNearestOf<0>(groups, blocks, blockCentres, pairs, vector, norm, check);
  }
}

template <int kPairs>
void NarrowNearestOf(const GroupView& groups, const std::uint32_t* blocks,
                     const std::uint32_t* blockCentres, int pairs, const std::uint32_t* vector,
                     std::uint32_t norm, int keyBits, LaneMinimum& result) {
  if (keyBits > 0) {
    KeyedLanes<kPairs> lanes(blocks, blockCentres, pairs, vector, norm, keyBits);
    SearchGroups(lanes, groups, result);
  } else {
    NarrowLanes<kPairs> lanes(blocks, blockCentres, pairs, vector, norm);
    SearchGroups(lanes, groups, result);
  }
}

void NarrowNearest(const GroupView& groups, const std::uint32_t* blocks,
                   const std::uint32_t* blockCentres, int pairs, const std::uint32_t* vector,
                   std::uint32_t norm, int keyBits, LaneMinimum& result) {
  switch (pairs) {  // the common dimensions 4, 8, 16 and 32
    case 2:
      return NarrowNearestOf<2>(groups, blocks, blockCentres, pairs, vector, norm, keyBits, result);
    case 4:
      return NarrowNearestOf<4>(groups, blocks, blockCentres, pairs, vector, norm, keyBits, result);
    case 8:
      return NarrowNearestOf<8>(groups, blocks, blockCentres, pairs, vector, norm, keyBits, result);
    case 16:
      return NarrowNearestOf<16>(groups, blocks, blockCentres, pairs, vector, norm, keyBits,
                                 result);
    default:
      return NarrowNearestOf<0>(groups, blocks, blockCentres, pairs, vector, norm, keyBits, result);
  }
}

void NarrowDistances(const std::uint32_t* blocks, int count, int pairs, const std::uint32_t* vector,
                     std::uint32_t norm, std::int64_t* distances) {
  NarrowLanes<0>(nullptr, blocks, pairs, vector, norm).Measure(0, count, distances);
}

}  // namespace

const Kernels kAvx2Kernels = {NarrowNearest, CoarseNearest, NarrowDistances};

}  // namespace talivo::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace talivo::detail {
bool CpuHasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
}  // namespace talivo::detail

#else  // not x86-64: the path is never offered

namespace talivo::detail {
const Kernels kAvx2Kernels = {};
bool CpuHasAvx2() { return false; }
}  // namespace talivo::detail

#endif
