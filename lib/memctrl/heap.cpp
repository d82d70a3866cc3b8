// The heap beneath the counted blocks: a pool of small blocks over the C
// library's heap.
//
// A large training set is a million small blocks, one vector each; the pool
// serves them from chunks of a mebibyte by size class (multiples of 16 bytes
// up to 256), each class with a list of released blocks for reuse, at a
// fraction of the C library's cost per call.  Larger blocks come from the C
// library.  Every block carries a 16-byte header that says where it came
// from, which is what the C library's bookkeeping costs as well.  Chunks are
// kept until the process ends.  Whether the pool is used is decided once, at
// the first block.
//
// The chunks, and the large blocks, ask the kernel for huge pages: a large
// training set is a hundred megabytes of small blocks filled once, and with
// 4 KiB pages its first touch costs more page faults than the reading of the
// file costs work.
//
// A pool is not shared between threads: each context of memctrl has its own,
// used by the thread that binds the context (parallel regions allocate
// nothing).  The chunks of a released pool whose blocks are all given back
// serve the pools made after it.
// Builds with sanitizers, and runs under a memory checker, use the C
// library's heap for every block, without a header, so that the tools see
// every block as it was asked for.
#include "heap.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define TALIVO_RUNNING_ON_CHECKER() (RUNNING_ON_VALGRIND != 0)
#else
#define TALIVO_RUNNING_ON_CHECKER() false
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TALIVO_HEAP_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TALIVO_HEAP_POOL 0
#endif
#endif
#ifndef TALIVO_HEAP_POOL
#define TALIVO_HEAP_POOL 1
#endif

namespace talivo::detail {

namespace {

constexpr std::size_t kHeader = 16;
constexpr std::size_t kGrain = 16;
constexpr std::size_t kLargestPooled = 256;
constexpr int kClasses = static_cast<int>(kLargestPooled / kGrain);
constexpr std::size_t kChunkBytes = std::size_t{1} << 21;  // one huge page

// Asks for huge pages for the whole huge pages inside [start, start + size).
// Only a hint: without it, or where the kernel refuses, the pages stay small.
void AdviseHugePages([[maybe_unused]] void* start, [[maybe_unused]] std::size_t size) {
#if defined(MADV_HUGEPAGE)
  if (size < kChunkBytes) return;
  const auto first =
      (reinterpret_cast<std::uintptr_t>(start) + kChunkBytes - 1) & ~(kChunkBytes - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(kChunkBytes - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

// The header's tag: the size class of a pooled block, or kFromSystem.
constexpr std::uint32_t kFromSystem = 0xFFFFFFFFu;

struct FreeBlock {
  FreeBlock* next;
};

// The first bytes of a chunk that a pool has taken link it to the pool's
// other chunks.
struct ChunkLink {
  ChunkLink* next;
};
constexpr std::size_t kChunkLink = kGrain;  // keeps the blocks after it aligned

// Chunks of released pools, ready for new ones.
std::mutex spareLock;
ChunkLink* spareChunks = nullptr;

unsigned char* TakeSpareChunk() {
  const std::lock_guard<std::mutex> guard(spareLock);
  ChunkLink* chunk = spareChunks;
  if (chunk != nullptr) spareChunks = chunk->next;
  return reinterpret_cast<unsigned char*>(chunk);
}

}  // namespace

struct HeapPool {
  FreeBlock* released[kClasses] = {};
  unsigned char* next = nullptr;  // the unused rest of the current chunk
  unsigned char* end = nullptr;
  ChunkLink* chunks = nullptr;  // every chunk of the pool
};

namespace {

bool UsePool() {
  if (!TALIVO_HEAP_POOL) return false;
  static const bool checked = !TALIVO_RUNNING_ON_CHECKER();
  return checked;
}

void* Tag(unsigned char* start, std::uint32_t tag) {
  *reinterpret_cast<std::uint32_t*>(start) = tag;
  return start + kHeader;
}

void* FromSystem(std::size_t size) {
  if (size > SIZE_MAX - kHeader) return nullptr;
  auto* start = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (start == nullptr) return nullptr;
  AdviseHugePages(start, size + kHeader);
  return Tag(start, kFromSystem);
}

// A chunk for the pool: a spare one, or a new one from the C library.
bool AddChunk(HeapPool& pool) {
  unsigned char* chunk = TakeSpareChunk();
  if (chunk == nullptr) {
    chunk = static_cast<unsigned char*>(std::aligned_alloc(kChunkBytes, kChunkBytes));
    if (chunk == nullptr) return false;
    AdviseHugePages(chunk, kChunkBytes);
  }
  auto* link = reinterpret_cast<ChunkLink*>(chunk);
  link->next = pool.chunks;
  pool.chunks = link;
  pool.next = chunk + kChunkLink;
  pool.end = chunk + kChunkBytes;
  return true;
}

}  // namespace

HeapPool& DefaultHeapPool() {
  static HeapPool* const pool = new HeapPool;  // never destroyed
  return *pool;
}

HeapPool* CreateHeapPool() { return new HeapPool; }

void ReleaseHeapPool(HeapPool* pool, bool recycle) {
  if (pool == nullptr) return;
  if (recycle && pool->chunks != nullptr) {
    ChunkLink* last = pool->chunks;
    while (last->next != nullptr) last = last->next;
    const std::lock_guard<std::mutex> guard(spareLock);
    last->next = spareChunks;
    spareChunks = pool->chunks;
  }
  delete pool;
}

void* HeapAllocate(HeapPool& pool, std::size_t size) {
  if (!UsePool()) return std::malloc(size);  // the tools see the block as it is
  if (size > kLargestPooled) return FromSystem(size);
  const int c = static_cast<int>((size + kGrain - 1) / kGrain) - (size > 0 ? 1 : 0);
  if (FreeBlock* block = pool.released[c]) {
    pool.released[c] = block->next;
    return block;
  }
  const std::size_t bytes = kHeader + (static_cast<std::size_t>(c) + 1) * kGrain;
  if (static_cast<std::size_t>(pool.end - pool.next) < bytes && !AddChunk(pool))
    return FromSystem(size);  // the rest of the heap may still serve
  unsigned char* start = pool.next;
  pool.next += bytes;
  return Tag(start, static_cast<std::uint32_t>(c));
}

void HeapRelease(HeapPool& pool, void* block) {
  if (!UsePool()) {
    std::free(block);
    return;
  }
  unsigned char* start = static_cast<unsigned char*>(block) - kHeader;
  const std::uint32_t tag = *reinterpret_cast<std::uint32_t*>(start);
  if (tag == kFromSystem) {
    std::free(start);
    return;
  }
  auto* released = static_cast<FreeBlock*>(block);
  released->next = pool.released[tag];
  pool.released[tag] = released;
}

}  // namespace talivo::detail
