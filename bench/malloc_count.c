/* Counts the heap bytes in use and their peak, for bench_peers_memory only.
 *
 * The program's own malloc family takes the place of the C library's for the
 * whole process (shared peer libraries and operator new included) and hands
 * every call on to glibc's internal entry points. Sizes are the usable sizes
 * of the blocks, so the figures include the allocator's rounding. The
 * program is single-threaded. */
#include <errno.h>
#include <malloc.h>
#include <stddef.h>

#include "malloc_count.h"

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t n, size_t size);
extern void *__libc_realloc(void *p, size_t size);
extern void *__libc_memalign(size_t align, size_t size);
extern void __libc_free(void *p);

#ifdef VORMAK_BENCH_NO_MALLOC_HOOK
/* Sanitizer builds keep their own allocator: nothing is counted. */
size_t malloc_count_current(void)
{
    return 0;
}
size_t malloc_count_peak(void)
{
    return 0;
}
void malloc_count_reset_peak(void) {}
#else

static size_t g_current;
static size_t g_peak;

static void *counted(void *p)
{
    if (p) {
        g_current += malloc_usable_size(p);
        if (g_current > g_peak)
            g_peak = g_current;
    }
    return p;
}

static void uncount(void *p)
{
    if (p)
        g_current -= malloc_usable_size(p);
}

size_t malloc_count_current(void)
{
    return g_current;
}
size_t malloc_count_peak(void)
{
    return g_peak;
}
void malloc_count_reset_peak(void)
{
    g_peak = g_current;
}

void *malloc(size_t size)
{
    return counted(__libc_malloc(size));
}
void *calloc(size_t n, size_t size)
{
    return counted(__libc_calloc(n, size));
}
void free(void *p)
{
    uncount(p);
    __libc_free(p);
}

void *realloc(void *p, size_t size)
{
    size_t old = p ? malloc_usable_size(p) : 0;
    void *q = __libc_realloc(p, size);
    if (q) {
        g_current -= old;
        counted(q);
    } else if (p && size == 0) {
        g_current -= old; /* glibc frees the block */
    }
    return q;
}

void *memalign(size_t align, size_t size)
{
    return counted(__libc_memalign(align, size));
}
void *aligned_alloc(size_t align, size_t size)
{
    return memalign(align, size);
}
int posix_memalign(void **out, size_t align, size_t size)
{
    void *p = memalign(align, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
#endif
