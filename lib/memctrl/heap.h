// Private to memctrl: the heap beneath the counted blocks.
#ifndef TALIVO_MEMCTRL_HEAP_H
#define TALIVO_MEMCTRL_HEAP_H

#include <cstddef>

namespace talivo::detail {

// The small blocks of one context: a pool of its own, so that contexts on
// different threads never share one.
struct HeapPool;

// The pool of the default context, which lives as long as the process.
HeapPool& DefaultHeapPool();

// A new pool (its chunks come from pools released before, where there are
// any), and the release of one: with `recycle` (no block of it is still in
// use) its chunks go to later pools, else they stay as they are.
HeapPool* CreateHeapPool();
void ReleaseHeapPool(HeapPool* pool, bool recycle);

// A block of at least `size` bytes, aligned for any object, or null when the
// heap is exhausted.
void* HeapAllocate(HeapPool& pool, std::size_t size);

// Gives back a block of HeapAllocate (not null).
void HeapRelease(HeapPool& pool, void* block);

}  // namespace talivo::detail

#endif  // TALIVO_MEMCTRL_HEAP_H
