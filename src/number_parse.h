// Text to numbers, independent of the locale: every reading here gives what
// the C library gives in the "C" locale. Internal to the library.
#ifndef VORMAK_SRC_NUMBER_PARSE_H
#define VORMAK_SRC_NUMBER_PARSE_H

#include <cmath>
#include <cstdint>
#include <locale.h>

#include "byte_order.h"
#include "decimal_to_double.h"
#include "profile.h"
#include "text_toolkit.h"

namespace vormak {

// ---- Digits, a word at a time ---------------------------------------------
//
// Eight bytes are loaded with the first one most significant (load_be64),
// only where the whole word lies before `end`, so they stay inside the
// caller's text. A word may reach past a NUL, but only the digits before the
// first non-digit (a NUL is one) affect any result.

// A word read as digit values: each byte xor '0', which gives 0 to 9 for a
// digit and above 9 for any other byte, and leaves the low nibble as it is.
constexpr uint64_t kDigitZeros = 0x3030303030303030ull;

// Per byte of the word whose digit values are x: 0x80 where the byte is not
// a digit (its value above 9), 0 where it is. No step carries from one byte
// into another: the low seven bits plus 0x76 stay below 0x100.
__attribute__((always_inline)) inline uint64_t non_digit_flags(uint64_t x)
{
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    return (((x & kLow7) + 0x7676767676767676ull) | x) & kHigh;
}

// The same for the word w as loaded.
__attribute__((always_inline)) inline uint64_t non_digit_mask(uint64_t w)
{
    return non_digit_flags(w ^ kDigitZeros);
}

// The value of 8 bytes of 0 to 9, the first most significant.
VORMAK_FAST_INLINE uint32_t eight_byte_value(uint64_t w)
{
    w = ((w >> 8) & 0x00FF00FF00FF00FFull) * 10 + (w & 0x00FF00FF00FF00FFull);
    w = ((w >> 16) & 0x0000FFFF0000FFFFull) * 100 + (w & 0x0000FFFF0000FFFFull);
    return static_cast<uint32_t>((w >> 32) * 10000 + (w & 0xFFFFFFFFull));
}

// The value of 8 digits loaded with the first digit most significant.
VORMAK_FAST_INLINE uint32_t eight_digit_value(uint64_t w)
{
    return eight_byte_value(w - 0x3030303030303030ull);
}

// How many of the 8 bytes of w, first byte most significant, lead with digits.
__attribute__((always_inline)) inline int leading_digit_count(uint64_t w)
{
    const uint64_t mask = non_digit_mask(w);
    return mask ? __builtin_clzll(mask) / 8 : 8;
}

// The value of the first `count` (0 to 8) digits of w.
VORMAK_FAST_INLINE uint32_t leading_digits_value(uint64_t w, int count)
{
    if (count == 0)
        return 0;
    if (count == 8)
        return eight_digit_value(w);
    // The digits' values (a digit's low nibble, by xor, which no byte after
    // them disturbs as a subtraction's borrow would), moved to the low end
    // with zeros above.
    return eight_byte_value((w ^ 0x3030303030303030ull) >> (64 - 8 * count));
}

// Reads the digits at p in up to two words when 16 bytes remain (the second
// only when the first is all digits): returns how many digits the first 16
// bytes lead with (0 to 16) and stores the value of the first 8 of them in
// *high and of the rest in *low; returns -1 when fewer bytes remain, leaving
// the digits to the byte loop.
VORMAK_FAST_INLINE int take_sixteen(const char *p, const char *end, uint32_t *high, uint32_t *low)
{
    if (end - p < 16)
        return -1;
    const uint64_t w1 = load_be64(p);
    const int c1 = leading_digit_count(w1);
    if (c1 < 8) {
        // Short numbers: the second word is not looked at.
        *high = leading_digits_value(w1, c1);
        *low = 0;
        return c1;
    }
    const uint64_t w2 = load_be64(p + 8);
    const int c2 = leading_digit_count(w2);
    *high = eight_digit_value(w1);
    *low = leading_digits_value(w2, c2);
    return 8 + c2;
}

// The value of 8 digit values, the first in the lowest byte, as one
// decimal: neighbouring digits, then pairs, then fours are joined by one
// multiplication each, which adds ten, a hundred or ten thousand times the
// lower (earlier) part to the upper one in every lane; no lane overflows.
VORMAK_FAST_INLINE uint32_t low_first_eight_value(uint64_t x)
{
    x = (x * (10 * 256 + 1)) >> 8 & 0x00FF00FF00FF00FFull;
    x = (x * (100 * 65536 + 1)) >> 16 & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>((x * (10000 * (uint64_t{1} << 32) + 1)) >> 32);
}

// The value of the first `count` (0 to 8) of the digit values in x, the
// first in the lowest byte: moved to the high end, with zeros below, which
// read as leading zeros.
VORMAK_FAST_INLINE uint32_t low_first_leading_value(uint64_t x, int count)
{
    return low_first_eight_value(count ? x << (64 - 8 * count) : 0);
}

// Whether the digit words whose non-digit masks are m1 and m2 (first byte
// lowest) lead with exactly nine digits, as identifiers often do.
__attribute__((always_inline)) inline bool nine_digits(uint64_t m1, uint64_t m2)
{
    return (m1 | (m2 & 0xFF)) == 0 && (m2 & 0xFF00) != 0;
}

// The value of those nine digits, x1 and x2 their digit values: the ninth
// needs no conversion.
VORMAK_FAST_INLINE uint64_t nine_digit_value(uint64_t x1, uint64_t x2)
{
    return uint64_t{low_first_eight_value(x1)} * 10 + (x2 & 0xFF);
}

// Reads the decimal digits at p (any number of them) into *result and
// returns the byte after them, or null when the value passes 2^64 - 1. Words
// are read while 16 bytes remain before end (end may be p: bytes only), the
// first byte in the low bits; the second word counts only when the first is
// all digits. Up to 19 digits cannot pass the bound; later digits are
// checked. Called, not inlined: the number readers inline only their short
// cases.
__attribute__((noinline)) inline const char *read_u64_digits(const char *p, const char *end,
                                                             uint64_t *result)
{
    uint64_t value = 0;
    const char *const digits = p;
    if (end - p >= 16) {
        const uint64_t x1 = load_le64(p) ^ kDigitZeros;
        const uint64_t m1 = non_digit_flags(x1);
        if (m1 != 0) {
            const int count = __builtin_ctzll(m1) / 8;
            *result = low_first_leading_value(x1, count);
            return p + count;
        }
        const uint64_t x2 = load_le64(p + 8) ^ kDigitZeros;
        const uint64_t m2 = non_digit_flags(x2);
        const uint32_t high = low_first_eight_value(x1);
        if (m2 != 0) {
            // Nine digits: the end is a constant behind the branch, so that
            // what follows the number need not wait for the count (the fast
            // profile's).
            if (!kSmallProfile && nine_digits(m1, m2)) {
                *result = nine_digit_value(x1, x2);
                return p + 9;
            }
            const int count = __builtin_ctzll(m2) / 8;
            *result = uint64_t{high} * kPow10U64[count] + low_first_leading_value(x2, count);
            return p + 8 + count;
        }
        value = uint64_t{high} * 100000000 + low_first_eight_value(x2);
        p += 16;
    }
    unsigned d;
    while ((d = digit_value(*p)) < 10 && p - digits < 19) {
        value = value * 10 + d;
        ++p;
    }
    while ((d = digit_value(*p)) < 10) {
        if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, d, &value))
            return nullptr;
        ++p;
    }
    *result = value;
    return p;
}

