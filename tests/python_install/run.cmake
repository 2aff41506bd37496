# Installs the library and the Python package (component python) into PREFIX,
# then imports the package from there with no VORMAK_LIBRARY set: it must load
# the library installed with it and round-trip a value. Run by CTest with
#   -DBUILD_DIR= -DPREFIX= -DSITEDIR= -DLIBRARY= (relative to PREFIX) -DPYTHON= -DENV=
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/script_commands.cmake)

file(REMOVE_RECURSE ${PREFIX})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component python)
if(NOT EXISTS ${PREFIX}/${SITEDIR}/vormak/_installed.py)
  message(FATAL_ERROR "no package with its library location in ${PREFIX}/${SITEDIR}")
endif()

set(script [[
import vormak, vormak._library as lib
print(lib.library().path)
print(vormak.loads(vormak.dumps({"k": [1, "two", b"3"]})))
]])
run(${CMAKE_COMMAND} -E env --unset=VORMAK_LIBRARY ${ENV} PYTHONPATH=${PREFIX}/${SITEDIR}
    ${PYTHON} -c "${script}")
set(expected "${PREFIX}/${LIBRARY}\n{'k': [1, 'two', b'3']}\n")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the installed package wrote\n${output}instead of\n${expected}")
endif()
