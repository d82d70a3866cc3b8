#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "heap.h"
#include "memctrl/context.h"
#include "memctrl/fault_hooks.h"

namespace talivo {

std::uint32_t _nallocated = 0;
std::uint32_t _ndeallocated = 0;

namespace {

// The counted blocks that the live allocation scopes noted, by their serial
// number, while an error handler is installed.
struct NotedBlocks {
  std::unordered_map<void*, std::uint64_t> serial;
  std::uint64_t next = 0;
  int scopes = 0;  // allocation scopes that note
};

thread_local ErrorKind currentKind = ErrorKind::BadInput;

}  // namespace

struct CONTEXT {
  // The default context counts in the two globals that callers read.
  std::uint32_t* allocated = &ownAllocated;
  std::uint32_t* released = &ownReleased;
  std::uint32_t ownAllocated = 0;
  std::uint32_t ownReleased = 0;
  ErrorHandler errorHandler = nullptr;
  void* errorContext = nullptr;
  WarningHandler warningHandler = nullptr;
  void* warningContext = nullptr;
  NotedBlocks noted;
  detail::HeapPool* heap = nullptr;  // made at the first block
  std::atomic<detail::LayerState*> layers[static_cast<int>(detail::LAYER::Count)] = {};
  std::mutex layersLock;  // taken to make a layer's state

