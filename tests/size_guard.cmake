# The fast profile has no byte budget, only a guard against accidents: the
# x86-64 library's loaded sections (text + data, as size prints them; not the
# file, which grows in whole pages) stay within 192 KiB. The figure holds
# for an optimised, unsanitized x86-64 build of the fast profile; in every
# other build the test reports itself skipped, with the reason.
find_program(VORMAK_SIZE_TOOL NAMES size)
set(VORMAK_SIZE_SKIP "")
if(NOT VORMAK_PROFILE_SELECTED STREQUAL "fast")
  set(VORMAK_SIZE_SKIP "the ${VORMAK_PROFILE_SELECTED} profile")
elseif(CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
       OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VORMAK_SIZE_SKIP "a target other than x86-64")
elseif(VORMAK_SANITIZE)
  set(VORMAK_SIZE_SKIP "a sanitized build")
elseif(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  set(VORMAK_SIZE_SKIP "the unoptimised build type '${CMAKE_BUILD_TYPE}'")
elseif(NOT VORMAK_SIZE_TOOL)
  set(VORMAK_SIZE_SKIP "no size program")
endif()
add_test(NAME fast_library_loads_within_192_kib
  COMMAND ${CMAKE_COMMAND}
    -DSIZE=${VORMAK_SIZE_TOOL}
    -DLIBRARY=$<TARGET_FILE:vormak>
    -DLIMIT=196608
    "-DSKIP=${VORMAK_SIZE_SKIP}"
    -P ${PROJECT_SOURCE_DIR}/cmake/check_size.cmake)
set_tests_properties(fast_library_loads_within_192_kib PROPERTIES
  SKIP_REGULAR_EXPRESSION "skipped: ")
