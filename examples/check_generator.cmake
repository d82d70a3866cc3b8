# Runs the generator into a fresh directory and compares what it writes with
# the shipped example files.
#   cmake -DGENERATOR=<generate_examples> -DSOURCE_DIR=<examples> -DOUTPUT_DIR=<dir> -P check_generator.cmake
file(REMOVE_RECURSE ${OUTPUT_DIR})
file(MAKE_DIRECTORY ${OUTPUT_DIR})
execute_process(COMMAND ${GENERATOR} ${OUTPUT_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "generate_examples ended with status ${status}:\n${output}")
endif()
foreach(name image.ts image.cb image.pa points.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT_DIR}/${name}
                          ${SOURCE_DIR}/${name}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${name} from the generator differs from the shipped one; "
                        "run generate_examples ${SOURCE_DIR} and review the change")
  endif()
endforeach()
