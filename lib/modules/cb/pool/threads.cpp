// The thread counts of the parallel regions over whole sets: the smallest
// work that repays a second thread, within the thread limit (limit.cpp).
#include <talivo/cb.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "cb/pool/parallel.h"

namespace talivo {

namespace {

std::atomic<std::int64_t> smallestParallelWork{detail::kSmallestParallelWork};

}  // namespace

namespace detail {

int SearchThreads(std::int64_t work, int vectors) {
  const long long forced = ForcedParallelWork();  // test builds only
  const std::int64_t smallest = forced >= 0 ? forced : smallestParallelWork.load();
  if (work < smallest * 2 || vectors < 2) return 1;
  // Every thread gets at least the smallest parallel work.
  const std::int64_t worth = smallest > 0 ? work / smallest : INT_MAX;
  return static_cast<int>(std::min<std::int64_t>({ThreadLimit(), worth, vectors}));
}

#ifdef TALIVO_FAULT_HOOKS
long long ForcedParallelWork() {
  static const long long work = [] {
    const char* text = std::getenv("TALIVO_TEST_PARALLEL_WORK");
    if (text == nullptr || *text == '\0') return -1LL;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return *end == '\0' && value >= 0 ? value : -1LL;
  }();
  return work;
}
#else
long long ForcedParallelWork() { return -1; }
#endif

void SetSmallestParallelWork(std::int64_t work) {
  smallestParallelWork.store(work < 0 ? kSmallestParallelWork : work);
}

}  // namespace detail

}  // namespace talivo
