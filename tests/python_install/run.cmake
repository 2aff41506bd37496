# Installs the Python package (component python) into PREFIX, then imports it
# from there: the installed package must hold its compiled module, need no
# library beside it and round-trip a value. Run by CTest with
#   -DBUILD_DIR= -DPREFIX= -DSITEDIR= -DPYTHON= -DENV=
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/script_commands.cmake)

file(REMOVE_RECURSE ${PREFIX})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component python)
file(GLOB module ${PREFIX}/${SITEDIR}/vormak/_vormak*.so)
if(NOT module OR NOT EXISTS ${PREFIX}/${SITEDIR}/vormak/py.typed)
  message(FATAL_ERROR "no package with its module and py.typed in ${PREFIX}/${SITEDIR}")
endif()

set(script [[
import vormak
print(vormak.__file__)
print(vormak.loads(vormak.dumps({"k": [1, "two", b"3"]})))
]])
run(${CMAKE_COMMAND} -E env ${ENV} PYTHONPATH=${PREFIX}/${SITEDIR} ${PYTHON} -c "${script}")
set(expected "${PREFIX}/${SITEDIR}/vormak/__init__.py\n{'k': [1, 'two', b'3']}\n")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the installed package wrote\n${output}instead of\n${expected}")
endif()
