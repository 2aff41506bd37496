# The Python package: the pure-Python layer in python/vormak and its compiled
# module vormak._vormak (python/ext, with the library's objects built in),
# staged together in <build>/python/vormak, where the tests import it, and
# installed into the prefix's site-packages directory of the interpreter
# found here.
#
# The module is built when that interpreter's development files are found
# (Debian: python3-dev). With VORMAK_INSTALL_PYTHON the package is part of
# the default install; without, `cmake --install <build> --component python`
# still installs it.
#
# The interpreter is Python3_EXECUTABLE when given; otherwise the one that
# the pytest found here runs under (the #! line of its script), so that the
# module is built for the interpreter its tests use; otherwise CMake's search.
if(CMAKE_CROSSCOMPILING)
  # A module for the target does not load into the host's interpreter, and
  # the host's Python headers do not describe the target's.
  message(STATUS "cross build: no Python module")
  return()
endif()
find_program(VORMAK_PYTEST NAMES pytest-3 pytest)
if(NOT Python3_EXECUTABLE AND VORMAK_PYTEST)
  file(STRINGS ${VORMAK_PYTEST} pytest_start LIMIT_COUNT 1)
  if(pytest_start MATCHES "^#! ?(/[^ ]+)$")
    set(pytest_python "${CMAKE_MATCH_1}")
    if(EXISTS "${pytest_python}")
      set(Python3_EXECUTABLE "${pytest_python}" CACHE FILEPATH "The Python interpreter")
    endif()
  endif()
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module)
if(VORMAK_INSTALL_PYTHON AND NOT Python3_Development.Module_FOUND)
  message(FATAL_ERROR "VORMAK_INSTALL_PYTHON needs python3 and its development files "
                      "(Debian: python3-dev)")
endif()
if(NOT Python3_Development.Module_FOUND)
  message(STATUS "Python development files not found: no Python module")
  return()
endif()
set(VORMAK_PYTHON_PACKAGE ${PROJECT_BINARY_DIR}/python/vormak)

# The pure-Python files, copied when they change (CMake reconfigures).
file(GLOB python_files RELATIVE ${PROJECT_SOURCE_DIR}/python/vormak
     CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/vormak/*.py)
foreach(file IN LISTS python_files ITEMS py.typed)
  configure_file(python/vormak/${file} ${VORMAK_PYTHON_PACKAGE}/${file} COPYONLY)
endforeach()

Python3_add_library(vormak_python MODULE WITH_SOABI
  python/ext/image.cpp
  python/ext/from_python.cpp
  python/ext/to_python.cpp
  python/ext/json_text.cpp
  python/ext/module.cpp)
# The library's objects are linked in: the module needs no libvormak beside
# it, as the one pip builds (setup.py) does not. Only its entry point is
# exported.
target_link_libraries(vormak_python PRIVATE vormak_objects)
target_include_directories(vormak_python PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(vormak_python PRIVATE VORMAK_VERSION="${PROJECT_VERSION}")
target_compile_options(vormak_python PRIVATE ${VORMAK_WARNINGS} -fno-exceptions -fno-rtti)
target_link_options(vormak_python PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/python/ext/exports.map -Wl,--gc-sections)
set_target_properties(vormak_python PROPERTIES
  OUTPUT_NAME _vormak
  LIBRARY_OUTPUT_DIRECTORY ${VORMAK_PYTHON_PACKAGE}
  CXX_VISIBILITY_PRESET hidden
  LINKER_LANGUAGE C
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/python/ext/exports.map)

# Where the interpreter's own scheme puts packages under a prefix:
# lib/python3.X/site-packages, or dist-packages for Debian's interpreter,
# whose search path names those under /usr/local and /usr.
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c [[
import sysconfig
path = sysconfig.get_path("platlib", "posix_prefix", vars={"base": "/", "platbase": "/"})
if "posix_local" in sysconfig.get_scheme_names():
    path = path.replace("site-packages", "dist-packages")
print(path.lstrip("/"), end="")
]]
  OUTPUT_VARIABLE VORMAK_PYTHON_DEFAULT_SITEDIR
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${Python3_EXECUTABLE} cannot name its site-packages directory")
endif()
set(VORMAK_PYTHON_SITEDIR "${VORMAK_PYTHON_DEFAULT_SITEDIR}" CACHE STRING
    "Directory of the Python package, relative to the install prefix")

if(VORMAK_INSTALL_PYTHON)
  set(python_install_scope "")
else()
  set(python_install_scope EXCLUDE_FROM_ALL)
endif()
install(DIRECTORY ${VORMAK_PYTHON_PACKAGE} DESTINATION ${VORMAK_PYTHON_SITEDIR}
  COMPONENT python ${python_install_scope}
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
install(TARGETS vormak_python LIBRARY DESTINATION ${VORMAK_PYTHON_SITEDIR}/vormak
  COMPONENT python ${python_install_scope})
