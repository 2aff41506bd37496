// Real numbers as text: printf's "%f" and "%.Ne" forms worked out from the
// shortest round-trip digits, and the exact (shortest) text.
#include "number_format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include <dragonbox/dragonbox.h>

#include "ieee754_internal.h"
#include "number_parse.h"

namespace vormak {

namespace {

// The shortest digits of a finite nonzero |d|: |d| reads back from
// significand * 10^exponent, and of the texts with as few digits that read
// back, this one is the nearest (ties to an even last digit). No trailing
// zeros.
struct Decimal {
    uint64_t significand;
    int exponent;
};

Decimal shortest_digits(double d)
{
    const auto r = jkj::dragonbox::to_decimal(d, jkj::dragonbox::policy::sign::ignore,
                                              jkj::dragonbox::policy::cache::compact);
    return {r.significand, r.exponent};
}

// Writes m as exactly width digits, with leading zeros.
void put_fixed_digits(char *p, uint64_t m, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + m % 10);
        m /= 10;
    }
}

// The C library's printf of one double under the "C" locale, whatever the
// calling thread's locale is.
int printf_in_c_locale(char *buf, const char *format, int precision, double d)
{
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    const int n = precision < 0 ? std::snprintf(buf, kRealTextRoom, format, d)
                                : std::snprintf(buf, kRealTextRoom, format, precision, d);
    if (c) {
        uselocale(previous);
        freelocale(c);
    }
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return n < kRealTextRoom ? n : kRealTextRoom - 1;
}

int format_non_finite(char *buf, double d)
{
    const char *text =
        std::isnan(d) ? (std::signbit(d) ? "-nan" : "nan") : (std::signbit(d) ? "-inf" : "inf");
    const size_t n = std::strlen(text);
    std::memcpy(buf, text, n);
    return static_cast<int>(n);
}

// Digit and exponent of the printf exponent form: p digits, d1.d2...dp, and
// "e", the sign and at least two exponent digits.
int put_exponent_form(char *buf, bool negative, uint64_t digits, int p, int exponent)
{
    char *o = buf;
    if (negative)
        *o++ = '-';
    char all[20] = {};
    put_fixed_digits(all, digits, p);
    *o++ = all[0];
    if (p > 1) {
        *o++ = '.';
        std::memcpy(o, all + 1, static_cast<size_t>(p - 1));
        o += p - 1;
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    const unsigned ax = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    if (ax < 10)
        *o++ = '0';
    o = put_digits(o, ax);
    return static_cast<int>(o - buf);
}

// "%.6e" of d when its decimal exponent x lies in [-16, 28]: d scaled into
// [10^6, 10^7) by the exact power 10^|6 - x| takes one correctly rounded
// operation, so the scaled value is within 1.2e-9 of the true one and its
// rounding to an integer is certain unless its fraction is within 1e-8 of
// one half. 0 when out of range or uncertain.
int format_exponent6_scaled(char *buf, double d)
{
    const double a = std::fabs(d);
    if (!(a >= 1e-16 && a < 1e29))
        return 0;
    int e2 = 0;
    std::frexp(a, &e2);
    int x = ((e2 - 1) * 78913) >> 18;  // about floor((e2 - 1) * log10(2))
    double scaled = 0;
    for (int tries = 0;; ++tries) {
        const int k = 6 - x;
        if (tries == 3 || k > 22 || k < -22)
            return 0;
        scaled = k >= 0 ? a * kPow10Double[k] : a / kPow10Double[-k];
        if (scaled < 1e6)
            --x;
        else if (scaled >= 1e7)
            ++x;
        else
            break;
    }
    auto n = static_cast<uint64_t>(scaled);
    const double fraction = scaled - static_cast<double>(n);
    if (std::fabs(fraction - 0.5) < 1e-8)
        return 0;
    if (fraction > 0.5 && ++n == 10000000) {
        n = 1000000;
        ++x;
    }
    char *o = buf;
    if (std::signbit(d))
        *o++ = '-';
    o[0] = static_cast<char>('0' + n / 1000000);
    o[1] = '.';
    put_fixed_digits(o + 2, n % 1000000, 6);
    o += 8;
    *o++ = 'e';
    *o++ = x < 0 ? '-' : '+';
    const int ax = x < 0 ? -x : x;
    *o++ = static_cast<char>('0' + ax / 10);
    *o++ = static_cast<char>('0' + ax % 10);
    return static_cast<int>(o - buf);
}

// "%f" of a float's value a of 2^33 or more, an integer: its digits, worked
// out exactly in base 10^9 limbs from the significand shifted left, and six
// zeros after the point. Rare, so kept small and out of the way.
[[gnu::cold, gnu::noinline]] char *put_float32_integer(char *o, double a)
{
    int e2 = 0;
    const double fraction = std::frexp(a, &e2);  // a = fraction * 2^e2
    auto m = static_cast<uint64_t>(std::ldexp(fraction, 53));
    int shift = e2 - 53;
    while (shift < 0 && !(m & 1)) {  // an integer: the low bits are zeros
        m >>= 1;
        ++shift;
    }
    constexpr uint32_t kBase = 1000000000;
    uint32_t limbs[6] = {static_cast<uint32_t>(m % kBase),
                         static_cast<uint32_t>(m / kBase % kBase),
                         static_cast<uint32_t>(m / kBase / kBase),
                         0,
                         0,
                         0};
    int used = 3;
    while (shift > 0) {
        const int step = shift < 32 ? shift : 32;
        uint64_t carry = 0;
        for (int i = 0; i < used; ++i) {
            const uint64_t v = (uint64_t{limbs[i]} << step) + carry;
            limbs[i] = static_cast<uint32_t>(v % kBase);
            carry = v / kBase;
        }
        while (carry) {
            limbs[used++] = static_cast<uint32_t>(carry % kBase);
            carry /= kBase;
        }
        shift -= step;
    }
    while (used > 1 && limbs[used - 1] == 0)
        --used;
    o = put_digits(o, limbs[used - 1]);
    for (int i = used - 2; i >= 0; --i) {
        put_fixed_digits(o, limbs[i], 9);
        o += 9;
    }
    std::memcpy(o, ".000000", 7);
    return o + 7;
}

}  // namespace

