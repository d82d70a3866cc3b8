# Installation of the program, the library, its headers and the package config.
#
#   bin/talivo
#   lib/libtalivo.a
#   include/talivo/memctrl/memctrl.h, modules/cb/cb.h, modules/file/file.h
#   share/man/man1/talivo.1
#   lib/cmake/talivo/talivoConfig.cmake, talivoConfigVersion.cmake, talivoTargets.cmake
#
# After installation, find_package(talivo) gives the imported target
# talivo::libtalivo, whose include directory is include/talivo, so that the
# headers are included as "modules/cb/cb.h" as inside this project.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TALIVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/talivo)

install(TARGETS talivo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS libtalivo EXPORT talivoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The public headers only; modules/cb/internal.h stays inside the library.
foreach(header memctrl/memctrl.h modules/cb/cb.h modules/file/file.h)
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/lib/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/talivo/${header_dir})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/doc/talivo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
            -DBINDIR=${CMAKE_INSTALL_BINDIR} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR} -DMANDIR=${CMAKE_INSTALL_MANDIR}
            -P ${PROJECT_SOURCE_DIR}/tests/install/check_install.cmake)
endif()
