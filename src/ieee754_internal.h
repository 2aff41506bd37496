// The two packings the blob format uses, (32, 8) and (64, 11), worked out on
// the bits of the host double. Each gives bit for bit what pack754/unpack754
// give for those widths by scaling, out-of-range rules included; the exported
// functions use them for the two pairs and scale only for other widths.
#ifndef VORMAK_SRC_IEEE754_INTERNAL_H
#define VORMAK_SRC_IEEE754_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <limits>

namespace vormak {

static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == sizeof(uint64_t),
              "doubles are IEEE 754 binary64");

constexpr uint64_t kF64Sign = uint64_t{1} << 63;
constexpr uint64_t kF64Fraction = (uint64_t{1} << 52) - 1;
constexpr uint64_t kF64Infinity = uint64_t{0x7ff} << 52;
constexpr uint64_t kF64QuietNan = kF64Infinity | (uint64_t{1} << 51);
constexpr uint32_t kF32Infinity = 0x7f800000u;
constexpr uint32_t kF32QuietNan = 0x7fc00000u;
// Biased binary64 exponent minus biased binary32 exponent: 1023 - 127.
constexpr uint64_t kF64ToF32Bias = 896;

inline uint64_t bits_of_double(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

inline double double_of_bits(uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// pack754(d, 64, 11), d given by its bits. Normal doubles are their own
// pattern. Magnitudes in [2^-1023, 2^-1022) take exponent field 0 with the
// leading 1 dropped from the shifted fraction; smaller ones flush to zero.
inline uint64_t pack_f64_bits(uint64_t u)
{
    const uint64_t sign = u & kF64Sign;
    const uint64_t mag = u & ~kF64Sign;
    const uint64_t e = mag >> 52;
    if (e - 1 < 0x7fe)
        return u;
    if (e == 0x7ff)
        return mag == kF64Infinity ? u : sign | kF64QuietNan;
    if (mag < (uint64_t{1} << 51))  // zero, or below 2^-1023
        return 0;
    return sign | ((mag << 1) - (uint64_t{1} << 52));
}

// pack754(d, 32, 8), d given by its bits: the top 23 fraction bits, truncated,
// under the rebiased exponent; exponents below the field give zero, above it
// the infinity of the sign.
inline uint32_t pack_f32_bits(uint64_t u)
{
    const uint32_t sign = static_cast<uint32_t>(u >> 63) << 31;
    const uint64_t mag = u & ~kF64Sign;
    const uint64_t e = mag >> 52;
    if (e == 0x7ff)
        return sign | (mag == kF64Infinity ? kF32Infinity : kF32QuietNan);
    if (e < kF64ToF32Bias)  // zero, subnormal doubles, below 2^-127
        return 0;
    if (e > kF64ToF32Bias + 0xff)
        return sign | kF32Infinity;
    return sign | static_cast<uint32_t>(((e - kF64ToF32Bias) << 23) | ((mag & kF64Fraction) >> 29));
}

// unpack754(i, 32, 8) for a 32-bit pattern: every nonzero pattern is a normal
// double, (1 + F/2^23) * 2^(E - 127).
inline double unpack_f32_bits(uint32_t i)
{
    if (i == 0)
        return 0.0;
    const uint64_t sign = uint64_t{i >> 31} << 63;
    const uint64_t e = (i >> 23) & 0xff;
    return double_of_bits(sign | ((e + kF64ToF32Bias) << 52) | (uint64_t{i & 0x7fffff} << 29));
}

// unpack754(i, 64, 11): normal exponent fields are the double itself; the
// all-ones field overflows to an infinity; field 0 is (2^52 + F) * 2^-1075,
// which the final halving rounds to the nearest subnormal, ties to even.
inline double unpack_f64_bits(uint64_t i)
{
    if (i == 0)
        return 0.0;
    const uint64_t sign = i & kF64Sign;
    const uint64_t e = (i >> 52) & 0x7ff;
    if (e - 1 < 0x7fe)
        return double_of_bits(i);
    if (e == 0x7ff)
        return double_of_bits(sign | kF64Infinity);
    const uint64_t m = (uint64_t{1} << 52) | (i & kF64Fraction);
    uint64_t q = m >> 1;
    q += m & q & 1;
    return double_of_bits(sign | q);
}

// Whether blob_put_real stores d (given by its bits) as FLOAT32: exact in
// single precision and read back as itself from its 32-bit pattern.
// Infinities qualify; NaNs, magnitudes beyond the single range and nonzero
// magnitudes of 2^-127 or less do not (the pattern has no exponent below
// -127, and 2^-127 itself packs to zero). In the single normal range the low
// 29 fraction bits must be clear; just above 2^-127, in the single subnormal
// range, the low 30.
inline bool fits_f32_bits(uint64_t u)
{
    const uint64_t mag = u & ~kF64Sign;
    if (mag >= kF64Infinity)
        return mag == kF64Infinity;
    if (mag == 0)
        return true;
    const uint64_t e = mag >> 52;
    if (e - (kF64ToF32Bias + 1) < 0xfe)  // single exponents -126 to 127
        return (mag & 0x1fffffff) == 0;
    if (e == kF64ToF32Bias)  // single exponent -127
        return (mag & kF64Fraction) != 0 && (mag & 0x3fffffff) == 0;
    return false;
}

// The scaling implementations, for any widths; the exported functions send
// the two pairs above to the bit versions instead.
uint64_t pack754_scaled(double f, unsigned bits, unsigned expbits);
double unpack754_scaled(uint64_t i, unsigned bits, unsigned expbits);

}  // namespace vormak

#endif