// The integer digits of a JSON number at p (none to many) into *result;
// returns the byte after them, or null when the value passes 2^64 - 1.
//
// Up to three digits are read one by one: short integer parts (coordinates,
// small counts) then cost no word arithmetic, and their end is found by
// predicted branches instead of a count computed from the loaded bytes, which
// everything after the number would wait for. Longer ones are read again from
// their first digit a word at a time, nine-digit ones inline in the fast
// profile.
__attribute__((always_inline)) inline const char *read_integer_part(const char *p, const char *end,
                                                                    uint64_t *result)
{
    unsigned d0, d1, d2;
    if ((d0 = digit_value(p[0])) >= 10) {
        *result = 0;  // no digits: "-" alone or before a fraction or an exponent
        return p;
    }
    if ((d1 = digit_value(p[1])) >= 10) {
        *result = d0;
        return p + 1;
    }
    if ((d2 = digit_value(p[2])) >= 10) {
        *result = d0 * 10 + d1;
        return p + 2;
    }
    if (digit_value(p[3]) >= 10) {
        *result = d0 * 100 + d1 * 10 + d2;
        return p + 3;
    }
    if constexpr (!kSmallProfile) {
        // Nine digits, the most common long integer part, inline.
        if (end - p >= 16) {
            const uint64_t x1 = load_le64(p) ^ kDigitZeros;
            const uint64_t x2 = load_le64(p + 8) ^ kDigitZeros;
            if (nine_digits(non_digit_flags(x1), non_digit_flags(x2))) {
                *result = nine_digit_value(x1, x2);
                return p + 9;
            }
        }
    }
    return read_u64_digits(p, end, result);
}

