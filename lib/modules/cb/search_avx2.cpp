// The distance kernels of the indexed search with AVX2 instructions.
//
// Compiled for AVX2 function by function, so that the library still runs on
// any x86-64 CPU: these run only where CpuHasAvx2() says so.
#include <climits>
#include <cmath>
#include <cstdint>

#include "modules/cb/search_index.h"

#if defined(__x86_64__)
#include <immintrin.h>

// Computes squared distances from one training vector to blocks of eight code vectors, as |v|^2 +
// |c|^2 - 2 v.c, so that only the dot product has to be summed per element. NarrowLanes works on
// packed 16-bit pairs modulo 2^32, WideLanes on doubles. On each of them stands a kernel that
// merges the nearest lane into a running minimum and one that writes out all distances. The
// kernels are reached through the table at the end, once CpuHasAvx2() has returned true.
#define TALIVO_AVX2 __attribute__((target("avx2,fma")))

namespace talivo::detail {

namespace {

// The unaligned load lets blocks start at any word address.
TALIVO_AVX2 __m256i Load(const std::uint32_t* words) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
}

TALIVO_AVX2 __m256i Broadcast(std::uint32_t word) {
  return _mm256_set1_epi32(static_cast<int>(word));
}

// Distances modulo 2^32 of the vector to the eight lanes of a narrow block.
TALIVO_AVX2 __m256i NarrowLanes(const std::uint32_t* block, int pairs, const std::uint32_t* vector,
                                __m256i norm) {
  __m256i even = _mm256_setzero_si256();
  __m256i odd = _mm256_setzero_si256();
  int p = 0;
  // Two running sums let consecutive multiply-adds proceed without waiting for each other. Each
  // 32-bit word holds two signed 16-bit elements; madd multiplies both and adds the products,
  // giving one 32-bit term per lane.
  for (; p + 1 < pairs; p += 2) {
    even =
        _mm256_add_epi32(even, _mm256_madd_epi16(Load(block + p * kLanes), Broadcast(vector[p])));
    odd = _mm256_add_epi32(
        odd, _mm256_madd_epi16(Load(block + (p + 1) * kLanes), Broadcast(vector[p + 1])));
  }
  // An odd number of pairs leaves one over: with 5 pairs the loop takes 0 to 3 and this takes 4.
  if (p < pairs)
    even =
        _mm256_add_epi32(even, _mm256_madd_epi16(Load(block + p * kLanes), Broadcast(vector[p])));
  const __m256i dot = _mm256_add_epi32(even, odd);
  // The code vectors' norms lie in the row after the pairs. For v = (1, 2) and c = (3, 5) this
  // gives 5 + 34 - 2 * 13 = 13. Intermediate sums may wrap, yet the result is exact whenever the
  // true distance is below 2^32.
  return _mm256_sub_epi32(_mm256_add_epi32(norm, Load(block + pairs * kLanes)),
                          _mm256_slli_epi32(dot, 1));
}

TALIVO_AVX2 void NarrowNearest(const std::uint32_t* blocks, int count, int pairs,
                               const std::uint32_t* vector, std::uint32_t norm,
                               LaneMinimum& result) {
  // Without a block, the starting values below would be merged into the result as if they were a
  // candidate.
  if (count == 0) return;
  // Unsigned order through signed comparisons: the sign bit is flipped.
  const __m256i flip = _mm256_set1_epi32(INT_MIN);
  const __m256i vectorNorm = Broadcast(norm);
  // A block is its rows of pairs, then a row of norms, then a row of indices, each kLanes words
  // wide.
  const long stride = (pairs + 2) * kLanes;
  __m256i best = _mm256_set1_epi32(INT_MAX);
  __m256i bestIndex = _mm256_set1_epi32(INT_MAX);
  for (int b = 0; b < count; ++b) {
    const std::uint32_t* block = blocks + b * stride;
    const __m256i d = _mm256_xor_si256(NarrowLanes(block, pairs, vector, vectorNorm), flip);
    // The mask must be taken before best is lowered. The comparison is strict, so on a tie a lane
    // keeps the index from the earlier block.
    const __m256i nearer = _mm256_cmpgt_epi32(best, d);
    best = _mm256_min_epi32(best, d);
    bestIndex = _mm256_blendv_epi8(bestIndex, Load(block + (pairs + 1) * kLanes), nearer);
  }
  // The aligned stores below fault on an address that is not a multiple of 32.
  alignas(32) std::uint32_t distances[kLanes];
  alignas(32) std::int32_t indices[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(distances), _mm256_xor_si256(best, flip));
  _mm256_store_si256(reinterpret_cast<__m256i*>(indices), bestIndex);
  for (int l = 0; l < kLanes; ++l) {
    const std::int64_t d = distances[l];
    // The result comes in holding the best of earlier calls and is replaced only by a smaller
    // distance, or by a lower index at the same distance.
    if (d < result.distance || (d == result.distance && indices[l] < result.index)) {
      result.distance = d;
      result.index = indices[l];
    }
  }
}

TALIVO_AVX2 void NarrowDistances(const std::uint32_t* blocks, int count, int pairs,
                                 const std::uint32_t* vector, std::uint32_t norm,
                                 std::int64_t* distances) {
  const __m256i vectorNorm = Broadcast(norm);
  const long stride = (pairs + 2) * kLanes;
  for (int b = 0; b < count; ++b) {
    const __m256i d = NarrowLanes(blocks + b * stride, pairs, vector, vectorNorm);
    // Widening without sign keeps distances of 2^31 and more positive. The output needs room for
    // count * kLanes values.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(distances + b * kLanes),
                        _mm256_cvtepu32_epi64(_mm256_castsi256_si128(d)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(distances + b * kLanes + 4),
                        _mm256_cvtepu32_epi64(_mm256_extracti128_si256(d, 1)));
  }
}

// Distances of the vector to lanes 0-3 and 4-7 of a wide block.
TALIVO_AVX2 void WideLanes(const double* block, int dimension, const double* vector, double norm,
                           __m256d& low, __m256d& high) {
  __m256d dotLow = _mm256_setzero_pd();
  __m256d dotHigh = _mm256_setzero_pd();
  for (int k = 0; k < dimension; ++k) {
    const __m256d x = _mm256_broadcast_sd(vector + k);
    // Elements are stored by dimension: row k holds element k of all eight code vectors, four to a
    // register. The sums are exact while the values are whole numbers below 2^53.
    dotLow = _mm256_fmadd_pd(_mm256_loadu_pd(block + k * kLanes), x, dotLow);
    dotHigh = _mm256_fmadd_pd(_mm256_loadu_pd(block + k * kLanes + 4), x, dotHigh);
  }
  const __m256d vectorNorm = _mm256_set1_pd(norm);
  const __m256d two = _mm256_set1_pd(2.0);
  const double* norms = block + dimension * kLanes;
  low = _mm256_fnmadd_pd(two, dotLow, _mm256_add_pd(vectorNorm, _mm256_loadu_pd(norms)));
  high = _mm256_fnmadd_pd(two, dotHigh, _mm256_add_pd(vectorNorm, _mm256_loadu_pd(norms + 4)));
}

TALIVO_AVX2 void WideNearest(const double* blocks, int count, int dimension, const double* vector,
                             double norm, LaneMinimum& result) {
  // The starting infinity must not reach the conversion to an integer below, which is undefined
  // for it.
  if (count == 0) return;
  const long stride = (dimension + 2) * kLanes;
  __m256d bestLow = _mm256_set1_pd(HUGE_VAL);
  __m256d bestHigh = bestLow;
  __m256d indexLow = _mm256_setzero_pd();
  __m256d indexHigh = indexLow;
  for (int b = 0; b < count; ++b) {
    const double* block = blocks + b * stride;
    __m256d low;
    __m256d high;
    WideLanes(block, dimension, vector, norm, low, high);
    // Indices are stored as doubles, which hold every int exactly, so the mask of a distance
    // comparison can select them lane by lane.
    const double* indices = block + (dimension + 1) * kLanes;
    const __m256d nearerLow = _mm256_cmp_pd(low, bestLow, _CMP_LT_OQ);
    const __m256d nearerHigh = _mm256_cmp_pd(high, bestHigh, _CMP_LT_OQ);
    bestLow = _mm256_blendv_pd(bestLow, low, nearerLow);
    bestHigh = _mm256_blendv_pd(bestHigh, high, nearerHigh);
    indexLow = _mm256_blendv_pd(indexLow, _mm256_loadu_pd(indices), nearerLow);
    indexHigh = _mm256_blendv_pd(indexHigh, _mm256_loadu_pd(indices + 4), nearerHigh);
  }
  double distances[kLanes];
  double indices[kLanes];
  _mm256_storeu_pd(distances, bestLow);
  _mm256_storeu_pd(distances + 4, bestHigh);
  _mm256_storeu_pd(indices, indexLow);
  _mm256_storeu_pd(indices + 4, indexHigh);
  for (int l = 0; l < kLanes; ++l) {
    // The conversion drops any fraction, so it loses nothing for whole-number distances; ties are
    // then settled on integers.
    const auto d = static_cast<std::int64_t>(distances[l]);
    const auto i = static_cast<int>(indices[l]);
    if (d < result.distance || (d == result.distance && i < result.index)) {
      result.distance = d;
      result.index = i;
    }
  }
}

TALIVO_AVX2 void WideDistances(const double* blocks, int count, int dimension, const double* vector,
                               double norm, std::int64_t* distances) {
  const long stride = (dimension + 2) * kLanes;
  for (int b = 0; b < count; ++b) {
    __m256d low;
    __m256d high;
    WideLanes(blocks + b * stride, dimension, vector, norm, low, high);
    double lanes[kLanes];
    _mm256_storeu_pd(lanes, low);
    _mm256_storeu_pd(lanes + 4, high);
    for (int l = 0; l < kLanes; ++l)
      distances[b * kLanes + l] = static_cast<std::int64_t>(lanes[l]);
  }
}

}  // namespace

// The entries are matched by position, so their order must follow the members of Kernels.
const Kernels kAvx2Kernels = {NarrowNearest, NarrowDistances, WideNearest, WideDistances};

// FMA is a separate CPU feature from AVX2, and the functions above are compiled for both.
bool CpuHasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

}  // namespace talivo::detail

#else  // not x86-64: the path is never offered

namespace talivo::detail {
const Kernels kAvx2Kernels = {};
bool CpuHasAvx2() { return false; }
}  // namespace talivo::detail

#endif
