// Text to numbers: the digits gathered here and converted by
// decimal_to_double.h where that gives the C library's result, the C library
// under the "C" locale elsewhere.
#include "number_parse.h"

#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <cstring>

namespace vormak {

locale_t c_locale()
{
    return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
}

namespace {

// A decimal number as strtod reads one: [-]digits[.digits][(e|E)[+|-]digits]
// with at least one mantissa digit, the exponent taken only when digits
// follow its sign.
struct Digits {
    uint64_t mantissa;  // the significant digits, when there are at most 19
    int64_t exponent;
    bool negative;
    bool exact;  // at most 19 significant digits
    const char *end;
};

// Reads the number at p; false when the text is not a decimal number in
// that form (leading white space, '+', hex, "inf" and "nan" included).
bool scan(const char *p, Digits *out)
{
    out->negative = *p == '-';
    p += out->negative;
    if (p[0] == '0' && (p[1] | 0x20) == 'x')
        return false;  // hexadecimal
    uint64_t mantissa = 0;
    int significant = 0;
    int dropped = 0;  // significant digits beyond the 19th, before the point
    int64_t exponent = 0;
    int digits = 0;
    unsigned d;
    for (; (d = digit_value(*p)) < 10; ++p, ++digits) {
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
        for (; (d = digit_value(*q)) < 10; ++q, ++digits) {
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
        const Exponent e = read_exponent(p + 1);
        if (e.digits) {
            exponent += e.value;
            p = e.end;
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

// Texts of more than 19 significant digits or not in the decimal form,
// other rounding modes, and what real_from_digits leaves undecided go to the
// C library.
bool parse_real(const char *first, double *value, const char **stop, bool nearest)
{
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
    double v;
    const char *stop;
    parse_real(text, &v, &stop, false);
    errno = saved;
    return v;
}

// A decimal integer with a nonzero first digit, after an optional sign, is
// read by the digit reader and saturated as strtoll saturates; white space,
// "0", octal and hex texts go to the C library.
int64_t text_to_int(const char *text)
{
    const char *p = text;
    const bool negative = *p == '-';
    p += *p == '-' || *p == '+';
    if (*p >= '1' && *p <= '9') {
        uint64_t magnitude;
        const bool fits = read_u64_digits(p, p, &magnitude) != nullptr;
        constexpr uint64_t kTwo63 = uint64_t{1} << 63;
        if (negative)
            return fits && magnitude <= kTwo63 ? static_cast<int64_t>(0 - magnitude) : INT64_MIN;
        return fits && magnitude < kTwo63 ? static_cast<int64_t>(magnitude) : INT64_MAX;
    }
    const int saved = errno;
    const long long v = strtoll_l(text, nullptr, 0, c_locale());
    errno = saved;
    return v;
}

}  // namespace vormak
