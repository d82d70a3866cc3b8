// The thread limit: the CPUs of the affinity mask, TALIVO_THREADS and the
// caller's limit, and the refusal of a value of TALIVO_THREADS that is no
// thread count.
#include <gtest/gtest.h>
#include <sched.h>
#include <talivo/cb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace talivo {
namespace {

using testing::ChildResult;
using testing::kError;
using testing::RunInChild;

// The limit without any limit of the caller or the environment.
int AllCpus() {
  SetThreadLimit(0);
  return ThreadLimit();
}

TEST(ThreadLimit, FollowsTheCallersLimit) {
  const int all = AllCpus();
  ASSERT_GE(all, 1);
  for (int n : {1, 2, 3, 7, 1000000}) {
    SetThreadLimit(n);
    EXPECT_EQ(ThreadLimit(), std::min(n, all)) << n;
  }
  for (int n : {0, -1}) {
    SetThreadLimit(n);
    EXPECT_EQ(ThreadLimit(), all) << n;
  }
  SetThreadLimit(0);
}

// In a child, whose exit status is the limit seen.
ChildResult LimitInChild(const std::function<void()>& before) {
  return RunInChild([&] {
    before();
    std::_Exit(ThreadLimit());
  });
}

TEST(ThreadLimit, FollowsTheAffinityMask) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  for (int wanted : {1, 2}) {
    if (CPU_COUNT(&mask) < wanted) continue;
    const ChildResult result = LimitInChild([&] {
      cpu_set_t fewer;
      CPU_ZERO(&fewer);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
        if (CPU_ISSET(cpu, &mask)) CPU_SET(cpu, &fewer), ++taken;
      if (sched_setaffinity(0, sizeof fewer, &fewer) != 0) std::_Exit(99);
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, wanted);
  }
}

struct EnvironmentCase {
  std::optional<std::string> value;  // TALIVO_THREADS; none: unset
  int callerLimit;
  int expected;  // the limit, 0 for all CPUs; -1 for the refusal
};

TEST(ThreadLimit, FollowsTalivoThreads) {
  const int all = AllCpus();
  const EnvironmentCase cases[] = {
      {std::nullopt, 0, 0},
      {"", 0, 0},
      {"0", 0, 0},
      {"1", 0, 1},
      {"2", 0, 2},
      {"007", 0, 7},
      {"2147483647", 0, 0},
      {"3", 2, 2},  // the lower of the two limits
      {"2", 5, 2},
      {"0", 3, 3},
      {"abc", 0, -1},
      {"-1", 0, -1},
      {"+2", 0, -1},
      {" 2", 0, -1},
      {"2 ", 0, -1},
      {"1.5", 0, -1},
      {"0x4", 0, -1},
      {"2147483648", 0, -1},
      {"99999999999999999999", 0, -1},
  };
  for (const EnvironmentCase& c : cases) {
    const std::string label = c.value ? "\"" + *c.value + "\"" : "unset";
    const ChildResult result = LimitInChild([&] {
      if (c.value)
        setenv("TALIVO_THREADS", c.value->c_str(), 1);
      else
        unsetenv("TALIVO_THREADS");
      ApplyThreadEnvironment();
      SetThreadLimit(c.callerLimit);
    });
    ASSERT_TRUE(result.exited) << label;
    if (c.expected < 0) {
      EXPECT_EQ(result.status, kError) << label;
      EXPECT_EQ(result.out,
                "ERROR: The environment variable TALIVO_THREADS must be 0 (all CPUs) or a "
                "number of threads, not \"" +
                    *c.value + "\".\n")
          << label;
    } else {
      EXPECT_EQ(result.status, c.expected == 0 ? all : std::min(c.expected, all)) << label;
      EXPECT_EQ(result.out, "") << label;
    }
    EXPECT_EQ(testing::WithoutSanitizerNotes(result.err), "") << label;
  }
}

}  // namespace
}  // namespace talivo
