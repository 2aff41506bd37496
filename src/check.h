// Precondition checks that stay in every build type (NDEBUG included).
// A failed check prints an assert-style diagnostic naming the expression on
// standard error and aborts the process.
#ifndef VORMAK_SRC_CHECK_H
#define VORMAK_SRC_CHECK_H

namespace vormak {

[[noreturn]] void check_failed(const char *expr, const char *file, int line,
                               const char *func) noexcept;

}  // namespace vormak

#define VORMAK_CHECK(expr)                                                   \
    ((expr) ? static_cast<void>(0)                                           \
            : ::vormak::check_failed(#expr, __FILE__, __LINE__, __func__))

#endif
