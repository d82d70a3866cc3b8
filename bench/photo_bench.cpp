// Figures on the photograph workload (bench/photographs.sh): the search of
// the whole training set on every path on one thread, a careful plain
// early-stop loop for reference, the thread scaling of the fastest path,
// and the smallest work that repays a second thread.
//
//   talivo_photo_bench TRAININGSET CODEBOOK [REPEATS]
//
// Times are wall-clock medians of REPEATS runs (default 5), in ms: the
// threads make CPU time of one thread meaningless, so run it when the
// machine is quiet (see bench/RESULTS.md).
#include <talivo/cb.h>
#include <talivo/memctrl.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cb/pool/parallel.h"

namespace {

using namespace talivo;

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double MedianMs(int repeats, const std::function<void()>& run) {
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r) {
    const double start = Now();
    run();
    times.push_back(1e3 * (Now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The reference: contiguous code vectors, one loop with the early stop.
void CarefulPlain(const CODEBOOK& ts, const CODEBOOK& cb, std::vector<int>& nearest,
                  std::vector<std::int64_t>& distance) {
  const int d = VectorDimension(cb);
  std::vector<int> flat;
  std::vector<int> ids;
  for (int j = 0; j < cb.CodebookSize; ++j) {
    if (cb.Book[j].Freq < 1) continue;
    flat.insert(flat.end(), cb.Book[j].Vector, cb.Book[j].Vector + d);
    ids.push_back(j);
  }
  const int m = static_cast<int>(ids.size());
  for (int i = 0; i < ts.CodebookSize; ++i) {
    const int* x = ts.Book[i].Vector;
    std::int64_t best = INT64_MAX;
    int bestId = -1;
    for (int j = 0; j < m; ++j) {
      const int* c = flat.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(d);
      std::int64_t sum = 0;
      for (int k = 0; k < d && sum < best; ++k) {
        const std::int64_t diff = x[k] - c[k];
        sum += diff * diff;
      }
      if (sum < best) best = sum, bestId = ids[static_cast<std::size_t>(j)];
    }
    nearest[static_cast<std::size_t>(i)] = bestId;
    distance[static_cast<std::size_t>(i)] = best;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s TRAININGSET CODEBOOK [REPEATS]\n", argv[0]);
    return 2;
  }
  const int repeats = argc == 4 ? std::max(1, std::atoi(argv[3])) : 5;
  CODEBOOK ts;
  CODEBOOK cb;
  ReadCodebook(argv[1], ts);
  ReadCodebook(argv[2], cb);
  const auto n = static_cast<std::size_t>(ts.CodebookSize);
  std::vector<int> start(n, 0);
  std::vector<int> nearest(n);
  std::vector<std::int64_t> distance(n);
  std::vector<int> reference(n);
  std::vector<std::int64_t> referenceDistance(n);
  std::printf("vectors %zu, code vectors %d, dimension %d, threads available %d\n", n,
              cb.CodebookSize, VectorDimension(cb), (SetThreadLimit(0), ThreadLimit()));

  const double careful =
      MedianMs(std::min(repeats, 3), [&] { CarefulPlain(ts, cb, reference, referenceDistance); });
  std::printf("one thread, careful plain early-stop loop: %.1f ms\n", careful);

  SetThreadLimit(1);
  struct Path {
    const char* name;
    SearchPath path;
  };
  for (const Path& p : {Path{"plain", SearchPath::Plain}, Path{"portable", SearchPath::Portable},
                        Path{"avx2", SearchPath::Avx2}, Path{"avx512", SearchPath::Avx512}}) {
    if (!SelectSearchPath(p.path)) continue;
    const double ms = MedianMs(p.path == SearchPath::Plain ? std::min(repeats, 3) : repeats,
                               [&] { FindNearestVectors(ts, cb, start, nearest, distance); });
    long differ = 0;
    for (std::size_t i = 0; i < n; ++i) differ += distance[i] != referenceDistance[i];
    std::printf("one thread, %-8s: %9.1f ms  careful plain / this %.2f  differ %ld\n", p.name, ms,
                careful / ms, differ);
  }

  SelectSearchPath(SearchPath::Automatic);
  SetThreadLimit(0);
  const int all = ThreadLimit();
  double one = 0;
  for (int threads : {1, 2, 4, 8, all}) {
    if (threads > all) continue;
    SetThreadLimit(threads);
    const double ms =
        MedianMs(repeats, [&] { FindNearestVectors(ts, cb, start, nearest, distance); });
    if (threads == 1) one = ms;
    std::printf("search, %2d threads: %8.1f ms  speed-up %.2f  careful plain / this %.1f\n",
                threads, ms, one / ms, careful / ms);
  }

  // The cut-off: leading parts of the training set, one thread against two
  // with threads for any work.
  detail::SetSmallestParallelWork(0);
  for (int part : {256, 1024, 4096, 16384, 65536}) {
    if (static_cast<std::size_t>(part) > n) break;
    CODEBOOK head = ts;
    head.CodebookSize = part;
    double t[2];
    for (int threads : {1, 2}) {
      SetThreadLimit(threads);
      t[threads - 1] =
          MedianMs(repeats * 4, [&] { FindNearestVectors(head, cb, start, nearest, distance); });
    }
    std::printf("head %6d vectors (work %lld): 1 thread %.3f ms, 2 threads %.3f ms\n", part,
                static_cast<long long>(part) * cb.CodebookSize * VectorDimension(cb), t[0], t[1]);
  }
  detail::SetSmallestParallelWork(-1);
  SetThreadLimit(0);
  FreeCodebook(cb);
  FreeCodebook(ts);
  checkmemory();
  return 0;
}
