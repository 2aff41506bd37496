/*
 * Slow path of VORMAK_CHECK, reached only when a condition is false.
 */
#include "check.h"

#include <cstdio>
#include <cstdlib>

namespace vormak {

void check_failed(const char *expr, const char *file, int line, const char *func) noexcept
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    // abort need not flush streams, so a buffered message could be lost.
    std::fflush(stderr);
    std::abort();
}

}  // namespace vormak
