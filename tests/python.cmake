# The Python package's pytest suite against the package staged in this
# build, the package installed by cmake --install into a scratch prefix, and
# (plain builds) pip's install of the source tree into a fresh virtual
# environment. The suite runs under the interpreter the module is built for
# (cmake/python.cmake), with its pytest (Debian's python3-pytest, from the
# deps script).
if(NOT TARGET vormak_python)
  message(STATUS "no Python module: no Python package tests")
  return()
endif()
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest"
                RESULT_VARIABLE pytest_missing OUTPUT_QUIET ERROR_QUIET)
if(pytest_missing)
  message(STATUS "${Python3_EXECUTABLE} has no pytest: no Python package tests")
  return()
endif()

# A sanitized module loads only into a process whose first library is the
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
  COMMAND ${CMAKE_COMMAND} -E env ${VORMAK_PYTHON_ENV} PYTHONPATH=${PROJECT_BINARY_DIR}/python
    ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/python/tests)

add_test(NAME python_package_installs_with_its_module
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/python-prefix
    -DSITEDIR=${VORMAK_PYTHON_SITEDIR}
    -DPYTHON=${Python3_EXECUTABLE}
    "-DENV=${VORMAK_PYTHON_ENV}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/python_install/run.cmake)
set_tests_properties(python_package_installs_with_its_module
  PROPERTIES RESOURCE_LOCK vormak_install)

# pip builds its own module from the sources, without the sanitizers: run
# once, in the plain build. It needs the interpreter's venv and setuptools
# (Debian: python3-venv, python3-setuptools).
if(NOT VORMAK_SANITIZE)
  add_test(NAME python_package_pip_installs_into_a_fresh_venv
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/python-pip
      -DPYTHON=${Python3_EXECUTABLE}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/python_install/pip_venv.cmake)
  set_tests_properties(python_package_pip_installs_into_a_fresh_venv PROPERTIES
    TIMEOUT 600)
endif()
