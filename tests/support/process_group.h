// Runs a piece of code on several child processes at once, joined by a
// communicator over shared memory: the library's runs on several processes,
// tested without a launcher.  As a launcher does, the group ends when one
// process ends with an error: the others are killed.
#ifndef TALIVO_TESTS_SUPPORT_PROCESS_GROUP_H
#define TALIVO_TESTS_SUPPORT_PROCESS_GROUP_H

#include <functional>
#include <vector>

#include "support/child_process.h"

namespace talivo::testing {

// body(rank) runs in child `rank` of `processes` with the communicator set;
// a child whose body returns exits with kReturnedNormally.  The results are
// in rank order; a child killed because another failed has signal SIGKILL.
std::vector<ChildResult> RunOnProcessGroup(int processes, const std::function<void(int)>& body);

}  // namespace talivo::testing

#endif  // TALIVO_TESTS_SUPPORT_PROCESS_GROUP_H
