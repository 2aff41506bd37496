// Decimal digits to a double, inline for the decoder's number path: the
// digits a caller gathered itself, as mantissa * 10^exponent, converted with
// Clinger's fast path or Eisel and Lemire's product with a 128-bit power of
// five: its first word inline where that settles the result, fast_float's
// compute_float for the rest. Internal to the library.
#ifndef VORMAK_SRC_DECIMAL_TO_DOUBLE_H
#define VORMAK_SRC_DECIMAL_TO_DOUBLE_H

#include <cfloat>
#include <cstdint>
#include <cstring>

#include <fast_float/fast_float.h>

#include "profile.h"
#include "text_toolkit.h"

namespace vormak {

// Clinger's fast path alone: mantissa * 10^exponent when both are exact
// doubles (a mantissa of at most 2^53, |exponent| <= 22), rounded once; false
// elsewhere, and on targets whose double arithmetic is not evaluated in
// double precision.
inline bool exact_product(uint64_t mantissa, int64_t exponent, double *value)
{
#if FLT_EVAL_METHOD == 0
    if (mantissa <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
        const auto m = static_cast<double>(mantissa);
        *value = exponent < 0 ? m / kPow10Double[-exponent] : m * kPow10Double[exponent];
        return true;
    }
#else
    static_cast<void>(mantissa);
    static_cast<void>(exponent);
    static_cast<void>(value);
#endif
    return false;
}

// The small profile leaves out the product and its 10 KB table of powers of
// five: what the fast path does not settle stays undecided, and the callers
// take their careful path (the C library), which gives the same results.

// The correctly rounded value of mantissa * 10^exponent: exact_product where
// it applies; otherwise the product decides all but rare cases, which give
// false. Results may be zero, subnormal or infinite. The rounding mode must
// be to-nearest.
inline bool nearest_value(uint64_t mantissa, int64_t exponent, double *value)
{
    if (exact_product(mantissa, exponent, value))
        return true;
    if constexpr (kSmallProfile)
        return false;
    const fast_float::adjusted_mantissa am =
        fast_float::compute_float<fast_float::binary_format<double>>(exponent, mantissa);
    if (am.power2 < 0)
        return false;
    const uint64_t bits = am.mantissa | uint64_t(am.power2) << 52;
    std::memcpy(value, &bits, sizeof bits);
    return true;
}

// The product step alone, for what it settles quickly: mantissa (nonzero)
// times the first word of the 128-bit power of five, rounded to nearest as
// compute_float rounds it, negated when negative. True, with the value
// stored, when the product leaves no doubt and the result lies from
// 2^-1021 up to below 2^1023 (and its scale, below, is a normal double);
// false elsewhere (a product close to a rounding boundary or exact in its
// low word, where compute_float takes the second word or looks closer;
// results outside that range), for compute_float to settle.
VORMAK_FAST_INLINE bool product_value(uint64_t mantissa, int64_t exponent, bool negative,
                                      double *value)
{
#if FLT_EVAL_METHOD == 0
    using Powers = fast_float::powers;
    if (exponent < Powers::smallest_power_of_five || exponent > Powers::largest_power_of_five)
        return false;
    const int lz = __builtin_clzll(mantissa);
    const fast_float::value128 product = fast_float::full_multiplication(
        mantissa << lz, Powers::power_of_five_128[2 * (exponent - Powers::smallest_power_of_five)]);
    // compute_float takes the second word when the bits below the kept ones
    // are all set; it looks closer at a low word of all ones outside
    // 10^-27..10^55, and at one of 0 or 1 (a possible tie) within
    // 10^-4..10^23. Tests of a constant exponent fold away.
    if (((product.high + 1) & 0x1FF) == 0 ||
        (product.low == ~uint64_t{0} && (exponent < -27 || exponent > 55)) ||
        (product.low <= 1 && exponent >= -4 && exponent <= 23))
        return false;
    // compute_float keeps the top 54 bits of the product's high word (its
    // top bit is bit 63 or 62) and rounds them up when the last is set, to a
    // biased exponent of t + 1023 plus that top bit plus the rounding's
    // carry, where t = power(exponent) - lz. The conversion of the high word
    // halved, with its lowest bit set, rounds alike: the top 53 bits, up
    // when the next is set, for the set bit below it keeps it from a tie.
    // Scaled by 2^(t - 61), an exact product, that is the result. From t =
    // -961 (the scale's exponent -1022) up to 1020 (the result's at most
    // 2044) it is a normal double in the range.
    const int t = fast_float::detail::power(static_cast<int32_t>(exponent)) - lz;
    if (static_cast<unsigned>(t + 961) > 961 + 1020)
        return false;
    const uint64_t scaleBits = static_cast<uint64_t>(t - 61 + 1023) << 52 | uint64_t{negative}
                                                                                << 63;
    double scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    *value = static_cast<double>(static_cast<int64_t>(product.high >> 1 | 1)) * scale;
    return true;
#else
    static_cast<void>(mantissa);
    static_cast<void>(exponent);
    static_cast<void>(negative);
    static_cast<void>(value);
    return false;
#endif
}

// compute_float's result, negated when negative, as bits: for what
// product_value leaves. 0 where it is undecided or outside the range of
// real_from_digits. Called, off the common path.
__attribute__((noinline, cold)) inline uint64_t computed_bits(uint64_t mantissa, int64_t exponent,
                                                              bool negative)
{
    const fast_float::adjusted_mantissa am =
        fast_float::compute_float<fast_float::binary_format<double>>(exponent, mantissa);
    if (am.power2 < 2 || am.power2 > 2045)  // undecided (negative) or out of the range
        return 0;
    return am.mantissa | uint64_t(am.power2) << 52 | uint64_t{negative} << 63;
}

// nearest_value, negated when negative, where it is what strtod gives in the
// "C" locale without a range report: a result of 2^-1021 up to below 2^1023
// in magnitude, or zero from a zero mantissa. False, with nothing stored,
// elsewhere (strtod reports ERANGE on overflow and on tiny inexact results,
// which takes a closer look) and where the product is undecided. The fast
// path's results (1e-22 up to 2^53 * 1e22) are all in that range; the
// product's biased exponent is tested before it becomes a double.
//
// real_from_long_digits is its product part, for a nonzero mantissa: a
// caller that knows its mantissa to be above 2^53 (beyond the fast path)
// calls it directly, so that no test waits for the mantissa's value.
inline bool real_from_long_digits(uint64_t mantissa, int64_t exponent, bool negative, double *value)
{
    if constexpr (kSmallProfile)
        return false;
    if (__builtin_expect(product_value(mantissa, exponent, negative, value), 1))
        return true;
    const uint64_t bits = computed_bits(mantissa, exponent, negative);
    if (bits == 0)
        return false;
    std::memcpy(value, &bits, sizeof bits);
    return true;
}

inline bool real_from_digits(uint64_t mantissa, int64_t exponent, bool negative, double *value)
{
    if (mantissa <= uint64_t{1} << 53) {
        double v;
        if (exact_product(mantissa, exponent, &v)) {
            *value = negative ? -v : v;
            return true;
        }
        if (mantissa == 0) {
            *value = negative ? -0.0 : 0.0;
            return true;
        }
    }
    return real_from_long_digits(mantissa, exponent, negative, value);
}

}  // namespace vormak

#endif
