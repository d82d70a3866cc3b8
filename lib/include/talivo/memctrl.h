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
// Every error of the system is reported from the place where it is found;
// ErrorExit() is the one way to do that.  By default the report ends the
// process at once.  A caller that embeds the library installs an error
// handler instead (SetErrorHandler); when it throws, every operation of the
// library is left cleanly (see "Errors a caller can own" below).
#ifndef TALIVO_MEMCTRL_H
#define TALIVO_MEMCTRL_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace talivo {

// Exit statuses of the process.
inline constexpr int kExitError = -1;       // every reported error
inline constexpr int kExitOutOfMemory = 1;  // heap exhausted, nothing outstanding

// Number of successful allocations and of releases of a non-null block in
// the default context (see "Contexts" below).  Both are 32 bits wide and only
// ever incremented; the difference in the report is taken modulo 2^32.
extern std::uint32_t _nallocated;
extern std::uint32_t _ndeallocated;

// ---------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------
//
// A context holds what the operations of one caller share: the counts of
// allocate() and deallocate() that checkmemory() compares, the blocks that
// the allocation scopes note, the error and warning handlers, the
// communicator of a run on several processes (<talivo/cluster.h>), the
// caller's thread limit (SetThreadLimit) and the search path it chose.  The programs use the
// default context, which lives as long as the process and keeps their behaviour.
//
// A caller that embeds the library may create contexts of its own and bind
// one to a thread while that thread calls the library.  Contexts bound on
// different threads are independent, so several callers may use the library
// at the same time, each with its own handlers; one context must not be
// bound on two threads at once.  A record's blocks are counted by the
// context they were allocated in: release them under it too.  The worker
// threads of the library's parallel regions allocate nothing and report no
// errors, so a context's counts stay on the thread that binds it.  The files
// an operation opens and holds belong to its context too (<talivo/file.h>),
// and so does the search path chosen (SelectSearchPath).
struct CONTEXT;

// A new context with the default handlers and no communicator; throws
// std::bad_alloc when there is no memory for it.  The context itself is not
// a counted block.
CONTEXT* CreateContext();

// Releases a context that no thread has bound (null is ignored).  Blocks still
// counted in it are not released: that is a leak of its caller.
void FreeContext(CONTEXT* context);

// Binds the context to the calling thread while the scope lives (null: the
// default context); scopes nest.
class ContextScope {
 public:
  explicit ContextScope(CONTEXT* context) noexcept;
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  CONTEXT* outer_;
};

// The context bound to the calling thread, or null when it uses the default
// one.
CONTEXT* BoundContext() noexcept;

// Allocations less releases in the context bound to the calling thread (the
// default context when none is): what checkmemory() finds outstanding.
std::int64_t OutstandingBlocks();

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

// Writes the three-line count report of the current context to standard
// error.
void memoryreport();

// Returns when every allocation of the current context has been released;
// otherwise writes the leak report to standard error and ends the process
// with status -1.
void checkmemory();

// Flushes every stream and ends the process with `status`.
// Leaves through quick_exit: a reported error releases nothing, by design, so
// the leak check at normal exit must not run, while the handlers registered
// with at_quick_exit (the removal of unfinished output files) do.
[[noreturn]] void EndProcess(int status);

// Prints a printf-style message on standard output and ends the process with
// status -1.  The one way the library reports an error.  With an error
// handler installed, the handler gets the message instead (see below).
[[noreturn]] void ErrorExit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Errors a caller can own
// ---------------------------------------------------------------------------
//
// The default handlers are the programs' behaviour: an error prints its
// message on standard output and ends the process with status -1 (the
// out-of-memory report goes to standard error and ends it with status 1 or
// -1, as allocate() says); a warning is printed on standard output.
//
// An installed error handler gets the kind and the whole message as it would
// have been printed ("ERROR: ...\n"; the out-of-memory report without its
// leading empty line) and prints nothing itself unless it wants to.  A
// handler that returns ends the process with the status the default one
// would give.  A handler that throws leaves the operation that found the
// error, and every library operation is left cleanly: each counted block the
// operation allocated and did not hand over is released (checkmemory stays
// balanced), each file it opened is closed and an unfinished output removed,
// and its records are as <talivo/cb.h> says.  The next call works as if the
// failed one had not been made.  Workers of the parallel searches never
// report errors, so a throw always happens on the calling thread.
//
// The handlers are those of the current context: SetErrorHandler installs
// them in the context bound to the calling thread, or in the default
// context.

// What an error is about: a bad argument or bad file contents, a file that
// cannot be opened or written, or exhausted memory.
enum class ErrorKind { BadInput, File, Memory };

using ErrorHandler = void (*)(ErrorKind kind, const char* message, void* context);
using WarningHandler = void (*)(const char* message, void* context);

// Installs the handler (null: the default) and the context it is passed, in
// the current context.
void SetErrorHandler(ErrorHandler handler, void* context = nullptr);
void SetWarningHandler(WarningHandler handler, void* context = nullptr);

// Whether an error handler other than the default is installed.
bool ErrorHandlerInstalled();

// The exception of ThrowError: the message without its final line feed.
class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind Kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

// A ready-made error handler: throws Error.
[[noreturn]] void ThrowError(ErrorKind kind, const char* message, void* context);

// Prints a printf-style warning (a message beginning with "WARNING: ", or
// another note after which the operation goes on), or hands it to the
// warning handler.
void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The kind of the errors reported while it lives (BadInput when none lives):
// a layer marks its own errors by a scope instead of at every report.
class ErrorKindScope {
 public:
  explicit ErrorKindScope(ErrorKind kind) noexcept;
  ~ErrorKindScope();
  ErrorKindScope(const ErrorKindScope&) = delete;
  ErrorKindScope& operator=(const ErrorKindScope&) = delete;

 private:
  ErrorKind outer_;
};

// The boundary of an operation for its counted blocks.  While an error
// handler is installed, the blocks allocated while the scope lives are
// noted; when the scope is left by an exception, those not yet released are
// released.  Without a handler nothing is noted (an error ends the process).
// The blocks an operation hands over to a record stay the caller's once the
// operation returns.
class AllocationScope {
 public:
  AllocationScope() noexcept;
  ~AllocationScope();
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

 private:
  CONTEXT* context_;     // whose blocks it notes
  std::uint64_t first_;  // the serial number of the first block of the scope
  int exceptions_;       // uncaught exceptions when the scope began
  bool noting_;
};

}  // namespace talivo

#endif  // TALIVO_MEMCTRL_H
