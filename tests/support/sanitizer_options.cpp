// Defaults for the sanitizer runtime when the tests are built with it: the
// out-of-memory tests need a failing malloc to return null, as it does
// without the sanitizer, instead of aborting.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:detect_leaks=1";
}

// The worker pool outlives every region, so a child forked by a test starts
// threads after a fork of a process that has them: the child makes its own.
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
