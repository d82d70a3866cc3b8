// Private to memctrl, modules/file and modules/cb/search: fault injection for the tests.
//
// Built only into the test configurations (CMake option TALIVO_FAULT_HOOKS,
// which the test presets turn on); without it the checks below are constant
// false and cost nothing.  With it, these environment variables arm them:
//
//   TALIVO_FAIL_ALLOCATION=n   the n-th counted allocation (allocate) fails,
//                              as an exhausted heap would make it fail;
//   TALIVO_FAIL_WRITE=n        the n-th output operation of the file layer
//                              fails with EIO: a write of the stream buffer
//                              to its descriptor, the sync of a finished
//                              output, its link and its rename into
//                              place, the sync of its directory;
//   TALIVO_TEST_KILL_AT=n      the n-th point of the file layer where (with
//                              unnamed outputs) no name of its own is in a
//                              directory (before a write of a stream
//                              buffer, before the sync of a finished
//                              output, before outputs are linked into
//                              place, after they are) raises SIGKILL, as a
//                              kill that no handler sees;
//   TALIVO_TEST_NAMED_OUTPUTS=1 outputs are written under a temporary name,
//                              as on a file system without unnamed files;
//   TALIVO_TEST_PARALLEL_WORK=w the whole-set searches take w as the
//                              smallest work worth a thread (0: threads for
//                              any work), so that small fixtures run on
//                              threads.
//
// Counting is shared by all threads, so the n-th operation of a run is the
// n-th in time.  Unset, empty or 0: nothing fails.
#ifndef TALIVO_MEMCTRL_FAULT_HOOKS_H
#define TALIVO_MEMCTRL_FAULT_HOOKS_H

namespace talivo::fault {

#ifdef TALIVO_FAULT_HOOKS
// Counts one operation of its kind; true when it is the one that must fail.
bool AllocationFails();
bool WriteFails();
void KillPoint();
bool UnnamedOutputsRefused();
#else
constexpr bool AllocationFails() { return false; }
constexpr bool WriteFails() { return false; }
constexpr void KillPoint() {}
constexpr bool UnnamedOutputsRefused() { return false; }
#endif

}  // namespace talivo::fault

#endif  // TALIVO_MEMCTRL_FAULT_HOOKS_H
