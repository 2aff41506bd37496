# Commands for the checks CTest runs as cmake -P scripts; a failure stops the
# script with FATAL_ERROR, which fails the test.

# run(<command>...): its standard output lands in `output`; a failure names
# its status, the command and all it wrote.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# read_library(<tool> <command>...): runs <command> ${LIBRARY}; its standard
# output lands in `out`, its standard error passes through, and a failure
# reads "<tool> failed on ${LIBRARY}".
function(read_library tool)
  execute_process(COMMAND ${ARGN} ${LIBRARY} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${tool} failed on ${LIBRARY}")
  endif()
  set(out "${text}" PARENT_SCOPE)
endfunction()
