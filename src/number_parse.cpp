// Text to numbers: fast_float's correctly rounded reading where it gives the
// C library's result, the C library under the "C" locale elsewhere.
#include "number_parse.h"

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdlib>

#include <fast_float/fast_float.h>

namespace vormak {

locale_t c_locale()
{
    return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
}

namespace {

bool is_digit(char c)
{
    return static_cast<unsigned>(c - '0') < 10;
}

// Whether the mantissa of the number text [first, stop) holds a digit other
// than 0, so that a zero result was rounded down from a nonzero value.
bool nonzero_mantissa(const char *first, const char *stop)
{
    for (const char *p = first; p < stop && (*p | 0x20) != 'e'; ++p)
        if (*p >= '1' && *p <= '9')
            return true;
    return false;
}

// strtod in the "C" locale; errno is left as strtod leaves it.
bool by_c_library(const char *first, double *value, const char **stop)
{
    errno = 0;
    char *end;
    *value = strtod_l(first, &end, c_locale());
    *stop = end;
    return errno != ERANGE;
}

}  // namespace

// Both conversions round correctly to nearest, so they agree on value and
// length wherever strtod reports no range error and reads the text as a
// decimal. strtod reports ERANGE on overflow and on tiny inexact results
// (subnormal or zero), which fast_float does not report; so its result is
// taken as it is only well inside the normal range, or as a zero read from
// zero digits. Everything else (other rounding modes, texts that do not
// start as decimals, subnormals, the edges of the range) is the C library's.
bool parse_real(const char *first, const char *last, double *value, const char **stop,
                bool nearest)
{
    const char *p = first + (*first == '-');
    if ((is_digit(*p) || (*p == '.' && is_digit(p[1]))) &&
        (nearest || std::fegetround() == FE_TONEAREST)) {
        double v;
        const auto r = fast_float::from_chars(first, last, v);
        if (r.ec == std::errc() && (*r.ptr | 0x20) != 'x') {
            const double a = std::fabs(v);
            if ((a >= 0x1p-1021 && a < 0x1p1023) || (a == 0 && !nonzero_mantissa(first, r.ptr))) {
                *value = v;
                *stop = r.ptr;
                return true;
            }
        }
    }
    return by_c_library(first, value, stop);
}

void parse_real_nearest(const char *first, const char *last, double *value, const char **stop)
{
    const auto r = fast_float::from_chars(first, last, *value);
    *stop = r.ptr;
}

double text_to_real(const char *text)
{
    const int saved = errno;
    const double v = strtod_l(text, nullptr, c_locale());
    errno = saved;
    return v;
}

int64_t text_to_int(const char *text)
{
    const int saved = errno;
    const long long v = strtoll_l(text, nullptr, 0, c_locale());
    errno = saved;
    return v;
}

}  // namespace vormak
