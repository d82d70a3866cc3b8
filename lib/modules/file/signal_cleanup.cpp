// The removal of unfinished outputs when a signal ends the process.
//
// The handler may run at any moment, also in the middle of a change of the
// list of open files, so it reads nothing but a fixed table of names that
// were prepared when the outputs were opened.  It only unlinks them, which is
// safe in a handler, and then lets the signal take its default action, so
// that the process still ends by that signal and its parent sees which one.
#include "file/signal_cleanup.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace talivo {

namespace {

// More outputs than programs keep open at once.
constexpr std::size_t kSlots = 64;

// Each slot holds a NUL-terminated name from the general heap, or null.
std::array<std::atomic<char*>, kSlots> slots{};

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void RemoveAndRaise(int signal) {
  for (std::atomic<char*>& slot : slots) {
    const char* name = slot.load(std::memory_order_acquire);
    if (name != nullptr) ::unlink(name);
  }
  // SA_RESETHAND has restored the default action, and SA_NODEFER lets the
  // signal act at once.
  std::raise(signal);
}

// A signal that the caller ignores (as under nohup) or handles itself keeps
// its action.
void InstallHandlers() {
  for (const int signal : kSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemoveAndRaise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

void InstallRemovalOnSignals() {
  static const bool installed = (InstallHandlers(), true);
  static_cast<void>(installed);
}

int PrepareRemovalOnSignal(const std::string& name) {
  char* copy = static_cast<char*>(std::malloc(name.size() + 1));
  if (copy == nullptr) return -1;
  std::memcpy(copy, name.c_str(), name.size() + 1);
  for (std::size_t i = 0; i < kSlots; ++i) {
    char* expected = nullptr;
    if (slots[i].compare_exchange_strong(expected, copy, std::memory_order_acq_rel))
      return static_cast<int>(i);
  }
  std::free(copy);
  return -1;
}

void CancelRemovalOnSignal(int slot) {
  if (slot < 0) return;
  std::free(slots[static_cast<std::size_t>(slot)].exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace talivo
