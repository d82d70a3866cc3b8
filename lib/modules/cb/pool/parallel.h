// Private to modules/cb: the threads of the parallel regions of whole sets.
//
// A parallel region allocates nothing and ends nothing: every buffer it
// writes is allocated before it through the counted allocator (whose
// counters are plain integers), and no worker reports an error.  The threads
// are those of the shared pool (cb/pool/pool.h).  Each worker
// writes only the results of the indices it was handed, so the results do not
// depend on which thread searched what.
#ifndef TALIVO_CB_POOL_PARALLEL_H
#define TALIVO_CB_POOL_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "cb/pool/pool.h"

namespace talivo::detail {

// The work (training vectors x code vectors x dimension) below which a
// second thread does not repay its start; each thread gets at least this
// much.  Measured on the photograph and synthetic workloads (bench/RESULTS.md).
inline constexpr std::int64_t kSmallestParallelWork = std::int64_t{1} << 26;

// The threads for a search of `vectors` training vectors costing `work`: one
// for small work, else at most ThreadLimit().
int SearchThreads(std::int64_t work, int vectors);

// Replaces the smallest parallel work (0: threads for any work; below 0: the
// default).  For tests, which search small sets on many threads.
void SetSmallestParallelWork(std::int64_t work);

// The smallest parallel work that the environment of a test build asks for
// (TALIVO_TEST_PARALLEL_WORK, so that the programs run small sets on many
// threads), or -1: always -1 in the build that is installed.
long long ForcedParallelWork();

// The indices a worker takes at a time: small enough to share uneven work
// out, large enough that taking them costs nothing.
inline int ChunkSize(int n, int threads) {
  return static_cast<int>(std::clamp<std::int64_t>(n / (std::int64_t{threads} * 16), 1, 4096));
}

// Runs body(worker, begin, end) over consecutive chunks of [0, n) on up to
// `threads` threads of the shared pool, the calling thread among them; a
// worker takes the next chunk when it is done with one.  Worker numbers are
// below `threads`, and no two threads are the same worker at once.  Threads
// that are busy elsewhere leave their share to the others.
template <class Body>
void ForChunks(int n, int threads, Body body) {
  const int chunk = ChunkSize(n, threads);
  std::atomic<std::int64_t> next{0};
  auto work = [&next, &body, n, chunk](int worker) {
    for (;;) {
      const std::int64_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
      if (begin >= n) return;
      body(worker, static_cast<int>(begin),
           static_cast<int>(std::min<std::int64_t>(n, begin + chunk)));
    }
  };
  if (threads <= 1) {
    work(0);
    return;
  }
  RunTasks(threads, work);
}

}  // namespace talivo::detail

#endif  // TALIVO_CB_POOL_PARALLEL_H