// ---- The exponent -----------------------------------------------------------

// An exponent's digits as read after its 'e' or 'E': the value, clamped once
// it reaches 100000 (every exponent from there on gives infinity or zero for
// any mantissa a double can be read from), the byte after the digits, and
// whether there was a digit at all.
struct Exponent {
    int64_t value;
    const char *end;
    bool digits;
};

// Reads [+|-]digits at p, the byte after the 'e'; end is past the sign when
// no digit follows it.
VORMAK_FAST_INLINE Exponent read_exponent(const char *p)
{
    const bool negative = *p == '-';
    p += *p == '-' || *p == '+';
    const bool digits = digit_value(*p) < 10;
    int64_t written = 0;
    unsigned d;
    for (; (d = digit_value(*p)) < 10; ++p)
        if (written < 100000)
            written = written * 10 + d;
    return {negative ? -written : written, p, digits};
}

// ---- The fraction and exponent of a JSON number ------------------------------
//
// Both readers start on the '.', 'e' or 'E' after the integer digits, whose
// value is integer, and are inline in the decoder's number reader, whose
// registers they continue from.

// A real read, or undecided: value and end are set only when ok.
struct RealRead {
    double value;
    const char *end;
    bool ok;
};

// Fraction digits read one by one: the byte after them (null when there is
// none, or when more than 19 significant digits come in all) and the
// mantissa they extend. Every digit lowers the exponent by one, so the
// exponent is the digits' start minus their end.
struct FractionRead {
    const char *end;
    uint64_t mantissa;
};

// The fraction digits at p, after the point, with the integer digits'
// value integer (below 10^19). For the runs the word reading leaves: 16 or
// more digits, and the last bytes of a text.
__attribute__((noinline)) inline FractionRead read_fraction_digits(const char *p, uint64_t integer)
{
    if (digit_value(*p) >= 10)
        return {nullptr, 0};
    uint64_t m = integer;
    int room = 19 - (m == 0 ? 0 : digit_count(m));  // significant digits so far: 19 - room
    unsigned d;
    for (; (d = digit_value(*p)) < 10; ++p) {
        if ((m | d) != 0 && room-- == 0)
            return {nullptr, 0};
        m = m * 10 + d;
    }
    return {p, m};
}

// ---- Fraction words of the correctly rounded reader --------------------------
//
// Eight bytes loaded with the first one least significant (load_le64), as
// digit values (each byte xor '0'). The first non-digit is then the lowest
// flagged byte: the digits before it are kept by a mask made from its flag
// without a shift by their count, and the value of digits followed by zeros
// (their value times 10^(8 - count)) is what the mantissa takes, so that its
// exponent does not wait for the count.

