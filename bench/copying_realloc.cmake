# bench_copying_realloc runs with a realloc that always moves the block. It
# references the library weakly (library.h), so the library's objects are
# linked directly.
if(TARGET bench_copying_realloc)
  target_sources(bench_copying_realloc PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/copying_realloc.c
                 $<TARGET_OBJECTS:vormak_objects>)
  if(VORMAK_SANITIZE)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/copying_realloc.c PROPERTIES
      COMPILE_DEFINITIONS VORMAK_BENCH_NO_MALLOC_HOOK)
  endif()
endif()
