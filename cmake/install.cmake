# Installation of the program, the library, its headers and the package config.
#
#   bin/talivo, bin/talivo-train, bin/talivo-image, bin/talivo-convert
#   lib/libtalivo.a (or libtalivo.so.MAJOR.MINOR with BUILD_SHARED_LIBS)
#   include/talivo/memctrl.h, cb.h, file.h, foreign.h, cluster.h
#   share/man/man1/talivo.1, talivo-train.1, talivo-image.1, talivo-convert.1
#   lib/cmake/talivo/talivoConfig.cmake, talivoConfigVersion.cmake, talivoTargets.cmake
#   lib/pkgconfig/talivo.pc
#
# After installation, find_package(talivo) gives the imported target
# talivo::libtalivo, and pkg-config the flags, whose include directory is
# include/, so that the headers are included as <talivo/cb.h>.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TALIVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/talivo)

install(TARGETS talivo talivo-train talivo-image RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS talivo-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS libtalivo EXPORT talivoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The public headers only: the private headers of the modules stay inside.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/lib/include/talivo
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

# For builds that do not use CMake.  The prefix is found from the file's own
# place, so that the package works wherever the prefix is installed.
file(RELATIVE_PATH TALIVO_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TALIVO_PC_TO_PREFIX "${TALIVO_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/talivo.pc.in ${PROJECT_BINARY_DIR}/talivo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/talivo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/doc/talivo.1 ${PROJECT_SOURCE_DIR}/doc/talivo-train.1
              ${PROJECT_SOURCE_DIR}/doc/talivo-image.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/doc/talivo-convert.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(EXPORT talivoTargets NAMESPACE talivo:: DESTINATION ${TALIVO_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/talivoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/talivoConfig.cmake
  INSTALL_DESTINATION ${TALIVO_INSTALL_CMAKEDIR})
# Before 1.0 a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/talivoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/talivoConfig.cmake ${PROJECT_BINARY_DIR}/talivoConfigVersion.cmake
  DESTINATION ${TALIVO_INSTALL_CMAKEDIR})

# Installs into a scratch prefix, then configures, builds and runs a small
# project that finds the package.  The sanitizer build is left out: its link
# flags are global to this project and do not travel with the imported target.
if(TALIVO_BUILD_TESTS AND NOT TALIVO_SANITIZE)
  add_test(NAME install.consumer
    COMMAND ${CMAKE_COMMAND}
            -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test
            -DCONSUMER_DIR=${PROJECT_SOURCE_DIR}/tests/install/consumer
            -DGENERATOR=${CMAKE_GENERATOR}
            -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
            -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
            -DEXPECTED_VERSION=${PROJECT_VERSION}
            -DSHARED=${BUILD_SHARED_LIBS}
            -DBINDIR=${CMAKE_INSTALL_BINDIR} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR} -DMANDIR=${CMAKE_INSTALL_MANDIR}
            -P ${PROJECT_SOURCE_DIR}/tests/install/check_install.cmake)
endif()
