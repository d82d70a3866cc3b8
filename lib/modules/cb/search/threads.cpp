// The thread counts of the searches of whole training sets: the smallest
// work that repays a second thread, within the thread limit (pool/limit.cpp).
#include <talivo/cb.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

#include "cb/search/parallel.h"
#include "memctrl/fault_hooks.h"

namespace talivo {

namespace {

std::atomic<std::int64_t> smallestParallelWork{detail::kSmallestParallelWork};

}  // namespace

namespace detail {

int SearchThreads(std::int64_t work, int vectors) {
  const long long forced = fault::SmallestParallelWork();  // test builds only
  const std::int64_t smallest = forced >= 0 ? forced : smallestParallelWork.load();
  if (work < smallest * 2 || vectors < 2) return 1;
  // Every thread gets at least the smallest parallel work.
  const std::int64_t worth = smallest > 0 ? work / smallest : INT_MAX;
  return static_cast<int>(std::min<std::int64_t>({ThreadLimit(), worth, vectors}));
}

void SetSmallestParallelWork(std::int64_t work) {
  smallestParallelWork.store(work < 0 ? kSmallestParallelWork : work);
}

}  // namespace detail

}  // namespace talivo
