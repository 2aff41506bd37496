// The small pieces of text and number work that the JSON writers and the
// decoder share: decimal digits (counting them, writing them two or eight at
// a time), powers of ten, hex digits both ways and the short copies most
// appends are; with them the text scanner (text_scan.h: the SSE2 switch,
// tests on the bytes of a word or a block at once). Internal to the library.
#ifndef VORMAK_SRC_TEXT_TOOLKIT_H
#define VORMAK_SRC_TEXT_TOOLKIT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "text_scan.h"

namespace vormak {

// ---- Decimal digits -----------------------------------------------------

// The value of a decimal digit; 10 or more for every other byte.
inline unsigned digit_value(char c)
{
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
}

// "00" to "99": the pair for n stands at 2 * n.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 10^0 to 10^19, every power of ten a uint64_t holds.
inline constexpr uint64_t kPow10U64[20] = {1ULL,
                                           10ULL,
                                           100ULL,
                                           1000ULL,
                                           10000ULL,
                                           100000ULL,
                                           1000000ULL,
                                           10000000ULL,
                                           100000000ULL,
                                           1000000000ULL,
                                           10000000000ULL,
                                           100000000000ULL,
                                           1000000000000ULL,
                                           10000000000000ULL,
                                           100000000000000ULL,
                                           1000000000000000ULL,
                                           10000000000000000ULL,
                                           100000000000000000ULL,
                                           1000000000000000000ULL,
                                           10000000000000000000ULL};

// 10^0 to 10^22 as doubles: every power of ten a double holds exactly.
inline constexpr double kPow10Double[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^0 to 10^-15 as doubles, each the nearest double to its power (only 10^0
// is exact): the scale of up to 15 fraction digits.
inline constexpr double kNegPow10Double[16] = {1e0,   1e-1,  1e-2,  1e-3, 1e-4,  1e-5,
                                               1e-6,  1e-7,  1e-8,  1e-9, 1e-10, 1e-11,
                                               1e-12, 1e-13, 1e-14, 1e-15};

// Decimal digits of m, at least 1.
inline int digit_count(uint64_t m)
{
    // With b significant bits, m has floor(b * log10(2)) + 1 digits or one
    // fewer; 1233 / 4096 is just above log10(2). Setting the low bit changes
    // no digit count and gives 0 its one digit.
    m |= 1;
    const int t = ((64 - __builtin_clzll(m)) * 1233) >> 12;
    return t + 1 - (m < kPow10U64[t]);
}

// m / 100 by its reciprocal, exact for every 32-bit m, spelt out so that no
// layout of the code (cold, or optimised for size) turns it into a hardware
// division.
inline uint32_t div100(uint32_t m)
{
    return static_cast<uint32_t>((uint64_t{m} * 1374389535u) >> 37);
}

// Writes the digits of m backwards, ending just before end, two at a time;
// returns the first digit written. At least one digit. The part of m below
// 2^32 runs in 32-bit arithmetic, which is cheaper.
inline char *put_digits_backwards(char *end, uint64_t m)
{
    while (m > UINT32_MAX) {
        const unsigned pair = static_cast<unsigned>(m % 100);
        m /= 100;
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * pair, 2);
    }
    uint32_t w = static_cast<uint32_t>(m);
    while (w >= 100) {
        const uint32_t q = div100(w);
        const uint32_t pair = w - q * 100;
        w = q;
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * pair, 2);
    }
    if (w >= 10) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * w, 2);
    } else {
        *--end = static_cast<char>('0' + w);
    }
    return end;
}

// The digits of m, at least one. Returns the end of the digits.
inline char *put_digits(char *out, uint64_t m)
{
    char *end = out + digit_count(m);
    put_digits_backwards(end, m);
    return end;
}

// The eight decimal digits of x below 10^8, leading zeros included, as a
// word whose lowest byte is the first digit. Lane arithmetic: x splits into
// two halves of four digits in 32-bit lanes, each lane into two pairs in
// 16-bit lanes, each pair into two digits in bytes; each division is a
// multiplication by a reciprocal that is exact over its lane's range and
// whose product stays within the lane.
inline uint64_t eight_digits(uint32_t x)
{
    uint64_t v = x / 10000 | uint64_t{x % 10000} << 32;
    const uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007FULL;  // /100 below 43699
    v = hundreds | (v - hundreds * 100) << 16;
    const uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000FULL;  // /10 below 179
    v = tens | (v - tens * 10) << 8;
    return v | 0x3030303030303030ULL;
}

// The digits of a 32-bit m written forward from out with no loop and no
// branch on the value: the one or two digits above 10^8, then the eight
// below as one word shifted past its leading zeros. Up to 10 bytes from out
// are stored whatever the length (those past the digits are scratch), so the
// caller has that room. Returns the end of the digits.
__attribute__((always_inline)) inline char *put_digits32_wide(char *out, uint32_t m)
{
    const int n = digit_count(m);
    const uint32_t top = m / 100000000;  // 0 to 42
    const int k = n > 8 ? n - 8 : 0;     // digits of top
    // The digits of top, first the one that stands alone when top < 10;
    // both are overwritten below where top has fewer digits.
    out[0] = kDigitPairs[2 * top + 2 - k];
    out[1] = kDigitPairs[2 * top + 1];
    const uint64_t low = eight_digits(m - top * 100000000) >> (8 * (8 - (n - k)));
    const uint64_t bytes = host_to_le(low);
    std::memcpy(out + k, &bytes, 8);
    return out + n;
}

// ---- Hex digits ---------------------------------------------------------

// The lowercase hex digit of each value 0 to 15.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// The value of each byte as a hex digit (either case), kNotHex for the rest.
constexpr uint8_t kNotHex = 0xFF;

constexpr std::array<uint8_t, 256> make_hex_values()
{
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = kNotHex;
    for (int c = 0; c < 10; ++c)
        t['0' + c] = static_cast<uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t['A' + c] = static_cast<uint8_t>(10 + c);
        t['a' + c] = static_cast<uint8_t>(10 + c);
    }
    return t;
}

inline constexpr std::array<uint8_t, 256> kHexValues = make_hex_values();

// The four lowercase hex digits of the low 16 bits of value at out.
inline void put_hex4(char *out, unsigned value)
{
    out[0] = kHexDigits[(value >> 12) & 0xF];
    out[1] = kHexDigits[(value >> 8) & 0xF];
    out[2] = kHexDigits[(value >> 4) & 0xF];
    out[3] = kHexDigits[value & 0xF];
}

// JSON's "\uXXXX" escape of a UTF-16 unit at out; gives its end.
inline char *put_unicode_escape(char *out, unsigned unit)
{
    out[0] = '\\';
    out[1] = 'u';
    put_hex4(out + 2, unit);
    return out + 6;
}

// ---- Short copies -------------------------------------------------------

// memcpy for the short pieces most appends and runs are, without a library
// call: overlapping word copies that stay inside [src, src + len).
inline void copy_bytes(void *dst_, const void *src_, size_t len)
{
    auto *dst = static_cast<unsigned char *>(dst_);
    const auto *src = static_cast<const unsigned char *>(src_);
    if (len >= 8) {
        if (len > 16) {
            std::memcpy(dst, src, len);
            return;
        }
        uint64_t head, tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + len - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + len - 8, &tail, 8);
    } else if (len >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + len - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + len - 4, &tail, 4);
    } else if (len > 0) {
        dst[0] = src[0];
        dst[len / 2] = src[len / 2];
        dst[len - 1] = src[len - 1];
    }
}

}  // namespace vormak

#endif
