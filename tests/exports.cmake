# The shared library exports exactly the functions of its C interface
# (tests/exports.txt), nothing internal.
# CMAKE_NM is the toolchain's nm (the cross one in a cross build).
set(VORMAK_NM ${CMAKE_NM})
if(NOT VORMAK_NM)
  find_program(VORMAK_NM NAMES nm)
endif()
if(VORMAK_NM)
  add_test(NAME shared_library_exports_exactly_the_c_interface
    COMMAND ${CMAKE_COMMAND}
      -DNM=${VORMAK_NM}
      -DLIBRARY=$<TARGET_FILE:vormak>
      -DEXPECTED=${CMAKE_CURRENT_LIST_DIR}/exports.txt
      -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
endif()

# Every public C header compiles on its own as C99 (pedantic) and as C++.
file(GLOB VORMAK_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/vormak/*.h)
set(VORMAK_HEADER_SOURCES "")
foreach(header IN LISTS VORMAK_PUBLIC_HEADERS)
  get_filename_component(stem ${header} NAME_WE)
  foreach(lang c cpp)
    set(src ${CMAKE_CURRENT_BINARY_DIR}/header_check/${stem}.${lang})
    file(CONFIGURE OUTPUT ${src} CONTENT "#include \"vormak/${stem}.h\"\nint ${stem}_${lang}_compiles;\n")
    list(APPEND VORMAK_HEADER_SOURCES ${src})
  endforeach()
endforeach()
add_library(header_check OBJECT ${VORMAK_HEADER_SOURCES})
target_include_directories(header_check PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(header_check PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(header_check PRIVATE ${VORMAK_WARNINGS})
