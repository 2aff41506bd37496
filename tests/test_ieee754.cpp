/*
 * Checks the packing of a double into an IEEE-754 style pattern of chosen widths, and the way
 * back, against three sources: tables of known results, a slow reference that scales by one power
 * of two per step, and the library's general scaling functions. Inputs come from the tables, from
 * random generators with constant seeds, so a failing run repeats, and from a sweep over a
 * double's exponent fields. The references take finite values whose exponent fits the format;
 * results outside it are pinned by a table of fixed patterns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ieee754_internal.h"
#include "vormak/ieee754.h"

namespace {

// Copies the bytes, which reads the representation without breaking the aliasing rules. Comparing
// through it tells -0.0 from 0.0, which == does not.
uint64_t bits_of(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

double double_of(uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// The packing written out step by step, one halving or doubling per power of
// two: the library's constant-time scaling must agree with it bit for bit on
// every finite value whose biased exponent lies in range.
uint64_t reference_pack(double f, unsigned bits, unsigned expbits)
{
    // Zero has to leave here, or the doubling loop below would never end. The test holds for -0.0
    // too, so that packs to 0 without its sign.
    if (f == 0.0)
        return 0;
    const uint64_t sign = f < 0 ? 1 : 0;
    double fnorm = std::fabs(f);
    int shift = 0;
    // Infinity would stay in this loop for good, since halving does not change it, so callers pass
    // finite values.
    while (fnorm >= 2.0) {
        fnorm *= 0.5;
        ++shift;
    }
    while (fnorm < 1.0) {
        fnorm += fnorm;
        --shift;
    }
    const unsigned s = bits - expbits - 1;
    // In a float the added half survives only while s is at most 22. For s = 10 the multiplier is
    // 1024.5; for s = 23 the sum rounds back to 8388608.
    const float mult = static_cast<float>(uint64_t{1} << s) + 0.5f;
    // The cast cuts off instead of rounding, so 0.1 in single precision ends in cc, where the
    // nearest float ends in cd.
    const auto significand = static_cast<int64_t>((fnorm - 1.0) * static_cast<double>(mult));
    // For 2.0 in 32/8 the shift is 1 and the field 1 + 127 = 128. A shift of -bias gives field 0,
    // with the leading 1 still implied.
    const int64_t exp = shift + (int64_t{1} << (expbits - 1)) - 1;
    return static_cast<uint64_t>(significand) | (static_cast<uint64_t>(exp) << s) |
           (sign << (bits - 1));
}

double reference_unpack(uint64_t i, unsigned bits, unsigned expbits)
{
    // This looks at the whole word, so callers pass patterns without bits above the width.
    if (i == 0)
        return 0.0;
    const unsigned s = bits - expbits - 1;
    // The implied 1 is added even when the exponent field is 0. For 0x3fc00000 in 32/8: 0x400000 /
    // 0x800000 + 1 = 1.5, and field 127 leaves a shift of 0.
    double result =
        static_cast<double>(i & ((uint64_t{1} << s) - 1)) / static_cast<double>(uint64_t{1} << s) +
        1.0;
    const int64_t bias = (int64_t{1} << (expbits - 1)) - 1;
    int64_t shift = static_cast<int64_t>((i >> s) & ((uint64_t{1} << expbits) - 1)) - bias;
    while (shift > 0) {
        result += result;
        --shift;
    }
    // Below 2^-1022 each halving may drop a bit and round again, so the outcome can differ from
    // one multiplication by the whole power of two. The bit-for-bit tests depend on this stepwise
    // rounding.
    while (shift < 0) {
        result *= 0.5;
        ++shift;
    }
    return result * (((i >> (bits - 1)) & 1) ? -1.0 : 1.0);
}

struct PackCase {
    const char *name;
    double value;
    unsigned bits, expbits;
    uint64_t pattern;
};

TEST(Pack754, KnownPatterns)
{
    // Exponent field 0 keeps the implied 1, unlike an IEEE-754 subnormal. So 0x1.8p-1023 packs to
    // its fraction 0.5 times 2^52, and 2^-1023, which has no fraction, gets the same pattern as
    // zero. The all-ones field is an ordinary exponent for finite values: 2^128 gives 128 + 127 =
    // 255.
    const PackCase cases[] = {
        {"zero", 0.0, 32, 8, 0},
        {"negative zero", -0.0, 64, 11, 0},
        {"one single", 1.0, 32, 8, 0x3f800000},
        {"one and a half single", 1.5, 32, 8, 0x3fc00000},
        {"minus two double", -2.0, 64, 11, 0xc000000000000000},
        {"tenth double", 0.1, 64, 11, 0x3fb999999999999a},
        {"tenth single truncates", 0.1, 32, 8, 0x3dcccccc},
        {"largest double", 0x1.fffffffffffffp1023, 64, 11, 0x7fefffffffffffff},
        {"smallest normal double", 0x1p-1022, 64, 11, 0x0010000000000000},
        {"double below the normal range", 0x1.8p-1023, 64, 11, 0x0008000000000000},
        {"2^-bias packs to zero", 0x1p-1023, 64, 11, 0},
        {"minus 2^-bias is the sign bit", -0x1p-1023, 64, 11, 0x8000000000000000},
        {"2^128 single is the all-ones exponent", 0x1p128, 32, 8, 0x7f800000},
        {"single just above 2^-127", 0x1.000002p-127, 32, 8, 0x00000001},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pack754(c.value, c.bits, c.expbits), c.pattern) << c.name;
}

TEST(Pack754, ValuesOutsideTheFormatTerminateWithFixedPatterns)
{
    // Too large becomes the infinity pattern with its sign, too small becomes 0 without its sign,
    // and unusable widths give 0. For -0x1p129 in single the field would be 129 + 127 = 256, one
    // more than fits.
    const PackCase cases[] = {
        {"infinity single", HUGE_VAL, 32, 8, 0x7f800000},
        {"minus infinity double", -HUGE_VAL, 64, 11, 0xfff0000000000000},
        {"nan double is the quiet nan", std::nan(""), 64, 11, 0x7ff8000000000000},
        {"negative nan keeps its sign", -std::nan(""), 64, 11, 0xfff8000000000000},
        {"nan single", std::nan(""), 32, 8, 0x7fc00000},
        {"too large for single saturates", 1e300, 32, 8, 0x7f800000},
        {"too large negative saturates", -0x1p129, 32, 8, 0xff800000},
        {"below 2^-bias flushes to zero", 0x1p-1074, 64, 11, 0},
        {"negative below 2^-bias flushes to zero", -0x1p-1030, 64, 11, 0},
        {"below 2^-127 in single flushes to zero", 0x1p-140, 32, 8, 0},
        {"widths beyond 64 bits", 1.0, 65, 11, 0},
        {"no exponent bits", 1.0, 32, 0, 0},
        {"exponent as wide as the pattern", 1.0, 8, 8, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pack754(c.value, c.bits, c.expbits), c.pattern) << c.name;
}

struct UnpackCase {
    const char *name;
    uint64_t pattern;
    unsigned bits, expbits;
    double value;
};

TEST(Unpack754, KnownValues)
{
    // The all-ones field of a double overflows to infinity with or without a fraction, so a NaN
    // does not come back as one. A lone sign bit has field 0 and the implied 1, hence -2^-127 and
    // not -0.0.
    const UnpackCase cases[] = {
        {"zero", 0, 32, 8, 0.0},
        {"one and a half", 0x3fc00000, 32, 8, 1.5},
        {"all-ones exponent single is 2^128", 0x7f800000, 32, 8, 0x1p128},
        {"all-ones exponent double is infinity", 0x7ff0000000000000, 64, 11, HUGE_VAL},
        {"quiet nan double reads as infinity", 0x7ff8000000000000, 64, 11, HUGE_VAL},
        {"sign bit alone single", 0x80000000, 32, 8, -0x1p-127},
        {"exponent field zero double", 0x0008000000000000, 64, 11, 0x1.8p-1023},
        {"sign bit alone double", 0x8000000000000000, 64, 11, -0x1p-1023},
        {"bits above the pattern are ignored", 0xffffffff3fc00000, 32, 8, 1.5},
        {"only bits above the pattern", 0x100000000, 32, 8, 0.0},
        {"widths beyond 64 bits", 0x3fc00000, 65, 8, 0.0},
    };
    for (const auto &c : cases) {
        const double got = unpack754(c.pattern, c.bits, c.expbits);
        EXPECT_EQ(bits_of(got), bits_of(c.value)) << c.name << ": " << got;
    }
}

TEST(Pack754, NormalSinglesRoundTrip)
{
    // Every exponent, with a spread of significands.
    for (uint32_t e = 1; e < 255; ++e) {
        for (uint32_t f = 0; f < (1u << 23); f += 65521) {
            const uint32_t pattern = (e << 23) | f;
            float x;
            std::memcpy(&x, &pattern, sizeof x);
            for (const float v : {x, -x}) {
                const uint64_t packed = pack754(v, 32, 8);
                ASSERT_EQ(unpack754(packed, 32, 8), static_cast<double>(v)) << v;
                // With e at least 1, x is positive and pattern lacks the sign bit, which is added
                // here for -x.
                ASSERT_EQ(packed, uint64_t{pattern} | (v < 0 ? 0x80000000u : 0u));
            }
        }
    }
}

TEST(Pack754, FiniteDoublesMatchTheStepwiseScalingBitForBit)
{
    std::mt19937_64 rng(754);
    const unsigned widths[][2] = {{64, 11}, {32, 8}, {16, 5}, {40, 9}, {64, 5}, {24, 4}};
    for (int n = 0; n < 20000; ++n) {
        // Any bit pattern, or a value of modest exponent that the narrow
        // formats can hold.
        double v = double_of(rng());
        if (n % 2)
            v = std::ldexp(1.0 + static_cast<double>(rng() >> 11) * 0x1p-53,
                           static_cast<int>(rng() % 80) - 40);
        if (!std::isfinite(v))
            continue;
        if (std::fabs(v) > 0x1p-1023) {  // 2^-1023 and below leave the format
            ASSERT_EQ(unpack754(pack754(v, 64, 11), 64, 11), v) << v;
        }
        for (const auto &w : widths) {
            const int64_t bias = (int64_t{1} << (w[1] - 1)) - 1;
            const int e = std::ilogb(v);
            // ilogb of zero is a special value, so zero is tested first. For 16/5 the bias is 15
            // and exponents from -15 to 16 pass; the top one fills the field with ones.
            if (v == 0.0 || e + bias < 0 || e + bias > (int64_t{1} << w[1]) - 1)
                continue;  // outside the exponent range: covered by the fixed rules
            ASSERT_EQ(pack754(v, w[0], w[1]), reference_pack(v, w[0], w[1])) << v;
        }
    }
}

TEST(Unpack754, EveryPatternMatchesTheStepwiseScalingBitForBit)
{
    std::mt19937_64 rng(11);
    const unsigned widths[][2] = {{64, 11}, {32, 8}, {16, 5}, {64, 12}, {64, 13}, {62, 1}};
    for (int n = 0; n < 20000; ++n) {
        uint64_t i = rng();
        if (n % 4 == 0)
            i &= 0x801fffffffffffffu;  // exponent fields near zero: the subnormal steps
        for (const auto &w : widths) {
            // Shifting a 64-bit value by 64 is undefined, so the full width is taken as it is.
            const uint64_t p = w[0] == 64 ? i : i & ((uint64_t{1} << w[0]) - 1);
            ASSERT_EQ(bits_of(unpack754(p, w[0], w[1])), bits_of(reference_unpack(p, w[0], w[1])))
                << std::hex << p << " " << w[0] << "/" << w[1];
        }
    }
}

// Doubles for the differential tests: every exponent field with fractions
// at its edges (zero, lowest bit, the bits single precision drops or keeps,
// all ones) and a few random ones, both signs, plus random bit patterns.
std::vector<double> exponent_sweep()
{
    std::mt19937_64 rng(1075);
    // Single precision keeps the top 23 of the 52 fraction bits, so 2^29 is the lowest bit it
    // keeps and 2^29 - 1 sets the ones it drops.
    const uint64_t fractions[] = {0,
                                  1,
                                  (uint64_t{1} << 29) - 1,
                                  uint64_t{1} << 29,
                                  uint64_t{1} << 30,
                                  (uint64_t{1} << 29) | 1,
                                  uint64_t{1} << 51,
                                  (uint64_t{1} << 52) - (uint64_t{1} << 29),
                                  (uint64_t{1} << 52) - 1};
    std::vector<double> out;
    // Field 0 brings zeros and subnormals, field 0x7ff infinities and NaNs, so a caller using
    // reference_pack has to filter them.
    for (uint64_t e = 0; e < 0x800; ++e) {
        for (const uint64_t f : fractions)
            for (const uint64_t sign : {uint64_t{0}, uint64_t{1} << 63})
                out.push_back(double_of(sign | (e << 52) | f));
        for (int n = 0; n < 4; ++n) {
            out.push_back(double_of((e << 52) | (rng() >> 12)));
            out.push_back(double_of((e << 52) | ((rng() >> 12) & ~((uint64_t{1} << 29) - 1))));
        }
    }
    for (int n = 0; n < 200000; ++n)
        out.push_back(double_of(rng()));
    return out;
}

TEST(Pack754, LibraryWidthsMatchTheScalingForEveryKindOfDouble)
{
    for (const double v : exponent_sweep()) {
        ASSERT_EQ(pack754(v, 64, 11), vormak::pack754_scaled(v, 64, 11)) << std::hex << bits_of(v);
        ASSERT_EQ(pack754(v, 32, 8), vormak::pack754_scaled(v, 32, 8)) << std::hex << bits_of(v);
    }
}

// Every exponent field of both formats, fractions at their edges and random,
// sign set or clear, and random patterns with bits above the 32-bit pattern.
TEST(Unpack754, LibraryWidthsMatchTheScalingForEveryPattern)
{
    std::mt19937_64 rng(1151);
    for (uint64_t e = 0; e < 0x800; ++e) {
        for (const uint64_t f :
             {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, (uint64_t{1} << 52) - 1,
              (uint64_t{1} << 52) - 2, rng() >> 12, rng() >> 12}) {
            for (const uint64_t sign : {uint64_t{0}, uint64_t{1} << 63}) {
                const uint64_t p = sign | (e << 52) | f;
                ASSERT_EQ(bits_of(unpack754(p, 64, 11)),
                          bits_of(vormak::unpack754_scaled(p, 64, 11)))
                    << std::hex << p;
                ASSERT_EQ(bits_of(unpack754(p, 64, 11)), bits_of(reference_unpack(p, 64, 11)))
                    << std::hex << p;
            }
        }
    }
    for (uint32_t e = 0; e < 0x100; ++e) {
        for (const uint32_t f : {0u, 1u, 0x7fffffu, static_cast<uint32_t>(rng() >> 41)}) {
            for (const uint32_t sign : {0u, 0x80000000u}) {
                const uint64_t p = sign | (e << 23) | f;
                ASSERT_EQ(bits_of(unpack754(p, 32, 8)), bits_of(vormak::unpack754_scaled(p, 32, 8)))
                    << std::hex << p;
                ASSERT_EQ(bits_of(unpack754(p, 32, 8)), bits_of(reference_unpack(p, 32, 8)))
                    << std::hex << p;
            }
        }
    }
    for (int n = 0; n < 200000; ++n) {
        // The 32/8 call gets the upper 32 bits as well and must ignore them. reference_unpack is
        // left out here, as its zero test would see those bits.
        const uint64_t p = rng();
        ASSERT_EQ(bits_of(unpack754(p, 64, 11)), bits_of(vormak::unpack754_scaled(p, 64, 11)))
            << std::hex << p;
        ASSERT_EQ(bits_of(unpack754(p, 32, 8)), bits_of(vormak::unpack754_scaled(p, 32, 8)))
            << std::hex << p;
    }
}

TEST(Pack754, ScalingMatchesTheStepwiseDefinitionAtTheLibraryWidths)
{
    // The reference at the two library widths, wherever the biased exponent
    // lies in the field (outside it the fixed rules above apply).
    for (const double v : exponent_sweep()) {
        if (!std::isfinite(v) || v == 0.0)
            continue;
        const int e = std::ilogb(v);
        // A finite double has an exponent of at most 1023, so the lower bound is enough here.
        // Single needs both bounds: field 255 is still packed by scaling, 256 is not.
        if (e + 1023 >= 0) {
            ASSERT_EQ(vormak::pack754_scaled(v, 64, 11), reference_pack(v, 64, 11))
                << std::hex << bits_of(v);
        }
        if (e + 127 >= 0 && e + 127 <= 255) {
            ASSERT_EQ(vormak::pack754_scaled(v, 32, 8), reference_pack(v, 32, 8))
                << std::hex << bits_of(v);
        }
    }
}

}  // namespace
