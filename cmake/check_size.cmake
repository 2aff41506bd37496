# Checks that a shared library's loaded sections, text + data as size prints
# them (Berkeley format), take at most LIMIT bytes. A non-empty SKIP names
# why the figure does not apply to this build: the check then only says so.
if(SKIP)
  message(STATUS "skipped: ${SKIP}")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/script_commands.cmake)
read_library(size ${SIZE} -B)
# A header line, then: text data bss dec hex filename.
if(NOT out MATCHES "\n[ \t]*([0-9]+)[ \t]+([0-9]+)[ \t]+[0-9]+")
  message(FATAL_ERROR "size printed no figures for ${LIBRARY}:\n${out}")
endif()
set(text ${CMAKE_MATCH_1})
set(data ${CMAKE_MATCH_2})
math(EXPR total "${text} + ${data}")
if(total GREATER LIMIT)
  message(FATAL_ERROR "${LIBRARY}: text ${text} + data ${data} = ${total} bytes, "
                      "above the limit of ${LIMIT}")
endif()
message(STATUS "text ${text} + data ${data} = ${total} bytes, limit ${LIMIT}")
