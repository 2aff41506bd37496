# The peak-heap table counts every allocation of the process.
if(TARGET bench_peak_heap)
  target_sources(bench_peak_heap PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/malloc_count.c)
  if(VORMAK_SANITIZE)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/malloc_count.c PROPERTIES
      COMPILE_DEFINITIONS VORMAK_BENCH_NO_MALLOC_HOOK)
  endif()
endif()
