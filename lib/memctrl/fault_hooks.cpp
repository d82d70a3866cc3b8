// Fault injection for the tests: the n-th counted allocation or output
// operation fails (see fault_hooks.h).  Compiled only with TALIVO_FAULT_HOOKS.
#include "memctrl/fault_hooks.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>

namespace talivo::fault {

namespace {

// The operation that fails, from the environment variable (0: none).
std::uint64_t FailurePoint(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  return *end == '\0' ? value : 0;
}

}  // namespace

bool AllocationFails() {
  static const std::uint64_t point = FailurePoint("TALIVO_FAIL_ALLOCATION");
  static std::atomic<std::uint64_t> count{0};
  return point != 0 && count.fetch_add(1, std::memory_order_relaxed) + 1 == point;
}

bool WriteFails() {
  static const std::uint64_t point = FailurePoint("TALIVO_FAIL_WRITE");
  static std::atomic<std::uint64_t> count{0};
  return point != 0 && count.fetch_add(1, std::memory_order_relaxed) + 1 == point;
}

void KillPoint() {
  static const std::uint64_t point = FailurePoint("TALIVO_TEST_KILL_AT");
  static std::atomic<std::uint64_t> count{0};
  if (point != 0 && count.fetch_add(1, std::memory_order_relaxed) + 1 == point) std::raise(SIGKILL);
}

// Read at every output, so that one process can write both ways.
bool UnnamedOutputsRefused() { return FailurePoint("TALIVO_TEST_NAMED_OUTPUTS") != 0; }

}  // namespace talivo::fault
