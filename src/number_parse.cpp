// Text to numbers: fast_float's correctly rounded reading where it gives the
// C library's result, the C library under the "C" locale elsewhere.
#include "number_parse.h"

#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

namespace {

// Powers of ten that a double holds exactly.
constexpr double kExactPow10[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

}  // namespace

// A mantissa of at most 2^53 and a power 10^k with |k| <= 22 are both exact
// doubles, so m * 10^k or m / 10^k is rounded once (Clinger's fast path).
// Otherwise Eisel and Lemire's product with a 128-bit power of five decides
// nearly every case; the few it leaves undecided, and results outside
// [2^-1021, 2^1023), where strtod's range report needs a closer look, go
// back to the caller.
bool real_from_digits(uint64_t mantissa, int64_t exponent, bool negative, double *value)
{
    if (mantissa == 0) {
        *value = negative ? -0.0 : 0.0;
        return true;
    }
#if FLT_EVAL_METHOD == 0
    if (mantissa <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
        double v = static_cast<double>(mantissa);
        v = exponent < 0 ? v / kExactPow10[-exponent] : v * kExactPow10[exponent];
        *value = negative ? -v : v;
        return true;
    }
#endif
    const fast_float::adjusted_mantissa am =
        fast_float::compute_float<fast_float::binary_format<double>>(exponent, mantissa);
    if (am.power2 < 2 || am.power2 > 2045)
        return false;
    const uint64_t bits = am.mantissa | uint64_t(am.power2) << 52 | uint64_t{negative} << 63;
    std::memcpy(value, &bits, sizeof bits);
    return true;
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
