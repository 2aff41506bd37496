# pip's install of the package from a copy of the source tree into a fresh
# virtual environment of PYTHON, with no index and no build isolation (the
# interpreter's own setuptools builds it, nothing is downloaded); then the
# package imports with no environment variables set, from the environment,
# and passes its suite there. When the interpreter has the build module
# (Debian: python3-build), `python -m build --wheel --no-isolation` makes a
# wheel holding the module and py.typed. Run by CTest with
#   -DSOURCE_DIR= -DWORK_DIR= -DPYTHON=
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/script_commands.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(tree ${WORK_DIR}/tree)
set(venv ${WORK_DIR}/venv)
# What a clone holds for the package; no build products come along.
file(COPY ${SOURCE_DIR}/pyproject.toml ${SOURCE_DIR}/setup.py ${SOURCE_DIR}/CMakeLists.txt
          ${SOURCE_DIR}/README.md ${SOURCE_DIR}/include ${SOURCE_DIR}/src
     DESTINATION ${tree})
file(COPY ${SOURCE_DIR}/python DESTINATION ${tree}
     PATTERN "__pycache__" EXCLUDE PATTERN "*.egg-info" EXCLUDE)
set(clean_env ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --unset=PYTHONHOME
    --unset=LD_PRELOAD --unset=VIRTUAL_ENV PYTHONDONTWRITEBYTECODE=1)

run(${clean_env} ${PYTHON} -m venv --system-site-packages ${venv})
run(${clean_env} ${venv}/bin/python -m pip install --no-build-isolation --no-index
    --disable-pip-version-check -q ${tree})

execute_process(COMMAND ${clean_env} ${venv}/bin/python -c "import vormak; print(vormak.__file__)"
                WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE where RESULT_VARIABLE status
                ERROR_VARIABLE err)
string(FIND "${where}" "${venv}/" at)
if(NOT status EQUAL 0 OR NOT at EQUAL 0)
  message(FATAL_ERROR "the package did not import from ${venv}: ${where}${err}")
endif()
# The suite of the project, against the installed package: the test
# directory goes on the path, not the package's source.
execute_process(COMMAND ${clean_env} ${venv}/bin/python -m pytest -q -p no:cacheprovider
                        ${SOURCE_DIR}/python/tests
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the suite failed against the package pip installed")
endif()

execute_process(COMMAND ${PYTHON} -c "import build" RESULT_VARIABLE no_build
                OUTPUT_QUIET ERROR_QUIET)
if(no_build)
  message(STATUS "${PYTHON} has no build module: no wheel made")
  return()
endif()
run(${clean_env} ${PYTHON} -m build --wheel --no-isolation --outdir ${WORK_DIR}/dist ${tree})
file(GLOB wheel ${WORK_DIR}/dist/vormak-*.whl)
set(list_wheel [[
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
print(any(n.startswith("vormak/_vormak") and n.endswith(".so") for n in names),
      "vormak/py.typed" in names, "vormak/__init__.py" in names)
]])
run(${PYTHON} -c "${list_wheel}" ${wheel})
if(NOT output STREQUAL "True True True\n")
  message(FATAL_ERROR "the wheel ${wheel} lacks the module, py.typed or the package")
endif()
