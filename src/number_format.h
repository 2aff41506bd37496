// Real numbers as text, for both JSON writers: printf's fixed and exponent
// forms, and the shortest text that reads back exactly. None of them looks
// at the locale: the decimal point is always '.', as JSON needs it. Internal
// to the library.
#ifndef VORMAK_SRC_NUMBER_FORMAT_H
#define VORMAK_SRC_NUMBER_FORMAT_H

#include <cstdint>

#include "text_toolkit.h"

namespace vormak {

// ---- Integers -----------------------------------------------------------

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
