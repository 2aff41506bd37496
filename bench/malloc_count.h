/* Heap bytes in use and their peak (bench/malloc_count.c). */
#ifndef VORMAK_BENCH_MALLOC_COUNT_H
#define VORMAK_BENCH_MALLOC_COUNT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t malloc_count_current(void);
size_t malloc_count_peak(void);
/* Starts a new peak from the bytes in use now. */
void malloc_count_reset_peak(void);

#ifdef __cplusplus
}
#endif

#endif
