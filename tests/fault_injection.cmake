# Allocation fault injection (fault_injection.h): the suites named here, and
# any target passed to vormak_fault_injection() by a later tests/*.cmake file,
# get fault_injection.cpp and have malloc, calloc, realloc and free wrapped.
set(VORMAK_FAULT_INJECTION_SUITES test_blob_json)
set(VORMAK_FAULT_INJECTION_SOURCE ${CMAKE_CURRENT_LIST_DIR}/fault_injection.cpp)

function(vormak_fault_injection target)
  target_sources(${target} PRIVATE ${VORMAK_FAULT_INJECTION_SOURCE})
  target_link_options(${target} PRIVATE
    -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free)
endfunction()

foreach(suite IN LISTS VORMAK_FAULT_INJECTION_SUITES)
  if(TARGET ${suite})
    vormak_fault_injection(${suite})
  endif()
endforeach()
