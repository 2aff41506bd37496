// Text to numbers, independent of the locale: every reading here gives what
// the C library gives in the "C" locale. Internal to the library.
#ifndef VORMAK_SRC_NUMBER_PARSE_H
#define VORMAK_SRC_NUMBER_PARSE_H

#include <cstdint>
#include <locale.h>

namespace vormak {

// The "C" locale object, for the C library's own conversions where one is
// still needed (other rounding modes, hex forms, the rare undecided case).
// The C library hands out one shared object for it, so this allocates
// nothing and cannot fail; it needs no release.
locale_t c_locale();

// Converts the number at first as strtod(first, &stop) does in the "C"
// locale and the current rounding mode (errno may be left as strtod leaves
// it): stores the value and
// the end of the accepted text (first when there is no number), and returns
// false where strtod reports ERANGE. [first, last) holds the number and
// *last is readable; the scan stops at the first byte that cannot continue
// the number, NUL included. nearest tells that the rounding mode is known to
// be to-nearest, which lets the conversion skip asking.
bool parse_real(const char *first, const char *last, double *value, const char **stop,
                bool nearest);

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
