# The JSON to blob suite fails allocations one by one (fault_injection.h).
if(TARGET test_json_to_blob)
  vormak_fault_injection(test_json_to_blob)
endif()
