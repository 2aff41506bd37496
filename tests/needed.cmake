# The shared library needs the C library, libm and at most libgcc_s at run
# time: no C++ runtime. (A sanitized build also needs the sanitizers'
# runtimes, which bring the C++ runtime with them: not checked there.)
if(CMAKE_READELF)
  set(VORMAK_READELF ${CMAKE_READELF})
else()
  find_program(VORMAK_READELF NAMES readelf)
endif()
if(VORMAK_READELF AND NOT VORMAK_SANITIZE)
  add_test(NAME shared_library_needs_no_cxx_runtime
    COMMAND ${CMAKE_COMMAND}
      -DREADELF=${VORMAK_READELF}
      -DLIBRARY=$<TARGET_FILE:vormak>
      "-DALLOWED=libc;libm;libgcc_s;ld-linux"
      -P ${PROJECT_SOURCE_DIR}/cmake/check_needed.cmake)
endif()