// The bytes of x before the first flagged one (flags from non_digit_flags,
// not 0), the others cleared: flags ^ (flags - 1) sets every bit up to the
// lowest flag, bit 7 of the first non-digit byte.
__attribute__((always_inline)) inline uint64_t bytes_before_flag(uint64_t x, uint64_t flags)
{
    return x & ((flags ^ (flags - 1)) >> 8);
}

// How many bytes come before the first flagged one (flags not 0).
__attribute__((always_inline)) inline int count_before_flag(uint64_t flags)
{
    return __builtin_ctzll(flags) / 8;
}

// Correctly rounded (what strtod gives in the "C" locale, rounding to
// nearest): the digits make an exact mantissa, which with the decimal
// exponent gives the value. Undecided (ok false) for every other text: more
// than 19 significant digits, no digit after the point or the exponent sign,
// no integer digits and no fraction, or a result the digits alone do not
// settle; the caller reads those again as a whole. integerDigits is where
// the integer digits start.
__attribute__((always_inline)) inline RealRead
read_real_rest_precise(const char *integerDigits, const char *p, const char *end, uint64_t integer,
                       bool negative)
{
    constexpr RealRead kUndecided = {0.0, nullptr, false};
    uint64_t mantissa = integer;
    int64_t exponent = 0;
    double value;
    if (*p == '.') {
        // Up to 15 fraction digits from two words, where 16 bytes remain:
        // the mantissa takes them with zeros appended up to 8 or 16 digits,
        // so that the exponent does not wait for their count. The integer
        // part must leave room: below 10^11 beside 8 digits, and up to 1843
        // beside 16 (integer * 10^16 + 10^16 - 1 < 2^64). Other fractions go
        // digit by digit, and so do all in the small profile, where the
        // exact product alone decides (and padded mantissas would seldom
        // fit it).
        const char *const fraction = p + 1;
        int count = 0;
        if (!kSmallProfile && end - fraction >= 16) {
            const uint64_t x1 = load_le64(fraction) ^ kDigitZeros;
            const uint64_t flags1 = non_digit_flags(x1);
            if (flags1 != 0) {
                if (integer < 100000000000) {
                    mantissa =
                        integer * 100000000 + low_first_eight_value(bytes_before_flag(x1, flags1));
                    count = count_before_flag(flags1);
                    exponent = -8;
                }
            } else {
                const uint64_t x2 = load_le64(fraction + 8) ^ kDigitZeros;
                const uint64_t flags2 = non_digit_flags(x2);
                if (flags2 != 0 && integer < 1844) {
                    // The integer part's share is known before the
                    // fraction's: only the last word's digits are added
                    // after them.
                    constexpr uint64_t kScale = kPow10U64[-kCoordinateExponent];
                    const uint64_t lower = integer * kScale;
                    mantissa = lower + uint64_t{low_first_eight_value(x1)} * 100000000 +
                               low_first_eight_value(bytes_before_flag(x2, flags2));
                    count = 8 + count_before_flag(flags2);
                    exponent = kCoordinateExponent;
                    // The common shape of coordinates and measurements: a
                    // nonzero integer part (the mantissa is then above
                    // 2^53), no exponent. The product takes it with the
                    // exponent known here, and with the shift that
                    // normalises the mantissa's upper bound: the mantissa
                    // lies below it by less than 10^16, at most half of it,
                    // so it has the same leading zeros or one more.
                    p = fraction + count;
                    if (integer != 0 && (*p | 0x20) != 'e') {
                        const int shift = __builtin_clzll(lower + (kScale - 1));
                        if (!real_from_shifted_digits<true>(mantissa, shift, kCoordinateExponent,
                                                            negative, &value))
                            return kUndecided;
                        return {value, p, true};
                    }
                }
            }
        }
        if (__builtin_expect(count > 0, 1)) {
            p = fraction + count;
        } else {
            if (integer >= kPow10U64[19])
                return kUndecided;
            const FractionRead f = read_fraction_digits(fraction, integer);
            if (!f.end)
                return kUndecided;
            mantissa = f.mantissa;
            exponent = fraction - f.end;
            p = f.end;
        }
    } else if (integer >= kPow10U64[19] || p == integerDigits) {
        // No integer digits: strtod reads the number only when a fraction
        // digit follows.
        return kUndecided;
    }
    if ((*p | 0x20) == 'e') {
        const Exponent e = read_exponent(p + 1);
        if (!e.digits)
            return kUndecided;
        exponent += e.value;
        p = e.end;
    }
    if (!real_from_digits(mantissa, exponent, negative, &value))
        return kUndecided;
    return {value, p, true};
}

