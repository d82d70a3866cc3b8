// Private to memctrl: the heap beneath the counted blocks.
#ifndef TALIVO_MEMCTRL_HEAP_H
#define TALIVO_MEMCTRL_HEAP_H

#include <cstddef>

namespace talivo::detail {

// A block of at least `size` bytes, aligned for any object, or null when the
// heap is exhausted.
void* HeapAllocate(std::size_t size);

// Gives back a block of HeapAllocate (not null).
void HeapRelease(void* block);

}  // namespace talivo::detail

#endif  // TALIVO_MEMCTRL_HEAP_H
