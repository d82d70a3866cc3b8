// The distance kernels of the indexed search with AVX2 instructions.
//
// Everything between the selection of the instruction set and its end is
// compiled for AVX2 and FMA and is reached only through kAvx2Kernels, which
// the search uses only where CpuHasAvx2() says so.  The shared headers come
// before the selection and are compiled as for any CPU, so that no inline
// function of theirs exists in an AVX2 copy that the linker could keep for
// other callers; the group loop comes after it, with internal linkage.  The
// kernel_symbols test checks the object file for both.
#include <climits>
#include <cstdint>

#include "cb/search/kernels.h"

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
struct BroadcastVector {
  static constexpr int kCount = kPairs > 0 ? kPairs : 1;
  __m256i words[kCount];
  const std::uint32_t* memory;
  int pairs;
  TALIVO_INLINE explicit BroadcastVector(const PackedVector& x) : memory(x.words), pairs(x.pairs) {
    if constexpr (kPairs > 0)
      for (int p = 0; p < kPairs; ++p) words[p] = Broadcast(x.words[p]);
  }
  TALIVO_INLINE int Pairs() const { return kPairs > 0 ? kPairs : pairs; }
  TALIVO_INLINE __m256i Word(int p) const {
    if constexpr (kPairs > 0) return words[p];
    return Broadcast(memory[p]);
  }
};

// Distances modulo 2^32 of the vector to the eight lanes of a block.
template <int kPairs>
TALIVO_INLINE __m256i BlockDistance(const std::uint32_t* block, const BroadcastVector<kPairs>& x,
                                    __m256i norm) {
  const int pairs = x.Pairs();
  __m256i even = _mm256_setzero_si256();
  __m256i odd = _mm256_setzero_si256();
  int p = 0;
  for (; p + 1 < pairs; p += 2) {
    even = _mm256_add_epi32(even, _mm256_madd_epi16(Load(block + PairOffset(p)), x.Word(p)));
    odd = _mm256_add_epi32(odd, _mm256_madd_epi16(Load(block + PairOffset(p + 1)), x.Word(p + 1)));
  }
  if (p < pairs)
    even = _mm256_add_epi32(even, _mm256_madd_epi16(Load(block + PairOffset(p)), x.Word(p)));
  const __m256i dot = _mm256_add_epi32(even, odd);
  return _mm256_sub_epi32(_mm256_add_epi32(norm, Load(block + NormOffset(pairs))),
                          _mm256_slli_epi32(dot, 1));
}

// Lane by lane nearest member.  Distances are kept with the sign bit
// flipped, which turns their unsigned order into signed order.
template <int kPairs>
struct Avx2Lanes {
  const std::uint32_t* blocks;
  const std::uint32_t* centres;
  BroadcastVector<kPairs> x;
  __m256i norm;
  __m256i flip = _mm256_set1_epi32(INT_MIN);
  __m256i best = _mm256_set1_epi32(INT_MAX);
  __m256i bestIndex = _mm256_set1_epi32(INT_MAX);

  TALIVO_INLINE Avx2Lanes(const std::uint32_t* b, const std::uint32_t* c, const PackedVector& v)
      : blocks(b), centres(c), x(v), norm(Broadcast(v.norm)) {}

  TALIVO_INLINE const std::uint32_t* Block(const std::uint32_t* base, int b) const {
    return base + b * BlockWords(x.Pairs());
  }
  TALIVO_INLINE const std::uint32_t* Indices(const std::uint32_t* block) const {
    return block + IndexOffset(x.Pairs());
  }