// Fraction digits the fast reader uses.
constexpr int kMaxFractionDigits = 15;
static_assert(kMaxFractionDigits + 1 == sizeof kNegPow10Double / sizeof(double),
              "a scale for every count of fraction digits used");

// The fast reading, always decided: at most 15 fraction digits scaled by a
// power of ten, the exponent applied with pow. An 'e' without digits reads
// as an exponent of 0.
__attribute__((always_inline)) inline RealRead read_real_rest_fast(const char *p, const char *end,
                                                                   uint64_t integer, bool negative)
{
    // At most 15 digits: the integer accumulator equals the double one the
    // fast path is defined with, since every step stays below 2^53.
    uint64_t fraction = 0;
    int used = 0;
    if (*p == '.') {
        ++p;
        uint32_t high, low;
        const int count = take_sixteen(p, end, &high, &low);
        if (count > 8) {
            // Fifteen digits are used: seven of the second word at most.
            const int rest = count - 8;
            const int take = rest < 8 ? rest : 7;
            fraction = uint64_t{high} * kPow10U64[take] + (rest < 8 ? low : low / 10);
            used = 8 + take;
            p += count;
        } else if (count >= 0) {
            fraction = high;
            used = count;
            p += count;
        }
        // Fewer than 16 digits in the words read: p is on the byte after them.
        if (count < 0 || count == 16) {
            unsigned d;
            while ((d = digit_value(*p)) < 10) {
                if (used < kMaxFractionDigits) {
                    fraction = fraction * 10 + d;
                    ++used;
                }
                ++p;
            }
        }
    }
    double m = static_cast<double>(fraction) * kNegPow10Double[used];
    m = m + static_cast<double>(integer);
    m = m * (negative ? -1.0 : 1.0);
    if ((*p | 0x20) == 'e') {
        const Exponent e = read_exponent(p + 1);
        m = m * std::pow(10.0, static_cast<double>(e.value));
        p = e.end;
    }
    return {m, p, true};
}

// ---- Whole texts --------------------------------------------------------------

// The "C" locale object, for the C library's own conversions where one is
// still needed (other rounding modes, hex forms, the rare undecided case).
// The C library hands out one shared object for it, so this allocates
// nothing and cannot fail; it needs no release.
locale_t c_locale();

// Converts the number at first as strtod(first, &stop) does in the "C"
// locale and the current rounding mode (errno may be left as strtod leaves
// it): stores the value and
// the end of the accepted text (first when there is no number), and returns
// false where strtod reports ERANGE. The scan stops at the first byte that
// cannot continue the number, NUL included. nearest tells that the rounding
// mode is known to be to-nearest, which lets the conversion skip asking.
bool parse_real(const char *first, double *value, const char **stop, bool nearest);

// Whether mantissa * 10^exponent (mantissa at most 19 digits) reads back,
// correctly rounded to nearest, as exactly d; true also in the rare case
// that the quick conversions leave undecided, so that a caller testing for
// an ambiguity takes its careful path then.
bool reads_back_as(uint64_t mantissa, int exponent, double d);

// The leading real of a NUL-terminated text, as strtod(text, NULL) reads it
// in the "C" locale (white space, sign, hex forms, "inf" and "nan"
// included); 0.0 when there is none. errno is left as it was.
double text_to_real(const char *text);

// The leading integer of a NUL-terminated text, as strtoll(text, NULL, 0)
// reads it in the "C" locale: decimal, 0 octal, 0x hexadecimal; 0 when there
// is none, saturated at INT64_MIN / INT64_MAX. errno is left as it was.
int64_t text_to_int(const char *text);

}  // namespace vormak

#endif