// The value rounded to p digits is found from its shortest digits D (k of
// them): rounding D to p digits gives the same as rounding the value itself
// unless a midpoint M between two p-digit neighbours lies between the value
// and D, or on the value. Such an M reads back as the value (it lies in the
// value's rounding interval, with D), so:
// - k > p: D's tail beside its midpoint decides; a k-digit M would be nearer
//   the value than D and so would have been chosen, and a shorter one would
//   have been chosen for being shorter. Only D == M (k = p + 1, a last 5) is
//   undecided.
// - k <= p: D is a p-digit number; M lies half a p-digit step from it, which
//   is beyond the interval whenever that step exceeds the spacing of doubles
//   there (an integer test on both significands). Otherwise M on either side
//   is read back; if neither gives the value, D stands.
// Undecided cases go to printf.
int format_exponent(char *buf, double d, int precision)
{
    if (!std::isfinite(d))
        return format_non_finite(buf, d);
    const bool negative = std::signbit(d);
    if (d == 0)
        return put_exponent_form(buf, negative, 0, precision + 1, 0);
    if (precision == 6) {
        const int scaled = format_exponent6_scaled(buf, d);
        if (scaled > 0)
            return scaled;
    }
    const int p = precision + 1;
    const Decimal dec = shortest_digits(d);
    const int k = digit_count(dec.significand);
    int exponent = dec.exponent + k - 1;  // of the first digit
    uint64_t n;
    if (k > p) {
        const uint64_t scale = kPow10U64[k - p];
        n = dec.significand / scale;
        const uint64_t tail = dec.significand % scale;
        const uint64_t half = scale / 2;
        if (tail == half)
            return format_exponent_by_printf(buf, d, precision);
        if (tail > half && ++n == kPow10U64[p]) {
            n = kPow10U64[p - 1];
            ++exponent;
        }
    } else {
        n = dec.significand * kPow10U64[p - k];
        const uint64_t u = bits_of_double(d) & ~kF64Sign;
        const uint64_t binary = (u >> 52) != 0 ? (u & kF64Fraction) | (uint64_t{1} << 52) : u;
        // binary / n is the ratio of the p-digit step to the spacing of
        // doubles there, to within a part in 2^52; below a power of ten the
        // steps are ten times finer. The test keeps 1% margin.
        const bool power = n == kPow10U64[p - 1];
        if (binary * 100 <= (power ? n * 10 : n) * 101) {
            // The midpoints half a step above and below.
            const int e = exponent - p;  // of the digit after the p-th
            const double a = std::fabs(d);
            if (reads_back_as(n * 10 + 5, e, a) ||
                (power ? reads_back_as(n * 100 - 5, e - 1, a) : reads_back_as(n * 10 - 5, e, a)))
                return format_exponent_by_printf(buf, d, precision);
        }
    }
    return put_exponent_form(buf, negative, n, p, exponent);
}

