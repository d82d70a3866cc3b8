# Runs one shard of the end-to-end table with every run of the program under
# the memory checker, and fails when a case fails or the checker reports
# anything.
#
# Variables: VALGRIND (the checker), TESTS (the end-to-end test program),
# LOGS (a directory for the checker's reports), SHARDS and SHARD (which part
# of the table).
#
# The checker's reports go to one file per run, so that the program's own
# standard error stays exactly what the cases expect.  Errors and definite or
# indirect leaks make the run exit with 99, which fails its case.  A run that
# ends with an error leaves through quick_exit and releases nothing, by
# design: what it still holds is reachable, not lost, and is not reported.
foreach(variable VALGRIND TESTS LOGS SHARDS SHARD)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${LOGS}")
file(MAKE_DIRECTORY "${LOGS}")

set(checker
    "${VALGRIND}"
    --tool=memcheck
    -q
    --error-exitcode=99
    --leak-check=full
    --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible
    --log-file=${LOGS}/run-%p.log)
string(JOIN " " wrapper ${checker})
set(ENV{TALIVO_TEST_WRAPPER} "${wrapper}")
set(ENV{GTEST_TOTAL_SHARDS} "${SHARDS}")
set(ENV{GTEST_SHARD_INDEX} "${SHARD}")
# The checker computes x87 extended-precision arithmetic in double precision,
# so the one case that tells the two apart cannot pass under it.  The
# thread-count comparison needs a search large enough for every thread, which
# the checker would take half a minute over while running the threads one at
# a time.
set(ENV{GTEST_FILTER} "-*/CentroidInExtendedPrecision:TalivoThreads.WritesTheSameFilesForAnyThreadCount")

execute_process(COMMAND "${TESTS}" --gtest_brief=1 RESULT_VARIABLE status)

# Every report the checker wrote; the quiet checker writes nothing for a
# clean run.
file(GLOB logs "${LOGS}/run-*.log")
set(reports 0)
foreach(log IN LISTS logs)
  file(READ "${log}" text)
  if(NOT text STREQUAL "")
    math(EXPR reports "${reports} + 1")
    message("${log}:\n${text}")
  endif()
endforeach()
list(LENGTH logs runs)
message("${runs} runs under the memory checker, ${reports} with a report")

if(runs EQUAL 0)
  message(FATAL_ERROR "the memory checker was never started")
endif()
if(NOT status EQUAL 0 OR reports GREATER 0)
  message(FATAL_ERROR "end-to-end cases under the memory checker failed")
endif()
