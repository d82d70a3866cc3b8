# Installs the built project into a scratch prefix, checks what was installed,
# then configures, builds and runs the consumer project against it.
#   cmake -DBUILD_DIR= -DWORK_DIR= -DCONSUMER_DIR= -DGENERATOR= -DMAKE_PROGRAM=
#         -DCXX_COMPILER= -DEXPECTED_VERSION= -DBINDIR= -DLIBDIR= -DINCLUDEDIR= -DMANDIR=
#         -P check_install.cmake
# (the four directories relative to the prefix, as the build's GNUInstallDirs set them)
set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

run("installation" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(path
    ${BINDIR}/talivo
    ${BINDIR}/talivo-image
    ${BINDIR}/talivo-train
    ${BINDIR}/talivo-convert
    ${INCLUDEDIR}/talivo/foreign.h
    ${MANDIR}/man1/talivo-convert.1
    ${INCLUDEDIR}/talivo/memctrl.h
    ${INCLUDEDIR}/talivo/cb.h
    ${INCLUDEDIR}/talivo/file.h
    ${LIBDIR}/pkgconfig/talivo.pc
    ${MANDIR}/man1/talivo.1
    ${MANDIR}/man1/talivo-image.1
    ${MANDIR}/man1/talivo-train.1
    ${LIBDIR}/cmake/talivo/talivoConfig.cmake
    ${LIBDIR}/cmake/talivo/talivoConfigVersion.cmake
    ${LIBDIR}/cmake/talivo/talivoTargets.cmake)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
if(SHARED)
  set(library ${LIBDIR}/libtalivo.so)
else()
  set(library ${LIBDIR}/libtalivo.a)
endif()
if(NOT EXISTS ${prefix}/${library})
  message(FATAL_ERROR "not installed: ${library}")
endif()
file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/${INCLUDEDIR} ${prefix}/${INCLUDEDIR}/*)
list(SORT installed_headers)
if(NOT installed_headers STREQUAL
   "talivo/cb.h;talivo/cluster.h;talivo/file.h;talivo/foreign.h;talivo/memctrl.h")
  message(FATAL_ERROR "installed headers other than the public ones: ${installed_headers}")
endif()

# Only the scratch prefix may provide the package.
run("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build}
    -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    -DTALIVO_EXPECTED_VERSION=${EXPECTED_VERSION})
run("building the consumer" ${CMAKE_COMMAND} --build ${consumer_build})
run("running the consumer" ${consumer_build}/consumer ${WORK_DIR}/roundtrip.ts)
if(NOT output STREQUAL "2 vectors of dimension 2 written and read back\n")
  message(FATAL_ERROR "unexpected output of the consumer:\n${output}")
endif()

# The same consumer built from the pkg-config flags alone, where pkg-config is.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run("pkg-config" ${PKG_CONFIG} --cflags --libs talivo)
  string(STRIP "${output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("building the consumer from the pkg-config flags" ${CXX_COMPILER}
      ${CONSUMER_DIR}/main.cpp ${flags} -o ${WORK_DIR}/consumer-pc)
  set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
  run("running the pkg-config consumer" ${WORK_DIR}/consumer-pc ${WORK_DIR}/roundtrip-pc.ts)
  if(NOT output STREQUAL "2 vectors of dimension 2 written and read back\n")
    message(FATAL_ERROR "unexpected output of the pkg-config consumer:\n${output}")
  endif()
endif()
