# Runs one replay program on every committed input, one process per input.
#
# An input passes when the process ends in the documented way:
#   0    the input was accepted,
#   255  an error was reported on standard output with a line that begins
#        with "ERROR" (or the usage screen was shown),
#   1    the heap was exhausted, with the out-of-memory report on standard
#        error.
# A signal, a sanitizer report, a failed check of the target, the leak report
# of the memory accounting, a time-out or any other status fails the test.
#
# Variables: PROGRAM, INPUTS (directory), REGRESSIONS (directory, may be
# missing), WORKDIR (scratch directory for the program's files).
cmake_minimum_required(VERSION 3.25)

file(GLOB corpus LIST_DIRECTORIES false "${INPUTS}/*")
set(regressions "")
if(EXISTS "${REGRESSIONS}")
  file(GLOB regressions LIST_DIRECTORIES false "${REGRESSIONS}/*")
  list(FILTER regressions EXCLUDE REGEX "/README[^/]*$")
endif()
set(inputs ${corpus} ${regressions})
list(LENGTH corpus corpus_count)
if(corpus_count EQUAL 0)
  message(FATAL_ERROR "no inputs in ${INPUTS}")
endif()

# A report must abort the process so that it can never pass as an exit with
# an allowed status; later options override those the caller set.
set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:abort_on_error=1:halt_on_error=1:allocator_may_return_null=1:hard_rss_limit_mb=4096")
set(ENV{UBSAN_OPTIONS} "$ENV{UBSAN_OPTIONS}:abort_on_error=1:halt_on_error=1:print_stacktrace=1")
set(ENV{TALIVO_FUZZ_WORKDIR} "${WORKDIR}")

set(failures 0)
foreach(input IN LISTS inputs)
  file(REMOVE_RECURSE "${WORKDIR}")
  execute_process(COMMAND "${PROGRAM}" "${input}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  set(problem "")
  if(err MATCHES "Sanitizer|runtime error:|FUZZ CHECK FAILED")
    set(problem "report on standard error")
  elseif(err MATCHES "Memory handling stinks" AND NOT err MATCHES "allocate: Out of memory")
    # The leak report without an out-of-memory stop: a block was not released.
    set(problem "unreleased memory")
  elseif(status STREQUAL "0")
  elseif(status STREQUAL "255")
    # An out-of-memory stop while blocks are held ends with status 255 too.
    if(NOT out MATCHES "(^|\n)ERROR" AND NOT out MATCHES "Usage: "
       AND NOT err MATCHES "allocate: Out of memory")
      set(problem "status 255 without an error message")
    endif()
  elseif(status STREQUAL "1")
    if(NOT err MATCHES "allocate: Out of memory")
      set(problem "status 1 without the out-of-memory report")
    endif()
  else()
    set(problem "status ${status}")
  endif()
  if(problem)
    math(EXPR failures "${failures} + 1")
    string(SUBSTRING "${out}" 0 2000 out)
    string(SUBSTRING "${err}" 0 4000 err)
    message("FAILED ${input}: ${problem}\n--- stdout\n${out}\n--- stderr\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORKDIR}")

list(LENGTH inputs count)
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${count} inputs failed")
endif()
message("${count} inputs replayed")
