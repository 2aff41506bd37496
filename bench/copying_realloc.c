/* A realloc that always moves the block, for bench_copying_realloc only: it
 * takes the place of the C library's for the whole process and stands for
 * the allocators that never extend a block in place (sanitizers', some small
 * devices'). Every call with a block and a size takes a new block, copies
 * the old contents (as far as they fit) and frees the old block, so a growth
 * costs the size of what it grows. The program is single-threaded. */
#include <malloc.h>
#include <stddef.h>
#include <string.h>

#include "copying_realloc.h"

#ifdef VORMAK_BENCH_NO_MALLOC_HOOK
/* Sanitizer builds keep their own allocator. */
int copying_realloc_active(void)
{
    return 0;
}
void copying_realloc_keep_memory(void) {}
size_t copying_realloc_moves(void)
{
    return 0;
}
size_t copying_realloc_copied(void)
{
    return 0;
}
#else

extern void *__libc_malloc(size_t size);
extern void __libc_free(void *p);

static size_t g_moves;
static size_t g_copied;

int copying_realloc_active(void)
{
    return 1;
}

void copying_realloc_keep_memory(void)
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}
size_t copying_realloc_moves(void)
{
    return g_moves;
}
size_t copying_realloc_copied(void)
{
    return g_copied;
}

void *realloc(void *p, size_t size)
{
    if (!p)
        return __libc_malloc(size);
    if (size == 0) {
        __libc_free(p);
        return NULL;
    }
    void *q = __libc_malloc(size);
    if (!q)
        return NULL;
    size_t old = malloc_usable_size(p);
    size_t n = old < size ? old : size;
    memcpy(q, p, n);
    __libc_free(p);
    ++g_moves;
    g_copied += n;
    return q;
}
#endif
