// Decimal digits to a double, inline for the decoder's number path: the
// digits a caller gathered itself, as mantissa * 10^exponent, converted with
// Clinger's fast path or Eisel and Lemire's product with a 128-bit power of
// five: its first word inline where that settles the result, fast_float's
// compute_float for the rest. Internal to the library.
#ifndef VORMAK_SRC_DECIMAL_TO_DOUBLE_H
#define VORMAK_SRC_DECIMAL_TO_DOUBLE_H

#include <array>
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

// The coordinate form: an integer part of 1 to 1843 and 16 fraction
// digits (zeros appended to the written ones), a mantissa from 10^16 up to
// below 1844 * 10^16 < 2^64 with the exponent -16. Its shift is that of the
// upper bound of its integer part's mantissas, (integer + 1) * 10^16 - 1:
// from 9 (for 1) down to 0.
constexpr int kCoordinateExponent = -16;
constexpr int kCoordinateShifts = 10;

// compute_float looks at no low word for it (see product_value_shifted).
static_assert(kCoordinateExponent >= -27 && kCoordinateExponent < -4,
              "the coordinate exponent takes the first word alone");

// The scales product_value_shifted applies to the coordinate form, by 2 *
// shift + negative: 2^(t - 61) with t = power(-16) - shift, negated for a
// negative real. Powers of two, so the halvings are exact.
using CoordinateScales = std::array<double, 2 * kCoordinateShifts>;
constexpr CoordinateScales make_coordinate_scales()
{
    CoordinateScales t{};
    for (int shift = 0; shift < kCoordinateShifts; ++shift) {
        double scale = 1.0;
        for (int e = fast_float::detail::power(kCoordinateExponent) - shift - 61; e < 0; ++e)
            scale /= 2;
        t[2 * shift] = scale;
        t[2 * shift + 1] = -scale;
    }
    return t;
}
inline constexpr CoordinateScales kCoordinateScales = make_coordinate_scales();
static_assert(fast_float::detail::power(kCoordinateExponent) - 61 < 0,
              "the coordinate scales are halvings");

// The product step alone, for what it settles quickly: mantissa (nonzero)
// times the first word of the 128-bit power of five, rounded to nearest as
// compute_float rounds it, negated when negative. True, with the value
// stored, when the product leaves no doubt and the result lies from
// 2^-1021 up to below 2^1023 (and its scale, below, is a normal double);
// false elsewhere (a product close to a rounding boundary or exact in its
// low word, where compute_float takes the second word or looks closer;
// results outside that range), for compute_float to settle.
//
// The mantissa is normalised by shift: its leading zeros, or, with
// kCoordinate (the coordinate form, exponent kCoordinateExponent, shift
// below kCoordinateShifts), possibly one less (its top bit then at 62),
// which a caller can know before the mantissa's value from the bounds of
// its digits. Doubling the mantissa doubles the product exactly, so the
// same 54 bits decide; they then reach one bit lower in the high word, and
// one bit fewer below them must be all ones to raise a doubt. compute_float looks at no low word for the
// coordinate exponent (it does only outside -27..55, and for a possible tie
// within -4..23), and the coordinate's results, from 1 up to below 1844,
// need no range test. Tests of a constant exponent fold away.
template <bool kCoordinate>
VORMAK_FAST_INLINE bool product_value_shifted(uint64_t mantissa, int shift, int64_t exponent,
                                              bool negative, double *value)
{
#if FLT_EVAL_METHOD == 0
    using Powers = fast_float::powers;
    if (exponent < Powers::smallest_power_of_five || exponent > Powers::largest_power_of_five)
        return false;
    const fast_float::value128 product = fast_float::full_multiplication(
        mantissa << shift,
        Powers::power_of_five_128[2 * (exponent - Powers::smallest_power_of_five)]);
    // compute_float takes the second word when the bits below the kept ones
    // are all set; it looks closer at a low word of all ones outside
    // 10^-27..10^55, and at one of 0 or 1 (a possible tie) within
    // 10^-4..10^23.
    if constexpr (kCoordinate) {
        if (((product.high + 1) & 0xFF) == 0)
            return false;
    } else {
        if (((product.high + 1) & 0x1FF) == 0 ||
            (product.low == ~uint64_t{0} && (exponent < -27 || exponent > 55)) ||
            (product.low <= 1 && exponent >= -4 && exponent <= 23))
            return false;
    }
    // compute_float keeps the top 54 bits of the product's high word (its
    // top bit is bit 63 or 62, or 61 from a short shift) and rounds them up
    // when the last is set, to a biased exponent of t + 1023 plus that top
    // bit's place above 62 plus the rounding's carry, where t =
    // power(exponent) - shift. The conversion of the high word halved, with
    // its lowest bit set, rounds alike: the top 53 bits, up when the next is
    // set, for the set bit below it keeps it from a tie. Scaled by
    // 2^(t - 61), an exact product, that is the result. From t = -961 (the
    // scale's exponent -1022) up to 1020 (the result's at most 2044) it is a
    // normal double in the range.
    double scale;
    if constexpr (kCoordinate) {
        scale = kCoordinateScales[2 * static_cast<unsigned>(shift) + negative];
    } else {
        const int t = fast_float::detail::power(static_cast<int32_t>(exponent)) - shift;
        if (static_cast<unsigned>(t + 961) > 961 + 1020)
            return false;
        const uint64_t scaleBits = static_cast<uint64_t>(t - 61 + 1023) << 52 | uint64_t{negative}
                                                                                    << 63;
        std::memcpy(&scale, &scaleBits, sizeof scale);
    }
    *value = static_cast<double>(static_cast<int64_t>(product.high >> 1 | 1)) * scale;
    return true;
#else
    static_cast<void>(mantissa);
    static_cast<void>(shift);
    static_cast<void>(exponent);
    static_cast<void>(negative);
    static_cast<void>(value);
    return false;
#endif
}

// compute_float's result, negated when negative, as bits: for what
// product_value_shifted leaves. 0 where it is undecided or outside the range of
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
// calls it directly, so that no test waits for the mantissa's value; one
// that reads the coordinate form passes the normalising shift it knows from
// the bounds of its digits to real_from_shifted_digits<true> (see
// product_value_shifted) with kCoordinateExponent, so that the product waits
// for the mantissa alone.
template <bool kCoordinate>
inline bool real_from_shifted_digits(uint64_t mantissa, int shift, int64_t exponent, bool negative,
                                     double *value)
{
    if constexpr (kSmallProfile)
        return false;
    if (__builtin_expect(
            product_value_shifted<kCoordinate>(mantissa, shift, exponent, negative, value), 1))
        return true;
    const uint64_t bits = computed_bits(mantissa, exponent, negative);
    if (bits == 0)
        return false;
    double computed;
    std::memcpy(&computed, &bits, sizeof bits);
    *value = computed;
    return true;
}

inline bool real_from_long_digits(uint64_t mantissa, int64_t exponent, bool negative, double *value)
{
    return real_from_shifted_digits<false>(mantissa, __builtin_clzll(mantissa), exponent, negative,
                                           value);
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
