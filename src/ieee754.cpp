#include "vormak/ieee754.h"

#include <cmath>
#include <cstdint>

#include "ieee754_internal.h"

// The patterns are built by exact binary scaling (frexp, and multiplication
// by powers of two), which gives bit for bit what one-step-at-a-time halving
// and doubling would give, in constant time. Values the format cannot hold
// get a fixed, terminating treatment:
//   - an infinity packs to the all-ones exponent with a zero significand;
//   - a NaN packs to the all-ones exponent with the top significand bit set
//     (the usual quiet NaN); the readers see that exponent as an infinity;
//   - a finite magnitude whose biased exponent would exceed the all-ones
//     field packs as the infinity of its sign;
//   - a nonzero magnitude below 2^-bias (biased exponent below 0) packs to
//     the zero pattern: zero is the nearest value the format holds there, and
//     zero carries no sign in the blob format.
// Widths outside 1 <= expbits < bits <= 64 describe no format: pack754 gives
// 0 and unpack754 gives 0.0 for them.
//
// The two pairs the blob format uses, (32, 8) and (64, 11), are worked out on
// the double's bits instead (ieee754_internal.h), with the same results; the
// scaling serves every other width.

namespace {

bool widths_ok(unsigned bits, unsigned expbits)
{
    return bits <= 64 && expbits >= 1 && expbits < bits;
}

uint64_t low_mask(unsigned n)
{
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

// result * 2^shift, for result in [1, 2], exactly as repeated doubling or
// halving rounds it: doubling is exact until it overflows to an infinity,
// halving is exact while the value stays normal and rounds at every step
// below that, so the last steps are made one at a time.
double scale2(double result, int64_t shift)
{
    while (shift > 1000 && !std::isinf(result)) {
        result *= 0x1p1000;
        shift -= 1000;
    }
    if (shift > 0)
        return std::isinf(result) ? result : result * std::ldexp(1.0, static_cast<int>(shift));
    if (shift < 0) {
        const int64_t exact = shift < -1022 ? 1022 : -shift;
        result *= std::ldexp(1.0, -static_cast<int>(exact));
        shift += exact;
        while (shift < 0 && result != 0.0) {
            result *= 0.5;
            ++shift;
        }
    }
    return result;
}

}  // namespace

namespace vormak {

uint64_t pack754_scaled(double f, unsigned bits, unsigned expbits)
{
    if (f == 0.0 || !widths_ok(bits, expbits))
        return 0;
    const unsigned s = bits - expbits - 1;
    const uint64_t sign = uint64_t{std::signbit(f) ? 1u : 0u} << (bits - 1);
    const uint64_t exp_ones = low_mask(expbits);
    const uint64_t infinity = sign | (exp_ones << s);
    if (std::isnan(f))
        return infinity | (s > 0 ? uint64_t{1} << (s - 1) : 0);
    if (std::isinf(f))
        return infinity;

    int e = 0;
    const double fnorm = 2.0 * std::frexp(std::fabs(f), &e);  // in [1, 2)
    const int64_t shift = e - 1;

    // The multiplier is formed in single precision: 2^s + 0.5 survives for
    // s up to 22 and rounds to 2^s above.
    const float mult = static_cast<float>(uint64_t{1} << s) + 0.5f;
    const auto significand = static_cast<int64_t>((fnorm - 1.0) * static_cast<double>(mult));
    const int64_t exp = shift + static_cast<int64_t>(low_mask(expbits - 1));
    if (exp < 0)
        return 0;
    if (static_cast<uint64_t>(exp) > exp_ones)
        return infinity;
    return static_cast<uint64_t>(significand) | (static_cast<uint64_t>(exp) << s) | sign;
}

double unpack754_scaled(uint64_t i, unsigned bits, unsigned expbits)
{
    if (!widths_ok(bits, expbits))
        return 0.0;
    i &= low_mask(bits);  // bits above the pattern are ignored
    if (i == 0)
        return 0.0;
    const unsigned s = bits - expbits - 1;
    double result =
        static_cast<double>(i & low_mask(s)) / static_cast<double>(uint64_t{1} << s) + 1.0;
    const int64_t bias = static_cast<int64_t>(low_mask(expbits - 1));
    const int64_t shift = static_cast<int64_t>((i >> s) & low_mask(expbits)) - bias;
    result = scale2(result, shift);
    return result * (((i >> (bits - 1)) & 1) ? -1.0 : 1.0);
}

}  // namespace vormak

uint64_t pack754(double f, unsigned bits, unsigned expbits)
{
    if (bits == 64 && expbits == 11)
        return vormak::pack_f64_bits(vormak::bits_of_double(f));
    if (bits == 32 && expbits == 8)
        return vormak::pack_f32_bits(vormak::bits_of_double(f));
    return vormak::pack754_scaled(f, bits, expbits);
}

double unpack754(uint64_t i, unsigned bits, unsigned expbits)
{
    if (bits == 64 && expbits == 11)
        return vormak::unpack_f64_bits(i);
    if (bits == 32 && expbits == 8)
        return vormak::unpack_f32_bits(static_cast<uint32_t>(i));
    return vormak::unpack754_scaled(i, bits, expbits);
}
