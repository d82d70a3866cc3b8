#include "memctrl/memctrl.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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

}  // namespace

void* allocatememory(long size, const char* file, int line) {
  // A negative size cannot be served; malloc(0) may legally return null, so a
  // request for nothing asks for one byte to keep "never null" true.
  void* block = size < 0 ? nullptr : std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1);
  if (block != nullptr) {
    ++_nallocated;
    return block;
  }
  std::fprintf(stderr, "\nallocate: Out of memory in file `%s' in line %i. Requiring %li\n", file,
               line, size);
  if (_nallocated == _ndeallocated) EndProcess(kExitOutOfMemory);
  ReportUnbalancedAndExit();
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
  std::_Exit(status);
}

void ErrorExit(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  EndProcess(kExitError);
}

}  // namespace talivo
