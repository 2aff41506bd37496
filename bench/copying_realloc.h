/* A realloc that always moves the block (bench/copying_realloc.c). */
#ifndef VORMAK_BENCH_COPYING_REALLOC_H
#define VORMAK_BENCH_COPYING_REALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whether realloc is the copying one in this build (not in sanitizer builds). */
int copying_realloc_active(void);
/* Fixes the C library's mmap and trim thresholds for the run, so that freed
 * blocks up to 32 MiB stay mapped: every size then finds its pages already
 * there, and a run measures the copies rather than the kernel's zeroing of
 * fresh pages, which the library's sliding thresholds would give to the
 * large sizes only. Call once, first. */
void copying_realloc_keep_memory(void);
/* realloc calls that moved a block, and the bytes they copied, so far. */
size_t copying_realloc_moves(void);
size_t copying_realloc_copied(void);

#ifdef __cplusplus
}
#endif

#endif
