// The distance kernels of the indexed search with AVX-512 and its VNNI
// dot-product instructions.
//
// The blocks are those of every kernel (kernels.h): rows of eight 32-bit
// words, each holding two 16-bit elements of one member.  Two consecutive
// rows are one 512-bit load, so one vpdpwssd takes four elements of each of
// the eight members, multiplied by the vector's four elements, and adds the
// products to 32-bit sums; the two halves of the sums are added once per
// block.  An odd last row is loaded with the norm row after it, which the
// vector's zero half cancels.  vpdpwssd wraps modulo 2^32 as the other
// kernels' sums do, so the distances are those of every path: the index
// calls the kernels only where every distance fits 32 bits.
//
// Everything between the selection of the instruction set and its end is
// compiled for AVX-512 and is reached only through kAvx512Kernels, which the
// search uses only where CpuHasAvx512() says so.  The shared headers come
// before the selection and the group loop after it, with internal linkage,
// as in kernels_avx2.cpp; the kernel_symbols test checks the object file.
#include <climits>
#include <cstdint>

#include "cb/search/kernels.h"

#if defined(__x86_64__)
// The AVX-512 intrinsics of g++ 12 start some results from a deliberately
// undefined register, which its warnings take for an uninitialised variable.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#if defined(__clang__)
#pragma clang attribute push( \
    __attribute__((target("avx2,fma,avx512f,avx512bw,avx512vl,avx512vnni"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512bw,avx512vl,avx512vnni")
#endif

#include "cb/search/group_loop.h"

#define TALIVO_INLINE inline __attribute__((always_inline))

namespace talivo::detail {

namespace {

TALIVO_INLINE __m256i Load(const std::uint32_t* words) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
}

TALIVO_INLINE __m512i LoadRows(const std::uint32_t* words) {
  return _mm512_loadu_si512(reinterpret_cast<const void*>(words));
}

TALIVO_INLINE __m256i Broadcast(std::uint32_t word) {
  return _mm256_set1_epi32(static_cast<int>(word));
}

// Word `low` in the lower eight lanes, `high` in the upper eight: the
// multiplier of two rows.
TALIVO_INLINE __m512i BroadcastTwo(std::uint32_t low, std::uint32_t high) {
  return _mm512_mask_set1_epi32(_mm512_set1_epi32(static_cast<int>(low)), 0xFF00,
                                static_cast<int>(high));
}

// The smallest of eight signed 32-bit lanes, in every lane.
TALIVO_INLINE __m256i LaneMin(__m256i v) {
  v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// Vectors up to this many row pairs (dimension 512) keep their multipliers
// in an array; longer ones form them as they go.
constexpr int kMaxStoredQuads = 128;

// The vector's words two by two as multipliers of row pairs.  kQuads > 0
// fixes the count at compile time, so that the multipliers stay in
// registers over every block; 0 stores up to kMaxStoredQuads of them; -1
// forms each one when it is used.
template <int kQuads>
struct QuadVector {
  static constexpr int kCount = kQuads > 0 ? kQuads : (kQuads == 0 ? kMaxStoredQuads : 1);
  __m512i words[kCount];
  const std::uint32_t* memory;
  int pairs;
  int quads;
  TALIVO_INLINE explicit QuadVector(const PackedVector& x)
      : memory(x.words), pairs(x.pairs), quads((x.pairs + 1) / 2) {
    if constexpr (kQuads >= 0)
      for (int q = 0; q < Quads(); ++q) words[q] = Form(q);
  }
  TALIVO_INLINE int Quads() const { return kQuads > 0 ? kQuads : quads; }
  TALIVO_INLINE __m512i Form(int q) const {
    return BroadcastTwo(memory[2 * q], 2 * q + 1 < pairs ? memory[2 * q + 1] : 0);
  }
  TALIVO_INLINE __m512i Word(int q) const {
    if constexpr (kQuads >= 0) return words[q];
    return Form(q);
  }
};

TALIVO_INLINE __m512i Dot(__m512i sum, const std::uint32_t* rows, __m512i x) {
  return _mm512_dpwssd_epi32(sum, LoadRows(rows), x);
}

// Distances modulo 2^32 of the vector to the eight lanes of a block.  Four
// sums, so that the additions of long vectors do not wait on each other.
template <int kQuads>
TALIVO_INLINE __m256i BlockDistance(const std::uint32_t* block, const QuadVector<kQuads>& x,
                                    __m256i norm) {
  const int quads = x.Quads();
  __m512i s0 = _mm512_setzero_si512();
  __m512i s1 = _mm512_setzero_si512();
  __m512i s2 = _mm512_setzero_si512();
  __m512i s3 = _mm512_setzero_si512();
  int q = 0;
  for (; q + 3 < quads; q += 4) {
    s0 = Dot(s0, block + PairOffset(2 * q), x.Word(q));
    s1 = Dot(s1, block + PairOffset(2 * q + 2), x.Word(q + 1));
    s2 = Dot(s2, block + PairOffset(2 * q + 4), x.Word(q + 2));
    s3 = Dot(s3, block + PairOffset(2 * q + 6), x.Word(q + 3));
  }
  if (q < quads) s0 = Dot(s0, block + PairOffset(2 * q), x.Word(q));
  if (q + 1 < quads) s1 = Dot(s1, block + PairOffset(2 * q + 2), x.Word(q + 1));
  if (q + 2 < quads) s2 = Dot(s2, block + PairOffset(2 * q + 4), x.Word(q + 2));
  const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(s0, s1), _mm512_add_epi32(s2, s3));
  const __m256i dot =
      _mm256_add_epi32(_mm512_castsi512_si256(sum), _mm512_extracti64x4_epi64(sum, 1));
  return _mm256_sub_epi32(_mm256_add_epi32(norm, Load(block + NormOffset(x.pairs))),
                          _mm256_slli_epi32(dot, 1));
}

// Lane by lane nearest member.  Distances are kept with the sign bit
// flipped, which turns their unsigned order into signed order.
template <int kQuads>
struct Avx512Lanes {
  const std::uint32_t* blocks;
  const std::uint32_t* centres;
  QuadVector<kQuads> x;
  __m256i norm;
  __m256i flip = _mm256_set1_epi32(INT_MIN);
  __m256i best = _mm256_set1_epi32(INT_MAX);
  __m256i bestIndex = _mm256_set1_epi32(INT_MAX);

  TALIVO_INLINE Avx512Lanes(const std::uint32_t* b, const std::uint32_t* c, const PackedVector& v)
      : blocks(b), centres(c), x(v), norm(Broadcast(v.norm)) {}

  TALIVO_INLINE const std::uint32_t* Block(const std::uint32_t* base, int b) const {
    return base + b * BlockWords(x.pairs);
  }
  TALIVO_INLINE const std::uint32_t* Indices(const std::uint32_t* block) const {
    return block + IndexOffset(x.pairs);
  }

  TALIVO_INLINE void Measure(int first, int count, std::int64_t* out) const {
    for (int c = 0; c < count; ++c) {
      const __m256i d = BlockDistance(Block(centres, first + c), x, norm);
      _mm512_storeu_si512(reinterpret_cast<void*>(out + c * kLanes), _mm512_cvtepu32_epi64(d));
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
template <int kQuads>
struct KeyedLanes : Avx512Lanes<kQuads> {
  __m128i bits;
  int shift;
  __m256i keys = _mm256_set1_epi32(-1);
  TALIVO_INLINE KeyedLanes(const std::uint32_t* b, const std::uint32_t* c, const PackedVector& v,
                           int keyBits)
      : Avx512Lanes<kQuads>(b, c, v), bits(_mm_cvtsi32_si128(keyBits)), shift(keyBits) {}

  TALIVO_INLINE void Add(int b) {
    const std::uint32_t* block = this->Block(this->blocks, b);
    const __m256i d = BlockDistance(block, this->x, this->norm);
    const __m256i index = Load(this->Indices(block));
    keys = _mm256_min_epu32(keys, _mm256_or_si256(_mm256_sll_epi32(d, bits), index));
  }
  TALIVO_INLINE std::uint32_t Smallest() const {
    __m256i v = _mm256_min_epu32(keys, _mm256_permute2x128_si256(keys, keys, 1));
    v = _mm256_min_epu32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm256_min_epu32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm256_cvtsi256_si32(v));
  }
  TALIVO_INLINE std::int64_t Bound() const { return Smallest() >> shift; }
  TALIVO_INLINE NearestMember Nearest() const {
    const std::uint32_t key = Smallest();
    return {key >> shift, static_cast<int>(key & ((1u << shift) - 1))};
  }
};

// The coarse search: the lanes only pass candidates on to the exact check,
// which is rarely needed once a near candidate has set the threshold.
template <int kQuads>
struct CoarseLanes : Avx512Lanes<kQuads> {
  CoarseCheck& check;
  TALIVO_INLINE CoarseLanes(const std::uint32_t* b, const std::uint32_t* c, const PackedVector& v,
                            CoarseCheck& k)
      : Avx512Lanes<kQuads>(b, c, v), check(k) {}

  TALIVO_INLINE void Add(int b) {
    const std::uint32_t* block = this->Block(this->blocks, b);
    const __m256i d = BlockDistance(block, this->x, this->norm);
    auto mask = static_cast<unsigned>(_mm256_cmple_epu32_mask(d, Broadcast(check.threshold)));
    if (mask == 0) return;
    alignas(32) std::uint32_t distances[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(distances), d);
    const std::uint32_t* indices = this->Indices(block);
    for (; mask != 0; mask &= mask - 1) {
      const int l = __builtin_ctz(mask);
      if (distances[l] <= check.threshold) check.Consider(static_cast<int>(indices[l]));
    }
  }
  TALIVO_INLINE std::int64_t Bound() const { return check.threshold; }
  TALIVO_INLINE NearestMember Nearest() const { return check.best; }
};

template <int kQuads>
void CoarseNearestOf(const GroupView& groups, const PackedVector& x, CoarseCheck& check) {
  CoarseLanes<kQuads> lanes(groups.blocks, groups.blockCentres, x, check);
  SearchGroups(lanes, groups);
}

template <int kQuads>
NearestMember NearestOf(const GroupView& groups, const PackedVector& x, int keyBits) {
  if (keyBits > 0) {
    KeyedLanes<kQuads> lanes(groups.blocks, groups.blockCentres, x, keyBits);
    return SearchGroups(lanes, groups);
  }
  Avx512Lanes<kQuads> lanes(groups.blocks, groups.blockCentres, x);
  return SearchGroups(lanes, groups);
}

// The row pairs of a vector: the common dimensions up to 64 have their own
// copies of the kernels.
template <class Run>
TALIVO_INLINE auto ByQuads(const PackedVector& x, Run run) {
  switch ((x.pairs + 1) / 2) {
    case 1:
      return run.template operator()<1>();
    case 2:
      return run.template operator()<2>();
    case 4:
      return run.template operator()<4>();
    case 8:
      return run.template operator()<8>();
    case 12:
      return run.template operator()<12>();
    case 16:
      return run.template operator()<16>();
    default:
      if ((x.pairs + 1) / 2 <= kMaxStoredQuads) return run.template operator()<0>();
      return run.template operator()<-1>();
  }
}

void CoarseNearest(const GroupView& groups, const PackedVector& x, CoarseCheck& check) {
  ByQuads(x, [&]<int kQuads>() { CoarseNearestOf<kQuads>(groups, x, check); });
}

NearestMember Nearest(const GroupView& groups, const PackedVector& x, int keyBits) {
  return ByQuads(x, [&]<int kQuads>() { return NearestOf<kQuads>(groups, x, keyBits); });
}

void Distances(const std::uint32_t* blocks, int count, const PackedVector& x,
               std::int64_t* distances) {
  if ((x.pairs + 1) / 2 <= kMaxStoredQuads)
    Avx512Lanes<0>(nullptr, blocks, x).Measure(0, count, distances);
  else
    Avx512Lanes<-1>(nullptr, blocks, x).Measure(0, count, distances);
}

// ---- The exhaustive search of a tile of vectors ----
//
// Row p of two blocks is one register of sixteen lanes, loaded once and
// multiplied by word p of each of the tile's vectors, broadcast from memory:
// the loads of the code vectors are shared by the vectors of the tile, and
// each lane is one member, so one register of sums per vector serves both
// blocks.  A last odd block is taken with itself: its members tie with
// themselves, which the tie rule resolves as for one copy.

TALIVO_INLINE __m512i TwoRows(const std::uint32_t* a, const std::uint32_t* b) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(Load(a)), Load(b), 1);
}

TALIVO_INLINE __m512i BroadcastFrom(const std::uint32_t* word) {
  return _mm512_set1_epi32(static_cast<int>(*word));
}

// Keeps, lane by lane, the nearest member of the search's order.
// kKeyed: keys as in KeyedLanes; otherwise distances with the sign bit
// flipped and their indices, as in Avx512Lanes.
template <bool kKeyed>
struct TileLanes {
  __m512i best;
  __m512i bestIndex;

  // Written out: g++ compiles an implicit constructor without the
  // instruction set selected here.
  TALIVO_INLINE TileLanes()
      : best(_mm512_set1_epi32(kKeyed ? -1 : INT_MAX)), bestIndex(_mm512_set1_epi32(INT_MAX)) {}

  TALIVO_INLINE void Take(__m512i d, __m512i index, __m128i bits) {
    if constexpr (kKeyed) {
      best = _mm512_min_epu32(best, _mm512_or_si512(_mm512_sll_epi32(d, bits), index));
    } else {
      const __m512i flipped = _mm512_xor_si512(d, _mm512_set1_epi32(INT_MIN));
      const __mmask16 nearer = _mm512_cmpgt_epi32_mask(best, flipped);
      const __mmask16 tiedLower =
          _mm512_mask_cmpgt_epi32_mask(_mm512_cmpeq_epi32_mask(best, flipped), bestIndex, index);
      best = _mm512_min_epi32(best, flipped);
      bestIndex = _mm512_mask_mov_epi32(bestIndex, nearer | tiedLower, index);
    }
  }

  NearestMember Nearest(int keyBits) const {
    alignas(64) std::uint32_t lanes[16];
    alignas(64) std::uint32_t indices[16];
    _mm512_store_si512(reinterpret_cast<void*>(lanes), best);
    _mm512_store_si512(reinterpret_cast<void*>(indices), bestIndex);
    if constexpr (kKeyed) {
      std::uint32_t key = lanes[0];
      for (int l = 1; l < 16; ++l) key = lanes[l] < key ? lanes[l] : key;
      return {key >> keyBits, static_cast<int>(key & ((1u << keyBits) - 1))};
    }
    NearestMember nearest;
    for (int l = 0; l < 16; ++l) {
      const std::int64_t d = lanes[l] ^ 0x80000000u;
      const int index = static_cast<int>(indices[l]);
      if (d < nearest.distance || (d == nearest.distance && index < nearest.index))
        nearest = {d, index};
    }
    return nearest;
  }
};

template <bool kKeyed>
void NearestTileOf(const std::uint32_t* blocks, int count, const PackedVector* x, int keyBits,
                   NearestMember* nearest) {
  const int pairs = x[0].pairs;
  const long words = BlockWords(pairs);
  const __m128i bits = _mm_cvtsi32_si128(keyBits);
  const std::uint32_t* w0 = x[0].words;
  const std::uint32_t* w1 = x[1].words;
  const std::uint32_t* w2 = x[2].words;
  const std::uint32_t* w3 = x[3].words;
  TileLanes<kKeyed> lanes[kTileVectors];
  for (int b = 0; b < count; b += 2) {
    const std::uint32_t* a = blocks + b * words;
    const std::uint32_t* c = b + 1 < count ? a + words : a;
    // Two sums per vector, so that eight chains of additions overlap.
    __m512i e0 = _mm512_setzero_si512(), e1 = e0, e2 = e0, e3 = e0;
    __m512i o0 = e0, o1 = e0, o2 = e0, o3 = e0;
    int p = 0;
    for (; p + 1 < pairs; p += 2) {
      const __m512i even = TwoRows(a + PairOffset(p), c + PairOffset(p));
      const __m512i odd = TwoRows(a + PairOffset(p + 1), c + PairOffset(p + 1));
      e0 = _mm512_dpwssd_epi32(e0, even, BroadcastFrom(w0 + p));
      e1 = _mm512_dpwssd_epi32(e1, even, BroadcastFrom(w1 + p));
      e2 = _mm512_dpwssd_epi32(e2, even, BroadcastFrom(w2 + p));
      e3 = _mm512_dpwssd_epi32(e3, even, BroadcastFrom(w3 + p));
      o0 = _mm512_dpwssd_epi32(o0, odd, BroadcastFrom(w0 + p + 1));
      o1 = _mm512_dpwssd_epi32(o1, odd, BroadcastFrom(w1 + p + 1));
      o2 = _mm512_dpwssd_epi32(o2, odd, BroadcastFrom(w2 + p + 1));
      o3 = _mm512_dpwssd_epi32(o3, odd, BroadcastFrom(w3 + p + 1));
    }
    if (p < pairs) {
      const __m512i even = TwoRows(a + PairOffset(p), c + PairOffset(p));
      e0 = _mm512_dpwssd_epi32(e0, even, BroadcastFrom(w0 + p));
      e1 = _mm512_dpwssd_epi32(e1, even, BroadcastFrom(w1 + p));
      e2 = _mm512_dpwssd_epi32(e2, even, BroadcastFrom(w2 + p));
      e3 = _mm512_dpwssd_epi32(e3, even, BroadcastFrom(w3 + p));
    }
    const __m512i norms = TwoRows(a + NormOffset(pairs), c + NormOffset(pairs));
    const __m512i index = TwoRows(a + IndexOffset(pairs), c + IndexOffset(pairs));
    const __m512i dots[kTileVectors] = {_mm512_add_epi32(e0, o0), _mm512_add_epi32(e1, o1),
                                        _mm512_add_epi32(e2, o2), _mm512_add_epi32(e3, o3)};
    for (int r = 0; r < kTileVectors; ++r) {
      const __m512i d =
          _mm512_sub_epi32(_mm512_add_epi32(norms, _mm512_set1_epi32(static_cast<int>(x[r].norm))),
                           _mm512_slli_epi32(dots[r], 1));
      lanes[r].Take(d, index, bits);
    }
  }
  for (int r = 0; r < kTileVectors; ++r) nearest[r] = lanes[r].Nearest(keyBits);
}

void NearestTile(const std::uint32_t* blocks, int count, const PackedVector* x, int keyBits,
                 NearestMember* nearest) {
  if (keyBits > 0)
    NearestTileOf<true>(blocks, count, x, keyBits, nearest);
  else
    NearestTileOf<false>(blocks, count, x, keyBits, nearest);
}

}  // namespace

const Kernels kAvx512Kernels = {Nearest, CoarseNearest, Distances, NearestTile};

}  // namespace talivo::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace talivo::detail {

bool CpuHasAvx512() {
  // As in CpuHasAvx2: the features are read here too, so that the test is
  // right before the runtime's constructor has run.  The runtime counts the
  // AVX-512 features only where the operating system saves their registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
}

}  // namespace talivo::detail

#else  // not x86-64: the path is never offered

namespace talivo::detail {
const Kernels kAvx512Kernels = {};
bool CpuHasAvx512() { return false; }
}  // namespace talivo::detail

#endif
