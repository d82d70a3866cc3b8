// Figures on the higher-dimension workloads (bench/dims.sh): the build of
// the search index alone (one thread, the automatic path's kernels), then the search of the whole
// training set on every path with kernels, on one thread and on all, each checked against the plain
// search on a sample and against the other paths on every vector; then the fastest path on one
// thread with the groups tested and with every block searched, each forced.
//
//   talivo_dims_bench TRAININGSET CODEBOOK [REPEATS]
//   talivo_dims_bench --peak   the vpdpwssd peak of one CPU in Gmadd/s
//
// Prints one tab-separated line:
//   vectors codebook dimension build_ms path:one_ms:all_ms ...
//   pruned:one_ms exhaustive:one_ms differ
// where times are the least wall-clock time of REPEATS runs (default 3), and
// differ counts the vectors on which some path disagrees with the plain
// search (sampled) or with the first path (every vector): 0 when all is
// well.  The brute-force work of one search (vectors x code vectors x
// dimension multiply-adds) divided by a time gives the multiply-add rate.
#include <talivo/cb.h>
#include <talivo/memctrl.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cb/search/index.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using namespace talivo;

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double LeastMs(int repeats, const std::function<void()>& run) {
  double least = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const double start = Now();
    run();
    least = std::min(least, 1e3 * (Now() - start));
  }
  return least;
}

struct Path {
  const char* name;
  SearchPath path;
};

#if defined(__x86_64__)
// The peak of vpdpwssd on this CPU: sixteen independent sums in registers,
// 32 multiply-adds of 16-bit elements per instruction, in Gmadd/s.  The
// figure the search's rate is held against.
__attribute__((target("avx512f,avx512vnni"))) double PeakGmadd() {
  constexpr int kSums = 16;
  constexpr long kRounds = 20000000;
  __m512i sum[kSums];
  for (int i = 0; i < kSums; ++i) sum[i] = _mm512_set1_epi32(i);
  const __m512i a = _mm512_set1_epi32(0x00010001);
  __m512i b = _mm512_set1_epi32(0x00020003);
  const double begin = Now();
  for (long r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kSums; ++i) sum[i] = _mm512_dpwssd_epi32(sum[i], a, b);
    // Keeps the compiler from folding the rounds.
    __asm__ volatile("" : "+v"(b));
  }
  const double seconds = Now() - begin;
  alignas(64) int lanes[16];
  int sink = 0;
  for (int i = 0; i < kSums; ++i) {
    _mm512_store_si512(reinterpret_cast<void*>(lanes), sum[i]);
    sink += lanes[0];
  }
  if (sink == 42) std::fprintf(stderr, " ");
  return 32.0 * kSums * static_cast<double>(kRounds) / seconds / 1e9;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(__x86_64__)
  if (argc == 2 && std::string(argv[1]) == "--peak") {
    if (!SearchPathAvailable(SearchPath::Avx512)) return 1;
    std::printf("%.1f\n", PeakGmadd());
    return 0;
  }
#endif
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s TRAININGSET CODEBOOK [REPEATS] | --peak\n", argv[0]);
    return 2;
  }
  const int repeats = argc == 4 ? std::max(1, std::atoi(argv[3])) : 3;
  CODEBOOK ts;
  CODEBOOK cb;
  ReadCodebook(argv[1], ts);
  ReadCodebook(argv[2], cb);
  const auto n = static_cast<std::size_t>(ts.CodebookSize);
  const std::vector<int> start(n, -1);
  std::vector<int> nearest(n);
  std::vector<std::int64_t> distance(n);
  std::vector<int> first(n);
  std::vector<std::int64_t> firstDistance(n);

  SetThreadLimit(1);
  const double buildMs = LeastMs(repeats, [&] {
    const detail::ValueRange range = detail::SearchValueRange(ts, cb, 1);
    detail::ReleaseSearchIndex(
        detail::BuildSearchIndex(ts, cb, detail::SelectedKernels(), range, 1));
  });
  std::printf("%zu\t%d\t%d\t%.1f", n, cb.CodebookSize, VectorDimension(cb), buildMs);

  long differ = 0;
  bool firstPath = true;
  for (const Path& p : {Path{"portable", SearchPath::Portable}, Path{"avx2", SearchPath::Avx2},
                        Path{"avx512", SearchPath::Avx512}}) {
    if (!SelectSearchPath(p.path)) continue;
    // The portable kernels only on small work: they are the reference of the
    // others, not a contender.
    if (p.path == SearchPath::Portable &&
        (SearchPathAvailable(SearchPath::Avx2) || SearchPathAvailable(SearchPath::Avx512)))
      continue;
    SetThreadLimit(1);
    const double one =
        LeastMs(repeats, [&] { FindNearestVectors(ts, cb, start, nearest, distance); });
    SetThreadLimit(0);
    const double all =
        LeastMs(repeats, [&] { FindNearestVectors(ts, cb, start, nearest, distance); });
    if (firstPath) {
      first = nearest;
      firstDistance = distance;
      firstPath = false;
    }
    for (std::size_t i = 0; i < n; ++i)
      differ += nearest[i] != first[i] || distance[i] != firstDistance[i];
    std::printf("\t%s:%.1f:%.1f", p.name, one, all);
  }
  // The selected path on one thread with the groups tested and with every
  // block searched, against the choice the search makes.
  SelectSearchPath(SearchPath::Automatic);
  SetThreadLimit(1);
  for (int mode : {0, 1}) {
    detail::ForceGroupSearch(mode);
    const double ms =
        LeastMs(repeats, [&] { FindNearestVectors(ts, cb, start, nearest, distance); });
    for (std::size_t i = 0; i < n; ++i)
      differ += nearest[i] != first[i] || distance[i] != firstDistance[i];
    std::printf("\t%s:%.1f", mode == 0 ? "pruned" : "exhaustive", ms);
  }
  detail::ForceGroupSearch(-1);
  // The plain search on every 97th vector.
  for (std::size_t i = 0; i < n; i += 97) {
    std::int64_t d = 0;
    const int j = FindNearestVectorEuclideanSq(ts.Book[i], cb, d, -1);
    differ += j != first[i] || d != firstDistance[i];
  }
  std::printf("\t%ld\n", differ);
  SelectSearchPath(SearchPath::Automatic);
  FreeCodebook(cb);
  FreeCodebook(ts);
  checkmemory();
  return differ == 0 ? 0 : 1;
}
