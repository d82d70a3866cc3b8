# Runs the program on the example files in both directions and compares the
# results with the shipped files.
#   cmake -DPROGRAM=<talivo> -DSOURCE_DIR=<examples> -DOUTPUT_DIR=<dir> -P run_example.cmake
file(MAKE_DIRECTORY ${OUTPUT_DIR})

function(run_program)
  string(JOIN " " shown ${ARGN})
  message(STATUS "talivo ${shown}")
  execute_process(COMMAND ${PROGRAM} ${ARGN}
                  WORKING_DIRECTORY ${OUTPUT_DIR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "talivo ${shown} ended with status ${status}:\n${output}")
  endif()
endfunction()

function(expect_same produced shipped)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${produced} ${shipped}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${produced} differs from ${shipped}")
  endif()
  message(STATUS "${produced} equals ${shipped}")
endfunction()

# Training set + codebook -> partitioning: every block to its nearest code vector.
run_program(-O ${SOURCE_DIR}/image.ts ${SOURCE_DIR}/image.cb image.pa)
expect_same(${OUTPUT_DIR}/image.pa ${SOURCE_DIR}/image.pa)

# Training set + partitioning -> codebook: every partition to its centroid.
run_program(-O ${SOURCE_DIR}/image.ts ${SOURCE_DIR}/image.pa image.cb)
expect_same(${OUTPUT_DIR}/image.cb ${SOURCE_DIR}/image.cb)
