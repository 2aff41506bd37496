# Installs the library into a scratch prefix and builds the consumer project in
# tests/consumer/ against that copy, with find_package(vormak) and with
# pkg-config, in C and in C++.
find_program(VORMAK_MAKE NAMES make gmake)
find_program(VORMAK_PKG_CONFIG NAMES pkg-config pkgconf)
if(VORMAK_MAKE AND VORMAK_PKG_CONFIG)
  # A sanitized library needs sanitized programs around it.
  set(VORMAK_CONSUMER_FLAGS "")
  if(VORMAK_SANITIZE)
    set(VORMAK_CONSUMER_FLAGS "-fsanitize=address,undefined")
  endif()
  # The static library's programs are linked with -static, which the
  # sanitizer runtimes do not support.
  set(VORMAK_CONSUMER_STATIC OFF)
  if(VORMAK_INSTALL_STATIC AND NOT VORMAK_SANITIZE)
    set(VORMAK_CONSUMER_STATIC ON)
  endif()
  add_test(NAME consumer_builds_against_an_installed_copy
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer
      -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -DBINDIR=${CMAKE_INSTALL_BINDIR}
      -DVERSION=${PROJECT_VERSION}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      "-DFLAGS=${VORMAK_CONSUMER_FLAGS}"
      -DMAKE=${VORMAK_MAKE}
      -DPKG_CONFIG=${VORMAK_PKG_CONFIG}
      -DWITH_TOOL=${VORMAK_TOOL_BUILT}
      -DSTATIC=${VORMAK_CONSUMER_STATIC}
      "-DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
      "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer/run.cmake)
  # Installing writes files of the build tree (vormak.pc for the prefix, say):
  # one installing test at a time.
  set_tests_properties(consumer_builds_against_an_installed_copy
    PROPERTIES RESOURCE_LOCK vormak_install)
else()
  message(STATUS "make or pkg-config missing: no consumer build test")
endif()
