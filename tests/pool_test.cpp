// The shared worker threads: every task of a region runs once, regions on
// several threads at once and inside one another complete, an exception
// waits for the running tasks before it reaches the caller, the pool takes
// no counted memory, and a forked child gets workers of its own.
#include "cb/pool/pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <talivo/memctrl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cb/pool/parallel.h"

namespace talivo {
namespace {

using detail::RunTasks;

// How many times each index of a region of `count` tasks ran.
std::vector<int> RunCounts(int count) {
  // The elements start at zero. They are atomic so that an index run twice on different threads
  // would read 2 instead of being lost in a race.
  std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
  RunTasks(count, [&](int i) { runs[static_cast<std::size_t>(i)].fetch_add(1); });
  std::vector<int> counts;
  // RunTasks has returned, so the counts are final. They are copied to plain ints because atomics
  // cannot be copied into a vector to compare.
  for (const auto& r : runs) counts.push_back(r.load());
  return counts;
}

TEST(WorkersOnThreads, RunEveryTaskOnce) {
  // A count of 0 must return with no task run and gives an empty vector.
  for (int count : {0, 1, 2, 3, 8, 33, 200}) {
    for (int round = 0; round < 3; ++round)
      EXPECT_EQ(RunCounts(count), std::vector<int>(static_cast<std::size_t>(count), 1)) << count;
  }
  // Read after the regions above, so the pool is already started. Twenty further regions must
  // leave the number unchanged.
  const int workers = detail::PoolWorkers();
  for (int round = 0; round < 20; ++round) RunCounts(8);
  EXPECT_EQ(detail::PoolWorkers(), workers) << "started once, then reused";
}

TEST(WorkersOnThreads, ChunksCoverTheRangeWithWorkersBelowTheCount) {
  for (int threads : {1, 2, 5, 16}) {
    std::vector<std::atomic<int>> seen(1000);
    std::atomic<bool> workerOutOfRange{false};
    std::vector<std::atomic<int>> inWorker(static_cast<std::size_t>(threads));
    std::atomic<bool> shared{false};
    detail::ForChunks(1000, threads, [&](int worker, int begin, int end) {
      // Checked first because worker indexes inWorker below.
      if (worker < 0 || worker >= threads) {
        workerOutOfRange = true;
        return;
      }
      // fetch_add returns the value before the addition, so nonzero means another call with this
      // worker number has not yet reached its fetch_sub.
      if (inWorker[static_cast<std::size_t>(worker)].fetch_add(1) != 0) shared = true;
      for (int i = begin; i < end; ++i) seen[static_cast<std::size_t>(i)].fetch_add(1);
      inWorker[static_cast<std::size_t>(worker)].fetch_sub(1);
    });
    EXPECT_FALSE(workerOutOfRange) << threads;
    EXPECT_FALSE(shared) << "one thread per worker number at a time, " << threads;
    for (const auto& s : seen) ASSERT_EQ(s.load(), 1) << threads;
  }
}

TEST(WorkersOnThreads, NestedAndConcurrentRegionsComplete) {
  std::atomic<int> leaves{0};
  auto nested = [&] {
    // One call makes 6 * 5 * 3 = 90 leaves. Inner regions start inside running tasks, so the test
    // hangs if waiting threads keep the inner tasks from running.
    RunTasks(
        6, [&](int) { RunTasks(5, [&](int) { RunTasks(3, [&](int) { leaves.fetch_add(1); }); }); });
  };
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) callers.emplace_back(nested);
  // The fifth caller, started while the four threads may still be running: 5 * 90 = 450 leaves.
  nested();
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(leaves.load(), 5 * 6 * 5 * 3);
}

TEST(WorkersOnThreads, AnExceptionWaitsForTheRunningTasks) {
  for (int thrower : {0, 1, 3}) {
    std::atomic<int> finished{0};
    std::atomic<int> started{0};
    bool caught = false;
    try {
      RunTasks(4, [&](int i) {
        // Counted before the throw, so started includes the throwing task and finished does not.
        // With all four begun, finished must be 3; a task never begun is in neither count.
        started.fetch_add(1);
        if (i == thrower) throw std::runtime_error("task failed");
        // Keeps the other tasks running past the throw, so returning early would leave finished
        // too low.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished.fetch_add(1);
      });
    } catch (const std::runtime_error& error) {
      caught = std::string(error.what()) == "task failed";
    }
    EXPECT_TRUE(caught) << thrower;
    EXPECT_EQ(finished.load(), started.load() - 1) << "every task begun has ended, " << thrower;
  }
  EXPECT_EQ(RunCounts(4), std::vector<int>(4, 1)) << "usable after an exception";
}

TEST(WorkersOnThreads, TakeNoCountedMemory) {
  const auto allocated = _nallocated;
  const auto released = _ndeallocated;
  RunCounts(64);
  RunTasks(8, [](int) { RunTasks(8, [](int) {}); });
  EXPECT_EQ(_nallocated, allocated);
  EXPECT_EQ(_ndeallocated, released);
}

TEST(WorkersOnThreads, WorkInAForkedChild) {
  RunCounts(8);  // the parent's workers exist
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> sum{0};
    // i * 4 + j takes each value from 0 to 31 once, so the sum is 496.
    RunTasks(8, [&](int i) { RunTasks(4, [&](int j) { sum.fetch_add(i * 4 + j); }); });
    // The status carries the result to the parent; _exit skips the exit handlers and the remaining
    // tests in the child.
    _exit(sum.load() == 31 * 32 / 2 && detail::PoolWorkers() >= 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal stops here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace talivo
