#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>

#include "heap.h"
#include "memctrl/fault_hooks.h"

namespace talivo {

std::uint32_t _nallocated = 0;
std::uint32_t _ndeallocated = 0;

namespace {

ErrorHandler errorHandler = nullptr;
void* errorContext = nullptr;
WarningHandler warningHandler = nullptr;
void* warningContext = nullptr;
thread_local ErrorKind currentKind = ErrorKind::BadInput;

// The counted blocks that the live allocation scopes noted, by their serial
// number, while an error handler is installed.
struct NotedBlocks {
  std::unordered_map<void*, std::uint64_t> serial;
  std::uint64_t next = 0;
  int scopes = 0;  // allocation scopes that note
};
NotedBlocks noted;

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
  if (errorHandler != nullptr) errorHandler(kind, message.c_str(), errorContext);
}

// Notes a block for the scopes; a note that cannot be made gives the block
// back and reports the exhausted memory like the allocation itself.
bool Note(void* block) {
  try {
    noted.serial.emplace(block, noted.next++);
    return true;
  } catch (const std::bad_alloc&) {
    detail::HeapRelease(block);
    return false;
  }
}

void WriteCountReport() {
  const std::uint32_t difference = _nallocated - _ndeallocated;
  std::fprintf(stderr,
               "Allocation calls:   %lu\nDeallocation calls: %lu\nDifference in calls:%lu\n",
               static_cast<unsigned long>(_nallocated), static_cast<unsigned long>(_ndeallocated),
               static_cast<unsigned long>(difference));
}

[[noreturn]] void ReportUnbalancedAndExit() {
  std::fputs("Memory handling stinks:\n", stderr);
  WriteCountReport();
  EndProcess(kExitError);
}

[[noreturn]] void ReportOutOfMemory(long size, const char* file, int line) {
  if (errorHandler != nullptr) {
    HandOver(ErrorKind::Memory, "allocate: Out of memory in file `" + std::string(file) +
                                    "' in line " + std::to_string(line) + ". Requiring " +
                                    std::to_string(size) + "\n");
    EndProcess(_nallocated == _ndeallocated ? kExitOutOfMemory : kExitError);
  }
  std::fprintf(stderr, "\nallocate: Out of memory in file `%s' in line %i. Requiring %li\n", file,
               line, size);
  if (_nallocated == _ndeallocated) EndProcess(kExitOutOfMemory);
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
  void* block =
      size < 0 ? nullptr : detail::HeapAllocate(size > 0 ? static_cast<std::size_t>(size) : 1);
  if (block != nullptr && (noted.scopes == 0 || Note(block))) {
    ++_nallocated;
    return block;
  }
  ReportOutOfMemory(size, file, line);
}

void deallocate(void* block) {
  if (block == nullptr) return;
  if (noted.scopes > 0) noted.serial.erase(block);
  detail::HeapRelease(block);
  ++_ndeallocated;
}

void memoryreport() { WriteCountReport(); }

void checkmemory() {
  if (_nallocated == _ndeallocated) return;
  ReportUnbalancedAndExit();
}

void EndProcess(int status) {
  std::fflush(nullptr);
  std::quick_exit(status);
}

void ErrorExit(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  if (errorHandler == nullptr) {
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
  errorHandler = handler;
  errorContext = context;
}

void SetWarningHandler(WarningHandler handler, void* context) {
  warningHandler = handler;
  warningContext = context;
}

bool ErrorHandlerInstalled() { return errorHandler != nullptr; }

void ThrowError(ErrorKind kind, const char* message, void* /*context*/) {
  std::string text = message;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  throw Error(kind, text);
}

void Warning(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  if (warningHandler == nullptr) {
    std::vfprintf(stdout, format, args);
  } else {
    const std::string message = Formatted(format, args);
    warningHandler(message.c_str(), warningContext);
  }
  va_end(args);
}

ErrorKindScope::ErrorKindScope(ErrorKind kind) noexcept : outer_(currentKind) {
  currentKind = kind;
}

ErrorKindScope::~ErrorKindScope() { currentKind = outer_; }

AllocationScope::AllocationScope() noexcept
    : first_(noted.next),
      exceptions_(std::uncaught_exceptions()),
      noting_(errorHandler != nullptr) {
  if (noting_) ++noted.scopes;
}

AllocationScope::~AllocationScope() {
  if (!noting_) return;
  if (std::uncaught_exceptions() > exceptions_) {
    for (auto block = noted.serial.begin(); block != noted.serial.end();) {
      if (block->second < first_) {
        ++block;
        continue;
      }
      detail::HeapRelease(block->first);
      ++_ndeallocated;
      block = noted.serial.erase(block);
    }
  }
  // Once no scope notes, the blocks that remain belong to the caller.
  if (--noted.scopes == 0) noted.serial.clear();
}

}  // namespace talivo
