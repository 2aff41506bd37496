// Precondition checks that stay in every build type (NDEBUG included).
// A failed check prints an assert-style diagnostic on standard error and
// aborts the process.
#ifndef VORMAK_SRC_CHECK_H
#define VORMAK_SRC_CHECK_H

namespace vormak {

[[noreturn]] void check_failed(const char *expr, const char *file, int line,
                               const char *func) noexcept;

}  // namespace vormak

// VORMAK_CHECK(condition, text): when condition is false, prints
// "file:line: function: Assertion `text' failed." and aborts. The text is
// written out at each check rather than taken from the condition's
// spelling: callers and their tests match the diagnostic, so it stays the
// same when the code around it (a parameter's name) changes.
#define VORMAK_CHECK(condition, text)                                                              \
    ((condition) ? static_cast<void>(0)                                                            \
                 : ::vormak::check_failed(text, __FILE__, __LINE__, __func__))

#endif
