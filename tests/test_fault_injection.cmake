# The fault injection suite fails allocations one by one (fault_injection.h).
if(TARGET test_fault_injection)
  vormak_fault_injection(test_fault_injection)
endif()
