# test_blob fails chosen allocations to show what a failed growth leaves behind.
vormak_fault_injection(test_blob)