  TALIVO_INLINE void Measure(int first, int count, std::int64_t* out) const {
    for (int c = 0; c < count; ++c) {
      const __m256i d = BlockDistance(Block(centres, first + c), x, norm);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * kLanes),
                          _mm256_cvtepu32_epi64(_mm256_castsi256_si128(d)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * kLanes + 4),
                          _mm256_cvtepu32_epi64(_mm256_extracti128_si256(d, 1)));
    }
  }

  TALIVO_INLINE void Add(int b) {
    const std::uint32_t* block = Block(blocks, b);
    const __m256i d = _mm256_xor_si256(BlockDistance(block, x, norm), flip);
    const __m256i index = Load(Indices(block));
    const __m256i nearer = _mm256_cmpgt_epi32(best, d);
    const __m256i tiedLower =
        _mm256_and_si256(_mm256_cmpeq_epi32(best, d), _mm256_cmpgt_epi32(bestIndex, index));
    best = _mm256_min_epi32(best, d);
    bestIndex = _mm256_blendv_epi8(bestIndex, index, _mm256_or_si256(nearer, tiedLower));
  }
  TALIVO_INLINE std::int64_t Bound() const {
    return static_cast<std::uint32_t>(_mm256_cvtsi256_si32(LaneMin(best)) ^ INT_MIN);
  }
  TALIVO_INLINE NearestMember Nearest() const {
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
struct KeyedLanes : Avx2Lanes<kPairs> {
  int bits;
  __m256i keys = _mm256_set1_epi32(-1);
  TALIVO_INLINE KeyedLanes(const std::uint32_t* b, const std::uint32_t* c, const PackedVector& v,
                           int keyBits)
      : Avx2Lanes<kPairs>(b, c, v), bits(keyBits) {}

  TALIVO_INLINE void Add(int b) {
    const std::uint32_t* block = this->Block(this->blocks, b);
    const __m256i d = BlockDistance(block, this->x, this->norm);
    const __m256i index = Load(this->Indices(block));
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
  TALIVO_INLINE NearestMember Nearest() const {
    const std::uint32_t key = Smallest();
    return {key >> bits, static_cast<int>(key & ((1u << bits) - 1))};
  }
};

// The coarse search: the lanes only pass candidates on to the exact check,
// which is rarely needed once a near candidate has set the threshold.
template <int kPairs>
struct CoarseLanes : Avx2Lanes<kPairs> {
  CoarseCheck& check;
  TALIVO_INLINE CoarseLanes(const std::uint32_t* b, const std::uint32_t* c, const PackedVector& v,
                            CoarseCheck& k)
      : Avx2Lanes<kPairs>(b, c, v), check(k) {}

  TALIVO_INLINE void Add(int b) {
    const std::uint32_t* block = this->Block(this->blocks, b);
    const __m256i d = BlockDistance(block, this->x, this->norm);
    const __m256i passing = _mm256_cmpeq_epi32(_mm256_min_epu32(d, Broadcast(check.threshold)), d);
    int mask = _mm256_movemask_ps(_mm256_castsi256_ps(passing));
    if (mask == 0) return;
    alignas(32) std::uint32_t distances[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(distances), d);
    const std::uint32_t* indices = this->Indices(block);
    for (; mask != 0; mask &= mask - 1) {
      const int l = __builtin_ctz(static_cast<unsigned>(mask));
      if (distances[l] <= check.threshold) check.Consider(static_cast<int>(indices[l]));
    }
  }
  TALIVO_INLINE std::int64_t Bound() const { return check.threshold; }
  TALIVO_INLINE NearestMember Nearest() const { return check.best; }
};

template <int kPairs>
void CoarseNearestOf(const GroupView& groups, const PackedVector& x, CoarseCheck& check) {
  CoarseLanes<kPairs> lanes(groups.blocks, groups.blockCentres, x, check);
  SearchGroups(lanes, groups);
}

void CoarseNearest(const GroupView& groups, const PackedVector& x, CoarseCheck& check) {
  switch (x.pairs) {  // the common dimensions 8, 16, 32 and 64
    case 4:
      return CoarseNearestOf<4>(groups, x, check);
    case 8:
      return CoarseNearestOf<8>(groups, x, check);
    case 16:
      return CoarseNearestOf<16>(groups, x, check);
    case 32:
      return CoarseNearestOf<32>(groups, x, check);
    default:
      return CoarseNearestOf<0>(groups, x, check);
  }
}

template <int kPairs>
NearestMember NearestOf(const GroupView& groups, const PackedVector& x, int keyBits) {
  if (keyBits > 0) {
    KeyedLanes<kPairs> lanes(groups.blocks, groups.blockCentres, x, keyBits);
    return SearchGroups(lanes, groups);
  }
  Avx2Lanes<kPairs> lanes(groups.blocks, groups.blockCentres, x);
  return SearchGroups(lanes, groups);
}

NearestMember Nearest(const GroupView& groups, const PackedVector& x, int keyBits) {
  switch (x.pairs) {  // the common dimensions 4, 8, 16 and 32
    case 2:
      return NearestOf<2>(groups, x, keyBits);
    case 4:
      return NearestOf<4>(groups, x, keyBits);
    case 8:
      return NearestOf<8>(groups, x, keyBits);
    case 16:
      return NearestOf<16>(groups, x, keyBits);
    default:
      return NearestOf<0>(groups, x, keyBits);
  }
}

void Distances(const std::uint32_t* blocks, int count, const PackedVector& x,
               std::int64_t* distances) {
  Avx2Lanes<0>(nullptr, blocks, x).Measure(0, count, distances);
}

}  // namespace

const Kernels kAvx2Kernels = {Nearest, CoarseNearest, Distances, nullptr};

}  // namespace talivo::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace talivo::detail {

bool CpuHasAvx2() {
  // The features are read by a constructor of the runtime; reading them here
  // as well makes the test right even before that constructor has run.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

}  // namespace talivo::detail

#else  // not x86-64: the path is never offered

namespace talivo::detail {
const Kernels kAvx2Kernels = {};
bool CpuHasAvx2() { return false; }
}  // namespace talivo::detail

#endif
