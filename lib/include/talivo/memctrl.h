// Counted allocation and the process-ending reports.
//
// Every heap block of the records is obtained with allocate() and given back
// with deallocate().  The layer counts both kinds of call so that the driver
// can verify at the end of a run that nothing is outstanding, and it turns an
// exhausted heap into an immediate report that names the place of the request.
// The one exception is the file layer: the stream object and the 4096-byte
// buffer of an open file come from the general heap, because they live and
// die with the C library's stream (they are released when the file is
// closed, and a file left open when the process ends is not a leak of the
// records).
//
// Every error of the system ends the process at once from the place where it
// is found; ErrorExit() is the one way to do that.
#ifndef TALIVO_MEMCTRL_H
#define TALIVO_MEMCTRL_H

#include <cstddef>
#include <cstdint>

namespace talivo {

// Exit statuses of the process.
inline constexpr int kExitError = -1;       // every reported error
inline constexpr int kExitOutOfMemory = 1;  // heap exhausted, nothing outstanding

// Number of successful allocations and of releases of a non-null block.  Both
// are 32 bits wide and only ever incremented; the difference in the report is
// taken modulo 2^32.
extern std::uint32_t _nallocated;
extern std::uint32_t _ndeallocated;

// The place in the source of a call, taken from the caller as a default
// argument.  Plain compiler builtins, so that every compiler that builds the
// library can build its callers (std::source_location needs a builtin that
// some compilers lack with some standard libraries).
struct SourcePosition {
  const char* file;
  int line;
  static constexpr SourcePosition current(const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE()) noexcept {
    return {file, line};
  }
};

// Returns a block of at least `size` bytes, or ends the process with the
// out-of-memory report naming `file` and `line`.  Never returns null.
void* allocatememory(long size, const char* file, int line);

// The entry every module uses: passes the caller's own source position.
inline void* allocate(long size, SourcePosition where = SourcePosition::current()) {
  return allocatememory(size, where.file, where.line);
}

// Allocates room for `count` objects of type T (a count below 0 asks for none).
template <typename T>
T* allocate_array(long count, SourcePosition where = SourcePosition::current()) {
  const long bytes = count > 0 ? count * static_cast<long>(sizeof(T)) : 0;
  return static_cast<T*>(allocate(bytes, where));
}

// Ends the process with the out-of-memory report (as a failed allocate()
// would) when `bytes`, the estimated total of a group of allocations about to
// be made, exceed what this process can ever obtain: the memory and swap of
// the machine, its memory cgroup and the address-space limits.  Checking the
// whole group first makes an impossible request fail at once instead of
// filling the memory until the kernel kills the process.
void ensurememory(std::int64_t bytes, SourcePosition where = SourcePosition::current());

// What a block of `size` bytes costs in the heap: the block and the
// allocator's bookkeeping.
inline constexpr std::int64_t blockcost(std::int64_t size) { return (size > 0 ? size : 1) + 16; }

// Releases a block obtained from allocate(); a null pointer is ignored and
// not counted.
void deallocate(void* block);

// Writes the three-line count report to standard error.
void memoryreport();

// Returns when every allocation has been released; otherwise writes the leak
// report to standard error and ends the process with status -1.
void checkmemory();

// Flushes every stream and ends the process with `status`.
// Leaves through quick_exit: a reported error releases nothing, by design, so
// the leak check at normal exit must not run, while the handlers registered
// with at_quick_exit (the removal of unfinished output files) do.
[[noreturn]] void EndProcess(int status);

// Prints a printf-style message on standard output and ends the process with
// status -1.  The one way the library reports an error.
[[noreturn]] void ErrorExit(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace talivo

#endif  // TALIVO_MEMCTRL_H
