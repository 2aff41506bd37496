// Text to numbers: the digits gathered here and converted with Clinger's fast
// path or Eisel and Lemire's product (fast_float's compute_float) where that
// gives the C library's result, the C library under the "C" locale elsewhere.
#include "number_parse.h"

#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include <fast_float/fast_float.h>

namespace vormak {

locale_t c_locale()
{
    return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
}

namespace {

// Powers of ten that a double holds exactly.
constexpr double kExactPow10[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

unsigned digit_of(char c)
{
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
}

double double_of(uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The correctly rounded value of mantissa * 10^exponent by Clinger's fast
// path (a mantissa of at most 2^53 and a power 10^k with |k| <= 22 are both
// exact doubles, so m * 10^k or m / 10^k is rounded once) or Eisel and
// Lemire's product with a 128-bit power of five; false when neither decides,
// which is rare. Results may be zero, subnormal or infinite. The rounding
// mode must be to-nearest.
bool nearest_value(uint64_t mantissa, int64_t exponent, double *value)
{
#if FLT_EVAL_METHOD == 0
    if (mantissa <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
        const auto m = static_cast<double>(mantissa);
        *value = exponent < 0 ? m / kExactPow10[-exponent] : m * kExactPow10[exponent];
        return true;
    }
#endif
    const fast_float::adjusted_mantissa am =
        fast_float::compute_float<fast_float::binary_format<double>>(exponent, mantissa);
    if (am.power2 < 0)
        return false;
    *value = double_of(am.mantissa | uint64_t(am.power2) << 52);
    return true;
}

// A decimal number as strtod reads one: [-]digits[.digits][(e|E)[+|-]digits]
// with at least one mantissa digit, the exponent taken only when digits
// follow its sign.
struct Digits {
    uint64_t mantissa;  // the significant digits, when there are at most 19
    int64_t exponent;
    bool negative;
    bool exact;         // at most 19 significant digits
    const char *end;
};

// Reads the number at p; false when the text is not a decimal number in
// that form (leading white space, '+', hex, "inf" and "nan" included).
bool scan(const char *p, Digits *out)
{
    out->negative = *p == '-';
    p += out->negative;
    uint64_t mantissa = 0;
    int significant = 0;
    int dropped = 0;  // significant digits beyond the 19th, before the point
    int64_t exponent = 0;
    int digits = 0;
    unsigned d;
    for (; (d = digit_of(*p)) < 10; ++p, ++digits) {
        if ((mantissa | d) == 0)
            continue;
        if (significant < 19) {
            mantissa = mantissa * 10 + d;
            ++significant;
        } else {
            ++dropped;
        }
    }
    if (*p == '.') {
        const char *q = p + 1;
        for (; (d = digit_of(*q)) < 10; ++q, ++digits) {
            if ((mantissa | d) != 0 && significant++ >= 19)
                continue;
            mantissa = mantissa * 10 + d;
            --exponent;
        }
        if (digits > 0)
            p = q;
    }
    if (digits == 0)
        return false;
    if ((*p | 0x20) == 'e') {
        const char *e = p + 1;
        const bool negativeExponent = *e == '-';
        e += *e == '-' || *e == '+';
        if (digit_of(*e) < 10) {
            int64_t written = 0;
            for (; (d = digit_of(*e)) < 10; ++e)
                if (written < 100000)
                    written = written * 10 + d;
            exponent += negativeExponent ? -written : written;
            p = e;
        }
    }
    out->mantissa = mantissa;
    out->exponent = exponent + dropped;
    out->exact = significant <= 19 && dropped == 0;
    out->end = p;
    return true;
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

// Results well inside the normal range carry no range report; zero from zero
// digits is exact. strtod reports ERANGE on overflow and on tiny inexact
// results (subnormal or zero), which takes a closer look: those, other
// rounding modes, texts of more than 19 significant digits or not in the
// decimal form, and the rare undecided products go to the C library.
bool real_from_digits(uint64_t mantissa, int64_t exponent, bool negative, double *value)
{
    double v = 0;
    if (mantissa != 0) {
        if (!nearest_value(mantissa, exponent, &v))
            return false;
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const uint64_t e = (bits >> 52) & 0x7ff;  // the biased exponent
        if (e < 2 || e > 2045)  // below 2^-1021 or from 2^1023 on
            return false;
    }
    *value = negative ? -v : v;
    return true;
}

bool parse_real(const char *first, const char *last, double *value, const char **stop,
                bool nearest)
{
    static_cast<void>(last);
    Digits n;
    if ((nearest || std::fegetround() == FE_TONEAREST) && scan(first, &n) && n.exact &&
        real_from_digits(n.mantissa, n.exponent, n.negative, value)) {
        *stop = n.end;
        return true;
    }
    return by_c_library(first, value, stop);
}

bool reads_back_as(uint64_t mantissa, int exponent, double d)
{
    double v;
    if (!nearest_value(mantissa, exponent, &v))
        return true;
    return std::memcmp(&v, &d, sizeof v) == 0;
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
