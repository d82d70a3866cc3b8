# Checks that no code compiled for a wider instruction set can reach a caller
# on a CPU without it: in the object file of each instruction-set kernel file,
# every function that the linker may share with other objects (global or weak
# text symbols, inline copies among them) holds no VEX-encoded instruction.
# Only the kernel table and the CPU test are meant to be visible, and both are
# safe to touch on any x86-64 CPU.
#
#   cmake -DOBJECTS=a.o|b.o|... -DKERNEL_FILES=kernels_avx2.cpp|...
#         -DOBJDUMP=objdump -DNM=nm -P check_kernel_symbols.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
string(REPLACE "|" ";" kernel_files "${KERNEL_FILES}")

set(checked 0)
foreach(object IN LISTS objects)
  get_filename_component(object_name "${object}" NAME)
  set(is_kernel FALSE)
  foreach(file IN LISTS kernel_files)
    if(object_name MATCHES "^${file}\\.o(bj)?$")
      set(is_kernel TRUE)
    endif()
  endforeach()
  if(NOT is_kernel)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")

  execute_process(COMMAND "${NM}" --defined-only "${object}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  set(shared)
  foreach(line IN LISTS symbols)
    if(line MATCHES "^[0-9a-f]+ [TW] (.+)$")
      list(APPEND shared "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT shared)
    message(FATAL_ERROR "${object_name}: no visible function (is the CPU test gone?)")
  endif()

  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${object}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" listing "${listing}")
  set(current "")
  foreach(line IN LISTS listing)
    if(line MATCHES "^[0-9a-f]+ <(.+)>:$")
      set(current "${CMAKE_MATCH_1}")
      list(FIND shared "${current}" found)
      set(visible FALSE)
      if(found GREATER -1)
        set(visible TRUE)
      endif()
    elseif(visible AND line MATCHES "^ +[0-9a-f]+:[ \t]+(v[a-z0-9]+|.*%[yz]mm)")
      message(FATAL_ERROR
        "${object_name}: ${current} is visible to other objects and holds "
        "wide instructions: ${line}")
    endif()
  endforeach()
  message(STATUS "${object_name}: visible functions ${shared}: no wide instructions")
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no kernel object among ${OBJECTS}")
endif()
