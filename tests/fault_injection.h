// Allocation and read fault injection for test programs linked with
// -Wl,--wrap=malloc,--wrap=realloc,--wrap=calloc,--wrap=free,--wrap=read (the
// FAULT_INJECTION option of vormak_test_suite in tests/CMakeLists.txt).
// Every malloc, calloc and realloc call made by code linked into the program
// (the library included) goes through a counter that can make one chosen call
// fail, and every block is counted until freed.
// Calls made inside shared libraries (libstdc++'s operator new, libc itself)
// are not seen. Keep the injector disarmed outside the measured operation.
#ifndef VORMAK_TESTS_FAULT_INJECTION_H
#define VORMAK_TESTS_FAULT_INJECTION_H

#include <functional>

namespace fault_injection {

// Makes the k-th allocation call from now fail (k = 1: the next one); only
// that one. k <= 0 disarms.
void arm(long k);
void disarm();

// Whether the armed failure has been injected since the last arm().
bool fired();

// Allocation calls (malloc, calloc, realloc) since the last reset(), failed
// ones included.
long allocations();

// Calls since the last reset() that ask for a new block (malloc, calloc,
// realloc of null), failed ones included: allocations() less the resizes.
long new_block_requests();

// Blocks allocated minus blocks freed since the last reset(); a realloc that
// moves a block counts as neither.
long live_blocks();

// Zeroes both counters and disarms, the read fault included.
void reset();

// Makes the next read() call from code linked into the program fail: with
// `most` of 0 or more it reads at most that many bytes (a short read), with
// a negative `most` it reads nothing and fails with errno EIO. Only that
// call; every other read() goes through unchanged.
void arm_read(long most);

// Whether the armed read fault has been injected since the last arm_read().
bool read_fired();

// Runs op once per allocation point: run k starts from reset() with the k-th
// allocation armed to fail, until a run ends without reaching its k-th
// allocation. Returns the number of allocation points, the runs that failed
// one. op(k) performs the operation and checks its result; it should call
// disarm() before checks that may allocate. Stops after `limit` points.
long for_each_allocation_failure(const std::function<void(long k)> &op, long limit = 100000);

}  // namespace fault_injection

#endif
