// Real numbers as text, for both JSON writers: printf's fixed and exponent
// forms, and the shortest text that reads back exactly. None of them looks
// at the locale: the decimal point is always '.', as JSON needs it. Internal
// to the library.
#ifndef VORMAK_SRC_NUMBER_FORMAT_H
#define VORMAK_SRC_NUMBER_FORMAT_H

#include <cstdint>

namespace vormak {

// ---- Integers -----------------------------------------------------------

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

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

// Writes the digits of m backwards, ending just before end.
template <class U>
inline void put_digits_backwards(char *end, U m)
{
    while (m >= 100) {
        const unsigned pair = static_cast<unsigned>(m % 100) * 2;
        m /= 100;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    }
    if (m >= 10) {
        *--end = kDigitPairs[m * 2 + 1];
        *--end = kDigitPairs[m * 2];
    } else {
        *--end = static_cast<char>('0' + m);
    }
}

// The digits of m, at least one; 32-bit arithmetic where m allows it.
// Returns the end of the digits.
inline char *put_digits(char *out, uint64_t m)
{
    char *end = out + digit_count(m);
    if (m <= UINT32_MAX)
        put_digits_backwards(end, static_cast<uint32_t>(m));
    else
        put_digits_backwards(end, m);
    return end;
}

// The text "%d" / "%lld" give: a minus sign for negatives, no leading zeros.
// At most 20 characters.
inline int format_integer(char *buf, int64_t v)
{
    const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    buf[0] = '-';
    return static_cast<int>(put_digits(buf + (v < 0), m) - buf);
}

// ---- Reals --------------------------------------------------------------

// Room for the longest text any function below writes, NUL included.
constexpr int kRealTextRoom = 64;

// printf's "%f" of d, where d is the value of a FLOAT32 field (a float's
// value held as a double, 2^-127 up to below 2^129 in magnitude, or zero), in
// the to-nearest rounding mode. At most 47 characters.
int format_float32_fixed(char *buf, double d);

// printf's "%.<precision>e" of d in the to-nearest rounding mode, as the "C"
// locale writes it: "inf", "-inf", "nan" and "-nan" for the values that have
// no digits. precision is 1 to 16.
int format_exponent(char *buf, double d, int precision);

// The same conversion by the C library's printf under the "C" locale, which
// follows the current rounding mode: for callers running in another mode.
int format_exponent_by_printf(char *buf, double d, int precision);

// printf's "%f" of a FLOAT32 value by the C library under the "C" locale.
int format_fixed_by_printf(char *buf, double d);

// The exact text of d: the fewest significant digits that read back,
// correctly rounded, as exactly d (the nearest such text where there are
// several), laid out as JSON numbers that always read back as reals: a
// decimal form with a point ("1.5", "100.0", "0.000001") for decimal
// exponents from -5 up to 18 integer digits, the exponent form ("1e+18",
// "1.5e-7", "5e-324") otherwise. Zero is "0.0", negative zero "-0.0", and a
// NaN or an infinity, which JSON cannot hold, "null". At most 25 characters.
int format_shortest(char *buf, double d);

}  // namespace vormak

#endif
