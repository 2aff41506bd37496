# The Python package in python/vormak: installed into the prefix's
# site-packages directory of the python3 found here, together with the
# location of the installed library relative to the package (_installed.py),
# so that the package finds the library installed with it.
#
# With VORMAK_INSTALL_PYTHON the package is part of the default install;
# without, `cmake --install <build> --component python` still installs it.
find_package(Python3 COMPONENTS Interpreter)
if(VORMAK_INSTALL_PYTHON AND NOT Python3_Interpreter_FOUND)
  message(FATAL_ERROR "VORMAK_INSTALL_PYTHON needs a python3 interpreter")
endif()
if(NOT Python3_Interpreter_FOUND)
  return()
endif()

# Where that interpreter's own scheme puts pure packages under a prefix:
# lib/python3.X/site-packages, or dist-packages for Debian's interpreter,
# whose search path names those under /usr/local and /usr.
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c [[
import sysconfig
path = sysconfig.get_path("purelib", "posix_prefix", vars={"base": "/", "platbase": "/"})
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
install(DIRECTORY python/vormak DESTINATION ${VORMAK_PYTHON_SITEDIR}
  COMPONENT python ${python_install_scope}
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
# The library's path relative to the package, worked out for the prefix
# actually installed to (cmake --install --prefix), so the installed tree
# can be moved or staged with DESTDIR.
install(CODE "
  set(package \"\${CMAKE_INSTALL_PREFIX}/${VORMAK_PYTHON_SITEDIR}/vormak\")
  set(library [[${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:vormak>]])
  get_filename_component(library \"\${library}\" ABSOLUTE BASE_DIR \"\${CMAKE_INSTALL_PREFIX}\")
  file(RELATIVE_PATH relative \"\${package}\" \"\${library}\")
  file(WRITE \"\$ENV{DESTDIR}\${package}/_installed.py\"
       \"\\\"\\\"\\\"Written by cmake --install: the library installed with this package.\\\"\\\"\\\"\\n\\nLIBRARY = \\\"\${relative}\\\"\\n\")"
  COMPONENT python ${python_install_scope})
