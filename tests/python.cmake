# The Python package's pytest suite against this build's library, and the
# package installed into a scratch prefix finding the library installed with
# it. The suite runs under pytest-3 (Debian's python3-pytest, from the deps
# script).
# A cross-built library does not load into the host's interpreter.
if(CMAKE_CROSSCOMPILING)
  message(STATUS "cross build: no Python package tests")
  return()
endif()
find_program(VORMAK_PYTEST NAMES pytest-3 pytest)
if(NOT VORMAK_PYTEST OR NOT Python3_Interpreter_FOUND)
  message(STATUS "pytest or python3 missing: no Python package tests")
  return()
endif()

# A sanitized library loads only into a process whose first library is the
# sanitizer runtime: the interpreter is not built with it, so the runtime is
# preloaded. The interpreter keeps its own allocations to the end of the
# process, which the leak checker would report as leaks: it is off there.
set(VORMAK_PYTHON_ENV PYTHONDONTWRITEBYTECODE=1)
if(VORMAK_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND VORMAK_PYTHON_ENV LD_PRELOAD=${asan_runtime}
       ASAN_OPTIONS=detect_leaks=0:abort_on_error=0)
endif()

add_test(NAME python_package_suite
  COMMAND ${CMAKE_COMMAND} -E env ${VORMAK_PYTHON_ENV}
    PYTHONPATH=${PROJECT_SOURCE_DIR}/python VORMAK_LIBRARY=$<TARGET_SONAME_FILE:vormak>
    ${VORMAK_PYTEST} -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/python/tests)

add_test(NAME python_package_installs_and_finds_its_library
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/python-prefix
    -DSITEDIR=${VORMAK_PYTHON_SITEDIR}
    -DLIBRARY=${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:vormak>
    -DPYTHON=${Python3_EXECUTABLE}
    "-DENV=${VORMAK_PYTHON_ENV}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/python_install/run.cmake)
set_tests_properties(python_package_installs_and_finds_its_library
  PROPERTIES RESOURCE_LOCK vormak_install)