int format_exponent_by_printf(char *buf, double d, int precision)
{
    return printf_in_c_locale(buf, "%.*e", precision, d);
}

int format_fixed_by_printf(char *buf, double d)
{
    return printf_in_c_locale(buf, "%f", -1, d);
}

// Below 2^33 the value times 10^6 (a 24-bit significand times 2^6 * 15625)
// stays exact in a double and below 2^53, so rounding it to an integer by
// hand (ties to even, as printf does) gives printf's digits. From 2^24 on a
// float holds only integers, written by put_float32_integer.
int format_float32_fixed(char *buf, double d)
{
    char *o = buf;
    if (std::signbit(d))
        *o++ = '-';
    const double a = std::fabs(d);
    if (a < 8589934592.0) {  // 2^33
        const double scaled = a * 1e6;
        auto n = static_cast<uint64_t>(scaled);
        const double fraction = scaled - static_cast<double>(n);
        if (fraction > 0.5 || (fraction == 0.5 && (n & 1)))
            ++n;
        o = put_digits(o, n / 1000000);
        *o++ = '.';
        put_fixed_digits(o, n % 1000000, 6);
        return static_cast<int>(o + 6 - buf);
    }
    return static_cast<int>(put_float32_integer(o, a) - buf);
}

int format_shortest(char *buf, double d)
{
    if (!std::isfinite(d)) {
        std::memcpy(buf, "null", 4);
        return 4;
    }
    char *o = buf;
    if (std::signbit(d))
        *o++ = '-';
    if (d == 0) {
        std::memcpy(o, "0.0", 3);
        return static_cast<int>(o + 3 - buf);
    }
    const Decimal dec = shortest_digits(d);
    char digits[20];
    const int k = static_cast<int>(put_digits(digits, dec.significand) - digits);
    const int n = dec.exponent + k;  // the value is 0.d1...dk * 10^n
    if (n > 0 && n <= 18) {
        if (k <= n) {
            std::memcpy(o, digits, static_cast<size_t>(k));
            std::memset(o + k, '0', static_cast<size_t>(n - k));
            o += n;
            *o++ = '.';
            *o++ = '0';
        } else {
            std::memcpy(o, digits, static_cast<size_t>(n));
            o[n] = '.';
            std::memcpy(o + n + 1, digits + n, static_cast<size_t>(k - n));
            o += k + 1;
        }
    } else if (n <= 0 && n > -6) {
        *o++ = '0';
        *o++ = '.';
        std::memset(o, '0', static_cast<size_t>(-n));
        o += -n;
        std::memcpy(o, digits, static_cast<size_t>(k));
        o += k;
    } else {
        *o++ = digits[0];
        if (k > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<size_t>(k - 1));
            o += k - 1;
        }
        *o++ = 'e';
        *o++ = n - 1 < 0 ? '-' : '+';
        o = put_digits(o, static_cast<uint64_t>(n - 1 < 0 ? 1 - n : n - 1));
    }
    return static_cast<int>(o - buf);
}

}  // namespace vormak