  CONTEXT() = default;
  CONTEXT(const CONTEXT&) = delete;
  CONTEXT& operator=(const CONTEXT&) = delete;
  ~CONTEXT() {
    for (auto& layer : layers) delete layer.load();
  }
};

namespace {

// Never destroyed: the handlers that at_quick_exit runs may still use it.
CONTEXT& DefaultContext() {
  static CONTEXT* const context = [] {
    auto* made = new CONTEXT;
    made->allocated = &_nallocated;
    made->released = &_ndeallocated;
    made->heap = &detail::DefaultHeapPool();
    return made;
  }();
  return *context;
}

thread_local CONTEXT* boundContext = nullptr;

CONTEXT& Current() { return boundContext != nullptr ? *boundContext : DefaultContext(); }

detail::HeapPool& HeapOf(CONTEXT& context) {
  if (context.heap == nullptr) context.heap = detail::CreateHeapPool();
  return *context.heap;
}

__attribute__((format(printf, 1, 0))) std::string Formatted(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

// Hands the report to the installed handler, if any; returns when there is
// none or when the handler returned.
void HandOver(ErrorKind kind, const std::string& message) {
  const CONTEXT& context = Current();
  if (context.errorHandler != nullptr)
    context.errorHandler(kind, message.c_str(), context.errorContext);
}

// Notes a block for the scopes; a note that cannot be made gives the block
// back and reports the exhausted memory like the allocation itself.
bool Note(CONTEXT& context, void* block) {
  try {
    context.noted.serial.emplace(block, context.noted.next++);
    return true;
  } catch (const std::bad_alloc&) {
    detail::HeapRelease(HeapOf(context), block);
    return false;
  }
}

bool Balanced(const CONTEXT& context) { return *context.allocated == *context.released; }

void WriteCountReport() {
  const CONTEXT& context = Current();
  const std::uint32_t allocated = *context.allocated;
  const std::uint32_t released = *context.released;
  const std::uint32_t difference = allocated - released;
  std::fprintf(stderr,
               "Allocation calls:   %lu\nDeallocation calls: %lu\nDifference in calls:%lu\n",
               static_cast<unsigned long>(allocated), static_cast<unsigned long>(released),
               static_cast<unsigned long>(difference));
}

[[noreturn]] void ReportUnbalancedAndExit() {
  std::fputs("Memory handling stinks:\n", stderr);
  WriteCountReport();
  EndProcess(kExitError);
}

[[noreturn]] void ReportOutOfMemory(long size, const char* file, int line) {
  const CONTEXT& context = Current();
  if (context.errorHandler != nullptr) {
    HandOver(ErrorKind::Memory, "allocate: Out of memory in file `" + std::string(file) +
                                    "' in line " + std::to_string(line) + ". Requiring " +
                                    std::to_string(size) + "\n");
    EndProcess(Balanced(context) ? kExitOutOfMemory : kExitError);
  }
  std::fprintf(stderr, "\nallocate: Out of memory in file `%s' in line %i. Requiring %li\n", file,
               line, size);
  if (Balanced(context)) EndProcess(kExitOutOfMemory);
  ReportUnbalancedAndExit();
}

// A number read from the first line of a system file, or `fallback` when the
// file is missing or holds no number (a cgroup without a limit says "max").
std::uint64_t NumberInFile(const char* path, std::uint64_t fallback) {
  std::ifstream file(path);
  std::uint64_t number = 0;
  return file >> number ? number : fallback;
}

// The memory the machine can still give: available memory and free swap.
std::uint64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::uint64_t kilobytes = 0;
  bool found = false;
  std::string key;
  for (std::uint64_t value = 0; meminfo >> key >> value; meminfo.ignore(64, '\n')) {
    if (key == "MemAvailable:" || key == "SwapFree:") {
      kilobytes += value;
      found = true;
    }
  }
  if (found) return kilobytes * 1024;
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return std::numeric_limits<std::uint64_t>::max();
  return (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * info.mem_unit;
}

// The most memory this process can obtain now, in bytes.
std::int64_t MemoryLimit() {
  constexpr std::uint64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
  std::uint64_t limit = std::min(kNoLimit, AvailableMemory());
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit bound {};
    if (getrlimit(resource, &bound) == 0 && bound.rlim_cur != RLIM_INFINITY)
      limit = std::min<std::uint64_t>(limit, bound.rlim_cur);
  }
  const std::uint64_t cgroupMax = NumberInFile("/sys/fs/cgroup/memory.max", kNoLimit);
  const std::uint64_t cgroupUsed = NumberInFile("/sys/fs/cgroup/memory.current", 0);
  if (cgroupMax != kNoLimit)
    limit = std::min(limit, cgroupMax > cgroupUsed ? cgroupMax - cgroupUsed : 0);
  return static_cast<std::int64_t>(limit);
}

}  // namespace

void ensurememory(std::int64_t bytes, SourcePosition where) {
  if (bytes <= MemoryLimit()) return;
  const long size = bytes > std::numeric_limits<long>::max() ? std::numeric_limits<long>::max()
                                                             : static_cast<long>(bytes);
  ReportOutOfMemory(size, where.file, where.line);
}

void* allocatememory(long size, const char* file, int line) {
  // Test builds only: the allocation the test has chosen fails.
  if (fault::AllocationFails()) ReportOutOfMemory(size, file, line);

  // A negative size cannot be served; malloc(0) may legally return null, so a
  // request for nothing asks for one byte to keep "never null" true.
  CONTEXT& context = Current();
  void* block = size < 0 ? nullptr
                         : detail::HeapAllocate(HeapOf(context),
                                                size > 0 ? static_cast<std::size_t>(size) : 1);
  if (block != nullptr && (context.noted.scopes == 0 || Note(context, block))) {
    ++*context.allocated;
    return block;
  }
  ReportOutOfMemory(size, file, line);
}

void deallocate(void* block) {
  if (block == nullptr) return;
  CONTEXT& context = Current();
  if (context.noted.scopes > 0) context.noted.serial.erase(block);
  detail::HeapRelease(HeapOf(context), block);
  ++*context.released;
}

void memoryreport() { WriteCountReport(); }

void checkmemory() {
  if (Balanced(Current())) return;
  ReportUnbalancedAndExit();
}

CONTEXT* CreateContext() { return new CONTEXT; }

void FreeContext(CONTEXT* context) {
  if (context == nullptr) return;
  detail::ReleaseHeapPool(context->heap, Balanced(*context));
  delete context;
}

ContextScope::ContextScope(CONTEXT* context) noexcept : outer_(boundContext) {
  boundContext = context;
}

ContextScope::~ContextScope() { boundContext = outer_; }

CONTEXT* BoundContext() noexcept { return boundContext; }

std::int64_t OutstandingBlocks() {
  const CONTEXT& context = Current();
  return std::int64_t{*context.allocated} - std::int64_t{*context.released};
}

namespace detail {

LayerState& LayerOf(LAYER layer, LayerMaker make) {
  CONTEXT& context = Current();
  std::atomic<LayerState*>& slot = context.layers[static_cast<int>(layer)];
  LayerState* state = slot.load(std::memory_order_acquire);
  if (state != nullptr) return *state;
  const std::lock_guard<std::mutex> guard(context.layersLock);
  state = slot.load(std::memory_order_relaxed);
  if (state == nullptr) {
    state = make();
    slot.store(state, std::memory_order_release);
  }
  return *state;
}

}  // namespace detail

void EndProcess(int status) {
  std::fflush(nullptr);
  std::quick_exit(status);
}

void ErrorExit(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  if (Current().errorHandler == nullptr) {
    std::vfprintf(stdout, format, args);
    va_end(args);
    EndProcess(kExitError);
  }
  const std::string message = Formatted(format, args);
  va_end(args);
  HandOver(currentKind, message);
  EndProcess(kExitError);
}

void SetErrorHandler(ErrorHandler handler, void* context) {
  CONTEXT& current = Current();
  current.errorHandler = handler;
  current.errorContext = context;
}

void SetWarningHandler(WarningHandler handler, void* context) {
  CONTEXT& current = Current();
  current.warningHandler = handler;
  current.warningContext = context;
}

bool ErrorHandlerInstalled() { return Current().errorHandler != nullptr; }

void ThrowError(ErrorKind kind, const char* message, void* /*context*/) {
  std::string text = message;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  throw Error(kind, text);
}

void Warning(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const CONTEXT& context = Current();
  if (context.warningHandler == nullptr) {
    std::vfprintf(stdout, format, args);
  } else {
    const std::string message = Formatted(format, args);
    context.warningHandler(message.c_str(), context.warningContext);
  }
  va_end(args);
}

ErrorKindScope::ErrorKindScope(ErrorKind kind) noexcept : outer_(currentKind) {
  currentKind = kind;
}

ErrorKindScope::~ErrorKindScope() { currentKind = outer_; }

AllocationScope::AllocationScope() noexcept
    : context_(&Current()),
      first_(context_->noted.next),
      exceptions_(std::uncaught_exceptions()),
      noting_(context_->errorHandler != nullptr) {
  if (noting_) ++context_->noted.scopes;
}

AllocationScope::~AllocationScope() {
  if (!noting_) return;
  NotedBlocks& noted = context_->noted;
  if (std::uncaught_exceptions() > exceptions_) {
    for (auto block = noted.serial.begin(); block != noted.serial.end();) {
      if (block->second < first_) {
        ++block;
        continue;
      }
      detail::HeapRelease(HeapOf(*context_), block->first);
      ++*context_->released;
      block = noted.serial.erase(block);
    }
  }
  // Once no scope notes, the blocks that remain belong to the caller.
  if (--noted.scopes == 0) noted.serial.clear();
}

}  // namespace talivo
