#include "memctrl/memctrl.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

#include <sys/resource.h>
#include <sys/sysinfo.h>

namespace talivo {

std::uint32_t _nallocated = 0;
std::uint32_t _ndeallocated = 0;

namespace {

void WriteCountReport() {
  const std::uint32_t difference = _nallocated - _ndeallocated;
  std::fprintf(stderr, "Allocation calls:   %lu\nDeallocation calls: %lu\nDifference in calls:%lu\n",
               static_cast<unsigned long>(_nallocated), static_cast<unsigned long>(_ndeallocated),
               static_cast<unsigned long>(difference));
}

[[noreturn]] void ReportUnbalancedAndExit() {
  std::fputs("Memory handling stinks:\n", stderr);
  WriteCountReport();
  EndProcess(kExitError);
}

[[noreturn]] void ReportOutOfMemory(long size, const char* file, int line) {
  std::fprintf(stderr, "\nallocate: Out of memory in file `%s' in line %i. Requiring %li\n", file,
               line, size);
  if (_nallocated == _ndeallocated) EndProcess(kExitOutOfMemory);
  ReportUnbalancedAndExit();
}

// The most memory this process can obtain, in bytes.
std::int64_t MemoryLimit() {
  std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  const auto lower = [&limit](std::uint64_t bytes) {
    if (bytes < static_cast<std::uint64_t>(limit)) limit = static_cast<std::int64_t>(bytes);
  };
  struct sysinfo info {};
  if (sysinfo(&info) == 0)
    lower((static_cast<std::uint64_t>(info.totalram) + info.totalswap) * info.mem_unit);
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit bound {};
    if (getrlimit(resource, &bound) == 0 && bound.rlim_cur != RLIM_INFINITY) lower(bound.rlim_cur);
  }
  std::ifstream cgroup("/sys/fs/cgroup/memory.max");
  std::uint64_t cgroupBytes = 0;
  if (cgroup >> cgroupBytes) lower(cgroupBytes);  // "max" reads as no number: no limit
  return limit;
}

}  // namespace

void ensurememory(std::int64_t bytes, std::source_location where) {
  if (bytes <= MemoryLimit()) return;
  const long size = bytes > std::numeric_limits<long>::max() ? std::numeric_limits<long>::max()
                                                              : static_cast<long>(bytes);
  ReportOutOfMemory(size, where.file_name(), static_cast<int>(where.line()));
}

void* allocatememory(long size, const char* file, int line) {
  // A negative size cannot be served; malloc(0) may legally return null, so a
  // request for nothing asks for one byte to keep "never null" true.
  void* block = size < 0 ? nullptr : std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1);
  if (block != nullptr) {
    ++_nallocated;
    return block;
  }
  ReportOutOfMemory(size, file, line);
}

void deallocate(void* block) {
  if (block == nullptr) return;
  std::free(block);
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
  std::vfprintf(stdout, format, args);
  va_end(args);
  EndProcess(kExitError);
}

}  // namespace talivo
