// Private to modules/cb: the worker threads every parallel region of the
// library runs on, started once on first use and shared.
//
// RunTasks(count, task) calls task(i) once for every i in 0 .. count-1 and
// returns when all calls are done.  The calling thread takes part; idle
// workers of the pool join it, at most count - 1 of them.  A region entered
// while the workers are busy (from another thread, or from inside a task)
// runs on those that are idle, or on the caller alone: it never waits for a
// worker to come free.  Which thread runs which task is left open, so a task
// writes only what belongs to its index.
//
// When a task throws, the tasks not begun are dropped, the region waits for
// the tasks that are running and rethrows the first exception in the caller.
// The pool takes no counted memory and lives as long as the process; a child
// made by fork() starts a pool of its own.
#ifndef TALIVO_CB_POOL_POOL_H
#define TALIVO_CB_POOL_POOL_H

#include <type_traits>

namespace talivo::detail {

// The type-free form of RunTasks: run(context, i).
void RunTaskList(int count, void (*run)(void* context, int index), void* context);

template <class Task>
void RunTasks(int count, Task&& task) {
  using Callable = std::remove_reference_t<Task>;
  RunTaskList(
      count, [](void* context, int index) { (*static_cast<Callable*>(context))(index); },
      const_cast<void*>(static_cast<const void*>(&task)));
}

// The workers the pool has started so far: for tests.
int PoolWorkers();

}  // namespace talivo::detail

#endif  // TALIVO_CB_POOL_POOL_H
