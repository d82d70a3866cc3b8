// The shared worker threads.  Workers wait for offers: a region offers seats,
// idle workers take them, and the caller withdraws the seats nobody took once
// it has run out of tasks itself, so that it only ever waits for workers that
// are running one of its tasks.
#include "cb/pool/pool.h"

#include <talivo/memctrl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace talivo::detail {

namespace {

// More workers than this are never started, whatever a region asks for.
constexpr int kMostWorkers = 1024;

struct Region {
  int count = 0;
  void (*run)(void*, int) = nullptr;
  void* context = nullptr;
  CONTEXT* caller = nullptr;  // the library context of the thread that began the region
  std::atomic<int> next{0};
  std::exception_ptr failure;  // the first exception of a task, under the pool's lock
  int seats = 0;               // offered and not taken
  int running = 0;             // workers inside the region
  Region* nextOffer = nullptr;
  std::condition_variable done;
};

// Never destroyed: the workers wait on it until the process ends.
struct Pool {
  pid_t owner = 0;         // the process whose workers these are
  Pool* before = nullptr;  // the parent's pool in a forked child, kept reachable
  std::mutex lock;
  std::condition_variable wake;
  std::vector<std::thread> workers;
  int idle = 0;              // workers not inside a region
  int offered = 0;           // seats offered and not taken, over every region
  Region* offers = nullptr;  // the regions with seats left, oldest first
  bool stopping = false;
};

std::atomic<Pool*> current{nullptr};
std::atomic<bool> exitHookSet{false};
thread_local bool onWorker = false;

// Takes the tasks of the region, one at a time, until none is left.
void RunShare(Pool& pool, Region& region) {
  for (;;) {
    const int index = region.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= region.count) return;
    try {
      region.run(region.context, index);
    } catch (...) {
      region.next.store(region.count, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> guard(pool.lock);
      if (!region.failure) region.failure = std::current_exception();
    }
  }
}

void Unlink(Pool& pool, Region& region) {
  for (Region** link = &pool.offers; *link != nullptr; link = &(*link)->nextOffer) {
    if (*link != &region) continue;
    *link = region.nextOffer;
    pool.offered -= region.seats;
    region.seats = 0;
    return;
  }
}

void Work(Pool* pool) {
  onWorker = true;
  std::unique_lock<std::mutex> guard(pool->lock);
  for (;;) {
    pool->wake.wait(guard, [pool] { return pool->stopping || pool->offers != nullptr; });
    if (pool->stopping) {
      --pool->idle;
      return;
    }
    Region& region = *pool->offers;
    --pool->idle;
    --pool->offered;
    if (--region.seats == 0) Unlink(*pool, region);
    ++region.running;
    guard.unlock();
    {
      // A task sees the state of its caller's context (its thread limit, its
      // run), not the default one.
      const ContextScope scope(region.caller);
      RunShare(*pool, region);
    }
    guard.lock();
    ++pool->idle;
    if (--region.running == 0) region.done.notify_all();
  }
}

// At the end of the process the idle workers of its own pool are ended and
// joined, so that no thread outlives main; busy ones are let go.
void StopWorkers() {
  Pool* pool = current.load();
  if (pool == nullptr || pool->owner != getpid()) return;
  std::unique_lock<std::mutex> guard(pool->lock);
  pool->stopping = true;
  pool->wake.notify_all();
  const bool allIdle = pool->idle == static_cast<int>(pool->workers.size());
  guard.unlock();
  for (std::thread& worker : pool->workers) {
    if (worker.get_id() == std::this_thread::get_id() || !allIdle)
      worker.detach();
    else
      worker.join();
  }
  pool->workers.clear();
}

// The pool of this process, made on first use (again in a forked child,
// whose copy of the parent's pool has no threads behind it).
Pool& ThisPool() {
  const pid_t self = getpid();
  Pool* pool = current.load(std::memory_order_acquire);
  while (pool == nullptr || pool->owner != self) {
    auto* fresh = new Pool;
    fresh->owner = self;
    fresh->before = pool;
    if (current.compare_exchange_strong(pool, fresh, std::memory_order_acq_rel)) {
      pool = fresh;
      break;
    }
    delete fresh;  // another thread made it first: `pool` now holds that one
  }
  if (!exitHookSet.exchange(true)) std::atexit(StopWorkers);
  return *pool;
}

// Offers up to `wanted` seats; starts workers when too few wait, except on
// a worker (a nested region takes what is idle).  Under the pool's lock.
void Offer(Pool& pool, Region& region, int wanted) {
  if (!onWorker) {
    const int missing = pool.offered + wanted - pool.idle;
    for (int i = 0; i < missing && static_cast<int>(pool.workers.size()) < kMostWorkers; ++i) {
      try {
        pool.workers.emplace_back(Work, &pool);
        ++pool.idle;
      } catch (const std::system_error&) {
        break;  // fewer workers: the caller does their share
      }
    }
  }
  region.seats = wanted;
  pool.offered += wanted;
  Region** link = &pool.offers;
  while (*link != nullptr) link = &(*link)->nextOffer;
  *link = &region;
  for (int i = 0; i < wanted; ++i) pool.wake.notify_one();
}

}  // namespace

void RunTaskList(int count, void (*run)(void*, int), void* context) {
  if (count <= 0) return;
  if (count == 1) {
    run(context, 0);
    return;
  }
  Pool& pool = ThisPool();
  Region region;
  region.count = count;
  region.run = run;
  region.context = context;
  region.caller = BoundContext();
  {
    const std::lock_guard<std::mutex> guard(pool.lock);
    if (!pool.stopping) Offer(pool, region, count - 1);
  }
  RunShare(pool, region);
  std::unique_lock<std::mutex> guard(pool.lock);
  Unlink(pool, region);
  region.done.wait(guard, [&region] { return region.running == 0; });
  if (region.failure) std::rethrow_exception(region.failure);
}

int PoolWorkers() {
  Pool& pool = ThisPool();
  const std::lock_guard<std::mutex> guard(pool.lock);
  return static_cast<int>(pool.workers.size());
}

}  // namespace talivo::detail
