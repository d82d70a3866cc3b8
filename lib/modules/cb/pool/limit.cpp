// The thread limit of every parallel region of the library: the CPUs the
// process may run on (its affinity mask and its cgroup's CPU quota), the
// environment variable TALIVO_THREADS and the caller's own limit.  It sits
// with the pool so that every layer of modules/cb may size its regions.
#include <sched.h>
#include <talivo/cb.h>
#include <talivo/memctrl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "memctrl/context.h"

namespace talivo {

namespace {

// The caller's limit is its context's; TALIVO_THREADS is the process's.
struct ThreadState final : detail::LayerState {
  int callerLimit = 0;
};

ThreadState& State() { return detail::LayerStateOf<ThreadState>(detail::LAYER::Threads); }

std::atomic<int> environmentLimit{0};

// The CPUs of the affinity mask, or the machine's when the mask cannot be read.
int AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// CPUs from a quota and a period: the quota rounded up to whole CPUs.
int QuotaCpus(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return INT_MAX;
  return static_cast<int>(std::min<std::int64_t>(INT_MAX, (quota + period - 1) / period));
}

// The quota of one cgroup version 2 directory ("max PERIOD" or "QUOTA PERIOD").
int CgroupV2Cpus(const std::string& directory) {
  std::ifstream file(directory + "/cpu.max");
  std::string quota;
  std::int64_t period = 0;
  if (!(file >> quota >> period) || quota == "max") return INT_MAX;
  return QuotaCpus(std::strtoll(quota.c_str(), nullptr, 10), period);
}

std::int64_t NumberIn(const std::string& path) {
  std::ifstream file(path);
  std::int64_t value = -1;
  return file >> value ? value : -1;
}

// The smallest CPU quota of the process's cgroup and of every cgroup above
// it, version 2 or version 1; INT_MAX when there is none.
int CgroupCpus() {
  int cpus = INT_MAX;
  std::ifstream self("/proc/self/cgroup");
  for (std::string line; std::getline(self, line);) {
    if (line.rfind("0::", 0) != 0) continue;
    for (std::string path = line.substr(3);; path.erase(path.find_last_of('/'))) {
      cpus = std::min(cpus, CgroupV2Cpus("/sys/fs/cgroup" + path));
      if (path.empty() || path.find('/') == std::string::npos) break;
    }
  }
  for (const char* v1 : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
    cpus = std::min(cpus, QuotaCpus(NumberIn(std::string(v1) + "/cpu.cfs_quota_us"),
                                    NumberIn(std::string(v1) + "/cpu.cfs_period_us")));
  return cpus;
}

// A limit of 0 stands for none.
int Apply(int cpus, int limit) { return limit > 0 ? std::min(cpus, limit) : cpus; }

// The value of a thread count: decimal digits alone, within the int range
// (none: 0); -1 for anything else.
int ThreadCount(const char* text) {
  std::int64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    value = std::min<std::int64_t>(value * 10 + (*c - '0'), std::int64_t{INT_MAX} + 1);
  }
  return value > INT_MAX ? -1 : static_cast<int>(value);
}

}  // namespace

void ApplyThreadEnvironment() {
  const char* text = std::getenv("TALIVO_THREADS");
  if (text == nullptr) return;
  const int limit = ThreadCount(text);
  if (limit < 0)
    ErrorExit(
        "ERROR: The environment variable TALIVO_THREADS must be 0 (all CPUs) or a number of "
        "threads, not \"%s\".\n",
        text);
  environmentLimit.store(limit);
}

void SetThreadLimit(int n) { State().callerLimit = n < 0 ? 0 : n; }

int ThreadLimit() {
  // The quota of the cgroups is read once: reading it is a walk through
  // /proc and /sys at every parallel region, and it changes only when an
  // administrator moves the process.  The affinity mask is one system call.
  static const int quota = CgroupCpus();
  const int cpus = std::min(AffinityCpus(), quota);
  return std::max(1, Apply(Apply(cpus, environmentLimit.load()), State().callerLimit));
}

}  // namespace talivo
