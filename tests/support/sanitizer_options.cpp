// Defaults for the sanitizer runtime when the tests are built with it: the
// out-of-memory tests need a failing malloc to return null, as it does
// without the sanitizer, instead of aborting.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:detect_leaks=1";
}
