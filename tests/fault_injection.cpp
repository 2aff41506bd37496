/*
 * Stands in for malloc, calloc, realloc, free and read at link time, counting calls and failing
 * one chosen call on request. Each allocation wrapper asks next_allocation_fails() before it calls
 * the real function, so an injected failure leaves the heap untouched. The state is process-wide
 * and atomic: arm() sets a target on the running allocation count, and a wrapper that reaches it
 * clears the target and leaves a flag for fired().
 */
#include "fault_injection.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <sys/types.h>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
void __real_free(void *block);
void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);
void *__wrap_realloc(void *block, size_t size);
void __wrap_free(void *block);
ssize_t __real_read(int fd, void *buf, size_t count);
ssize_t __wrap_read(int fd, void *buf, size_t count);
}

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_new_blocks{0};  // malloc and calloc calls, and realloc of null
std::atomic<long> g_live{0};
std::atomic<long> g_fail_at{0};  // value of g_allocations that fails; 0: none
std::atomic<bool> g_fired{false};
// The armed read fault: the most bytes the next read() gives, -1 for a
// failure, kNoReadFault for none.
constexpr long kNoReadFault = -2;
std::atomic<long> g_read_fault{kNoReadFault};
std::atomic<bool> g_read_fired{false};

// Counts one allocation call; true when this one is to fail.
bool next_allocation_fails()
{
    // The first call after reset() is number 1, which leaves 0 free to mean that nothing is armed.
    const long n = ++g_allocations;
    const long target = g_fail_at.load();
    if (target == 0 || n != target)
        return false;
    g_fail_at = 0;
    g_fired = true;
    return true;
}

}  // namespace

extern "C" void *__wrap_malloc(size_t size)
{
    ++g_new_blocks;
    if (next_allocation_fails())
        return nullptr;
    void *block = __real_malloc(size);
    if (block)
        ++g_live;
    return block;
}

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    ++g_new_blocks;
    if (next_allocation_fails())
        return nullptr;
    void *block = __real_calloc(count, size);
    if (block)
        ++g_live;
    return block;
}

extern "C" void *__wrap_realloc(void *block, size_t size)
{
    if (!block)
        ++g_new_blocks;
    if (next_allocation_fails())
        return nullptr;
    void *moved = __real_realloc(block, size);
    // A resize, done or failed, leaves one block allocated, so it does not change the count.
    if (!block && moved)
        ++g_live;
    else if (block && !moved && size == 0)  // freed, nothing returned
        --g_live;
    return moved;
}

extern "C" void __wrap_free(void *block)
{
    if (block)
        --g_live;
    __real_free(block);
}

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t count)
{
    // Taking the fault and clearing it is one atomic step, so two threads cannot both receive it.
    const long most = g_read_fault.exchange(kNoReadFault);
    if (most == kNoReadFault)
        return __real_read(fd, buf, count);
    g_read_fired = true;
    if (most < 0) {
        errno = EIO;
        return -1;
    }
    return __real_read(fd, buf,
                       count < static_cast<size_t>(most) ? count : static_cast<size_t>(most));
}

namespace fault_injection {

void arm(long k)
{
    g_fired = false;
    // The target is absolute: after 5 calls, arm(1) stores 6, the number the next call gets.
    g_fail_at = k > 0 ? g_allocations.load() + k : 0;
}

void disarm()
{
    g_fail_at = 0;
}

bool fired()
{
    return g_fired;
}

long allocations()
{
    return g_allocations;
}

long new_block_requests()
{
    return g_new_blocks;
}

long live_blocks()
{
    return g_live;
}

void reset()
{
    g_fail_at = 0;
    g_fired = false;
    g_read_fault = kNoReadFault;
    g_read_fired = false;
    g_allocations = 0;
    g_new_blocks = 0;
    // A block allocated before this point and freed after it takes live_blocks() below zero.
    g_live = 0;
}

void arm_read(long most)
{
    g_read_fired = false;
    // Negative values collapse to -1 because -2 is kNoReadFault and would arm nothing.
    g_read_fault = most < 0 ? -1 : most;
}

bool read_fired()
{
    return g_read_fired;
}

long for_each_allocation_failure(const std::function<void(long k)> &op, long limit)
{
    for (long k = 1; k <= limit; ++k) {
        reset();
        arm(k);
        op(k);
        // An op with three allocation calls fires in runs 1 to 3; run 4 does not, and 3 is
        // returned.
        const bool hit = fired();
        disarm();
        if (!hit)
            return k - 1;
    }
    return limit;
}

}  // namespace fault_injection
